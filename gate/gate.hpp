// The gate door: start-up, the pass-through rule, the gate loop and the
// built-in commands it runs itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "menu/commands.hpp"

namespace gate {

// The whole run: break handler, start-up, pass-through, the gate loop.
// Every path ends the process through twexit.
[[noreturn]] void gate_main();

// The start-up: environment, drop file, home directory, node copy, log,
// globals, status bar, the sysop's way in, intro screen, first-time notice.
void door_init();

// Callers above the pass-through level go on without a password (ends the
// door when it applies).
void pass_through();

// One pass of the gate loop: the menu, then the built-in command chosen
// there. Returns the menu of the next pass.
std::string gate_pass(const std::string& menu_name);

// Runs a built-in command; none, or a value outside the table, does nothing.
void run_command(std::optional<menu::Command> command);

void login();
void check_v_stat();
void get_sys_pw_gate();
void send_sysop_message_gate();
void command_prompt();

// True when the caller's name is in users.dat (has had the system password).
bool listed_in_users();
// FRSTTIME.ASC for a validated caller who has not had the password yet.
void first_time_notice();

// The Ctrl-Break handler of the first steps of the start-up.
void on_ctrl_break();

// The hidden about screen, shown for 8 seconds.
void show_about();
// Its bytes, so they can be checked without the pause.
std::string about_screen_bytes();

// The about code typed at the system password prompt.
inline constexpr std::string_view kAboutCode = "w8rt5nxa";

}  // namespace gate
