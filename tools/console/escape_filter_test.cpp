#include "tools/console/escape_filter.hpp"

#include <gtest/gtest.h>

#include <string>

namespace twconsole {
namespace {

struct Case {
  std::string in;
  std::string out;
};

// What a BBS screen draws with passes byte for byte.
TEST(EscapeFilterTest, DrawingSequencesPass) {
  const std::string kept[] = {
      "\x1b[0m\x1b[1;33;44mhi",
      "\x1b[2J\x1b[H",
      "\x1b[J\x1b[0J\x1b[1J\x1b[K\x1b[0K\x1b[1K\x1b[2K",
      "\x1b[10;25H\x1b[3;4f\x1b[A\x1b[2B\x1b[12C\x1b[D\x1b[E\x1b[2F\x1b[40G\x1b[5d",
      "\x1b[s\x1b[u\x1b"
      "7\x1b"
      "8",
      "\x1b[3@\x1b[2P\x1b[4X\x1b[L\x1b[2M\x1b"
      "D\x1b"
      "E\x1b"
      "M",
      "\x1b[?7h\x1b[?7l\x1b[?25l\x1b[?25h",
      "\x1b[38;5;208m",
      "plain \r\n\b\t\a text \xb0\xdb\xc9\xcd\x9b\x9d",  // CP437 bytes are characters
  };
  for (const auto& s : kept) EXPECT_EQ(filter_escapes(s), s) << testing::PrintToString(s);
}

// What a caller could use against the sysop's terminal is dropped whole,
// with what it carries, and the text around it stays.
TEST(EscapeFilterTest, EverythingElseIsDroppedWhole) {
  const Case cases[] = {
      {"a\x1b]0;owned\ab", "ab"},                // window title, BEL end
      {"a\x1b]52;c;cm0gLXJmIH4=\x1b\\b", "ab"},  // clipboard, ST end
      {"a\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "alink"},
      {"a\x1bPq#0;2;0;0;0\x1b\\b", "ab"},         // DCS (sixel)
      {"a\x1bP$qm\x1b\\b", "ab"},                 // DECRQSS
      {"a\x1b_apc\ab\x1b\\c", "ac"},              // APC: BEL does not end it
      {"a\x1b^pm\x1b\\b\x1bXsos\x1b\\c", "abc"},  // PM, SOS
      {"a\x1b[6nb\x1b[5n\x1b[?6n", "ab"},         // status and cursor reports
      {"a\x1b[c\x1b[>c\x1b[=c\x1b"
       "Zb",
       "ab"},                                      // identify requests
      {"a\x1b[21t\x1b[8;50;200t\x1b[14tb", "ab"},  // window reports and resizing
      {"a\x1b"
       "cb",
       "ab"},                       // full reset
      {"a\x1b[!pb", "ab"},          // soft reset
      {"a\x1b[rb\x1b[1;5r", "ab"},  // scroll region (the console's own)
      {"a\x1b[3Jb", "ab"},          // erase the scroll-back
      {"a\x1b[4h\x1b[20h\x1b[?1000h\x1b[?1049h\x1b[?2004hb", "ab"},  // modes, mouse
      {"a\x1b[5ib\x1b[4i", "ab"},                                    // printer
      {"a\x1b[2 qb", "ab"},                                          // cursor shape
      {"a\x1b[38:2:1:2:3mb", "ab"},                                  // colon parameters
      {"a\x1b(0b\x1b)B\x1b#8c", "abc"},                              // character sets, screen test
      {"a\x1b=\x1b>b", "ab"},                                        // keypad modes
      {"a\x1b[" + std::string(40, '1') + "Cb", "ab"},                // over-long parameters
      {"a\x1b[1\xb0"
       "Cb",
       "ab"},  // a character inside
  };
  for (const auto& c : cases)
    EXPECT_EQ(filter_escapes(c.in), c.out) << testing::PrintToString(c.in);
}

// Broken and unfinished sequences never swallow the door's next screen, and
// an ESC always starts afresh, as in a terminal.
TEST(EscapeFilterTest, BrokenSequencesEndAtTheNextEscape) {
  const Case cases[] = {
      {"a\x1b]0;never ended\x1b[2J\x1b[Hb", "a\x1b[2J\x1b[Hb"},
      {"a\x1bPnever\x1b\x1b[1mb", "a\x1b[1mb"},
      {"a\x1b[12\x1b[1mb", "a\x1b[1mb"},
      {"a\x1b\x1b[1mb", "a\x1b[1mb"},
      {"a\x1b\rb", "a\rb"},      // ESC before a control: just the control
      {"a\x1b[1\n2Ab", "a\nb"},  // a control inside still works
      {"a\x1b[1\x18"
       "2Ab",
       "a2Ab"},  // CAN cancels the sequence
      {"a\x1b]0;x\x1a"
       "b",
       "ab"},          // SUB ends a string
      {"a\x1b", "a"},  // unfinished at the end
      {"a\x1b[1;3", "a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(filter_escapes(c.in), c.out) << testing::PrintToString(c.in);
}

// The screen copy comes in frames: a sequence cut between two of them is
// judged whole, at every cut.
TEST(EscapeFilterTest, SequencesSplitBetweenFeeds) {
  const std::string in =
      "x\x1b]52;c;aGk=\x1b\\y\x1b[1;31mz\x1b[6n\x1b"
      "7w\x1bPq\x1b\\v";
  const std::string want =
      "xy\x1b[1;31mz\x1b"
      "7wv";
  ASSERT_EQ(filter_escapes(in), want);
  for (size_t cut = 0; cut <= in.size(); ++cut) {
    EscapeFilter f;
    std::string got = f.feed(in.substr(0, cut));
    got += f.feed(in.substr(cut));
    EXPECT_EQ(got, want) << "cut at " << cut;
  }
}

}  // namespace
}  // namespace twconsole
