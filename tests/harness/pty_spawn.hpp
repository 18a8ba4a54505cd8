// The tests' name for the tools library's pseudo-terminal start (tools/lib).
#pragma once

#include "tools/lib/pty_spawn.hpp"

namespace harness {
using namespace twlib;
}  // namespace harness
