// The door's screens on the two kinds of caller terminal: a BBS terminal
// homes the cursor on a clear as ANSI.SYS did, a VT100-type one (xterm,
// PuTTY, tmux) does not. Every screen the door draws, from the intro through
// the main menu to the password screen, must come out the same on both.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/gate_session.hpp"
#include "tests/harness/screen.hpp"

namespace {

using namespace std::chrono_literals;
using gate_e2e::GateDoor;
using harness::Screen;
using harness::Terminal;

// Every drawn screen of the transcript, as each kind of terminal shows it
// just before the next clear (and at the end): "" when all agree, else the
// first difference.
std::string compare_screens(const std::string& transcript, int* screens) {
  const std::string clear = "\033[2J";
  std::vector<size_t> cuts;
  for (size_t at = transcript.find(clear); at != std::string::npos;
       at = transcript.find(clear, at + 1))
    if (at > 0) cuts.push_back(at);
  cuts.push_back(transcript.size());
  *screens = 0;
  for (size_t cut : cuts) {
    Screen bbs(24, 80, Terminal::bbs), vt(24, 80, Terminal::vt100);
    bbs.feed(transcript.substr(0, cut));
    vt.feed(transcript.substr(0, cut));
    ++*screens;
    for (int r = 0; r < 24; ++r)
      for (int c = 0; c < 80; ++c)
        if (!(bbs.cell(r, c) == vt.cell(r, c))) {
          std::ostringstream why;
          why << "screen " << *screens << " differs at row " << r + 1 << ", column " << c + 1
              << "\nBBS terminal:\n"
              << bbs.to_string() << "VT100 terminal:\n"
              << vt.to_string();
          return why.str();
        }
    if (bbs.cursor_row() != vt.cursor_row() || bbs.cursor_col() != vt.cursor_col())
      return "screen " + std::to_string(*screens) + " leaves the cursor elsewhere";
  }
  return "";
}

TEST(GateTerminals, ScreensMatchOnBbsAndVt100Terminals) {
  GateDoor door;  // the distribution's screens and menus
  door.start();
  harness::PtySession& s = door.session();
  ASSERT_TRUE(door.at_main_menu());
  door.keys("\r");  // LOGIN: the password screen, its field at row 10
  ASSERT_TRUE(s.wait_for("\033[10;25H"));
  s.drain(200ms);
  int screens = 0;
  EXPECT_EQ(compare_screens(s.transcript(), &screens), "");
  EXPECT_GE(screens, 3) << "intro, main menu and password screen";

  // The same bytes without the home after each clear, as the doors sent
  // them before: a VT100-type terminal draws the screens elsewhere.
  std::string unhomed = s.transcript();
  for (size_t at = unhomed.find("\033[2J\033[H"); at != std::string::npos;
       at = unhomed.find("\033[2J\033[H", at))
    unhomed.erase(at + 4, 3);
  EXPECT_NE(compare_screens(unhomed, &screens), "");
}

}  // namespace
