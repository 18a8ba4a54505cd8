#include "core/exit.hpp"

#include <cstdio>
#include <string>

#include "core/globals.hpp"
#include "core/hangup.hpp"
#include "core/hooks.hpp"
#include "core/input.hpp"
#include "core/log.hpp"
#include "core/screens.hpp"
#include "core/settings.hpp"
#include "host/files.hpp"
#include "host/host.hpp"
#include "kit/timers.hpp"

namespace core {

namespace {

constexpr const char* kResetLine = "\033[0m\033[255D";
constexpr const char* kErrorLine = "\n\033[0mtwexit()            - [\033[1;32mERROR\033[0m]\n";

}  // namespace

void twexit() {
  if (hooks.twexit) hooks.twexit();
  // A program's twexit must not return; if one does, the door still ends.
  gate_twexit();
}

void gate_twexit() {
  host::write_text(kResetLine);
  int closed = host::close_all_streams();
  if (closed < 0) {
    host::write_text(kErrorLine);
    kit::delay_ms(1500);
  } else {
    char line[80];
    std::snprintf(line, sizeof line, "\nstreams closed      - [\033[1;32m%d\033[0m]\n", closed);
    host::write_text(line);
    host::write_text("\033[0mtwexit()            - [\033[1;32mDONE\033[0m]\n");
  }
  // The node copy, by the name it was made with: the kit keeps the node
  // number in 8 bits, which would name another node's copy from node 256 on.
  if (!node_cfg_name.empty()) host::remove_file(host::join(home_dir, node_cfg_name));
  normal_cursor();
  host::write_text(kResetLine);
  keep_pass_record();
  host::end_process(0);
}

void short_twexit() {
  host::write_text(kResetLine);
  if (host::close_all_streams() < 0) host::write_text(kErrorLine);
  normal_cursor();
  host::write_text(kResetLine);
  host::end_process(0);
}

void error_beep() {
  host::current().console_tone(2000, 150);
  kit::delay_ms(150);
}

void exit_without_hangup() {
  log_event("exiting without hangup");
  show_screen(home_dir, "EXITING.ASC");
  // A let-through path of the gate door (EXIT, and the exit after a
  // validation); nothing in the new-user door.
  let_caller_in();
  kit::delay_ms(3500);
  twexit();
}

int boot_user() {
  if (cfg_int(cfg::ctrl_b_boot, 10) == 0) return 0;
  log_event("ctrl-b boot off the system", "hangup");
  request_hangup();
}

}  // namespace core
