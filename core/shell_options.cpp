/*
 * Answers a version or help switch by exact match on the first argument alone.
 */
#include "core/shell_options.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace core {

bool answered_at_shell(int argc, char** argv, const char* name, const char* usage) {
  // With argc below 2 there is no argv[1] string for strcmp to read; SBBSNNUM counts as set even
  // when empty.
  if (argc < 2 || std::getenv("SBBSNNUM") != nullptr) return false;
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s (Threshwyn 2000) %s\n", name, TW_VERSION);
    return true;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(usage, stdout);
    return true;
  }
  return false;
}

}  // namespace core
