/*
 * Splits a line of a menu's command file into a level and up to six words, and recognises the
 * special words and answers the menus act on. Both public parsers share one loop and differ only
 * in how many words they ask for.
 */
#include "menu/record.hpp"

#include "menu/scan.hpp"

namespace menu {
namespace {

// The level counts as one of `words`: 3 fills password and command, 7 fills all six fields, and
// more would run past the array.
Record parse(std::string_view line, int words) {
  Record r;
  size_t i = 0;
  auto level = scan_int(line, i);
  if (!level) return r;
  r.has_level = true;
  r.level = *level;
  std::string* fields[] = {&r.password, &r.command,   &r.directory,
                           &r.program,  &r.drop_file, &r.drop_target};
  for (int k = 0; k < words - 1; ++k) {
    auto w = scan_word(line, i);
    if (!w) break;
    *fields[k] = std::move(*w);
  }
  return r;
}

}  // namespace

Record parse_short(std::string_view line) {
  return parse(line, 3);
}
Record parse_long(std::string_view line) {
  return parse(line, 7);
}

bool no_password(std::string_view word) {
  return word == "%NO_PW%" || word == "%no_pw%";
}

bool no_drop_file(std::string_view word) {
  return word == "%NO_DROP_FILE%" || word == "%no_drop_file%";
}

int parse_answer(std::string_view answer) {
  size_t i = 0;
  auto v = scan_int(answer, i);
  return v ? *v : 0;
}

bool is_drive_only(std::string_view command) {
  if (command.size() != 2 || command[1] != ':') return false;
  char c = command[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace menu
