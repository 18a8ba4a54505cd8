#include "core/input.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "core/config.hpp"
#include "core/console_info.hpp"
#include "core/exit.hpp"
#include "core/globals.hpp"
#include "core/hooks.hpp"
#include "core/log.hpp"
#include "core/screens.hpp"
#include "core/settings.hpp"
#include "host/files.hpp"
#include "host/host.hpp"
#include "host/reentry.hpp"
#include "kit/output.hpp"
#include "kit/timers.hpp"

namespace core {

namespace {

constexpr int kCtrlB = kHotKeyBoot;
constexpr int kBackspace = 8;
// Many caller terminals send DEL for the Backspace key: it erases the same.
constexpr int kDelete = 0x7F;
constexpr int kTab = 9;
constexpr int kEnter = 13;
constexpr int kCtrlT = kHotKeyChat;
constexpr int kCtrlV = kHotKeyValidate;

// The timed wait ended by an answered inactivity warning instead of a key.
constexpr int kWarned = -1;

constexpr int64_t kUs = 1'000'000;

int64_t now_seconds() {
  return host::monotonic_seconds();
}

// Set while the inactivity warning, or the hang-up at the time limit, shows
// its screens. A pause code in one of those screens waits like any pause,
// but must not start the same stage again inside itself: with a short
// time-out or a passed limit that would recurse without end.
bool g_in_warning = false;
bool g_in_time_up = false;
// Set while the action of a hot key runs.
bool g_in_hot_key = false;
// Set while the pause prompt (STRINGS.DAT line 19) is printed: a pause code
// in the prompt would start the same pause inside itself without end, so it
// is passed over.
bool g_in_pause_prompt = false;

// When the door's time limit runs out, in monotonic seconds. The limit counts
// from the start-up's clock reading; a pause shown before it (an error page
// of the start-up's own reads) has none.
int64_t limit_seconds() {
  return door_start_time != 0 ? door_start_time + door_time_limit
                              : std::numeric_limits<int64_t>::max() / kUs;
}

// The hang-up at the time limit. Keys typed ahead are dropped with it: a
// paste of Enters must not run a menu step each before the door ends.
[[noreturn]] void time_up() {
  host::ReentryGuard time_up(g_in_time_up);
  while (host::key_pending()) host::next_key(host::monotonic_us());
  log_event("exceeded time limit");
  show_screen(home_dir, "MAXTIME.ASC");
  kit::delay_ms(3500);
  request_hangup();
}

// Waits for one key under the three rules (inactivity after timeout - 10
// seconds, the door's time limit, the carrier check). Returns the key byte,
// or kWarned once the inactivity warning has been answered. Blocks in the
// host's key wait until the next moment one of the rules must be looked at.
// The time limit is looked at between keys as well, so type-ahead cannot
// keep the door past it.
int timed_wait(int timeout) {
  // What was written before the wait goes out at its start: a line that
  // takes none of it for as long as the wait would let the caller be idle
  // (the warning at T - 10 seconds, then its 15) has lost him. A wait with
  // no time-out (the start-up's error pages) leaves the writes' time as it
  // was.
  if (timeout < std::numeric_limits<int16_t>::max())
    host::set_write_time_out((std::max(timeout - 10, 0) + 15) * kUs);
  if (carrier_check != 0) kit::check_carrier();
  const int64_t start = now_seconds();
  const int64_t warn_at = start + timeout - 10;
  for (;;) {
    const int64_t limit_at = limit_seconds();
    if (!host::key_pending()) {
      if (carrier_check != 0) kit::check_carrier();
      const int64_t now = now_seconds();
      if (now >= warn_at) {
        if (!g_in_warning) inactivity_warning();
        return kWarned;
      }
      if (now >= limit_at) {
        if (g_in_time_up) return kWarned;  // a pause inside MAXTIME.ASC ends
        time_up();
      }
      // A key wait ends the door itself when the line hangs up, so the
      // carrier check needs no wake of its own.
      const int64_t deadline = std::min(warn_at, limit_at) * kUs;
      int key = host::next_key(deadline);
      if (key >= 0) return key;
      continue;
    }
    if (!g_in_time_up && now_seconds() >= limit_at) time_up();
    int key = host::next_key(host::monotonic_us());
    if (key >= 0) return key;
  }
}

// A routine's inactivity time-out, read afresh on every call. Before the
// start-up has made the node's configuration copy there is nothing to read it
// from: an error page of the start-up's first reads then waits for its key
// without a time-out, instead of ending on a second error for the missing copy.
//
// Inside the error pages the time-out line may be the broken one: the pages'
// own pause then waits with the value the installer writes, so both pages
// are still shown instead of the door ending on the first.
int read_timeout(Setting line) {
  if (node_cfg_name.empty()) return std::numeric_limits<int16_t>::max();
  if (error_pages_up()) {
    auto value =
        quiet_int_line(host::join(home_dir, node_cfg_name), reader_line(setting_line(line)), 10000,
                       use_encryption != 0, home_dir);
    if (!value) return line == cfg::long_key_timeout ? 60 : 25;
    return static_cast<int>(std::clamp<int64_t>(*value, std::numeric_limits<int16_t>::min(),
                                                std::numeric_limits<int16_t>::max()));
  }
  return cfg_int(line, 10000);
}

void print_strings_line(int line) {
  print_string_line("STRINGS.DAT", line);
}

// The pause of wait_key and wait_key_long.
int pause_for_key(int indent, Setting timeout_line) {
  if (g_in_pause_prompt) return 0;
  const int timeout = read_timeout(timeout_line);
  hide_cursor();
  if (indent != 0) host::write_text(std::string(static_cast<size_t>(pause_indent), ' '));
  {
    host::ReentryGuard prompt(g_in_pause_prompt);
    print_strings_line(19);
  }
  int key = timed_wait(timeout);
  if (key == kWarned) return 0;
  if (is_hot_key(key))
    run_hot_key(key);
  else
    normal_cursor();
  return 0;
}

// The lightbar's keys: the ends of the caller's ANSI cursor sequences and
// the scan codes of the local cursor keys, the hot keys, and Enter.
struct LightbarKey {
  int byte;
  MenuKey code;
};
constexpr LightbarKey kLightbarKeys[] = {
    {'A', kMenuUp},      {'H', kMenuUp},          {'B', kMenuDown},    {'P', kMenuDown},
    {'K', kMenuLeft},    {'D', kMenuLeft},        {'M', kMenuRight},   {'C', kMenuRight},
    {kCtrlT, kMenuChat}, {kCtrlV, kMenuValidate}, {kCtrlB, kMenuBoot}, {kEnter, kMenuEnter},
};

// Results of the two line fields for the events where they differ.
struct FieldResults {
  int warned;
  int chat;
  int validate;
  int boot;
  bool menu;  // Enter as first key gives kFieldFirstEnter; the fixed filler
};

// The line input of input_field and input_menu_field. The buffer works as
// the caller's zeroed character array: each key is stored at the insertion
// point, Enter ends the text there, and the text is what reads up to the
// first zero byte (so a hot key's byte stays in it, as do keys an ignored
// key or a Backspace left behind the insertion point).
int field(std::string& buffer, int max_len, int echo_colour, int echo, int filler,
          const FieldResults& results) {
  const int timeout = read_timeout(cfg::menu_timeout);
  max_len = std::max(max_len, 0);
  std::string raw = buffer;
  raw.resize(static_cast<size_t>(max_len) + 1, '\0');
  size_t at = 0;
  bool first_key = true;
  auto finish = [&](int result) {
    buffer.assign(raw.c_str());
    return result;
  };

  if (echo == 0) hide_cursor();
  for (;;) {
    int key = timed_wait(timeout);
    if (key == kWarned) return finish(results.warned);
    const bool was_first = first_key;
    first_key = false;
    raw[at] = static_cast<char>(key);
    if (is_hot_key(key)) {
      run_hot_key(key);
      return finish(key == kCtrlT ? results.chat : key == kCtrlV ? results.validate : results.boot);
    }
    switch (key) {
      case kEnter:
        raw[at] = '\0';
        normal_cursor();
        return finish(results.menu && was_first ? kFieldFirstEnter : kFieldDone);
      case kCtrlT:
      case kCtrlV:
      case kCtrlB:
        break;  // held off while a hot key's action runs, like Tab
      case kBackspace:
      case kDelete:
        if (at > 0) {
          --at;
          host::write_text("\b");
          if (filler == 0)
            host::write_text(" ");
          else if (results.menu)
            host::write_text("\033[1;36m.");
          else
            print_strings_line(29);
          host::write_text("\b");
        }
        break;
      case kTab:
        break;
      default:
        if (at >= static_cast<size_t>(max_len)) break;
        if (echo == 0) {
          print_strings_line(21);
        } else {
          char echoed[32];
          int n = std::snprintf(echoed, sizeof echoed, "\033[1;%dm", echo_colour);
          std::string out(echoed, static_cast<size_t>(std::max(n, 0)));
          out += static_cast<char>(key);
          host::write_text(out);
        }
        ++at;
        break;
    }
  }
}

}  // namespace

void hide_cursor() {
  host::current().console_cursor(host::Cursor::hidden);
}
void normal_cursor() {
  host::current().console_cursor(host::Cursor::normal);
}

bool is_hot_key(int byte) {
  return !g_in_hot_key && (byte == kCtrlT || byte == kCtrlV || byte == kCtrlB);
}

void run_hot_key(int byte) {
  if (!is_hot_key(byte)) return;
  {
    host::ReentryGuard hot(g_in_hot_key);
    ConsoleDoing doing(byte == kCtrlT   ? "chat with the sysop"
                       : byte == kCtrlV ? "validation by the sysop"
                                        : "thrown off by the sysop");
    switch (byte) {
      case kCtrlT:
        sysop_chat();
        break;
      case kCtrlV:
        validate_user();
        break;
      default:
        boot_user();
        break;
    }
  }
  // What the sysop typed was for the prompt that is over, never for the
  // caller's next field.
  host::current().drop_console_keys();
}

int wait_key(int indent) {
  return pause_for_key(indent, cfg::key_timeout);
}
int wait_key_long(int indent) {
  return pause_for_key(indent, cfg::long_key_timeout);
}

int input_field(std::string& buffer, int max_len, int echo_colour, int echo, int filler) {
  return field(buffer, max_len, echo_colour, echo, filler, {0, 0, 0, 0, false});
}

MenuField input_menu_field(std::string& buffer, int max_len, int echo_colour, int echo,
                           int filler) {
  return static_cast<MenuField>(
      field(buffer, max_len, echo_colour, echo, filler,
            {kFieldRedrawn, kFieldFirstEnter, kFieldRedrawn, kFieldRedrawn, true}));
}

MenuKey read_menu_key(char* key) {
  const int timeout = read_timeout(cfg::menu_timeout);
  int byte = timed_wait(timeout);
  if (byte == kWarned) return kMenuWarned;
  *key = static_cast<char>(byte);
  for (const LightbarKey& m : kLightbarKeys) {
    if (m.byte != byte) continue;
    if ((byte == kCtrlT || byte == kCtrlV || byte == kCtrlB) && !is_hot_key(byte))
      return kMenuOther;
    if (byte == kEnter) *key = 0;
    return m.code;
  }
  return kMenuOther;
}

int inactivity_warning() {
  int hot_key = -1;
  {
    host::ReentryGuard warning(g_in_warning);
    ConsoleDoing doing("inactivity warning");
    log_event("inactive warning", "are you there");
    kit::clear_screen();
    show_screen(home_dir, "WARNING.ASC");
    if (carrier_check != 0) kit::check_carrier();
    const int64_t give_up = now_seconds() + 15;
    int key = -1;
    for (;;) {
      if (host::key_pending()) {
        key = host::next_key(host::monotonic_us());
        break;
      }
      if (carrier_check != 0) kit::check_carrier();
      if (now_seconds() >= give_up) {
        kit::clear_screen();
        show_screen(home_dir, "INACTIV.ASC");
        kit::delay_ms(5000);
        request_hangup();
      }
      key = host::next_key(give_up * kUs);
      if (key >= 0) break;
    }
    // The answering key goes with the type-ahead, up to a sysop key: that one
    // is no "any key" but acts, with the keys after it left for its prompt.
    while (!is_hot_key(key) && host::key_pending()) key = host::next_key(host::monotonic_us());
    if (is_hot_key(key)) hot_key = key;
  }
  // After the warning is down, so the action's own waits warn again.
  if (hot_key >= 0) run_hot_key(hot_key);
  return 0;
}

}  // namespace core
