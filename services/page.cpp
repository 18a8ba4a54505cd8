// Paging the sysop to the local console, and the help screen.
#include "services/page.hpp"

#include <string>

#include "core/config.hpp"
#include "core/console_info.hpp"
#include "core/exit.hpp"
#include "core/globals.hpp"
#include "core/input.hpp"
#include "core/log.hpp"
#include "core/screens.hpp"
#include "core/settings.hpp"
#include "host/console.hpp"
#include "host/files.hpp"
#include "host/host.hpp"
#include "kit/output.hpp"
#include "kit/timers.hpp"
#include "services/common.hpp"
#include "services/messages.hpp"
#include "services/state.hpp"

namespace services {

namespace {

constexpr int kCtrlT = core::kHotKeyChat;

// The sysop answers a page with the chat hot key: like the key at any wait,
// the chat it opens takes no further hot key until it is done.
void answer_with_chat() {
  core::run_hot_key(kCtrlT);
}

void drop_pending_keys() {
  while (host::key_pending()) host::next_key(0);
}

// The 14 x 4 tone steps of the internal ringer; silent, the same steps
// without sound, so a silent ring lasts as long as a loud one.
void ringer_steps(bool sound) {
  static const int kTones[4] = {440, 880, 1500, 1800};
  for (int i = 0; i < 14; ++i) {
    for (int hz : kTones) {
      if (sound) host::current().console_tone(hz, 30);
      kit::delay_ms(30);
    }
  }
}

// The console hears of a page from its first ring until the sysop answers,
// the caller stops waiting or the door ends.
bool g_ringing = false;

void set_ringing(bool on) {
  if (on == g_ringing) return;
  g_ringing = on;
  host::current().console_page(on);
}

class Ringing {
 public:
  // The console's overview shows the caller's reason beside the ringing.
  explicit Ringing(std::string_view reason) {
    core::console_page_reason(reason);
    set_ringing(true);
  }
  ~Ringing() { over(); }
  Ringing(const Ringing&) = delete;
  Ringing& operator=(const Ringing&) = delete;
  void over() {
    set_ringing(false);
    core::console_page_reason("");
  }
};

void silent_ring() {
  ringer_steps(false);
  kit::delay_ms(2500);
}

void sound_ring(int type) {
  switch (type) {
    case 1:
      host::write_text("\a");
      kit::delay_ms(static_cast<uint16_t>(core::cfg_int(core::cfg::bell_pause, 10000)));
      break;
    case 3:
      ringer_steps(true);
      kit::delay_ms(2500);
      break;
    case 4:
      core::error_beep();
      kit::delay_ms(3000);
      break;
    default:
      break;
  }
}

void run_tone_utility() {
  std::string tone_file = core::cfg_str(core::cfg::tone_file, 25);
  // Resolved like every door file: the installer makes the folder "TONE".
  host::current().run_program(
      {host::resolve(host::join(core::home_dir, "tone/tone")), "+" + tone_file}, {});
}

// The dialogue all four pagers share; they differ only in one ring.
int pager(int type) {
  if (core::security_level < core::min_security_level) {
    // "pageing" (and "to many", "dont" below) are the log's own words: keep them.
    core::log_event("pageing sysop", "your security level is not high enough");
    kit::clear_screen();
    core::show_screen(core::home_dir, "NOPAGE.ASC");
    core::wait_key(1);
    drop_pending_keys();
    return 0;
  }
  bool available = host::sysop_available(core::home_dir);
  if (!available && core::cfg_int(core::cfg::page_when_away, 10) == 0) {
    core::show_screen(core::home_dir, "SYNOTAVA.ASC");
    core::wait_key(1);
    return 0;
  }
  ++page_count;
  if (core::cfg_int(core::cfg::pages_per_run, 10000) < page_count) {
    core::log_event("to many pages", "dont bug the sysop");
    core::show_screen(core::home_dir, "NOBUG.ASC");
    core::wait_key(1);
    return 0;
  }

  prompt_screen("WHYPAGE.ASC", "\n", 26);
  std::string reason;
  core::input_field(reason, 70, 10, 1, 0);

  prompt_screen("PAGING.ASC", "\n", 27);
  host::write_text(reason + "\n\n");

  int rings = core::cfg_int(core::cfg::pager_rings, 10);
  bool silent =
      core::cfg_int(available ? core::cfg::silent_when_available : core::cfg::silent_when_away,
                    10) == 1;
  bool key_ended = false;
  Ringing ringing(reason);
  if (type == 2 && !silent) {
    run_tone_utility();
  } else {
    for (int ring = 1; ring <= rings; ++ring) {
      core::print_string_line("STRINGS.DAT", 20);
      if (host::key_pending()) {
        int key = host::next_key(0);
        ringing.over();
        if (key == kCtrlT) {
          answer_with_chat();
          return 0;
        }
        key_ended = true;
        break;
      }
      if (silent)
        silent_ring();
      else
        sound_ring(type);
    }
  }

  if (!key_ended && extra_time() == 1) return 0;
  ringing.over();

  if (core::cfg_int(core::cfg::offer_message, 10) == 1) {
    prompt_screen("NOANSWER.ASC", "\n", 28);
    std::string answer;
    core::input_field(answer, 70, 10, 1, 0);
    if (host::lower_ascii(answer) == "y") send_sysop_message();
  }
  drop_pending_keys();
  return 0;
}

}  // namespace

int page_bell() {
  return pager(1);
}
int page_tone() {
  return pager(2);
}
int page_ringer() {
  return pager(3);
}
int page_beep() {
  return pager(4);
}

void page_sysop(int /*level*/) {
  switch (core::cfg_int(core::cfg::pager_type, 100)) {
    case 1:
      page_bell();
      break;
    case 2:
      page_tone();
      break;
    case 3:
      page_ringer();
      break;
    case 4:
      page_beep();
      break;
    default:
      kit::clear_screen();
      host::write_text("\a\n\n");
      host::write_text("page_sysop() -[ERROR]- REF s298h721");
      host::write_text("\a\n\n");
      kit::delay_ms(3500);
      break;
  }
}

int extra_time() {
  if (core::cfg_int(core::cfg::extra_time, 100) != 1) return 0;
  kit::clear_screen();
  core::show_screen(core::home_dir, "XTRATIME.ASC");
  int seconds = 0;
  while (!host::key_pending()) {
    ++seconds;
    kit::delay_ms(1000);
    core::print_string_line("STRINGS.DAT", 32);
    if (core::carrier_check) kit::check_carrier();
    if (seconds >= core::cfg_int(core::cfg::extra_time_seconds, 100)) break;
  }
  if (host::key_pending() && host::next_key(0) == kCtrlT) {
    set_ringing(false);  // answered
    answer_with_chat();
    return 1;
  }
  return 0;
}

void show_help() {
  core::log_event("help");
  kit::clear_screen();
  core::show_screen(core::home_dir, "HELP.TXT");
  core::wait_key_long(1);
}

}  // namespace services
