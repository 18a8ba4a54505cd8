#include "kit/keys.hpp"

#include <algorithm>
#include <deque>

#include "host/host.hpp"
#include "host/reentry.hpp"
#include "kit/messages.hpp"
#include "kit/nodes.hpp"
#include "kit/output.hpp"
#include "kit/timers.hpp"

namespace kit {
namespace {

// Keys taken from the host's queue while waiting, or looked at after an ESC,
// that the next look returns first.
std::deque<int> g_pending;

int take_now() {
  if (!g_pending.empty()) {
    int k = g_pending.front();
    g_pending.pop_front();
    return k;
  }
  if (!host::key_pending()) return -1;
  return host::next_key(0);
}

// The rest of an escape sequence usually arrives with its ESC; allow one
// clock tick for a sequence split between reads.
int take_soon() {
  int k = take_now();
  if (k >= 0) return k;
  return host::next_key(host::monotonic_us() + host::kTickUs);
}

int map_scan_code(int scan) {
  switch (scan) {
    case 0x47:
      return kKeyHome;
    case 0x48:
      return kKeyUp;
    case 0x4B:
      return kKeyLeft;
    case 0x4D:
      return kKeyRight;
    case 0x4F:
      return kKeyEnd;
    case 0x50:
      return kKeyDown;
    case 0x52:
      return kKeyIns;
    case 0x53:
      return kKeyDel;
    default:
      return 0;
  }
}

const char* const kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int weekday(int y, int m, int d) {
  static const int t[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (m < 3) y -= 1;
  return (y + y / 4 - y / 100 + y / 400 + t[(m - 1) % 12] + d) % 7;
}

// The C library's 24-character calendar text, "Tue Dec 22 14:30:00 2026".
std::string calendar_text(const host::WallTime& w) {
  char buf[64];
  int mon = std::clamp(w.month, 1, 12) - 1;
  std::snprintf(buf, sizeof buf, "%.3s %.3s%3d %.2d:%.2d:%.2d %d",
                kDays[weekday(w.year, w.month, w.day)], kMonths[mon], w.day, w.hour, w.minute,
                w.second, w.year);
  return buf;
}

// Set while the time display or the node list shows. Their lines can reach
// the automatic pause, whose key wait takes the hot keys again: the same key
// there must not open its display inside itself (a burst of them would
// recurse without end), so it is taken and does nothing, as Ctrl-P does
// while a message is being written.
bool g_in_times = false;
bool g_in_node_list = false;

void show_times() {
  if (g_in_times) return;
  host::ReentryGuard busy(g_in_times);
  save_line();
  set_colour(7);
  time_check();
  send_text("\r\n");
  int64_t used = std::max<int64_t>(0, host::monotonic_seconds() - drop_info.start_time);
  int64_t left = std::max<int64_t>(0, int64_t{drop_info.time_left} - used);
  send_format("\r\nStart     : %.24s", calendar_text(drop_info.start_wall).c_str());
  send_format("\r\nNow       : %.24s", calendar_text(host::wall_now()).c_str());
  send_format("\r\nTime Used : %02u:%02u:%02u", unsigned(used / 3600), unsigned(used / 60 % 60),
              unsigned(used % 60));
  send_format("\r\nTime Left : %02u:%02u:%02u\r\n\r\n", unsigned(left / 3600),
              unsigned(left / 60 % 60), unsigned(left % 60));
  restore_line();
  line_count = 0;
}

void message_hot_key() {
  if (in_message || drop_info.ctrl_dir.empty()) return;
  host::ReentryGuard busy(in_message);
  save_line();
  send_text("\r\n");
  send_message();
  send_text("\r\n");
  restore_line();
  line_count = 0;
}

void node_list_hot_key() {
  if (g_in_node_list || drop_info.ctrl_dir.empty()) return;
  host::ReentryGuard busy(g_in_node_list);
  save_line();
  send_text("\r\n");
  node_list(true);
  send_text("\r\n");
  restore_line();
  line_count = 0;
}

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
bool is_letter(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
int upper(int c) {
  return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

}  // namespace

void forget_pending_keys() {
  g_pending.clear();
}

namespace {

// A key looked at past the one a wait returns (the byte after an ESC) goes
// back to the host's queue ahead of what is still queued there, so that
// whoever reads next, the door core included, finds it.
void hand_back_pending_keys() {
  if (g_pending.empty()) return;
  std::string keys;
  for (int k : g_pending) keys.push_back(static_cast<char>(k));
  g_pending.clear();
  host::Host& h = host::current();
  while (h.key_pending()) {
    int k = h.next_key(0);
    if (k < 0) break;
    keys.push_back(static_cast<char>(k));
  }
  h.push_local_keys(keys);
}

// One look at the keyboard; with no key, a wait that ends at the deadline or
// as soon as a key arrives (the key is kept for the next look). The wait
// serves every mode: the line editor's "return at once" of the DOS kit would
// only make the wait a busy loop here.
int look_and_wait(int64_t idle_deadline_us) {
  if (output_aborted) return 0x03;
  int c = take_now();
  if (c >= 0) {
    // The local keyboard's extended keys come as a zero byte and the scan
    // code. A caller's cursor keys are ESC sequences: characters like any
    // other, which only the line editor reads as moves.
    if (c == 0) {
      int scan = take_soon();
      return scan < 0 ? 0 : map_scan_code(scan);
    }
    switch (c) {
      case 0x10:
      case 0x1E:
        message_hot_key();
        return 0;
      case 0x14:
        show_times();
        return 0;
      case 0x15:
        node_list_hot_key();
        return 0;
      case 0x03:
        output_aborted = true;
        return 0x03;
      default:
        return c;
    }
  }
  int k = host::next_key(idle_deadline_us);
  if (k >= 0) g_pending.push_back(k);
  return output_aborted ? 0x03 : 0;
}

}  // namespace

int read_key(int mode) {
  (void)mode;
  // No key: wait for the next clock tick, or less when a key arrives first.
  return look_and_wait(host::tick_start_us(host::tick_count() + 1));
}

int get_key(int mode) {
  line_count = 0;
  output_aborted = false;
  // A write before this wait may take nothing as long as the wait lets the
  // caller be idle.
  host::set_write_time_out(int64_t{kInactivityLimit} * 1000000);
  const int64_t wait_start = host::monotonic_us();
  bool bells_rung = false;
  for (;;) {
    check_carrier();
    // Between keys the limits below only change by the second, so an idle
    // wait sleeps to the next whole second of this wait (or to a key).
    int64_t elapsed = host::monotonic_us() - wait_start;
    int c = look_and_wait(wait_start + (elapsed / 1000000 + 1) * 1000000);
    if (c != 0) {
      // Type-ahead does not carry a caller past his time.
      time_check();
      bool printable = c >= 0x20 && c <= 0x7E;
      if ((mode & kDigitsOnly) && printable && !is_digit(c)) continue;
      if ((mode & kLettersOnly) && printable && !is_letter(c)) continue;
      if (c == '\n') continue;
      hand_back_pending_keys();
      return (mode & kUpperCase) ? upper(c) : c;
    }
    time_check();
    // Minute warnings at 5, 4, 3, 2 and 1 minutes left, each once per run.
    // Time left is taken at full width, and a caller past his time (only one
    // exempt from the limit gets here) is not told of minutes he has not got.
    int64_t left =
        int64_t{drop_info.time_left} - (host::monotonic_seconds() - drop_info.start_time);
    if (left >= 0 && 5 - minutes_warned > left / 60) {
      int minutes = static_cast<int>(left / 60);
      minutes_warned = 5 - minutes;
      save_line();
      send_format("\001n\001h\r\n\a\r\nYou only have \001r\001i%d\001n\001h minute%s left.\r\n\r\n",
                  minutes + 1, minutes != 0 ? "s" : "");
      restore_line();
    }
    int64_t idle_us = host::monotonic_us() - wait_start;
    if (!bells_rung && idle_us >= int64_t{kInactivityWarning} * 1000000) {
      bells_rung = true;
      for (int i = 0; i < 5; ++i) send_char(0x07);
    }
    if (idle_us >= int64_t{kInactivityLimit} * 1000000) {
      send_text("\r\nInactive too long.\r\n");
      host::end_process(0);
    }
  }
}

int get_key_or_number(std::string keys, int maximum) {
  for (char& k : keys) k = static_cast<char>(upper(static_cast<unsigned char>(k)));
  int number = 0;
  int digits = 0;
  while (!output_aborted) {
    int c = get_key(kUpperCase);
    if (maximum > 0 && c > 0x7F) continue;
    if (digits == 0 && c > 0 && c < 0x100 && keys.find(static_cast<char>(c)) != std::string::npos) {
      send_char(static_cast<uint8_t>(c));
      set_colour(7);
      send_text("\r\n");
      return c;
    }
    if (c == '\r' && maximum > 0) {
      set_colour(7);
      send_text("\r\n");
      return digits ? (number | 0x8000) : 0;
    }
    if ((c == '\b' || c == kKeyDel) && digits > 0) {
      send_text("\b \b");
      number /= 10;
      --digits;
      continue;
    }
    if (is_digit(c) && maximum > 0) {
      int d = c - '0';
      if (number * 10 + d > maximum || (digits == 0 && d == 0)) continue;
      send_char(static_cast<uint8_t>(c));
      number = number * 10 + d;
      ++digits;
      if (number * 10 > maximum) {
        set_colour(7);
        send_text("\r\n");
        return number | 0x8000;
      }
    }
  }
  return 0;
}

namespace {

// The screen side of the line editor: the text sits on the caller's line
// with the terminal's cursor at `cursor`.
struct Editor {
  std::string& text;
  int maximum;
  bool ansi;
  int cursor = 0;
  bool insert = false;

  void out(std::string_view s) { send_raw_text(s); }
  void left(int n) {
    if (n <= 0) return;
    if (ansi) {
      send_raw_format("\033[%dD", n);
    } else {
      for (int i = 0; i < n; ++i) send_char('\b');
    }
  }
  // Moves the cursor n places right of `cursor`; without ANSI by writing
  // again what the caller's screen shows there.
  void right(int n) {
    if (n <= 0) return;
    if (ansi) {
      send_raw_format("\033[%dC", n);
      return;
    }
    std::string shown =
        text.substr(std::min(text.size(), static_cast<size_t>(cursor)), static_cast<size_t>(n));
    shown.resize(static_cast<size_t>(n), ' ');
    out(shown);
  }
  int size() const { return static_cast<int>(text.size()); }

  // Writes the text from position `from` to its end, then `blanks` blanks
  // over what was there, and brings the cursor back to `from`.
  void redraw_from(int from, int blanks) {
    out(std::string_view(text).substr(static_cast<size_t>(from)));
    out(std::string(static_cast<size_t>(blanks), ' '));
    left(size() - from + blanks);
  }

  void type(char c) {
    if (cursor >= maximum) return;
    if (insert && cursor < size()) {
      text.insert(text.begin() + cursor, c);
      if (size() > maximum) text.resize(static_cast<size_t>(maximum));
      redraw_from(cursor, 0);
      right(1);
    } else {
      if (cursor < size()) {
        text[static_cast<size_t>(cursor)] = c;
      } else {
        text.push_back(c);
      }
      out(std::string_view(&c, 1));
    }
    ++cursor;
  }

  // Removes [from, to) and leaves the cursor at `from`.
  void erase(int from, int to) {
    if (to <= from) return;
    left(cursor - from);
    cursor = from;
    text.erase(static_cast<size_t>(from), static_cast<size_t>(to - from));
    redraw_from(from, to - from);
  }

  void move_to(int pos) {
    if (pos < cursor) left(cursor - pos);
    if (pos > cursor) right(pos - cursor);
    cursor = pos;
  }

  bool blank(int i) const { return text[static_cast<size_t>(i)] == ' '; }
};

}  // namespace

int line_input(std::string& buffer, int maximum) {
  buffer.clear();
  if (maximum < 0) maximum = 0;
  bool ansi = (drop_info.term_flags & 1) != 0;
  if (ansi && maximum > 0) {
    set_colour(0x1F);
    send_raw_text(std::string(static_cast<size_t>(maximum), ' '));
    send_raw_format("\033[%dD", maximum);
  }
  Editor e{buffer, maximum, ansi};
  // The cursor may go past the text's end; the blanks it crosses count.
  auto right = [&] {
    if (!ansi || e.cursor >= maximum) return;
    if (e.cursor == e.size()) buffer.push_back(' ');
    e.move_to(e.cursor + 1);
  };
  auto left = [&] {
    if (ansi && e.cursor > 0) e.move_to(e.cursor - 1);
  };
  bool cancelled = false;
  bool done = false;
  while (!done) {
    int c = get_key(kLineInput);
    if (output_aborted) {
      cancelled = true;
      break;
    }
    const EditKey* key = nullptr;
    for (const EditKey& k : kEditKeys)
      if (k.key == c) key = &k;
    if (!key) {
      if (c >= 0x20 && c != 0x7F && c < 0x100) e.type(static_cast<char>(c));
      continue;
    }
    if (key->ansi_only && !ansi) continue;
    switch (key->action) {
      case EditAction::finish:
        done = true;
        break;
      case EditAction::erase_before:
        if (e.cursor > 0) e.erase(e.cursor - 1, e.cursor);
        break;
      case EditAction::erase_under:
        // Many terminals send DEL for their backspace key: with nothing
        // under the cursor it takes the character before it.
        if (e.cursor < e.size()) {
          e.erase(e.cursor, e.cursor + 1);
        } else if (e.cursor > 0) {
          e.erase(e.cursor - 1, e.cursor);
        }
        break;
      case EditAction::tab:
        do {
          e.type(' ');
        } while (e.cursor % 4 != 0 && e.cursor < maximum);
        break;
      case EditAction::erase_all:
        e.erase(0, e.size());
        break;
      case EditAction::erase_word_before: {
        int from = e.cursor;
        while (from > 0 && e.blank(from - 1)) --from;
        while (from > 0 && !e.blank(from - 1)) --from;
        e.erase(from, e.cursor);
        break;
      }
      case EditAction::erase_word: {
        if (e.cursor >= e.size()) break;
        int from = e.cursor;
        if (!e.blank(from)) {
          while (from > 0 && !e.blank(from - 1)) --from;
        }
        int to = e.cursor;
        while (to < e.size() && !e.blank(to)) ++to;
        while (to < e.size() && e.blank(to)) ++to;
        e.erase(from, to);
        break;
      }
      case EditAction::erase_to_end:
        e.erase(e.cursor, e.size());
        break;
      case EditAction::home:
        e.move_to(0);
        break;
      case EditAction::end:
        e.move_to(e.size());
        break;
      case EditAction::right:
        right();
        break;
      case EditAction::left:
        left();
        break;
      case EditAction::next_word: {
        int pos = e.cursor;
        while (pos < e.size() && !e.blank(pos)) ++pos;
        while (pos < e.size() && e.blank(pos)) ++pos;
        e.move_to(pos);
        break;
      }
      case EditAction::previous_word: {
        int pos = e.cursor;
        while (pos > 0 && e.blank(pos - 1)) --pos;
        while (pos > 0 && !e.blank(pos - 1)) --pos;
        e.move_to(pos);
        break;
      }
      case EditAction::toggle_insert:
        e.insert = !e.insert;
        // The mark sits in the last column, outside a field that ends
        // one short of it (a 70-character message after "Message: ").
        send_raw_text("\033[s\033[80C");
        send_raw_text(e.insert ? "I" : " ");
        send_raw_text("\033[u");
        break;
      case EditAction::redraw: {
        int at = e.cursor;
        e.left(at);
        e.cursor = 0;
        e.redraw_from(0, 0);
        e.move_to(at);
        break;
      }
      case EditAction::centre: {
        int len = e.size();
        int pad = (maximum - len) / 2;
        if (pad > 0) {
          e.left(e.cursor);
          buffer.insert(0, static_cast<size_t>(pad), ' ');
          e.cursor = 0;
          e.redraw_from(0, 0);
          e.move_to(e.size());
        }
        done = true;
        break;
      }
      case EditAction::escape: {
        // Read to the sequence's final byte: "[C" and "[D" move the cursor
        // (for ANSI callers), every other one is ignored, and none is typed.
        int k = get_key(kLineInput);
        if (!output_aborted && k == '[') {
          for (int i = 0; i < 16; ++i) {
            k = get_key(kLineInput);
            if (output_aborted || (k >= 0x40 && k <= 0x7E)) break;
          }
          if (!output_aborted && k == 'C') right();
          if (!output_aborted && k == 'D') left();
        }
        if (output_aborted) {
          cancelled = true;
          done = true;
        }
        break;
      }
    }
  }
  if (e.insert && ansi) send_raw_text("\033[s\033[80C \033[u");
  if (cancelled) buffer.clear();
  if (static_cast<int>(buffer.size()) > maximum) buffer.resize(static_cast<size_t>(maximum));
  set_colour(7);
  send_raw_text("\r\n");
  return static_cast<int>(buffer.size());
}

}  // namespace kit
