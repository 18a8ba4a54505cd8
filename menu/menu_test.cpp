/*
 * Runs the lightbar menu, the numbered menu and single menu items against a fake host that records
 * what they do. Each test writes menu files into the test home, queues the caller's keys, calls
 * one menu function, and then checks the returned item or choice, the bytes sent to the caller,
 * the log and the programs or shell commands asked for. Output collects in the fake until
 * take_output empties it, so tests that judge several runs clear it in between. Keys a refused
 * item needs for its pause have to be queued before the call.
 */
#include "menu/menu.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/globals.hpp"
#include "core/test_home.hpp"
#include "menu/test_menu.hpp"

namespace menu {
namespace {

namespace fs = std::filesystem;
namespace cfg = core::cfg;
using core::testing::count_of;
using core::testing::slurp;
using core::testing::write;

// Adds a ready-made lightbar to the shared home fixture. Its helper writes main's layout, screen
// and command file together, which also gives run_menu the valid main menu it insists on before it
// shows any other menu.
class MenuTest : public core::testing::MenuHomeTest {
 protected:
  // Items 1 to 5 at column 10 and 6 to 10 at column 40, rows 5 to 9.
  void two_column_lightbar() {
    // The first two layout lines are the colours of an unselected and a selected item. After them
    // each item takes two lines, column then row, and its text. For k = 7 the lines are "40 6" and
    // "Item7~"; the closing character is there to be dropped when the item is drawn.
    std::string xy = "\033[0;36m\r\n\033[1;37;44m\r\n";
    std::vector<std::string> records;
    for (int k = 1; k <= 10; ++k) {
      int col = k <= 5 ? 10 : 40;
      int row = 4 + (k <= 5 ? k : k - 5);
      xy += std::to_string(col) + " " + std::to_string(row) + "\r\n";
      xy += "Item" + std::to_string(k) + "~\r\n";
      // All ten records are the same complete built-in without a password, so whichever item is
      // chosen gives command number 3.
      records.push_back("0 %NO_PW% *CHECK_V_STAT");
    }
    write(menus / "main.xy", xy);
    write(menus / "main.asc", "[main.asc]");
    write_cmd("main", "10", records);
  }
};

// What an ANSI terminal sends for the cursor keys.
const char* kDown = "\033[B";
const char* kUp = "\033[A";
const char* kRight = "\033[C";
const char* kLeft = "\033[D";

TEST_F(MenuTest, LightbarWalkOnTwoColumns) {
  two_column_lightbar();
  // 1 -down-> 2 -right-> 7 -down-> 8 -left-> 3 -up-> 2 -up-> 1 -up-> 1
  fake.type(std::string(kDown) + kRight + kDown + kLeft + kUp + kUp + kUp + "\r");
  // The last Up is pressed on item 1, where there is nothing above, so Enter still picks item 1.
  EXPECT_EQ(lightbar_menu("main"), 1);
  const std::string out = fake.out;
  // Every item drawn first unselected, at its row and column, without the
  // layout line's last character.
  EXPECT_NE(out.find("\033[5;10H\033[0;36mItem1\033[0m"), std::string::npos);
  // The layout gives column before row, but the cursor sequence wants row before column: item 10
  // is "40 9" in the file and "9;40" here.
  EXPECT_NE(out.find("\033[9;40H\033[0;36mItem10\033[0m"), std::string::npos);
  EXPECT_EQ(out.find("Item1~"), std::string::npos);
  // The selections in order.
  std::vector<std::string> want = {"\033[6;10H\033[1;37;44mItem2", "\033[6;40H\033[1;37;44mItem7",
                                   "\033[7;40H\033[1;37;44mItem8", "\033[7;10H\033[1;37;44mItem3",
                                   "\033[6;10H\033[1;37;44mItem2", "\033[5;10H\033[1;37;44mItem1"};
  size_t at = out.find("[main.asc]");
  ASSERT_NE(at, std::string::npos);
  // The search starts behind the screen text, so the unselected drawing and the first selection
  // are not mistaken for moves.
  at = out.find("\033[5;10H\033[1;37;44mItem1", at);  // the first selection
  ASSERT_NE(at, std::string::npos);
  for (const auto& w : want) {
    // Searching from one past the last hit makes the order count: Item2 is wanted twice and has to
    // be drawn as selected twice, once on the way out and once on the way back.
    at = out.find(w, at + 1);
    ASSERT_NE(at, std::string::npos) << w;
  }
  // Up on item 1 drew nothing more: only the one last move to item 1.
  EXPECT_EQ(count_of(out, "\033[5;10H\033[1;37;44mItem1"), 2);
}

// Nine Downs reach item 10 from item 1. The three left over, and Right from the right-hand column,
// must neither wrap round nor leave the list.
TEST_F(MenuTest, LightbarDownStopsAtLastAndRightStaysWithNothingFurther) {
  two_column_lightbar();
  std::string keys;
  for (int i = 0; i < 12; ++i) keys += kDown;
  keys += kRight;
  fake.type(keys + "\r");
  EXPECT_EQ(lightbar_menu("main"), 10);
}

TEST_F(MenuTest, LightbarCountBelowOneStillOffersItemOne) {
  write(menus / "main.xy", "\033[0m\r\n\033[7m\r\n3 3\r\nOnly~\r\n");
  write(menus / "main.asc", "");
  // The command file claims no items and holds no records, yet the layout's first item is drawn
  // and can be chosen. Down and Right find nothing to move to.
  write_cmd("main", "0", {});
  fake.type(std::string(kDown) + kRight + "\r");
  EXPECT_EQ(lightbar_menu("main"), 1);
  EXPECT_NE(fake.out.find("\033[3;3H\033[7mOnly\033[0m"), std::string::npos);
}

TEST_F(MenuTest, LightbarMissingPositionTakesTheLastOneRead) {
  // Item 2 has no numbers: it stands where item 1 stood.
  write(menus / "main.xy", "\033[0m\r\n\033[7m\r\n12 4\r\nOne~\r\nnone\r\nTwo~\r\n");
  write(menus / "main.asc", "");
  write_cmd("main", "2", {"0 %NO_PW% *LOGIN", "0 %NO_PW% *LOGIN"});
  fake.type(std::string(kDown) + "\r");
  EXPECT_EQ(lightbar_menu("main"), 2);
  // Column 12 and row 4 are carried over from item 1, because the line "none" yields no numbers to
  // replace them.
  EXPECT_NE(fake.out.find("\033[4;12H\033[7mTwo"), std::string::npos);
}

// Each case first moves to item 2, so a result of 0 shows that the key itself ended the menu and
// that the current selection was not returned.
TEST_F(MenuTest, LightbarHotKeysAndWarningEndTheMenuWithoutAnItem) {
  two_column_lightbar();
  int chats = 0, validations = 0;
  core::hooks.sysop_chat = [&] { ++chats; };
  core::hooks.validate_user = [&] { ++validations; };
  set_int(cfg::ctrl_b_boot, 0);  // Ctrl-B switched off: boot_user returns
  struct Case {
    const char* keys;
    // Only the last case uses the delay: 30 idle seconds bring up the warning screen before its
    // keys arrive.
    double after;  // seconds before the keys arrive
  } cases[] = {{"\x14", 0}, {"\x16", 0}, {"\x02", 0}, {"x", 30}};
  for (const auto& c : cases) {
    // Emptied for each case, so the search for the warning after the loop sees the last case
    // alone.
    fake.take_output();
    fake.type_after(c.after, std::string(kDown) + c.keys);
    EXPECT_EQ(lightbar_menu("main"), 0) << c.keys;
  }
  EXPECT_EQ(chats, 1);
  EXPECT_EQ(validations, 1);
  EXPECT_NE(fake.out.find("[WARNING.ASC]"), std::string::npos) << "the last case sat idle";
  // With Ctrl-B on, the caller is thrown off.
  set_int(cfg::ctrl_b_boot, 1);
  fake.type("\x02");
  // The key that merely ended the menu with the setting off now ends the whole run, so
  // lightbar_menu does not return.
  EXPECT_EQ(ends([] { lightbar_menu("main"); }), 0);
  EXPECT_TRUE(hung_up());
}

TEST_F(MenuTest, CountOverOneHundredEndsWithTheReadersError) {
  two_column_lightbar();
  // Replaces the command file's count of 10. The count is read before anything is drawn, so the
  // run ends without main.asc reaching the caller.
  write_cmd("main", "100000", {});
  EXPECT_EQ(ends([] { lightbar_menu("main"); }), 0);
  EXPECT_EQ(fake.out.find("[main.asc]"), std::string::npos);
}

TEST_F(MenuTest, NumberedMenuRejectsThenAccepts) {
  write(menus / "second.inp", "[second.inp]");
  write_cmd("second", "3", {"0 %NO_PW% *LOGIN", "0 %NO_PW% *HELP", "0 %NO_PW% *EXIT"});
  // Keys waiting before the menu are dropped; these arrive while it waits.
  fake.type_after(0.1, "9\rx1\r\r02\r");
  // The answer 9 is beyond the count of 3, "x1" and the empty line parse to 0, and "02" parses to
  // 2. That makes four rounds of screen and prompt <S22>, and three rejections <S23>.
  EXPECT_EQ(number_menu("second"), 2);
  EXPECT_EQ(count_of(fake.out, "[second.inp]"), 4);
  EXPECT_EQ(count_of(fake.out, "<S22>"), 4);
  EXPECT_EQ(count_of(fake.out, "<S23>"), 3);
}

TEST_F(MenuTest, EscapeSequencesNulAndHighBytesAreJustWrongAnswers) {
  write(menus / "second.inp", "[second.inp]");
  write_cmd("second", "3", {"0 pw *LOGIN"});
  // The explicit length of 7 is needed because the bytes include a NUL, at which a plain C string
  // would stop.
  const std::string junk("\033[A\0\xfe\xff\x80", 7);
  fake.type_after(0.1, junk + "\r2\r");
  EXPECT_EQ(number_menu("second"), 2);
  EXPECT_EQ(count_of(fake.out, "<S23>"), 1);
  fake.take_output();
  // The junk in front turns the right password "pw" into a wrong one; the x answers the pause
  // after the refusal.
  fake.type(junk + "pw\rx");
  const Choice bad = run_menu_item("second", 1);
  EXPECT_NE(fake.out.find("[BADPASS.ASC]"), std::string::npos);
  EXPECT_EQ(testing::command_number(bad), 0);
}

TEST_F(MenuTest, NumberedMenuDropsKeysTypedBeforeIt) {
  write(menus / "second.inp", "[second.inp]");
  write_cmd("second", "3", {});
  fake.type("3");
  // The 3 is typed before the menu and must be thrown away. Were it kept, it would join the later
  // 1 into 31, which is out of range, and no valid answer would follow.
  fake.type_after(1, "1\r");
  EXPECT_EQ(number_menu("second"), 1);
}

TEST_F(MenuTest, ItemPasswordComesBeforeTheLevel) {
  // Both records ask for a password, but item 1 also demands level 90, more than this caller has.
  // That lets one run show which check comes first.
  write_cmd("main", "2", {"90 secret *LOGIN", "0 Secret *LOGIN"});
  fake.type("SECRET\rx");
  Choice chosen = run_menu_item("main", 1);
  std::string out = fake.take_output();
  size_t pw = out.find("[CMDPASS.ASC]");
  ASSERT_NE(pw, std::string::npos);
  // Looking only behind the password screen proves the order: the level is refused after the
  // password has been asked for and accepted.
  EXPECT_NE(out.find("[NOACCESS.ASC]", pw), std::string::npos);
  EXPECT_EQ(out.find("SECRET"), std::string::npos) << "the password is masked";
  EXPECT_EQ(testing::command_number(chosen), 0);
  // A capital letter in the record cannot be typed with case-insensitive passwords.
  fake.type("Secret\rx");
  chosen = run_menu_item("main", 2);
  out = fake.take_output();
  EXPECT_NE(out.find("[BADPASS.ASC]"), std::string::npos);
  EXPECT_EQ(testing::command_number(chosen), 0);
  // With the setting on, the typed capital is kept, so the same answer that failed above now
  // matches the record.
  core::case_sensitive_passwords = 1;
  fake.type("Secret\r");
  chosen = run_menu_item("main", 2);
  EXPECT_EQ(testing::command_number(chosen), 1);
  const std::string log = log_text();
  // Three prompts in all: item 1 was answered correctly although its level refused the caller,
  // item 2 failed once and then succeeded.
  EXPECT_EQ(count_of(log, "enter command password"), 3);
  EXPECT_EQ(count_of(log, "password correct"), 2);
  EXPECT_EQ(count_of(log, "bad password attempt"), 1);
  // The first letter is left out so that "secret" and "Secret" are both caught.
  EXPECT_EQ(log.find("ecret"), std::string::npos) << "typed passwords are never logged";
}

TEST_F(MenuTest, BuiltinsAndInvalidNames) {
  // The no-password word is accepted in lower case, but a built-in's name is not: "*login" is an
  // invalid command. The third record is valid and fails only on its level.
  write_cmd("main", "3", {"0 %no_pw% *VALIDATE", "0 %NO_PW% *login", "99 %NO_PW% *LOGIN"});
  EXPECT_EQ(testing::command_number(run_menu_item("main", 1)), 10);
  EXPECT_TRUE(fake.out.empty()) << "a built-in runs nothing itself";
  // The fake host's clock shows that the error message is held on screen for about four seconds.
  double before = fake.now_seconds();
  const Choice invalid = run_menu_item("main", 2);
  EXPECT_EQ(testing::command_number(invalid), 0) << "no command is left from before";
  EXPECT_NE(fake.out.find("\r\n\r\nERROR: INVALID COMMAND SPECIFIED IN main.CMD FILE!"),
            std::string::npos);
  EXPECT_GE(fake.now_seconds() - before, 3.9);  // on the 55 ms tick
  fake.take_output();
  fake.type("x");
  EXPECT_EQ(testing::command_number(run_menu_item("main", 3)), 0);
  EXPECT_NE(fake.out.find("[NOACCESS.ASC]"), std::string::npos);
}

TEST_F(MenuTest, OtherTypes) {
  write(home / "BULLET/NEWS.ASC", "[news]");
  // The first character of word 3 picks the action: ~ changes the menu, @ shows a screen, # runs a
  // shell command, and ? is no known type. The records at level 99 are out of this caller's reach.
  write_cmd("main", "7",
            {"0 %NO_PW% ~second", "99 %NO_PW% ~secret", "0 %NO_PW% @BULLET\\NEWS.ASC",
             "99 %NO_PW% @SHOWME.ASC", "0 %NO_PW% #ls", "99 %NO_PW% #rm", "0 %NO_PW% ?what"});
  EXPECT_EQ(run_menu_item("main", 1).next_menu, "second");
  fake.type("x");
  EXPECT_EQ(run_menu_item("main", 2).next_menu, "main") << "refused: the menu stays";
  fake.type("x");
  run_menu_item("main", 3);
  EXPECT_NE(fake.take_output().find("[news]"), std::string::npos) << "a DOS path in the record";
  fake.type("x");
  run_menu_item("main", 4);
  std::string out = fake.take_output();
  EXPECT_EQ(out.find("[SHOWME.ASC]"), std::string::npos);
  EXPECT_EQ(count_of(out, "[NOACCESS.ASC]"), 1);
  EXPECT_EQ(count_of(out, "<S19>"), 1) << "one pause for a screen item";
  run_menu_item("main", 5);
  fake.type("x");
  run_menu_item("main", 6);
  // Only item 5 reached the shell; item 6 was stopped by its level before its command was run.
  ASSERT_EQ(fake.shell_commands.size(), 1u);
  EXPECT_EQ(fake.shell_commands[0], "ls");
  fake.take_output();
  run_menu_item("main", 7);
  EXPECT_TRUE(fake.out.empty());
}

TEST_F(MenuTest, IncompleteAndBinaryRecordsDoNothing) {
  // None of these gives level, password and command together: the first is empty, the second has
  // only a level, the third starts with no number and the fourth lacks the command. Each must
  // leave the menu where it is, without a message or a pause.
  write_cmd("main", "4", {"", "10", "\x01\xff\xfe", "10 %NO_PW%"});
  for (int k = 1; k <= 4; ++k) {
    const Choice c = run_menu_item("main", k);
    EXPECT_EQ(testing::command_number(c), 0);
    EXPECT_EQ(c.next_menu, "main");
  }
  EXPECT_TRUE(fake.out.empty());
}

TEST_F(MenuTest, ExternalProgramWithDropFileCopy) {
  fs::create_directories(root / "game");
  write(node / "DOOR.SYS", "drop file");
  // The words after the password are the command, the directory, the program, the drop file and
  // where to copy it. In item 1, "C:" is a drive change, the game directory is both where the
  // program runs and where DOOR.SYS goes, and "./play" is the program.
  write_cmd("main", "4",
            {"10 %NO_PW% !C: " + (root / "game").string() + " ./play DOOR.SYS " +
                 (root / "game").string(),
             "10 %NO_PW% !touch\\ marker . ./other %no_drop_file% nowhere",
             "99 %NO_PW% !C: / ./never %NO_DROP_FILE% x",
             "10 %NO_PW% !C: " + (root / "game").string() + " ./play DOOR.SYS"});
  run_menu_item("main", 1);
  EXPECT_EQ(slurp(root / "game/DOOR.SYS"), "drop file");
  ASSERT_EQ(fake.programs.size(), 1u);
  EXPECT_EQ(fake.programs[0], std::vector<std::string>{"./play"});
  EXPECT_TRUE(fake.shell_commands.empty()) << "a drive change runs nothing";
  // The program's directory holds only for its run; later relative paths depend on the door being
  // back in its home.
  EXPECT_EQ(fs::current_path(), home);

  run_menu_item("main", 2);
  ASSERT_EQ(fake.shell_commands.size(), 1u);
  // A blank ends a word even after a backslash, so the command is "touch\" alone and "marker" is
  // already the directory word.
  EXPECT_EQ(fake.shell_commands[0], "touch\\");
  EXPECT_FALSE(fs::exists(home / "nowhere"));

  fake.type("x");
  run_menu_item("main", 3);
  // Item 2 added the second program. Item 3 is refused before anything starts, so the number stays
  // at two.
  EXPECT_EQ(fake.programs.size(), 2u);
  EXPECT_NE(fake.out.find("[NOACCESS.ASC]"), std::string::npos);

  // No destination: the copy lands in the current directory, the door's own.
  fs::remove(root / "game/DOOR.SYS");
  run_menu_item("main", 4);
  EXPECT_EQ(slurp(home / "DOOR.SYS"), "drop file");
  EXPECT_FALSE(fs::exists(root / "game/DOOR.SYS"));
  EXPECT_EQ(fake.programs.size(), 3u);
}

// The program word is looked up in the item's directory without regard to case, and what is
// started carries the name as it stands on disk, relative to that directory.
TEST_F(MenuTest, ExternalProgramNamedAsAPathInItsDirectory) {
  fs::create_directories(root / "game");
  write(root / "game/PLAY", "#!/bin/sh\n");
  write(root / "game/sub/run", "#!/bin/sh\n");
  struct Case {
    const char* word;
    std::vector<std::string> argv;
  } cases[] = {
      {"play", {"./PLAY"}},       // a bare name is the file in the directory, any case
      {"sub\\RUN", {"sub/run"}},  // a DOS path below it
      {"./play", {"./PLAY"}},
      {"sh", {"sh"}},  // nothing of that name here: left to the search of PATH
  };
  for (const auto& c : cases) {
    write_cmd("main", "1",
              {"0 %NO_PW% !C: " + (root / "game").string() + " " + c.word + " %NO_DROP_FILE% x"});
    // Cleared for each case, so entry 0 is the program this case started.
    fake.programs.clear();
    run_menu_item("main", 1);
    ASSERT_EQ(fake.programs.size(), 1u) << c.word;
    EXPECT_EQ(fake.programs[0], c.argv) << c.word;
  }
}

TEST_F(MenuTest, ExternalProgramThatDoesNotStartIsReported) {
  write_cmd("main", "1", {"0 %NO_PW% !C: /nonexistent/dir ./gone %NO_DROP_FILE% x"});
  // Queues the outcome of the next program start: not started, with the system's error text, which
  // the message to the caller has to repeat.
  fake.program_results.push_back(host::SpawnResult{false, -1, "No such file or directory"});
  fake.type("x");
  run_menu_item("main", 1);
  const std::string& out = fake.out;
  size_t err = out.find("ERROR: Executin external program from spawnl: No such file or directory");
  ASSERT_NE(err, std::string::npos);
  EXPECT_NE(std::find(fake.console_events.begin(), fake.console_events.end(), "tone 2000 150"),
            fake.console_events.end());
  EXPECT_NE(out.find("<S19>", err), std::string::npos) << "the caller gets to read it";
  // A directory that does not exist must not leave the door anywhere but in its home.
  EXPECT_EQ(fs::current_path(), home);
}

// The run asks for "second", yet every message is about main, so main's files are checked before
// the named menu is opened.
TEST_F(MenuTest, RunMenuChecksTheMainMenuFirst) {
  struct Case {
    bool cmd, inp, xy;
    const char* message;
  } cases[] = {
      {false, false, true,
       "\nERROR >> You must have a MAIN.CMD file in your ..\\TW\\MENU directory."},
      {true, true, true, "\nERROR >> You may not have a .INP and .XY file for the same menu."},
      {true, false, false,
       "\nERROR >> You must have eather a MAIN.XY or a MAIN.INP inside ..\\TW\\MENUS"},
  };
  for (const auto& c : cases) {
    // The files of the case before would change which message comes up, so each case starts from
    // none.
    fs::remove(menus / "main.cmd");
    fs::remove(menus / "main.inp");
    fs::remove(menus / "main.xy");
    if (c.cmd) write_cmd("main", "1", {"0 %NO_PW% *LOGIN"});
    if (c.inp) write(menus / "main.inp", "x");
    if (c.xy) write(menus / "main.xy", "x");
    fake.take_output();
    EXPECT_EQ(ends([] { run_menu("second"); }), 0) << c.message;
    EXPECT_NE(fake.out.find(c.message), std::string::npos) << c.message;
  }
}

// Main is valid here, so a named menu without files is reported to the caller and in the log and
// leads back to main, where a damaged main menu would end the run.
TEST_F(MenuTest, MenuWithoutLayoutOrScreenGoesBackToMain) {
  two_column_lightbar();
  const Choice c = run_menu("nowhere");
  EXPECT_EQ(c.next_menu, "main");
  EXPECT_NE(fake.out.find("nowhere"), std::string::npos);
  EXPECT_NE(log_text().find("nowhere"), std::string::npos);
  EXPECT_EQ(testing::command_number(c), 0);
}

TEST_F(MenuTest, RunMenuRunsTheChosenItem) {
  two_column_lightbar();
  write(menus / "second.inp", "[second.inp]");
  write_cmd("second", "2", {"0 %NO_PW% ~main", "0 %NO_PW% *PAGE_SYSOP"});
  // The numbered menu drops keys that are already waiting, so the answer has to arrive later. The
  // lightbar below keeps them, and a plain Enter takes its first item.
  fake.type_after(0.1, "2\r");
  Choice c = run_menu("second");
  EXPECT_EQ(c.next_menu, "second");
  EXPECT_EQ(testing::command_number(c), 4);
  fake.type("\r");
  c = run_menu("main");
  EXPECT_EQ(c.next_menu, "main");
  EXPECT_EQ(testing::command_number(c), 3);
}

}  // namespace
}  // namespace menu
