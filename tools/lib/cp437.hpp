// Code page 437 as a modern terminal shows it: the glyph of every byte as
// UTF-8, and a stream filter that turns a door's output into what a UTF-8
// terminal should receive, as a BBS does for a CP437 caller on such a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace twlib {

// The Unicode code point that CP437 byte b is drawn as (0x00 is a blank).
char32_t cp437_code_point(uint8_t b);
// Appends code point cp to out as UTF-8.
void append_utf8(std::string& out, char32_t cp);
// The glyph of CP437 byte b as UTF-8.
std::string cp437_glyph(uint8_t b);
// CP437 bytes as UTF-8, every byte drawn as its glyph (for dumps, not streams).
std::string cp437_to_utf8(std::string_view bytes);

// Bytes a terminal handles itself rather than drawing: NUL, BEL, BS, TAB,
// LF, CR and ESC.
bool is_terminal_control(uint8_t b);

// Translates a door's output stream for a UTF-8 terminal. Escape sequences
// pass unchanged (the doors home the cursor after a clear themselves); bytes
// above 127 and the drawable control bytes become their glyphs. Holds state
// across calls, so a sequence split between two reads is translated whole.
class Cp437Filter {
 public:
  explicit Cp437Filter(bool utf8 = true) : utf8_(utf8) {}
  std::string feed(std::string_view bytes);

 private:
  bool utf8_;
  int state_ = 0;  // 0 text, 1 after ESC, 2 inside ESC[
  std::string seq_;
};

// Translates keys typed on a UTF-8 terminal into the CP437 bytes a door
// expects: ASCII unchanged, other characters to their CP437 byte, "?" for a
// character CP437 lacks or a broken sequence. Holds a character split between
// two reads.
class Utf8ToCp437 {
 public:
  std::string feed(std::string_view bytes);

 private:
  char32_t cp_ = 0;
  int need_ = 0;
};

// The CP437 byte drawn as code point cp, or -1.
int cp437_from_code_point(char32_t cp);

// The locale the environment sets for character types: the first of LC_ALL,
// LC_CTYPE and LANG that is set and not empty, as "NAME=value"; empty when
// none is.
std::string locale_setting();
// True when that locale's character set is UTF-8 ("C.UTF-8", "en_GB.utf8"):
// the terminal speaks UTF-8, whether or not the locale is installed here.
bool locale_is_utf8();

}  // namespace twlib
