#include "tools/console/escape_filter.hpp"

namespace twconsole {
namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kBel = 0x07;
constexpr unsigned char kCan = 0x18;
constexpr unsigned char kSub = 0x1A;
// Longer parameter strings than this are nothing a BBS screen sends.
constexpr size_t kMaxCsi = 32;

bool only_numbers(std::string_view params) {
  for (char c : params)
    if ((c < '0' || c > '9') && c != ';') return false;
  return true;
}

// The CSI sequences a BBS terminal draws with, by final byte, when their
// parameters are plain numbers.
bool drawing_final(unsigned char final, std::string_view params) {
  switch (final) {
    case 'm':  // colours and attributes
    case 'A':  // cursor up, down, right, left
    case 'B':
    case 'C':
    case 'D':
    case 'E':  // next, previous line
    case 'F':
    case 'G':  // column
    case 'd':  // row
    case 'H':  // position
    case 'f':
    case '@':  // insert, delete, erase characters
    case 'P':
    case 'X':
    case 'L':  // insert, delete lines
    case 'M':
      return true;
    case 'J':  // erase in screen; 3 (the scroll-back) is no BBS screen's
    case 'K':  // erase in line
      return params.empty() || params == "0" || params == "1" || params == "2";
    case 's':  // save, restore the cursor
    case 'u':
      return params.empty();
    default:
      return false;
  }
}

}  // namespace

void EscapeFilter::end_csi(unsigned char final, std::string& out) {
  state_ = State::text;
  if (csi_bad_) return;
  std::string_view params = csi_;
  bool pass = false;
  if (!params.empty() && params.front() == '?') {
    // Line wrap and the cursor's visibility.
    params.remove_prefix(1);
    pass = (final == 'h' || final == 'l') && (params == "7" || params == "25");
  } else {
    pass = only_numbers(params) && drawing_final(final, params);
  }
  if (!pass) return;
  out += static_cast<char>(kEsc);
  out += '[';
  out += csi_;
  out += static_cast<char>(final);
}

void EscapeFilter::after_escape(unsigned char c, std::string& out) {
  switch (c) {
    case kEsc:
      state_ = State::escape;  // the first ESC led nowhere
      return;
    case '[':
      state_ = State::csi;
      csi_.clear();
      csi_bad_ = false;
      return;
    case ']':  // OSC: title, clipboard, colours; ends on BEL or ST
      state_ = State::string;
      string_ends_on_bel_ = true;
      return;
    case 'P':  // DCS, SOS, PM, APC: end on ST only
    case 'X':
    case '^':
    case '_':
      state_ = State::string;
      string_ends_on_bel_ = false;
      return;
    case '7':  // save, restore the cursor
    case '8':
    case 'D':  // index, next line, reverse index
    case 'E':
    case 'M':
      out += static_cast<char>(kEsc);
      out += static_cast<char>(c);
      state_ = State::text;
      return;
    default:
      break;
  }
  if (c >= 0x20 && c <= 0x2F) {
    // Character set and other intermediate-byte sequences: up to their final.
    state_ = State::skip_final;
  } else if (c >= 0x30 && c <= 0x7E) {
    state_ = State::text;  // a reset, an identify request, keypad modes ...
  } else {
    // Not a sequence: the ESC is dropped, the byte is text.
    state_ = State::text;
    out += static_cast<char>(c);
  }
}

std::string EscapeFilter::feed(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    switch (state_) {
      case State::text:
        if (c == kEsc)
          state_ = State::escape;
        else
          out += static_cast<char>(c);
        break;
      case State::escape:
        after_escape(c, out);
        break;
      case State::csi:
        if (c >= 0x40 && c <= 0x7E) {
          end_csi(c, out);
        } else if (c == kEsc) {
          state_ = State::escape;
        } else if (c == kCan || c == kSub) {
          state_ = State::text;
        } else if (c >= 0x20 && c <= 0x3F) {
          if (csi_.size() >= kMaxCsi)
            csi_bad_ = true;
          else
            csi_ += static_cast<char>(c);
        } else {
          // A control or a character inside the sequence spoils it; a
          // control still does what it does (a terminal runs it at once).
          csi_bad_ = true;
          if (c < 0x20) out += static_cast<char>(c);
        }
        break;
      case State::string:
        if (c == kEsc)
          state_ = State::string_escape;
        else if ((c == kBel && string_ends_on_bel_) || c == kCan || c == kSub)
          state_ = State::text;
        break;
      case State::string_escape:
        if (c == '\\')
          state_ = State::text;  // the string terminator
        else
          after_escape(c, out);  // an ESC ends the string and starts anew
        break;
      case State::skip_final:
        if (c >= 0x20 && c <= 0x2F) break;
        if (c == kEsc) {
          state_ = State::escape;
          break;
        }
        state_ = State::text;
        if (c < 0x30 || c > 0x7E) out += static_cast<char>(c);
        break;
    }
  }
  return out;
}

std::string filter_escapes(std::string_view bytes) {
  EscapeFilter f;
  return f.feed(bytes);
}

}  // namespace twconsole
