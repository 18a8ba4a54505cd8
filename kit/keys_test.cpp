#include "kit/keys.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "host/locks.hpp"
#include "kit/test_support.hpp"
#include "tests/harness/sandbox.hpp"
#include "tests/harness/screen.hpp"

namespace kit {
namespace {

using Keys = KitTest;

TEST_F(Keys, LocalExtendedKeysAreMappedAndTheCallersEscIsAKey) {
  drop_info.ctrl_dir = "/nowhere/";  // the hot keys are on
  const struct {
    std::string typed;
    int key;
  } cases[] = {
      // the local keyboard: a zero byte and the scan code
      {std::string("\0H", 2), kKeyUp},
      {std::string("\0P", 2), kKeyDown},
      {std::string("\0K", 2), kKeyLeft},
      {std::string("\0M", 2), kKeyRight},
      {std::string("\0G", 2), kKeyHome},
      {std::string("\0O", 2), kKeyEnd},
      {std::string("\0R", 2), kKeyIns},
      {std::string("\0S", 2), kKeyDel},
      {std::string("\0;", 2), 0},
      // a caller's cursor keys are characters: ESC first
      {"\033[A", 0x1B},
      {"\033[B", 0x1B},
      {"\033[3~", 0x1B},
      {"a", 'a'},
      {"\x1bx", 0x1B},
  };
  for (const auto& c : cases) {
    host.type(c.typed);
    EXPECT_EQ(read_key(0), c.key) << testing::PrintToString(c.typed);
    forget_pending_keys();
    while (host.key_pending()) host.next_key(0);
  }
  // The Up key's code is also the message hot key's, but an extended key
  // never starts a hot key.
  EXPECT_EQ(host.out, "");
}

TEST_F(Keys, ACallersSequenceFollowsItsEscAsCharacters) {
  host.type("\033[A");
  EXPECT_EQ(read_key(0), 0x1B);
  EXPECT_EQ(read_key(0), '[');
  EXPECT_EQ(read_key(0), 'A');
}

TEST_F(Keys, ASplitLocalKeyIsStillOneKey) {
  host.type(std::string("\0", 1));
  host.type_after(0.01, "K");
  EXPECT_EQ(read_key(0), kKeyLeft);
}

TEST_F(Keys, ReadKeyWaitsForTheNextTickWhenIdle) {
  double start = host.now_seconds();
  EXPECT_EQ(read_key(0), 0);
  EXPECT_GT(host.now_seconds(), start);
  EXPECT_LE(host.now_seconds() - start, 0.055);
  // Also in line input, whatever the drop file's yield setting says.
  drop_info.input_yield = 0;
  start = host.now_seconds();
  EXPECT_EQ(read_key(kLineInput), 0);
  EXPECT_GT(host.now_seconds(), start);
  // A key that arrives during the wait is kept for the next look.
  host.type_after(0.01, "k");
  EXPECT_EQ(read_key(0), 0);
  EXPECT_EQ(read_key(0), 'k');
}

TEST_F(Keys, CtrlCAbortsUntilTheNextWait) {
  host.type(
      "\x03"
      "ab");
  EXPECT_EQ(read_key(0), 0x03);
  EXPECT_TRUE(output_aborted);
  EXPECT_EQ(read_key(0), 0x03);
  EXPECT_EQ(get_key(0), 'a');
  EXPECT_FALSE(output_aborted);
}

TEST_F(Keys, KeysLookedAtPastAnEscStayForTheNextReader) {
  // The pause ends on the ESC; what followed it is the door core's to read.
  host.type("\033xyz");
  kit_pause();
  std::string left;
  while (host.key_pending()) left.push_back(static_cast<char>(host.next_key(0)));
  EXPECT_EQ(left, "xyz");
}

TEST_F(Keys, GetKeyModes) {
  const struct {
    int mode;
    std::string typed;
    int key;
  } cases[] = {
      {0, "\nq", 'q'},
      {kUpperCase, "q", 'Q'},
      {kDigitsOnly, "x-7", '7'},
      {kDigitsOnly, "x\r", '\r'},
      {kLettersOnly, "1 .z", 'z'},
      {kLettersOnly, "9\x08", '\b'},
      {kLettersOnly | kUpperCase, "4b", 'B'},
  };
  for (const auto& c : cases) {
    host.type(c.typed);
    EXPECT_EQ(get_key(c.mode), c.key) << c.mode << " " << testing::PrintToString(c.typed);
    EXPECT_FALSE(host.key_pending());
  }
}

TEST_F(Keys, GetKeyOrNumber) {
  const struct {
    std::string typed;
    int result;
    std::string echo;
  } cases[] = {
      {"12", 0x8000 | 12, "12\r\n"},
      {"2", 0x8000 | 2, "2\r\n"},
      {"\r", 0, "\r\n"},
      {"q", 'Q', "Q\r\n"},
      {"a", 'A', "A\r\n"},
      {"1\r", 0x8000 | 1, "1\r\n"},
      {"0x5", 0x8000 | 5, "5\r\n"},   // a leading 0 and other keys are ignored
      {"13\r", 0x8000 | 1, "1\r\n"},  // 13 would exceed 12
      {"1\b2", 0x8000 | 2, "1\b \b2\r\n"},
      {"1\x7F"
       "2",
       0x8000 | 2, "1\b \b2\r\n"},
      {"1q\r", 0x8000 | 1, "1\r\n"},  // letters only before the first digit
      {"\033[A", 'A', "A\r\n"},       // a caller's Up arrow is ESC, "[" and "A"
      {"\033[B2", 0x8000 | 2, "2\r\n"},
      {"\x03", 0, ""},
  };
  for (const auto& c : cases) {
    host.type(c.typed);
    host.take_output();
    EXPECT_EQ(get_key_or_number("qa", 12), c.result) << testing::PrintToString(c.typed);
    EXPECT_EQ(host.take_output(), c.echo) << testing::PrintToString(c.typed);
    EXPECT_FALSE(host.key_pending()) << testing::PrintToString(c.typed);
  }
}

TEST_F(Keys, GetKeyOrNumberWaitsForASecondDigit) {
  host.type("1");
  host.type_after(10, "\r");
  double start = host.now_seconds();
  EXPECT_EQ(get_key_or_number("QA", 12), 0x8001);
  EXPECT_GE(host.now_seconds() - start, 10);
}

std::string warning(int minutes) {
  return "\r\n\a\r\nYou only have " + std::to_string(minutes) + " minute" +
         (minutes == 1 ? "" : "s") + " left.\r\n\r\n";
}

TEST_F(Keys, MinuteWarningsAtFiveToOneMinutes) {
  drop_info.time_left = 250;
  host.type_after(245, "x");
  EXPECT_EQ(get_key(0), 'x');
  EXPECT_EQ(host.take_output(),
            warning(5) + warning(4) + warning(3) + warning(2) + "\a\a\a\a\a" + warning(1));
  // Each is given once per run.
  host.type_after(1, "y");
  EXPECT_EQ(get_key(0), 'y');
  EXPECT_EQ(host.take_output(), "");
}

TEST_F(Keys, MinuteWarningsComeAsTheTimeRunsDown) {
  drop_info.time_left = 250;
  // 250 s left: 5 minutes at once; 4 minutes once fewer than 240 s are left
  // (not at 240 itself).
  for (auto [after, told] : {std::pair{0.5, 5}, {9.0, -1}, {1.0, -1}, {0.5, 4}, {60.0, 3}}) {
    host.type_after(after, "k");
    get_key(0);
    std::string out = host.take_output();
    EXPECT_EQ(out, told < 0 ? "" : warning(told)) << after;
  }
}

TEST_F(Keys, NoWarningsPastTheTimeOrWithPlentyOfIt) {
  drop_info.level = 95;  // a sysop is never cut off
  drop_info.time_left = 100;
  host.advance(500);
  host.type_after(2, "k");
  get_key(0);
  EXPECT_EQ(host.take_output(), "");
  drop_info.level = 50;
  drop_info.time_left = 40000;  // beyond a signed 16-bit count
  drop_info.start_time = host::monotonic_seconds();
  host.type_after(2, "k");
  get_key(0);
  EXPECT_EQ(host.take_output(), "");
}

TEST_F(Keys, TimeUpEndsTheWait) {
  drop_info.time_left = 30;
  EXPECT_EQ(exit_code_of([] { get_key(0); }), 0);
  EXPECT_NE(host.out.find("Time's up."), std::string::npos);
  EXPECT_NEAR(host.now_seconds() - double(drop_info.start_time), 31, 0.1);

  // Keys typed ahead do not carry the caller past his time: each is read
  // only while time is left.
  host.out.clear();
  host.type("abc");
  EXPECT_EQ(exit_code_of([] {
              for (;;) get_key(0);
            }),
            0);
  EXPECT_NE(host.out.find("Time's up."), std::string::npos);
  EXPECT_TRUE(host.key_pending()) << "the first key past the time ends the door";
}

TEST_F(Keys, AKitWaitGivesTheWritesBeforeItItsInactivityLimit) {
  host.type("k");
  get_key(0);
  EXPECT_EQ(host.write_time_out_us, int64_t{300} * 1000000);
}

TEST_F(Keys, InactivityBellsAndLimit) {
  const struct {
    double key_at;
    bool bells;
  } cases[] = {{179.9, false}, {180.1, true}, {299.9, true}};
  for (const auto& c : cases) {
    host.type_after(c.key_at, "k");
    EXPECT_EQ(get_key(0), 'k');
    EXPECT_EQ(host.take_output(), c.bells ? "\a\a\a\a\a" : "") << c.key_at;
  }
  double start = host.now_seconds();
  EXPECT_EQ(exit_code_of([] { get_key(0); }), 0);
  EXPECT_EQ(host.take_output(), "\a\a\a\a\a\r\nInactive too long.\r\n");
  EXPECT_GE(host.now_seconds() - start, 300);
  EXPECT_LT(host.now_seconds() - start, 300.06);
}

TEST_F(Keys, IgnoredKeysDoNotRestartTheInactivityClock) {
  host.type_after(200, "x");
  double start = host.now_seconds();
  EXPECT_EQ(exit_code_of([] { get_key(kDigitsOnly); }), 0);
  EXPECT_LT(host.now_seconds() - start, 300.06);
}

TEST_F(Keys, CallerGoneEndsTheWait) {
  drop_info.carrier_watch = 1;
  host.end_input_after(5);
  EXPECT_EQ(exit_code_of([] { get_key(0); }), 0);
  EXPECT_EQ(host.out, "");
}

TEST_F(Keys, TimeDisplayHotKey) {
  terminal(3);
  drop_info.time_left = 3600;
  send_text("abc");
  host.advance(3725);
  drop_info.level = 90;  // past his time, but a sysop
  host.type(
      "\x14"
      "k");
  host.take_output();
  EXPECT_EQ(get_key(0), 'k');
  EXPECT_EQ(host.take_output(),
            "\r\n\r\nStart     : Tue Dec 22 14:30:00 2026"
            "\r\nNow       : Tue Dec 22 15:32:05 2026"
            "\r\nTime Used : 01:02:05"
            "\r\nTime Left : 00:00:00\r\n\r\nabc");
}

class KeysWithNodes : public KitTest {
 protected:
  KeysWithNodes() {
    box.nodes = {{3, 0, 0, 2, 0, 0, 0, 0}, {3, 0, 2, 1, 0, 0, 0, 0}};
    box.write_bbs();
    drop_info.ctrl_dir = box.ctrl_dir() + "/";
    drop_info.data_dir = box.data_dir() + "/";
    drop_info.node_count = 2;
    drop_info.node_number = 1;
    drop_info.name = "Joe Caller";
    node_file.open_shared(box.ctrl_dir() + "/NODE.DAB", O_RDWR, host::Share::deny_none);
  }
  harness::Sandbox box;
};

TEST_F(KeysWithNodes, NodeListHotKeyPutsTheLineBack) {
  send_text("Hit");
  host.type(
      "\x15"
      "k");
  host.take_output();
  EXPECT_EQ(get_key(0), 'k');
  EXPECT_EQ(host.take_output(),
            "\r\n\r\nNode  1: Joe Caller at main menu locally\r\n"
            "Node  2: Sysop reading mail locally\r\n\r\nHit");
  EXPECT_EQ(line_count, 0);
}

TEST_F(KeysWithNodes, MessageHotKeyIsNotStartedTwice) {
  host.type(
      "\x10"
      "q"
      "k");
  EXPECT_EQ(get_key(0), 'k');
  EXPECT_NE(host.out.find("Number of node to send message to"), std::string::npos);
  EXPECT_FALSE(in_message);
  host.take_output();
  in_message = true;
  host.type(
      "\x1E"
      "k");
  EXPECT_EQ(get_key(0), 'k');
  EXPECT_EQ(host.take_output(), "");
}

// On a short screen the time display and the node list reach the automatic
// pause, whose key wait takes the hot keys again. A burst of the same key
// there is taken without opening the display inside itself (before, each key
// went one level deeper until the stack ran out).
TEST_F(KeysWithNodes, HotKeyBurstsDoNotNestAtTheirOwnPause) {
  const struct {
    char key;
    const char* shown;
  } cases[] = {{'\x14', "Time Left"}, {'\x15', "Node  2:"}};
  for (const auto& c : cases) {
    terminal(3, 3);  // a pause after every second line
    host.take_output();
    host.type(std::string(20000, c.key) + "abcdefgh");
    int k = get_key(0);
    EXPECT_TRUE(k >= 'a' && k <= 'h') << k;
    const std::string out = host.take_output();
    size_t shown = 0;
    for (size_t at = out.find(c.shown); at != std::string::npos; at = out.find(c.shown, at + 1))
      ++shown;
    EXPECT_EQ(shown, 1u) << c.shown;
    EXPECT_NE(out.find("[Hit a key]"), std::string::npos);
    forget_pending_keys();
    while (host.key_pending()) host.next_key(0);
  }
}

// Line editor: keys typed, the text it gives, and what the caller's screen
// shows on the input row with the cursor where.
struct EditCase {
  uint8_t flags;
  std::string typed;
  std::string text;
  bool screen = true;  // false: the screen keeps what was typed (cancelled)
};

class LineInput : public KitTest {
 protected:
  void run(const EditCase& c, int maximum = 20) {
    fresh();
    terminal(c.flags);
    host.take_output();
    std::string typed = c.typed;
    // Enter is typed after the screen has been looked at.
    bool enter = !typed.empty() && typed.back() == '\r';
    if (enter) typed.pop_back();
    host.type(typed);
    host.type_after(1, enter ? "\r" : "");
    std::string buffer;
    int n = line_input(buffer, maximum);
    harness::Screen screen;
    std::string out = host.take_output();
    screen.feed(out);
    // A caller without ANSI is sent no escape sequence, whatever he types.
    if (!(c.flags & 1)) {
      EXPECT_EQ(out.find('\033'), std::string::npos) << testing::PrintToString(c.typed);
    }
    EXPECT_EQ(buffer, c.text) << testing::PrintToString(c.typed);
    EXPECT_EQ(n, static_cast<int>(c.text.size())) << testing::PrintToString(c.typed);
    // The screen row shows the text (blue bar blanks trimmed).
    std::string row = screen.text(0);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    std::string shown = c.text;
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    if (c.screen) {
      EXPECT_EQ(row, shown) << testing::PrintToString(c.typed) << "\n" << screen.to_string();
    }
    EXPECT_EQ(screen.cursor_row(), 1);  // after the closing CR LF
  }
};

TEST_F(LineInput, EveryKeyOfTheEditor) {
  const char kHome = 0x02, kEnd = 0x05, kRight = 0x06, kLeft = 0x1D, kIns = 0x1F;
  const EditCase cases[] = {
      {3, "hello\r", "hello"},
      {3, std::string("helo") + kLeft + kIns + "l\r", "hello"},
      {3, std::string("helo") + "\033[D" + kIns + "l\r", "hello"},
      {3, std::string("abc") + kHome + "X\r", "Xbc"},
      {3, "abc\b\r", "ab"},
      {3, std::string("abc") + kHome + "\x7F\r", "bc"},
      {3, "abc\x7F\r", "ab"},  // DEL at the end is the terminal's backspace
      {0, "abc\x7F\r", "ab"},
      {3, "a\t\r", "a   "},
      {3, "abcd\t\r", "abcd    "},
      {3,
       "abc\x18"
       "d\r",
       "d"},
      {3, "one two\x17\r", "one "},
      {3, "one two  \x17\r", "one "},
      {3, std::string("one two") + kHome + "\x04\r", "two"},
      {3, std::string("one two three") + kHome + "\x0E" + "\x04\r", "one three"},
      {3, std::string("one two") + kHome + "\x0E\x19\r", "one "},
      {3,
       "one two\x1C"
       "X\r",
       "one Xwo"},
      {3, std::string("ab") + kLeft + kLeft + kEnd + "c\r", "abc"},
      {3, std::string("a") + kRight + kRight + "b\r", "a  b"},
      {3, std::string("a") + kRight + kRight + "\r", "a  "},
      {3, "abc\x12\r", "abc"},
      {3, "ab\x16", "         ab"},
      {3, "a\033[5~b\r", "ab"},
      {3, "a\033xb\r", "ab"},
      // a caller's Down and Up arrows neither end the input nor type
      {3, "ab\033[Bc\r", "abc"},
      {3, "ab\033[Ac\r", "abc"},
      {3, std::string("abc") + kHome + "\033[CX\r", "aXc"},
      {3, "ab\033[D\033[DX\r", "Xb"},
      {3, std::string("helo") + std::string("\0K", 2) + kIns + "l\r", "hello"},  // local Left
      {3, std::string(25, 'x') + "\r", std::string(20, 'x')},
      {3, std::string(20, 'x') + kHome + kIns + "y\r", "y" + std::string(19, 'x')},
      {3, "secret\x03", "", false},
      {3, "\r", ""},
      {3, "\x01\x07z\r", "z"},
      // Without ANSI the cursor keys do nothing; editing at the end still works.
      {0, std::string("abc") + kHome + "X\r", "abcX"},
      {0, std::string("abc") + kLeft + "\b\r", "ab"},
      {0, "one two\x17\r", "one "},
      {0,
       "one two\x19\x18"
       "ok\r",
       "ok"},
      {0, "a\033[Cb\r", "ab"},
      {0, "abc\x12\r", "abc"},
      {0, "ab\x16", "         ab"},
  };
  for (const auto& c : cases) {
    try {
      run(c);
    } catch (const host::FakeHost::Starved&) {
      ADD_FAILURE() << "waits for ever: " << testing::PrintToString(c.typed);
    } catch (const host::ProcessEnded& e) {
      ADD_FAILURE() << "ended with " << e.code << ": " << testing::PrintToString(c.typed);
    }
  }
}

// Every key of the editor's table, typed with the cursor on "c" of "ab cd"
// (two Lefts, which a caller without ANSI cannot make: his cursor stays at
// the end), then "X" and Enter. An ANSI-only key must leave that caller's
// text as if it had not been typed.
TEST_F(LineInput, EachKeyOfTheTableForBothTerminals) {
  struct Effect {
    EditAction action;
    std::string ansi;   // text for an ANSI caller
    std::string plain;  // text for a caller without ANSI
  };
  const Effect effects[] = {
      {EditAction::finish, "ab cd", "ab cd"},
      {EditAction::erase_before, "abXd", "ab cX"},
      {EditAction::erase_under, "ab X", "ab cX"},
      {EditAction::tab, "ab  X", "ab cd   X"},
      {EditAction::erase_all, "X", "X"},
      {EditAction::erase_word_before, "Xd", "ab X"},
      {EditAction::erase_word, "ab X", "ab cdX"},
      {EditAction::erase_to_end, "ab X", "ab cdX"},
      {EditAction::home, "Xb cd", "ab cdX"},
      {EditAction::end, "ab cdX", "ab cdX"},
      {EditAction::right, "ab cX", "ab cdX"},
      {EditAction::left, "abXcd", "ab cdX"},
      {EditAction::next_word, "ab cdX", "ab cdX"},
      {EditAction::previous_word, "Xb cd", "ab cdX"},
      {EditAction::toggle_insert, "ab Xcd", "ab cdX"},
      {EditAction::redraw, "ab Xd", "ab cdX"},
      {EditAction::centre, "       ab cd", "       ab cd"},
      {EditAction::escape, "ab cd", "ab cd"},  // the X is read as the sequence's end
  };
  const std::string left(1, char(kKeyLeft));
  for (const EditKey& k : kEditKeys) {
    const Effect* effect = nullptr;
    for (const Effect& e : effects)
      if (e.action == k.action) effect = &e;
    if (!effect) {
      ADD_FAILURE() << "no expected effect for key " << k.key;
      continue;
    }
    // A key that finishes the input is typed last, so no key is left over.
    const bool finishes = k.action == EditAction::finish || k.action == EditAction::centre;
    const std::string typed = "ab cd" + left + left + char(k.key) + (finishes ? "" : "X\r");
    SCOPED_TRACE(testing::Message() << "key " << k.key);
    run({3, typed, effect->ansi});
    run({0, typed, effect->plain});
    if (k.ansi_only) {
      EXPECT_EQ(effect->plain, "ab cdX") << "an ANSI-only key changed the text";
    }
  }
  // And every action has its key.
  for (const Effect& e : effects) {
    bool keyed = false;
    for (const EditKey& k : kEditKeys) keyed = keyed || k.action == e.action;
    EXPECT_TRUE(keyed) << "action " << static_cast<int>(e.action) << " has no key";
  }
}

TEST_F(LineInput, InsertMarkStaysOutOfAFullMessageField) {
  terminal(3);
  send_text("Message: ");
  const std::string text(70, 'x');
  host.type(text + char(kKeyIns));
  host.type_after(1, std::string(1, char(kKeyIns)) + "\r");
  std::string buffer;
  EXPECT_EQ(line_input(buffer, 70), 70);
  std::string out = host.take_output();
  // While insert mode is on, the mark sits in the last column.
  size_t off = out.rfind("\033[s");
  ASSERT_NE(off, std::string::npos);
  harness::Screen screen;
  screen.feed(out.substr(0, off));
  EXPECT_EQ(screen.text(0), "Message: " + text + "I");
  // Turning it off takes the mark away and leaves every character shown.
  screen.feed(out.substr(off));
  EXPECT_EQ(screen.text(0), "Message: " + text);
}

TEST_F(LineInput, CursorSitsWhereTheTableSays) {
  terminal(3);
  host.type(std::string("one two") + char(0x1C));
  host.type_after(1, "\r");
  harness::Screen screen;
  std::string buffer;
  // Look at the screen when the editor waits for Enter.
  host.type_after(0.5, "");
  line_input(buffer, 20);
  std::string out = host.out;
  size_t end = out.rfind("\r\n");
  screen.feed(out.substr(0, end));
  EXPECT_EQ(screen.cursor_col(), 4);
  EXPECT_EQ(screen.text(0), "one two");
  // The input sits on a blue bar of the field's width.
  EXPECT_EQ(screen.cell(0, 19).bg, 4);
  EXPECT_EQ(screen.cell(0, 20).bg, 0);
}

}  // namespace
}  // namespace kit
