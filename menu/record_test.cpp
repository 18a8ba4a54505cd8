/*
 * Checks the parsing of command records and numbered-menu answers on plain strings, with no files
 * or host involved. It also ties the built-in command names to their numbers, which the menu tests
 * rely on.
 */
#include "menu/record.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "menu/commands.hpp"

namespace menu {
namespace {

TEST(Record, ShortForm) {
  Record r = parse_short("20 %NO_PW% *LOGIN extra words");
  EXPECT_TRUE(r.complete());
  EXPECT_EQ(r.level, 20);
  EXPECT_EQ(r.password, "%NO_PW%");
  EXPECT_EQ(r.type(), '*');
  EXPECT_EQ(r.argument(), "LOGIN");
  EXPECT_EQ(r.directory, "") << "the short form reads three words";
}

TEST(Record, LongForm) {
  // Leading blanks and a tab separate words like single blanks do, and the closing slash of the
  // last word is kept.
  Record r = parse_long("  10\tsecret !C: /opt/doors/game ./game XTRN.DAT /tmp/game/");
  EXPECT_TRUE(r.complete());
  EXPECT_EQ(r.level, 10);
  EXPECT_EQ(r.password, "secret");
  EXPECT_EQ(r.argument(), "C:");
  EXPECT_EQ(r.directory, "/opt/doors/game");
  EXPECT_EQ(r.program, "./game");
  EXPECT_EQ(r.drop_file, "XTRN.DAT");
  EXPECT_EQ(r.drop_target, "/tmp/game/");
}

TEST(Record, MissingAndDamagedWords) {
  // The scan stops at the first word that is missing or not a number.
  EXPECT_FALSE(parse_short("").complete());
  EXPECT_FALSE(parse_short("abc %NO_PW% *LOGIN").complete());
  EXPECT_FALSE(parse_short("10 %NO_PW%").complete());
  // Complete asks only for the first three words, so a long record may stop early and leave its
  // later fields empty.
  Record partial = parse_long("10 %NO_PW% !cd /dir");
  EXPECT_TRUE(partial.complete());
  EXPECT_EQ(partial.directory, "/dir");
  EXPECT_EQ(partial.program, "");
  EXPECT_EQ(partial.drop_file, "");
  // Binary bytes are just bytes of a word; nothing overruns.
  Record bin = parse_short(std::string("5 \x01\xfe\xff *\x80\x00z", 10));
  EXPECT_TRUE(bin.complete());
  EXPECT_EQ(bin.password, "\x01\xfe\xff");
  EXPECT_EQ(bin.type(), '*');
  // The value does not fit an int and stops at the largest one instead of wrapping to some other
  // level.
  Record big = parse_short("99999999999 %NO_PW% @X.ASC");
  EXPECT_EQ(big.level, 2147483647);
  EXPECT_EQ(parse_short("-5 %NO_PW% @X.ASC").level, -5);
}

TEST(Record, NoPasswordAndNoDropFileWords) {
  EXPECT_TRUE(no_password("%NO_PW%"));
  EXPECT_TRUE(no_password("%no_pw%"));
  EXPECT_FALSE(no_password("%No_Pw%"));
  EXPECT_TRUE(no_drop_file("%NO_DROP_FILE%"));
  EXPECT_TRUE(no_drop_file("%no_drop_file%"));
  EXPECT_FALSE(no_drop_file("%No_Drop_File%"));
}

TEST(Record, BuiltinNamesInOrderExactCase) {
  const char* names[] = {"LOGIN", "GET_SYS_PW", "CHECK_V_STAT", "PAGE_SYSOP", "SEND_SYSOP_MESSAGE",
                         "HELP",  "HANGUP",     "EXIT",         "COMMAND",    "VALIDATE"};
  // A command added to the table without a name in this list fails here, before the loop can pass
  // over it.
  ASSERT_EQ(std::size(names), kCommands.size()) << "every command has its word here";
  for (size_t k = 0; k < std::size(names); ++k) {
    const std::optional<Command> c = find_command(names[k]);
    ASSERT_TRUE(c) << names[k];
    // Numbers start at 1, which leaves 0 free to mean no command.
    EXPECT_EQ(number(*c), static_cast<int>(k) + 1) << names[k];
    ASSERT_NE(find_entry(*c), nullptr);
    EXPECT_EQ(find_entry(*c)->word, names[k]);
  }
  EXPECT_FALSE(find_command("login"));
  EXPECT_FALSE(find_command("LOGIN2"));
  EXPECT_FALSE(find_command(""));
  // The valid numbers run from 1 to the table's size; the values just outside both ends find no
  // entry.
  EXPECT_EQ(find_entry(static_cast<Command>(0)), nullptr);
  EXPECT_EQ(find_entry(static_cast<Command>(kCommands.size() + 1)), nullptr);
  // The ends that can let a caller on: the password, EXIT, and a validation's exit.
  std::vector<std::string_view> through;
  for (const CommandEntry& e : kCommands)
    if (e.lets_through) through.push_back(e.word);
  EXPECT_EQ(through, (std::vector<std::string_view>{"LOGIN", "EXIT", "VALIDATE"}));
}

TEST(NumberedMenu, AnswerParsing) {
  struct Case {
    const char* answer;
    int want;
  } cases[] = {{"3", 3}, {"003", 3}, {" 7", 7}, {"12ab", 12}, {"ab12", 0},
               {"", 0},  {"-2", -2}, {"+4", 4}, {"0", 0},     {"\x1b[A", 0}};
  // A minus sign survives parsing, so -2 comes back as it is and the range check is left to the
  // menu.
  for (const auto& c : cases) EXPECT_EQ(parse_answer(c.answer), c.want) << c.answer;
}

TEST(Record, DriveOnlyCommand) {
  EXPECT_TRUE(is_drive_only("C:"));
  EXPECT_TRUE(is_drive_only("d:"));
  EXPECT_FALSE(is_drive_only(""));
  EXPECT_FALSE(is_drive_only("C:\\DOORS"));
  EXPECT_FALSE(is_drive_only("1:"));
  EXPECT_FALSE(is_drive_only("cd /tmp"));
}

}  // namespace
}  // namespace menu
