// The built-in commands a menu item names with "*": one table of them, from
// which the record reader, the gate's dispatch, twcfg and the tests take
// their lists.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace menu {

// The numbers are the ones the door has always given its commands.
enum class Command : int16_t {
  login = 1,
  get_sys_pw,
  check_v_stat,
  page_sysop,
  send_sysop_message,
  help,
  hangup,
  exit,
  command,
  validate,
};

struct CommandEntry {
  Command command;
  std::string_view word;   // as a .CMD record names it, after the "*"
  bool lets_through;       // one of its ends lets the caller onto the board
  std::string_view doing;  // what the sysop's console shows while it runs
};

// In the order of their numbers. The gate runs each one in run_command.
inline constexpr auto kCommands = std::to_array<CommandEntry>({
    {Command::login, "LOGIN", true, "at the password prompt"},
    {Command::get_sys_pw, "GET_SYS_PW", false, "getting the system password"},
    {Command::check_v_stat, "CHECK_V_STAT", false, "checking his validation"},
    {Command::page_sysop, "PAGE_SYSOP", false, "paging the sysop"},
    {Command::send_sysop_message, "SEND_SYSOP_MESSAGE", false, "writing to the sysop"},
    {Command::help, "HELP", false, "reading help"},
    {Command::hangup, "HANGUP", false, "hanging up"},
    {Command::exit, "EXIT", true, "leaving the gate"},
    {Command::command, "COMMAND", false, "in the command shell"},
    {Command::validate, "VALIDATE", true, "being validated"},
});

constexpr int number(Command c) {
  return static_cast<int>(c);
}

// The entry of a command; nullptr for a value outside the table.
const CommandEntry* find_entry(Command c);

// The command a record's word names (exact case), if any.
std::optional<Command> find_command(std::string_view word);

// The words of all commands in order, separated by ", ", for messages.
std::string command_words();

}  // namespace menu
