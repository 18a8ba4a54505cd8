// The tests' name for the tools library's code page 437 table (tools/lib).
#pragma once

#include "tools/lib/cp437.hpp"

namespace harness {
using namespace twlib;
}  // namespace harness
