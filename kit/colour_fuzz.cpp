// Any run of colour changes, for any kind of terminal: the sequences sent
// bring a model terminal to exactly the colour the kit believes it shows,
// that colour is the one asked for (as far as the terminal can show it), and
// asking again for the same colour sends nothing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kit/output.hpp"

namespace {

// What an ANSI terminal shows after the sequences the kit sends: SGR 0, 1,
// 5 and the foreground and background colours. Anything else is a fault.
uint8_t replay(uint8_t shown, std::string_view bytes) {
  static constexpr uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  while (!bytes.empty()) {
    if (bytes.size() < 4 || bytes.substr(0, 2) != "\033[") __builtin_trap();
    size_t m = bytes.find('m');
    if (m == std::string_view::npos) __builtin_trap();
    std::string_view p = bytes.substr(2, m - 2);
    bytes.remove_prefix(m + 1);
    if (p == "0") {
      shown = 7;
    } else if (p == "1") {
      shown |= 0x08;
    } else if (p == "5") {
      shown |= 0x80;
    } else if (p.size() == 2 && (p[0] == '3' || p[0] == '4') && p[1] >= '0' && p[1] <= '7') {
      uint8_t pc = kAnsiToPc[p[1] - '0'];
      shown = p[0] == '3' ? static_cast<uint8_t>((shown & 0xF8) | pc)
                          : static_cast<uint8_t>((shown & 0x8F) | (pc << 4));
    } else {
      __builtin_trap();
    }
  }
  return shown;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0] & 3;
  uint8_t believed = data[1];
  uint8_t shown = believed;
  for (size_t i = 2; i < size; ++i) {
    const uint8_t want = data[i];
    kit::ColourChange c = kit::colour_change(believed, want, flags);
    if (!(flags & 1)) {
      if (!c.bytes.empty() || c.colour != believed) __builtin_trap();
      continue;
    }
    shown = replay(shown, c.bytes);
    if (shown != c.colour) __builtin_trap();
    if (flags & 2) {
      if (c.colour != want) __builtin_trap();
    } else {
      // Grey on black, black on grey or black on black; intensity and blink kept.
      uint8_t fg = c.colour & 0x07, bg = (c.colour >> 4) & 0x07;
      if ((fg != 0 && fg != 7) || (bg != 0 && bg != 7) || (fg && bg)) __builtin_trap();
      if ((c.colour & 0x88) != (want & 0x88)) __builtin_trap();
    }
    if (!kit::colour_change(c.colour, want, flags).bytes.empty()) __builtin_trap();
    believed = c.colour;
  }
  return 0;
}
