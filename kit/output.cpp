#include "kit/output.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "host/host.hpp"
#include "kit/drop_file.hpp"
#include "kit/keys.hpp"
#include "kit/timers.hpp"

namespace kit {
namespace {

// A line the kit has written holds at most this many bytes; when full it
// starts again from empty, as the screen's own wrap would.
constexpr size_t kLineMax = 512;
constexpr size_t kSavedMax = 4;

struct SavedLine {
  std::string text;
  uint8_t colour = 7;      // when the line began
  uint8_t colour_end = 7;  // when it was saved: its own sequences bring it back
};

std::string g_line;
uint8_t g_line_colour = 7;
std::vector<SavedLine> g_saved;
int g_ignored_saves = 0;  // pushes beyond the fourth, ignored with their pops

const char kPausePrompt[] = "\001_\001r\001h[Hit a key] ";

bool ansi() {
  return (drop_info.term_flags & 1) != 0;
}

std::string vformat(const char* format, va_list args) {
  // vsnprintf uses up the list it is given, so the first try works on a copy and args stays fresh
  // for the second. n leaves out the final zero: 1023 characters fit in small, 1024 take the
  // second pass.
  va_list copy;
  va_copy(copy, args);
  char small[1024];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, args);
  big.resize(static_cast<size_t>(n));
  return big;
}

// Column of the cursor on the caller's screen, from the current line.
int cursor_column() {
  size_t cr = g_line.rfind('\r');
  size_t from = cr == std::string::npos ? 0 : cr + 1;
  return static_cast<int>(g_line.size() - from);
}

// PC colour number of an ANSI colour number (and back: the map is its own inverse).
constexpr uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The colour a kit code byte asks for; -1 when it changes nothing.
int code_colour(uint8_t code) {
  uint8_t cur = current_colour;
  // '-' returns to grey from bright, blink or any background, while '_' ignores bright: at 0x0C
  // '-' gives 7 and '_' changes nothing. The colour letters swap the low three bits and keep the
  // rest, so R turns 0x1E into 0x1C.
  switch (code) {
    case '-':
      return (cur & 0xF8) ? 7 : -1;
    case '_':
      return (cur & 0xF0) ? 7 : -1;
    case 'H':
      return cur | 0x08;
    case 'I':
      return cur | 0x80;
    case 'N':
      return 7;
    case 'K':
      return (cur & 0xF8) | 0;
    case 'B':
      return (cur & 0xF8) | 1;
    case 'G':
      return (cur & 0xF8) | 2;
    case 'C':
      return (cur & 0xF8) | 3;
    case 'R':
      return (cur & 0xF8) | 4;
    case 'M':
      return (cur & 0xF8) | 5;
    case 'Y':
      return (cur & 0xF8) | 6;
    case 'W':
      return (cur & 0xF8) | 7;
    default:
      break;
  }
  // A digit is an ANSI colour number for the background: '4' maps to PC colour 1, which turns 0x0C
  // into 0x1C.
  if (code >= '0' && code <= '7') return (cur & 0x8F) | (kAnsiToPc[code - '0'] << 4);
  return -2;  // not a colour code
}

void run_code(uint8_t raw) {
  uint8_t code = raw;
  if (code >= 'a' && code <= 'z') code = static_cast<uint8_t>(code - 'a' + 'A');
  // Codes from 0x7F up move right by code - 0x7F columns: 0x82 gives 3.
  if (code >= 0x7F) {
    unsigned n = code - 0x7Fu;
    if (n == 0) return;  // "\033[0C" would move one column
    if (ansi()) {
      send_format("\033[%uC", n);
    } else {
      for (unsigned i = 0; i < n; ++i) send_char(' ');
    }
    return;
  }
  int colour = code_colour(code);
  if (colour >= 0) {
    set_colour(static_cast<uint8_t>(colour));
    return;
  }
  if (colour == -1) return;
  switch (code) {
    case ',':
      delay_ms(100);
      break;
    case ';':
      delay_ms(500);
      break;
    case '.':
      delay_ms(2000);
      break;
    case 'P':
      kit_pause();
      break;
    case 'Q':
      line_count = 0;
      break;
    case 'L':
      clear_screen();
      break;
    case '>':
      if (ansi()) {
        send_format("\033[K");
      } else {
        // Blanks up to column 80 and as many backspaces: after "xy" that is 78 of each, and the
        // cursor is back where it was.
        int n = 80 - cursor_column();
        for (int i = 0; i < n; ++i) send_char(' ');
        for (int i = 0; i < n; ++i) send_char('\b');
      }
      break;
    case '<':
      send_char('\b');
      break;
    case '[':
      send_char('\r');
      break;
    case ']':
      send_char('\n');
      break;
    case 'A':
      send_char(0x01);
      break;
    default:
      break;  // "S" and unknown codes do nothing
  }
}

}  // namespace

