// Any byte stream must leave the screen model in a consistent state.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/harness/cp437.hpp"
#include "tests/harness/screen.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  harness::Screen s;
  s.feed(bytes.substr(0, size / 2));
  s.feed(bytes.substr(size / 2));
  if (s.cursor_row() < 0 || s.cursor_row() >= s.rows() || s.cursor_col() < 0 ||
      s.cursor_col() >= s.cols())
    __builtin_trap();
  (void)s.to_string();
  harness::Cp437Filter f;
  (void)f.feed(bytes);
  return 0;
}
