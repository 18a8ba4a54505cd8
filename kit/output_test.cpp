/*
 * Exercises the caller-facing output routines through the fixture's host and compares the exact
 * bytes sent with literals. A test picks the terminal flags and rows, queues keys with host.type
 * before a call that will pause, sends text, then collects the bytes with take_output. Setup
 * output is collected and dropped first where it would blur the comparison. The globals that
 * outlast a call, such as current_colour, line_count, screen_cleared and the current line, are
 * checked too, since later output depends on them.
 */
#include "kit/output.hpp"

#include <gtest/gtest.h>

#include "kit/test_support.hpp"

namespace kit {
namespace {

using Output = KitTest;

struct ColourCase {
  uint8_t flags;
  uint8_t from;
  uint8_t to;
  const char* bytes;
  // Differs from `to` when the terminal cannot show it: without colour, 0x1F has both a foreground
  // and a background, so it becomes black on grey and keeps bold, giving 0x78. Without ANSI the
  // attribute stays at `from`.
  uint8_t after;
};

// Bold and blink can only be dropped by a full reset, which costs the other attributes too. So
// 0x8F to 0x0F sends the reset and then bold again, while 0x1F to 0x0F needs just the background.
TEST_F(Output, SetColourSendsTheFewestSequences) {
  const ColourCase cases[] = {
      {3, 0x07, 0x07, "", 0x07},
      {3, 0x07, 0x0E, "\033[1m\033[33m", 0x0E},
      {3, 0x0E, 0x07, "\033[0m", 0x07},
      {3, 0x07, 0x1F, "\033[1m\033[44m", 0x1F},
      {1, 0x07, 0x1F, "\033[1m\033[30m\033[47m", 0x78},
      {1, 0x07, 0x0C, "\033[1m", 0x0F},
      {0, 0x07, 0x1F, "", 0x07},
      {3, 0x8F, 0x0F, "\033[0m\033[1m", 0x0F},
      {3, 0x1F, 0x0F, "\033[40m", 0x0F},
      {3, 0x0A, 0x8C, "\033[5m\033[31m", 0x8C},
      {3, 0x00, 0x07, "\033[0m", 0x07},
      {3, 0x07, 0x42, "\033[32m\033[41m", 0x42},
  };
  for (const auto& c : cases) {
    terminal(c.flags);
    current_colour = c.from;
    host.take_output();
    set_colour(c.to);
    EXPECT_EQ(host.take_output(), c.bytes) << std::hex << int(c.from) << " -> " << int(c.to);
    EXPECT_EQ(current_colour, c.after) << std::hex << int(c.from) << " -> " << int(c.to);
    // The same bytes and colour from the pure form, with nothing written.
    ColourChange change = colour_change(c.from, c.to, c.flags);
    EXPECT_EQ(change.bytes, c.bytes) << std::hex << int(c.from) << " -> " << int(c.to);
    EXPECT_EQ(change.colour, c.after) << std::hex << int(c.from) << " -> " << int(c.to);
    EXPECT_EQ(host.out, "");
  }
}

// set_colour returns before touching current_colour, so the recorded attribute still matches what
// the terminal shows.
TEST_F(Output, SetColourIsSilentAfterABreak) {
  terminal(3);
  output_aborted = true;
  set_colour(0x1F);
  EXPECT_EQ(host.out, "");
  EXPECT_EQ(current_colour, 7);
}

// Capital Z ends the text because send_text tests it before run_code folds case; small z falls
// through as an unknown code. Bytes from 0x7F up move the cursor by their distance from 0x7F, so
// 0x82 moves three columns and 0x7F none. Background digits use ANSI numbering: 4 maps to PC
// colour 1, sent as 44.
TEST_F(Output, KitCodes) {
  struct Case {
    uint8_t flags;
    std::string text;
    std::string bytes;
  };
  const Case cases[] = {
      {3, "ab\001Zcd", "ab"},
      {3, "ab\001zcd", "abcd"},
      {3, "x\001", "x"},
      {3, "\001A\001[\001]\001<", "\001\r\n\b"},
      {3, "\001\x82|", "\033[3C|"},
      {0, "\001\x82|", "   |"},
      {3, "\001\x7F|", "|"},
      {3,
       "\001r\001h\001"
       "4",
       "\033[31m\033[1m\033[44m"},
      {3,
       "\001c\001"
       "1",
       "\033[36m\033[41m"},
      {3, "\001i", "\033[5m"},
      {3, "\001_\001-", ""},
      {3, "\001h\001_\001-", "\033[1m\033[0m"},
      {3,
       "\001b\001"
       "7\001_",
       "\033[34m\033[47m\033[0m"},
      {3, "\001S\001?\001q", ""},
      {3, "\001>", "\033[K"},
  };
  for (const auto& c : cases) {
    terminal(c.flags);
    // The colour codes work from the current attribute, so one left by the previous case would
    // change the expected bytes.
    current_colour = 7;
    host.take_output();
    send_text(c.text);
    EXPECT_EQ(host.take_output(), c.bytes) << testing::PrintToString(c.text);
  }
}

// The line feed empties the current line, so only "xy" counts: column 2 leaves 80 - 2 = 78 blanks,
// then as many backspaces to return the cursor.
TEST_F(Output, ClearToEndOfLineWithoutAnsiUsesBlanksFromTheCursor) {
  terminal(0);
  send_text("abc\r\nxy");
  host.take_output();
  send_text("\001>");
  EXPECT_EQ(host.take_output(), std::string(78, ' ') + std::string(78, '\b'));
}

TEST_F(Output, DelaysOfTheCodesRunOnTheClock) {
  // The delays in clock ticks: (ms - 10) / 55 whole ticks, plus the rest of
  // the tick the delay starts in.
  const struct {
    const char* code;
    // Whole ticks by integer division: 90 / 55 is 1, 490 / 55 is 8 and 1990 / 55 is 36.
    int ticks;
  } cases[] = {{"\001,", 1}, {"\001;", 8}, {"\001.", 36}};
  for (const auto& c : cases) {
    double start = host.now_seconds();
    send_text(c.code);
    EXPECT_GT(host.now_seconds() - start, c.ticks * 0.054925) << c.code;
    // The small allowance absorbs rounding in the floating-point seconds.
    EXPECT_LE(host.now_seconds() - start, (c.ticks + 1) * 0.054925 + 1e-6) << c.code;
  }
}

// With 4 rows the automatic pause falls due at a count of 3. Q clears the count after two lines,
// so the third leaves it at 1.
TEST_F(Output, PauseAndLineCountCodes) {
  terminal(0, 4);
  // Two lines, then a count reset: the third line does not pause.
  send_text("a\r\nb\r\n\001Qc\r\n");
  EXPECT_EQ(host.take_output(), "a\r\nb\r\nc\r\n");
  EXPECT_EQ(line_count, 1);
  host.type("k");
  send_text("\001Pd");
  std::string erased;
  for (int i = 0; i < 12; ++i) erased += "\b \b";
  EXPECT_EQ(host.take_output(), "[Hit a key] " + erased + "d");
  EXPECT_FALSE(host.key_pending());
}

// Only send_text looks at output_aborted in its loop. The raw calls ignore it and also pass the
// Ctrl-A pair through untranslated.
TEST_F(Output, SendTextStopsWhenABreakArrives) {
  terminal(3);
  send_text("ab");
  output_aborted = true;
  send_text("cd");
  send_char('e');  // a single byte goes out whatever the flag says
  send_raw_text("f\001g");
  EXPECT_EQ(host.out, "abef\001g");
}

TEST_F(Output, VisibleLengthCountsWhatTheCallerSees) {
  // kit_pause erases as many columns as this returns, so a miscount would leave part of the prompt
  // behind or eat into the text before it.
  EXPECT_EQ(visible_length("\001_\001r\001h[Hit a key] "), 12);
  // The literal is split because a b directly after \x0C would be read as another hex digit. The
  // lone Ctrl-A at the end counts as nothing.
  EXPECT_EQ(visible_length("a\r\n\x0C"
                           "b\001"),
            2);
}

// 3002 bytes overflow the 1024-byte buffer vformat tries first, so this takes its second, exactly
// sized pass. It also exceeds the 512-byte line limit, which must cut only the remembered line,
// not the output.
TEST_F(Output, SendFormatTakesAnyLength) {
  std::string long_name(3000, 'n');
  EXPECT_EQ(send_format("<%s>", long_name.c_str()), 3002);
  EXPECT_EQ(host.out, "<" + long_name + ">");
}

TEST_F(Output, PausesAfterRowsMinusOneLines) {
  terminal(0, 24);
  host.type("k");
  for (int i = 0; i < 22; ++i) send_text("line\r\n");
  EXPECT_EQ(host.out.find("[Hit a key]"), std::string::npos);
  send_text("line\r\n");
  std::string out = host.take_output();
  std::string tail = "line\r\n[Hit a key] ";
  for (int i = 0; i < 12; ++i) tail += "\b \b";
  // Without this stop a short output would make the unsigned subtraction below wrap.
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_EQ(line_count, 0);
  EXPECT_FALSE(host.key_pending());
}

// The queued key serves the pause inside the clear. Had the count not returned to 0 there, the
// next lines would reach 23 and pause again.
TEST_F(Output, AScreenClearResetsTheLineCount) {
  terminal(3, 24);
  host.type("k");
  for (int i = 0; i < 20; ++i) send_text("x\r\n");
  send_text("\001L");  // pauses first: 20 lines are on the screen
  for (int i = 0; i < 20; ++i) send_text("x\r\n");
  // A second pause would wait for a key that never comes.
  size_t first = host.out.find("[Hit a key]");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(host.out.find("[Hit a key]", first + 1), std::string::npos);
  EXPECT_EQ(line_count, 20);
}

// With one row, rows - 1 is 0 and would match before any line feed, and the prompt's own bytes
// would set off further pauses; the rows >= 2 condition prevents that.
TEST_F(Output, PauseOffForOneRow) {
  terminal(0, 1);
  send_text("a\r\nb\r\n");
  EXPECT_EQ(host.out, "a\r\nb\r\n");
}

std::string erase12() {
  std::string s;
  for (int i = 0; i < 12; ++i) s += "\b \b";
  return s;
}

TEST_F(Output, PlainRunsKeepTheRulesOfTheirBytes) {
  // The pause due once the count stands at rows - 1 comes after the first
  // byte of the run, as it does after any byte.
  terminal(0, 4);
  // Puts the count on the limit directly, so "a" goes through send_char and pauses, and "b"
  // follows as a plain run. The prompt's backspaces also take it out of the current line, leaving
  // "ab".
  line_count = 3;
  host.type("k");
  send_text("ab");
  EXPECT_EQ(host.take_output(), "a[Hit a key] " + erase12() + "b");
  EXPECT_EQ(current_line(), "ab");
  // With the channel closed nothing goes out, but the line is kept.
  reset_lines();
  channel_open = false;
  send_text("xy\001hz");
  EXPECT_EQ(host.out, "");
  EXPECT_EQ(current_line(), "xyz");
}

TEST_F(Output, ClearScreenPausesOverAScreenfulOfKitLines) {
  terminal(3, 24);
  send_text("one\r\ntwo\r\n");
  host.take_output();
  host.type("x");
  clear_screen();
  EXPECT_EQ(host.take_output(),
            "\r\n\033[31m\033[1m[Hit a key] " + erase12() + "\033[0m\033[2J\033[H");
  EXPECT_TRUE(screen_cleared);
  EXPECT_EQ(line_count, 0);
  // Straight after a clear there is nothing to keep.
  send_text("one\r\n");
  host.take_output();
  // One line leaves the count at 1 and the pause needs more than 1, even though the line feed has
  // already set screen_cleared to false.
  clear_screen();
  EXPECT_EQ(host.take_output(), "\033[2J\033[H");
}

// The ANSI clear goes through send_text and is silenced, whereas the form feed goes through
// send_char and still reaches the caller.
TEST_F(Output, ClearScreenAfterABreak) {
  terminal(3);
  output_aborted = true;
  clear_screen();
  EXPECT_EQ(host.take_output(), "");
  terminal(0);
  clear_screen();
  EXPECT_EQ(host.take_output(), "\x0C");
  EXPECT_EQ(host.console_events, std::vector<std::string>{"clear"});
}

TEST_F(Output, ClearScreenBeforeStartUpOnlyClearsTheConsole) {
  channel_open = false;
  drop_info.term_flags = 0;
  clear_screen();
  EXPECT_EQ(host.out, "");
  EXPECT_EQ(host.console_events, std::vector<std::string>{"clear"});
}

// send_char writes the byte before its bookkeeping, so the form feed precedes the line break and
// prompt.
TEST_F(Output, FormFeedAfterKitLinesPausesFirst) {
  terminal(0);
  send_text("a\nb\n");
  host.take_output();
  host.type("x");
  send_char(0x0C);
  EXPECT_EQ(host.take_output(), "\x0C\r\n[Hit a key] " + erase12());
  EXPECT_TRUE(screen_cleared);
}

TEST_F(Output, PauseRestoresTheColourAndConsumesTheKey) {
  terminal(3);
  current_colour = 0x1E;
  host.type("xy");
  kit_pause();
  std::string out = host.take_output();
  // The prompt ends in 0x0C, bright red. Going back to 0x1E keeps bold, so only the foreground and
  // background are sent.
  EXPECT_EQ(out, "\033[0m\033[31m\033[1m[Hit a key] " + erase12() + "\033[33m\033[44m");
  EXPECT_EQ(current_colour, 0x1E);
  EXPECT_EQ(host.next_key(0), 'y');
}

// The yellow sequence is itself the first thing on the line, so the line's starting colour is 7
// and the sequence is among the saved bytes. Restoring replays it, then sets current_colour to the
// attribute held at the save.
TEST_F(Output, SavedLineComesBackInItsColour) {
  terminal(3);
  send_text("\001yhalf a li");
  save_line();
  send_text("\001n\r\nhot key text\r\n");
  host.take_output();
  restore_line();
  // The line keeps the colour changes written inside it.
  EXPECT_EQ(host.take_output(), "\033[33mhalf a li");
  EXPECT_EQ(current_line(), "\033[33mhalf a li");
  EXPECT_EQ(current_colour, 0x06);
}

// The first restore only cancels the ignored fifth save and writes nothing; the other four come
// back newest first.
TEST_F(Output, FifthSaveAndItsRestoreAreIgnored) {
  terminal(0);
  for (char c : std::string("12345")) {
    send_char(static_cast<uint8_t>(c));
    save_line();
  }
  host.take_output();
  std::string restored;
  for (int i = 0; i < 5; ++i) {
    restore_line();
    restored += host.take_output() + "|";
  }
  EXPECT_EQ(restored, "|4|3|2|1|");
}

// The line is emptied when byte 513 arrives, not when byte 512 fills it.
TEST_F(Output, CurrentLineStartsAgainWhenFull) {
  terminal(0);
  send_text(std::string(512, 'a'));
  send_char('b');
  EXPECT_EQ(current_line(), "b");
  send_text("\bc\r\n");
  EXPECT_EQ(current_line(), "");
}

TEST_F(Output, StandardOutputMessagesEndInCrLf) {
  write_stdout("Can't open x\n");
  write_stdout("Couldn't open y\r\n");
  EXPECT_EQ(host.out, "Can't open x\r\nCouldn't open y\r\n");
}

}  // namespace
}  // namespace kit