const std::string& current_line() {
  return g_line;
}
uint8_t current_line_colour() {
  return g_line_colour;
}

void reset_lines() {
  g_line.clear();
  g_line_colour = 7;
  g_saved.clear();
  g_ignored_saves = 0;
}

void write_stdout(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  host::write_binary(out);
}

void send_char(uint8_t c) {
  // A closed channel stops the write but not the bookkeeping below.
  if (channel_open) {
    char b = static_cast<char>(c);
    host::write_binary(std::string_view(&b, 1));
  }
  if (c == '\n') {
    ++line_count;
    g_line.clear();
    screen_cleared = false;
  } else if (c == 0x0C) {
    if (line_count > 1) {
      line_count = 0;
      send_char('\r');
      send_char('\n');
      kit_pause();
    }
    line_count = 0;
    g_line.clear();
    screen_cleared = true;
  } else if (c == '\b') {
    if (!g_line.empty()) g_line.pop_back();
  } else if (c == 0x07) {
    // A bell takes no room on the line, and must not ring again when a
    // saved line is written back.
  } else {
    // set_colour updates current_colour after its bytes are sent, so a line that opens with a
    // sequence records the colour before it, which is the one a replay of that line must start
    // from.
    if (g_line.empty()) g_line_colour = current_colour;
    if (g_line.size() >= kLineMax) g_line.clear();
    g_line.push_back(static_cast<char>(c));
  }
  // With 24 rows the 23rd line feed pauses. Rows below 2 switch this off: at 1 the test would be
  // line_count == 0 and hold after plain characters too.
  if (drop_info.rows >= 2 && line_count == drop_info.rows - 1) {
    line_count = 0;
    kit_pause();
  }
}

namespace {

// Bytes that take a column each and change nothing but the current line.
bool plain(uint8_t c) {
  return c != 0x01 && c != '\n' && c != 0x0C && c != '\b' && c != 0x07;
}

// A run of plain bytes, written and kept as send_char would one by one.
void send_plain_run(std::string_view run) {
  if (channel_open) host::write_binary(run);
  while (!run.empty()) {
    if (g_line.empty()) g_line_colour = current_colour;
    if (g_line.size() >= kLineMax) g_line.clear();
    const size_t take = std::min(run.size(), kLineMax - g_line.size());
    g_line.append(run.data(), take);
    run.remove_prefix(take);
  }
}

}  // namespace

void send_text(std::string_view text) {
  for (size_t i = 0; i < text.size() && !output_aborted; ++i) {
    uint8_t c = static_cast<uint8_t>(text[i]);
    // A plain run goes out in one piece, unless the automatic pause is due
    // after its first byte.
    if (plain(c) && !(drop_info.rows >= 2 && line_count == drop_info.rows - 1)) {
      size_t end = i + 1;
      while (end < text.size() && plain(static_cast<uint8_t>(text[end]))) ++end;
      send_plain_run(text.substr(i, end - i));
      i = end - 1;
      continue;
    }
    if (c != 0x01) {
      send_char(c);
      continue;
    }
    if (++i >= text.size()) return;
    uint8_t code = static_cast<uint8_t>(text[i]);
    if (code == 'Z') return;
    run_code(code);
  }
}

std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = vformat(format, args);
  va_end(args);
  return s;
}

int send_format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = vformat(format, args);
  va_end(args);
  send_text(s);
  return static_cast<int>(s.size());
}

void send_raw_text(std::string_view text) {
  for (char c : text) send_char(static_cast<uint8_t>(c));
}

int send_raw_format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = vformat(format, args);
  va_end(args);
  send_raw_text(s);
  return static_cast<int>(s.size());
}

