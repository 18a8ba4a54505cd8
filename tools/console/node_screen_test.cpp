#include "tools/console/node_screen.hpp"

#include <gtest/gtest.h>

#include <string>

namespace twconsole {
namespace {

// A menu as a 24-row caller's terminal draws it: its screen fills every row
// (the cursor ends on the last one) and the items are then put beside their
// bullets by position.
std::string full_height_menu() {
  std::string s = "\x1b[2J\x1b[H";
  for (int i = 1; i <= 23; ++i) s += "\xe2\x95\x91 row " + std::to_string(i) + "\r\n";
  s += "\x1b[6;3H\x1b[1;33m\xe2\x96\xa0\x1b[6;6HLog In\x1b[8;3H\xe2\x96\xa0\x1b[8;6HHang Up";
  return s;
}

// The sysop's terminal is itself a terminal of its own size: what the draw
// leaves there is compared with the caller's rows.
TEST(NodeScreenTest, DrawsTheCallersRowsWhereHisTerminalHasThemAtEverySysopSize) {
  struct Case {
    std::string what, bytes;
    int caller_rows;
  } cases[] = {
      {"a screen of the caller's full height", full_height_menu(), 24},
      {"one that scrolls the caller's terminal", full_height_menu() + "\x1b[24;1Hlast\r\nmore", 24},
      {"a caller of 25 rows", full_height_menu() + "\x1b[25;1Hbottom", 25},
  };
  for (const auto& c : cases) {
    for (int sysop_rows : {24, 25, 26, 40}) {
      SCOPED_TRACE(c.what + " on " + std::to_string(sysop_rows) + " rows");
      NodeScreen caller(c.caller_rows);
      caller.feed(c.bytes);
      NodeScreen sysop(sysop_rows);
      sysop.feed(caller.draw(sysop_rows));
      const int shown = std::min(c.caller_rows, sysop_rows - 1);
      for (int r = 0; r < shown; ++r) EXPECT_EQ(sysop.text(r), caller.text(r)) << "row " << r + 1;
      EXPECT_EQ(sysop.text(sysop_rows - 1), "") << "the status bar's row is left alone";
    }
  }
  NodeScreen caller(24);
  caller.feed(full_height_menu());
  EXPECT_EQ(caller.text(5), "\xe2\x95\x91 \xe2\x96\xa0owLog In");
  EXPECT_EQ(caller.text(0), "\xe2\x95\x91 row 1");
}

// Only rows that changed are written again; a clear of the sysop's screen
// (invalidate) writes them all.
TEST(NodeScreenTest, DrawsOnlyWhatChanged) {
  NodeScreen caller(24);
  caller.feed(full_height_menu());
  std::string first = caller.draw(25);
  EXPECT_NE(first.find("row 23"), std::string::npos);
  caller.feed("\x1b[8;6H\x1b[7mHang Up");
  std::string second = caller.draw(25);
  EXPECT_EQ(second.find("row 23"), std::string::npos);
  EXPECT_NE(second.find("\x1b[8;1H"), std::string::npos) << second;
  EXPECT_EQ(second.find("\x1b[6;1H"), std::string::npos) << second;
  EXPECT_EQ(second.find('\n'), std::string::npos)
      << "never a line feed: the sysop's screen never scrolls";
  caller.invalidate();
  EXPECT_NE(caller.draw(25).find("row 23"), std::string::npos);
}

}  // namespace
}  // namespace twconsole
