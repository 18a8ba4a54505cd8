/*
 * Converts between CP437 bytes and UTF-8, for whole strings and for streams. Output runs from a
 * byte through cp437_code_point to append_utf8; input runs back through cp437_from_code_point,
 * which searches the same mapping for characters beyond ASCII. Both stream classes keep their
 * place in member fields between calls to feed, so one object serves one stream and its reads must
 * be given in order. The locale functions read the environment afresh on each call and share
 * nothing with the translators.
 */
#include "tools/lib/cp437.hpp"

#include <strings.h>

#include <cstdlib>

namespace twlib {
namespace {

constexpr char32_t kLow[32] = {0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
                               0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
                               0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
                               0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

// Indexed by byte minus 0x80: the first entry belongs to byte 0x80 and the last, 0x00A0, to byte
// 0xFF.
constexpr char32_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

}  // namespace

char32_t cp437_code_point(uint8_t b) {
  if (b < 0x20) return kLow[b];
  if (b == 0x7F) return 0x2302;
  if (b >= 0x80) return kHigh[b - 0x80];
  return b;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // Two bytes hold 5 and 6 bits: 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // Three bytes hold 4, 6 and 6 bits: 0x2588 becomes E2 96 88.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string cp437_glyph(uint8_t b) {
  std::string s;
  append_utf8(s, cp437_code_point(b));
  return s;
}

std::string cp437_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) append_utf8(out, cp437_code_point(c));
  return out;
}

bool is_terminal_control(uint8_t b) {
  return b == 0x00 || b == 0x07 || b == 0x08 || b == 0x09 || b == 0x0A || b == 0x0D || b == 0x1B;
}

int cp437_from_code_point(char32_t cp) {
  // Control codes stay themselves here, so a typed Enter or ESC does not have to match a glyph.
  if (cp < 0x80) return static_cast<int>(cp);
  // Bytes 0x20 to 0x7E are passed over, as their characters were answered above. 0x00E9 is found
  // at byte 0x82, and 0x2665 at byte 3.
  for (int b = 0; b < 256; ++b)
    if ((b < 0x20 || b >= 0x7F) && cp437_code_point(static_cast<uint8_t>(b)) == cp) return b;
  return -1;
}

std::string Utf8ToCp437::feed(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (need_ > 0) {
      if ((c & 0xC0) == 0x80) {
        // Each continuation byte shifts in six bits: E2 96 88 builds 0x2, then 0x96, then 0x2588.
        cp_ = (cp_ << 6) | (c & 0x3F);
        if (--need_ == 0) {
          int b = cp437_from_code_point(cp_);
          out += b < 0 ? '?' : static_cast<char>(b);
        }
        continue;
      }
      // Control falls through to the tests below, so the byte that broke the sequence is kept: E2
      // 41 gives "?A".
      need_ = 0;
      out += '?';  // the sequence broke off; this byte starts afresh
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((c & 0xE0) == 0xC0) {
      cp_ = c & 0x1F;
      need_ = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp_ = c & 0x0F;
      need_ = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp_ = c & 0x07;
      need_ = 3;
    } else {
      // A continuation byte with no lead byte before it, or a byte from 0xF8 up, costs one "?"
      // each.
      out += '?';
    }
  }
  return out;
}

std::string Cp437Filter::feed(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (unsigned char c : bytes) {
    switch (state_) {
      case 0:
        if (c == 0x1B) {
          state_ = 1;
        } else if (!utf8_ || is_terminal_control(c) || (c >= 0x20 && c < 0x7F)) {
          // In text, NUL is dropped in both modes. With utf8_ false, every other text byte passes
          // as it is.
          if (c != 0x00) out += static_cast<char>(c);
        } else {
          append_utf8(out, cp437_code_point(c));
        }
        break;
      case 1:
        if (c == '[') {
          state_ = 2;
          seq_.clear();
        } else {
          // A lone ESC: pass it and the byte on; the terminal decides.
          out += '\x1B';
          out += static_cast<char>(c);
          state_ = 0;
        }
        break;
      default:
        seq_ += static_cast<char>(c);
        // Parameters stay in seq_ until a final byte from 0x40 to 0x7E, such as the "J" of "2J",
        // so the sequence leaves in one piece even when it came in two reads.
        if (c >= 0x40 && c <= 0x7E) {
          out += "\x1B[";
          out += seq_;
          state_ = 0;
        } else if (seq_.size() > 64) {
          // Not a sequence any terminal knows: let it through as text.
          out += "\x1B[";
          // The limit bounds what is held back: the 65th byte that is not a final one releases
          // everything, with no translation into glyphs.
          out += seq_;
          state_ = 0;
        }
        break;
    }
  }
  return out;
}

std::string locale_setting() {
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(var);
    if (value && *value) return std::string(var) + "=" + value;
  }
  return {};
}

bool locale_is_utf8() {
  const std::string setting = locale_setting();
  // language_territory.codeset@modifier; only the codeset counts.
  const size_t dot = setting.find('.');
  if (dot == std::string::npos) return false;
  // Without an "@", find gives npos and substr stops at the end of the string.
  // "LANG=de_DE.UTF-8@euro" has its dot at 10 and "@" at 16, so five characters are taken:
  // "UTF-8".
  const std::string codeset = setting.substr(dot + 1, setting.find('@', dot) - dot - 1);
  return strcasecmp(codeset.c_str(), "utf-8") == 0 || strcasecmp(codeset.c_str(), "utf8") == 0;
}

}  // namespace twlib
