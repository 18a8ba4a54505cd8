// The sysop chat.
#include "services/chat.hpp"

#include <cstdio>
#include <string>

#include "core/config.hpp"
#include "core/globals.hpp"
#include "core/input.hpp"
#include "core/log.hpp"
#include "core/password.hpp"
#include "core/screens.hpp"
#include "core/settings.hpp"
#include "host/host.hpp"
#include "kit/output.hpp"
#include "services/status_bar.hpp"

namespace services {

int sysop_chat() {
  core::log_event("sysop to user chat", "start");
  status_bar(1);
  int colour = core::cfg_int(core::cfg::chat_colour, 100);
  kit::clear_screen();
  core::show_screen(core::home_dir, "ENTCHAT.ASC");
  host::write_text("\n    ");
  {
    const core::Secret stored(core::cfg_str(core::cfg::chat_password, 100));
    core::print_string_line("STRINGS.DAT", 18);
    core::Secret typed;
    core::input_field(typed.text(), 15, 20, 0, 0);
    if (!core::passwords_match(typed.view(), stored.view())) return 0;
  }

  kit::clear_screen();
  core::show_screen(core::home_dir, "ENTCHAT.ASC");
  host::write_text("\n    ");
  core::normal_cursor();

  char echo[32];
  int column = 0;
  for (;;) {
    int key = host::read_key_blocking();
    if (key < 0) {
      // A caller who hangs up ends the door as a lost carrier does; -1 with
      // input still open was a Ctrl-Break, which the wait has serviced.
      if (host::input_ended()) host::end_process(0);
      continue;
    }
    if (key == 13 || key == 10) {
      host::write_text("\n    ");
      column = 0;
    } else if (key == 8) {
      if (column > 0) {
        host::write_text("\b \b");
        --column;
      }
    } else if (key == 3) {
      // dropped
    } else if (key == 9 || key == 20) {
      host::write_text("     ");
      column += 5;
    } else {
      // Built by length, so a zero byte is sent as typed.
      int n = std::snprintf(echo, sizeof echo, "\033[1;%dm", colour);
      host::write_text(std::string(echo, static_cast<size_t>(n)) + static_cast<char>(key));
      ++column;
    }
    if (column >= 70) {
      host::write_text("\n    ");
      column = 0;
    }
    if (key == 20) break;
  }

  status_bar(0);
  core::log_event("sysop to user chat", "end");
  core::show_screen(core::home_dir, "ENDCHAT.ASC");
  core::wait_key(1);
  return 0;
}

}  // namespace services
