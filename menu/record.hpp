// Menu command records and the numbered menu's answer.
#pragma once

#include <string>
#include <string_view>

namespace menu {

// One record of a menu's command file. The short form fills level, password
// and command; the long form (type "!") also directory, program, drop_file
// and drop_target. A word the record does not have is empty.
struct Record {
  bool has_level = false;
  int level = 0;
  std::string password;
  std::string command;      // word 3: type character and argument
  std::string directory;    // word 4
  std::string program;      // word 5
  std::string drop_file;    // word 6
  std::string drop_target;  // word 7

  char type() const { return command.empty() ? '\0' : command[0]; }
  std::string argument() const { return command.empty() ? std::string() : command.substr(1); }
  // A record without its first three words cannot name an item.
  bool complete() const { return has_level && !password.empty() && !command.empty(); }
};

// Reads the words of a record in order and stops at the first one that is
// missing (or, for the level, is not a number), as a formatted scan does.
Record parse_short(std::string_view line);
Record parse_long(std::string_view line);

// "%NO_PW%" or "%no_pw%".
bool no_password(std::string_view word);
// "%NO_DROP_FILE%" or "%no_drop_file%".
bool no_drop_file(std::string_view word);

// The numbered menu's answer as a decimal number: leading blanks, a sign,
// the digits up to the first other character; 0 when there are none.
int parse_answer(std::string_view answer);

// True for a command that is only a drive change ("C:"), a no-op on the host.
bool is_drive_only(std::string_view command);

}  // namespace menu
