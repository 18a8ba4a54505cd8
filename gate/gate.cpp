#include "gate/gate.hpp"

#include <cstdio>

#include "core/config.hpp"
#include "core/console_info.hpp"
#include "core/exit.hpp"
#include "core/globals.hpp"
#include "core/hangup.hpp"
#include "core/hooks.hpp"
#include "core/input.hpp"
#include "core/intro.hpp"
#include "core/log.hpp"
#include "core/password.hpp"
#include "core/screens.hpp"
#include "core/settings.hpp"
#include "core/startup.hpp"
#include "host/host.hpp"
#include "kit/output.hpp"
#include "kit/timers.hpp"
#include "menu/commands.hpp"
#include "menu/menu.hpp"
#include "services/messages.hpp"
#include "services/page.hpp"
#include "services/state.hpp"
#include "services/sys_pw.hpp"

namespace gate {
namespace {

void show_home(const char* screen) {
  core::show_screen(core::home_dir, screen);
}

// The event is the name of the refused command, so the log shows which one the caller tried.
void unvalidated(const char* event) {
  core::log_event(event, "you are not validated");
  kit::clear_screen();
  show_home("UNVALID.ASC");
  core::wait_key(1);
}

}  // namespace

// The count file is read first and limits how many lines of the list are compared: with a count of
// 2, a name on the third line is not found.
bool listed_in_users() {
  const services::NameList& list = services::kPasswordList;
  return services::name_listed(list, core::read_line_int(list.count_file, 1, 20000),
                               core::user_name);
}

void door_init() {
  {
    // Nothing waits from the start-up to the status bar: one step.
    core::ReadTogether together;
    core::start_door(true);
    services::reset_run_state();
    password_attempts = 0;
    core::status_bar(0);
  }

  // The sysop is user number 1 (read above with its full range, so a
  // high-level caller with a large user number is not stopped by a limit).
  if (core::security_level >= 99 && core::user_number == 1) {
    core::sysop_welcome();
    services::read_sysop_messages();
    if (core::cfg_int(core::cfg::sysop_takes_gate, 100) == 0) {
      core::let_caller_in();
      kit::delay_ms(500);
      core::twexit();
    }
  }

  core::intro_screen();
  kit::delay_ms(1500);

  first_time_notice();
}

void first_time_notice() {
  bool notice = false;
  {
    core::ReadTogether together;
    if (listed_in_users()) return;
    notice = core::security_level >= core::cfg_int(core::cfg::min_security_level, 200) &&
             core::cfg_int(core::cfg::first_time_notice, 200) != 0;
  }
  if (notice) {
    show_home("FRSTTIME.ASC");
    core::wait_key_long(1);
  }
}

void pass_through() {
  bool passes = false;
  {
    core::ReadTogether together;
    passes = core::cfg_int(core::cfg::first_time_notice, 10000) == 0 &&
             core::cfg_int(core::cfg::pass_through_level, 10000) < core::security_level;
  }
  if (passes) {
    show_home("PASSTHRU.ASC");
    core::let_caller_in();
    kit::delay_ms(3000);
    core::twexit();
  }
}

void login() {
  if (core::security_level < core::min_security_level) return unvalidated("enter system password");
  if (core::cfg_int(core::cfg::password_required, 10000) == 0) {
    core::log_event("granted access", "no password required");
    show_home("EXITING.ASC");
    core::let_caller_in();
    kit::delay_ms(3000);
    core::twexit();
  }
  core::log_event("enter system password");
  ++password_attempts;
  const bool ok = core::password_step(
      "SYSPASS.ASC", [] { return core::cfg_str(core::cfg::system_password, 25); },
      [](std::string_view typed) {
        if (typed == kAboutCode) show_about();
      });
  if (ok) {
    show_home("LETTHRU.ASC");
    core::let_caller_in();
    kit::delay_ms(3000);
    core::twexit();
  }
  if (core::cfg_int(core::cfg::login_attempts, 10000) > password_attempts) return;
  // "to many" is the log's own wording: keep it.
  core::log_event("to many password attempts", "disconnect");
  show_home("YOUROUT.ASC");
  kit::delay_ms(3500);
  core::request_hangup();
}

// A level equal to the minimum counts as validated, the same comparison that login and
// get_sys_pw_gate make.
void check_v_stat() {
  if (core::security_level >= core::min_security_level) {
    core::log_event("check validation status");
    kit::clear_screen();
    show_home("VALID.ASC");
  } else {
    core::log_event("check validation status", "you are not validated");
    kit::clear_screen();
    show_home("UNVALID.ASC");
  }
  core::wait_key(1);
}

void get_sys_pw_gate() {
  if (core::security_level < core::min_security_level) return unvalidated("get system password");
  // Exactly 1 starts the service; other values show a fixed screen instead.
  if (core::cfg_int(core::cfg::give_system_password, 100) == 1) {
    services::get_sys_pw();
    return;
  }
  core::log_event("get system password");
  kit::clear_screen();
  show_home("THEPASS.ASC");
  core::wait_key(1);
}

// The setting is the only condition here: the caller's level is not tested, and a refusal is not
// logged.
void send_sysop_message_gate() {
  if (core::cfg_int(core::cfg::messages_allowed, 10) == 1) {
    core::log_event("send message to sysop");
    services::send_sysop_message();
    return;
  }
  kit::clear_screen();
  show_home("NOTAVA.ASC");
  core::wait_key(1);
}

void command_prompt() {
  if (core::cfg_int(core::cfg::command_allowed, 10) == 0) return;
  core::log_event("drop to command prompt");
  kit::clear_screen();
  // Turns line wrap on and moves to the left edge first, so the shell starts on a terminal in a
  // known state.
  host::write_text(
      "\033[?7h\033[255D\033[0;1;33mType \033[32m[EXIT] \033[33mto return to "
      "Threshwyn...\033[0m\n\n");
  host::current().run_interactive_shell();
}

void run_command(std::optional<menu::Command> command) {
  using menu::Command;
  if (!command) return;
  const menu::CommandEntry* entry = menu::find_entry(*command);
  if (!entry) return;
  core::console_doing(entry->doing);
  // No default: a command added to the table and not here fails the build.
  switch (*command) {
    case Command::login:
      return login();
    case Command::get_sys_pw:
      return get_sys_pw_gate();
    case Command::check_v_stat:
      return check_v_stat();
    case Command::page_sysop:
      return services::page_sysop(core::security_level);
    case Command::send_sysop_message:
      return send_sysop_message_gate();
    case Command::help:
      return services::show_help();
    case Command::hangup:
      core::log_event("disconnect", "hangup");
      core::request_hangup();
    case Command::exit:
      core::exit_without_hangup();
    case Command::command:
      return command_prompt();
    case Command::validate:
      core::validate_user();
      return;
  }
}

std::string gate_pass(const std::string& menu_name) {
  kit::clear_screen();
  core::hide_cursor();
  core::console_doing("at menu " + menu_name);
  const menu::Choice chosen = menu::run_menu(menu_name);
  core::normal_cursor();
  run_command(chosen.command);
  return chosen.next_menu;
}

void on_ctrl_break() {
  core::log_event("ctrl-break intercept");
  show_home("CTRLBRK.ASC");
  core::wait_key(1);
}

std::string about_screen_bytes() {
  // A double frame of 52 columns in the middle of the screen.
  const std::string bar(50, '\xcd');
  auto at = [](int row, int col) {
    char b[32];
    std::snprintf(b, sizeof b, "\033[%d;%dH", row, col);
    return std::string(b);
  };
  auto centred = [&](int row, std::string_view colour, std::string_view text) {
    // The frame starts at column 15 and is 52 wide. The 14 characters of the title give 15 + 38 /
    // 2 = 34. The colour is passed separately so that its escape bytes do not count as width.
    int col = 15 + (52 - static_cast<int>(text.size())) / 2;
    return at(row, col) + std::string(colour) + std::string(text);
  };
  std::string s = "\033[0;1;34m";
  s += at(8, 15) + "\xc9" + bar + "\xbb";
  // Each row is a border, 50 blanks and a border, so the right edge falls in column 66 under the
  // corner.
  for (int row = 9; row <= 15; ++row) s += at(row, 15) + "\xba" + std::string(50, ' ') + "\xba";
  s += at(16, 15) + "\xc8" + bar + "\xbc";
  s += centred(10, "\033[1;37m", "Threshwyn 2000");
  s += centred(11, "\033[0;36m", "logon security door for Synchronet BBS");
  s += centred(13, "\033[0;37m", "Copyright (c) 2026 The Threshwyn 2000 developers");
  s += centred(14, "\033[0;32m", "\xfe \xfe \xfe");
  s += "\033[0m" + at(23, 1);
  return s;
}

void show_about() {
  kit::clear_screen();
  host::write_text(about_screen_bytes());
  kit::delay_ms(8000);
}

void gate_main() {
  host::set_break_handler(on_ctrl_break);
  kit::clear_screen();
  door_init();
  pass_through();
  for (std::string menu_name = "main";;) menu_name = gate_pass(menu_name);
}

}  // namespace gate