int visible_length(std::string_view text) {
  int n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == 0x01) {
      ++i;
      continue;
    }
    if (c == '\r' || c == '\n' || c == 0x0C) continue;
    ++n;
  }
  return n;
}

ColourChange colour_change(uint8_t from, uint8_t want, uint8_t term_flags) {
  ColourChange change{"", from};
  if (!(term_flags & 1)) return change;
  // Done before the comparison, so the result is what the terminal really shows. 0x1F becomes
  // 0x78, black on grey with bright kept, and 0x0C becomes 0x0F.
  if (!(term_flags & 2)) {
    uint8_t fg = want & 0x07;
    uint8_t bg = (want >> 4) & 0x07;
    if (fg) fg = 7;
    if (bg) bg = 7;
    if (fg && bg) fg = 0;
    want = static_cast<uint8_t>((want & 0x88) | (bg << 4) | fg);
  }
  uint8_t cur = from;
  if (want == cur) return change;
  change.colour = want;
  // Bright and blink are not switched off singly here, so losing either means a reset to 7 and
  // building up again: 0x8F to 0x0F sends the reset, then bold.
  if ((!(want & 0x08) && (cur & 0x08)) || (!(want & 0x80) && (cur & 0x80)) || want == 7) {
    change.bytes += "\033[0m";
    cur = 7;
  }
  if (want == 7) return change;
  if ((want & 0x80) && !(cur & 0x80)) change.bytes += "\033[5m";
  if ((want & 0x08) && !(cur & 0x08)) change.bytes += "\033[1m";
  static const char* const kFg[8] = {"\033[30m", "\033[34m", "\033[32m", "\033[36m",
                                     "\033[31m", "\033[35m", "\033[33m", "\033[37m"};
  static const char* const kBg[8] = {"\033[40m", "\033[44m", "\033[42m", "\033[46m",
                                     "\033[41m", "\033[45m", "\033[43m", "\033[47m"};
  if ((want & 0x07) != (cur & 0x07)) change.bytes += kFg[want & 0x07];
  uint8_t bg = (want >> 4) & 0x07;
  if (bg != ((cur >> 4) & 0x07)) change.bytes += kBg[bg];
  return change;
}

void set_colour(uint8_t want) {
  // current_colour stays as it is too, since the terminal got nothing.
  if (output_aborted) return;
  ColourChange change = colour_change(current_colour, want, drop_info.term_flags);
  send_text(change.bytes);
  current_colour = change.colour;
}

void clear_screen() {
  if (line_count > 1 && !screen_cleared) {
    line_count = 0;
    send_char('\r');
    send_char('\n');
    do {
      kit_pause();
    } while (line_count != 0 && !output_aborted);
  }
  if (ansi()) {
    send_text(kClearSequence);
  } else {
    send_char(0x0C);
    host::current().console_clear();
  }
  screen_cleared = true;
  line_count = 0;
}

void kit_pause() {
  uint8_t saved = current_colour;
  line_count = 0;
  // A silenced prompt was never shown, so there is nothing to erase.
  bool shown = !output_aborted;
  send_text(kPausePrompt);
  get_key(0);
  if (shown) {
    int n = visible_length(kPausePrompt);
    for (int i = 0; i < n; ++i) send_raw_text("\b \b");
  }
  set_colour(saved);
}

void save_line() {
  if (g_saved.size() >= kSavedMax) {
    ++g_ignored_saves;
    return;
  }
  g_saved.push_back({g_line, g_line_colour, current_colour});
  g_line.clear();
}

void restore_line() {
  // Restores come in reverse order, so the ignored saves are the newest and must be used up first.
  if (g_ignored_saves > 0) {
    --g_ignored_saves;
    return;
  }
  g_line.clear();
  if (g_saved.empty()) return;
  SavedLine s = std::move(g_saved.back());
  g_saved.pop_back();
  // Back to the starting colour first; the sequences inside the text then build on it as they did
  // the first time.
  set_colour(s.colour);
  // The saved bytes went out already translated: write them back as they are.
  if (output_aborted) return;
  for (char c : s.text) send_char(static_cast<uint8_t>(c));
  if (drop_info.term_flags & 1) current_colour = s.colour_end;
}

}  // namespace kit
