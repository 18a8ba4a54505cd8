/*
 * Feeds byte strings to Screen and to the two CP437 converters, then compares text, cells, cursor
 * and output with fixed expectations. Many tests go on feeding the same object, so later
 * expectations build on what earlier input left behind and their order matters. Input is cut
 * between calls in several places, because the screen and both converters carry unfinished
 * sequences over to the next call.
 */
#include "tests/harness/screen.hpp"

#include <gtest/gtest.h>

#include "tests/harness/cp437.hpp"

namespace harness {
namespace {

TEST(Screen, TextCrLfAndCursor) {
  Screen s;
  s.feed("Hello\r\nWorld");
  EXPECT_EQ(s.text(0), "Hello");
  EXPECT_EQ(s.text(1), "World");
  EXPECT_EQ(s.cursor_row(), 1);
  EXPECT_EQ(s.cursor_col(), 5);
  // LF alone moves down without going back to the first column.
  s.feed("\nX");
  // The cursor stood at column 5 after World, so X lands behind five blanks and leaves it at 6.
  EXPECT_EQ(s.text(2), "     X");
  // Two backspaces go from column 6 to 4 without erasing: Y fills the blank there and X stays in
  // column 5.
  s.feed("\b\bY");
  EXPECT_EQ(s.text(2), "    YX");
}

TEST(Screen, CursorMovesClampAtTheEdges) {
  // The bytes hold positions counted from 1; row and col are the expected cursor counted from 0.
  struct Case {
    const char* bytes;
    int row, col;
  };
  // The 20-digit row overflows long long, is capped at 100000 and then clamped to 23. ESC 7 and
  // ESC 8 are written as separate literals because a hex escape would take the digit as part of
  // itself.
  const Case cases[] = {
      {"\x1b[5;10H", 4, 9},
      {"\x1b[5;10f", 4, 9},
      {"\x1b[H", 0, 0},
      {"\x1b[;7H", 0, 6},
      {"\x1b[99;99H", 23, 79},
      {"\x1b[0;0H", 0, 0},
      {"\x1b[5;10H\x1b[2A", 2, 9},
      {"\x1b[5;10H\x1b[9A", 0, 9},
      {"\x1b[5;10H\x1b[B", 5, 9},
      {"\x1b[5;10H\x1b[3C", 4, 12},
      {"\x1b[5;10H\x1b[200C", 4, 79},
      {"\x1b[5;10H\x1b[4D", 4, 5},
      {"\x1b[5;10H\x1b[40D", 4, 0},
      {"\x1b[5;10H\x1b[s\x1b[1;1H\x1b[u", 4, 9},
      {"\x1b[99999999999999999999;3H", 23, 2},
      {"\x1b[5;10H\x1b[3G", 4, 2},
      {"\x1b[5;10H\x1b[7d", 6, 9},
      {"\x1b[5;10H\x1b"
       "7\x1b[1;1H\x1b"
       "8",
       4, 9},
      {"\x1b(B\x1b)0", 0, 0},  // a character set choice draws nothing
  };
  // A new Screen for each case keeps the cursor and the saved position of one from reaching the
  // next.
  for (const Case& c : cases) {
    Screen s;
    s.feed(c.bytes);
    EXPECT_EQ(s.cursor_row(), c.row) << testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(s.cursor_col(), c.col) << testing::PrintToString(std::string(c.bytes));
  }
}

TEST(Screen, ClearsAndErases) {
  Screen s;
  // The text starts on row 2, and CR LF takes ghijkl to row 3, where it ends at column 6. The
  // vt100 screen below must still stand there after the clear.
  s.feed("\x1b[3;1Habcdef\r\nghijkl\x1b[2J");
  EXPECT_EQ(s.find_row("abc"), -1);
  EXPECT_EQ(s.cursor_row(), 0);  // a clear homes, as ANSI.SYS does
  EXPECT_EQ(s.cursor_col(), 0);
  Screen vt(24, 80, Terminal::vt100);
  vt.feed("\x1b[3;1Habcdef\r\nghijkl\x1b[2J");
  EXPECT_EQ(vt.find_row("abc"), -1);
  EXPECT_EQ(vt.cursor_row(), 3);  // xterm and its kind leave the cursor
  EXPECT_EQ(vt.cursor_col(), 6);

  // The cursor is on c, column 2, and K clears from that cell to the end of the row.
  s.feed("\x1b[1;1Habcdef\x1b[1;3H\x1b[K");
  EXPECT_EQ(s.text(0), "ab");
  // 1K includes the cursor's own cell, so c goes too and three blanks stand before def.
  s.feed("\x1b[1;1Habcdef\x1b[1;3H\x1b[1K");
  EXPECT_EQ(s.text(0), "   def");
  s.feed("\x1b[2K");
  EXPECT_EQ(s.text(0), "");
  // X blanks b, c and d in place; e and f do not move left.
  s.feed("\x1b[1;1Habcdef\x1b[1;2H\x1b[3X");
  EXPECT_EQ(s.text(0), "a   ef");
  s.feed("\x1b[2K");

  s.feed("\x1b[1;1Hrow1\x1b[2;1Hrow2\x1b[3;1Hrow3\x1b[2;3H\x1b[J");
  EXPECT_EQ(s.text(0), "row1");
  EXPECT_EQ(s.text(1), "ro");
  EXPECT_EQ(s.text(2), "");
  // The cursor is at row 1, column 2. 1J clears row 0 and columns 0 to 2 of row 1, which leaves
  // the 2 of row2 in column 3.
  s.feed("\x1b[1;1Hrow1\x1b[2;1Hrow2\x1b[3;1Hrow3\x1b[2;3H\x1b[1J");
  EXPECT_EQ(s.text(0), "");
  EXPECT_EQ(s.text(1), "   2");
  EXPECT_EQ(s.text(2), "row3");
}

TEST(Screen, ColoursStickToCells) {
  Screen s;
  // Before D, codes 25 and 39 undo the blink and red set for C, while 22 and 49 meet values that
  // are already the defaults. D must equal a cell written after a full reset.
  s.feed("\x1b[1;33;44mA\x1b[0mB\x1b[5;31mC\x1b[22;25;39;49mD");
  Cell a = s.cell(0, 0), b = s.cell(0, 1), c = s.cell(0, 2), d = s.cell(0, 3);
  EXPECT_EQ(a.ch, 'A');
  EXPECT_TRUE(a.bold);
  EXPECT_EQ(a.fg, 3);
  EXPECT_EQ(a.bg, 4);
  // Cell equality covers all five members, in the order character, foreground, background, bold,
  // blink.
  EXPECT_EQ(b, (Cell{'B', 7, 0, false, false}));
  EXPECT_TRUE(c.blink);
  EXPECT_EQ(c.fg, 1);
  EXPECT_EQ(d, (Cell{'D', 7, 0, false, false}));
  // An empty parameter list resets, like ESC[0m.
  s.feed("\x1b[1;32m\x1b[mE");
  EXPECT_EQ(s.cell(0, 4), (Cell{'E', 7, 0, false, false}));
}

TEST(Screen, ClearFillsWithTheBackground) {
  Screen s;
  s.feed("\x1b[44m\x1b[2J");
  // A cell far from the cursor shows that the whole screen was filled.
  EXPECT_EQ(s.cell(10, 40).bg, 4);
}

TEST(Screen, WrapsAfterTheLastColumnAndScrolls) {
  Screen s;
  // Eighty characters then CR LF is one line, not a line and a blank one.
  s.feed(std::string(80, 'x') + "\r\nnext");
  // The 80th x leaves a wrap pending; the CR cancels it, so the LF goes down one row and not two.
  EXPECT_EQ(s.text(1), "next");
  // Eighty y fill row 2, and the 81st wraps to row 3.
  s.feed("\x1b[3;1H" + std::string(81, 'y'));
  EXPECT_EQ(s.text(3), "y");
  // A line feed on the last row scrolls everything up one row.
  s.feed("\x1b[1;1Htop\x1b[24;1Hbottom\n");
  // Row 23 moves to 22, the row that began with top is lost, and next goes from row 1 to 0.
  EXPECT_EQ(s.text(22), "bottom");
  EXPECT_EQ(s.text(0), "next");
  EXPECT_EQ(s.text(23), "");
}

TEST(Screen, IgnoresPrivateModesAndSplitSequences) {
  Screen s;
  s.feed("\x1b[?25l\x1b[?7hA\x1b[?25h");
  // ESC[1;31m comes in three pieces, cut inside the 31, and the next sequence is cut right after
  // its ESC. Foreground 1 on B shows that 31 was joined again.
  s.feed("\x1b[");
  s.feed("1;3");
  s.feed("1mB\x1b");
  s.feed("[2;5HC");
  EXPECT_EQ(s.text(0), "AB");
  EXPECT_EQ(s.cell(0, 1).fg, 1);
  EXPECT_EQ(s.text(1), "    C");
}

TEST(Screen, ShowsCp437AsUtf8) {
  Screen s;
  s.feed("\xc9\xcd\xbb \x10 \xb0\xb1\xb2\xdb \x82t\x82");
  EXPECT_EQ(s.text(0), "╔═╗ ► ░▒▓█ été");
  // bytes() has one byte per cell, so three bytes are three cells; in text() each of these glyphs
  // takes three bytes.
  EXPECT_EQ(s.bytes(0).substr(0, 3), "\xc9\xcd\xbb");
  EXPECT_TRUE(s.contains("╔═╗"));
  EXPECT_NE(s.to_string().find(" 1|╔═╗"), std::string::npos);
}

TEST(Screen, SurvivesGarbage) {
  Screen s;
  // The digits far exceed the 64 bytes a sequence may hold, so the rest are drawn as text and
  // scroll the screen. The loop then adds every byte value.
  std::string junk = "\x1b[" + std::string(5000, '9') + "H\x1b\x1b[;;;;;;m\x1b[-5A";
  for (int i = 0; i < 256; ++i) junk += static_cast<char>(i);
  s.feed(junk);
  EXPECT_GE(s.cursor_row(), 0);
  EXPECT_LT(s.cursor_row(), 24);
  EXPECT_LT(s.cursor_col(), 80);
}

TEST(Cp437Filter, TranslatesTextAndPassesSequences) {
  Cp437Filter f;
  EXPECT_EQ(f.feed("\x1b[2J\x1b[1;33m\xc4\xc4\r\n"), "\x1b[2J\x1b[1;33m──\r\n");
  // A sequence split over two reads is passed whole.
  EXPECT_EQ(f.feed("a\x1b[2"), "a");
  EXPECT_EQ(f.feed("J\x10"), "\x1b[2J►");
  // Bell, backspace and a NUL byte.
  EXPECT_EQ(f.feed(std::string("\a\b\0x", 4)), "\a\bx");
  // Built with false, the filter returns CP437 bytes such as 0xDB unchanged.
  Cp437Filter raw(false);
  EXPECT_EQ(raw.feed("\x1b[2J\xdb"), "\x1b[2J\xdb");
}

TEST(Utf8ToCp437, TypedCharactersBecomeCp437) {
  Utf8ToCp437 t;
  EXPECT_EQ(t.feed("abc\r\x1b[A"), "abc\r\x1b[A");
  EXPECT_EQ(t.feed("é£░"), "\x82\x9c\xb0");
  // A character split between reads, one CP437 lacks, and a broken sequence.
  EXPECT_EQ(t.feed("\xc3"), "");
  EXPECT_EQ(t.feed("\xa9"), "\x82");
  EXPECT_EQ(t.feed("€"), "?");
  // The x cuts a three-byte character short: one question mark stands for both bytes, and x itself
  // is kept.
  EXPECT_EQ(t.feed("\xe2\x95x"), "?x");
  // Every CP437 glyph comes back as its byte.
  for (int b = 0x80; b < 256; ++b)
    EXPECT_EQ(t.feed(cp437_glyph(static_cast<uint8_t>(b))), std::string(1, static_cast<char>(b)));
}

}  // namespace
}  // namespace harness
