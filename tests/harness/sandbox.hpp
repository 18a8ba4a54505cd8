// The tests' name for the tools library's sandbox BBS writer (tools/lib).
#pragma once

#include "tools/lib/sandbox.hpp"

namespace harness {
using namespace twlib;
}  // namespace harness
