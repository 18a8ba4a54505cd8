// What a caller does to hold a node, end to end: he never reads what the
// door writes, or sends the keys that raise signals from the first moment.
// Each run ends with the node free and the BBS set to hang up.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <string>

#include "tests/e2e/gate_session.hpp"
#include "tests/harness/settings.hpp"

namespace {

namespace cfg = core::cfg;
using harness::set;

using namespace std::chrono_literals;
using gate_e2e::GateDoor;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// A caller who never reads: the door's writes fill the line, and one that
// takes nothing for as long as the menu's wait would let him be idle (a
// time-out of 15 s: the warning 5 s in, the hang-up 15 s after it) ends the
// door as his hang-up would.
TEST(GateHeld, ACallerWhoNeverReadsFreesTheNode) {
  GateDoor door;
  set(door.sandbox().cfg, cfg::menu_timeout, 15);
  door.prepare = [&](harness::Sandbox& sb) {
    door.write_menus();
    // The numbered menu's screen, 80 KB in 20 long lines (fewer than make
    // the kit's page pause): a few visits fill any line.
    std::string screen;
    for (int i = 0; i < 20; ++i) screen += std::string(4000, '#') + "\r\n";
    sb.write_file(sb.home_dir() + "/MENU/second.inp", screen);
  };
  door.start();
  harness::PtySession& s = door.session();
  ASSERT_TRUE(door.at_main_menu());
  // To the numbered menu and back, eight times, typed at once.
  std::string paste;
  for (int i = 0; i < 8; ++i) paste += "\033[B\033[B\r1\r";
  s.type(paste);
  const auto start = Clock::now();
  const harness::ExitStatus st = s.wait_exit_unread(40s);
  const double took = seconds_since(start);
  ASSERT_TRUE(st.ended) << "the door still holds the node, blocked in a write";
  EXPECT_EQ(st.code, 0);
  EXPECT_GE(took, 19.0) << "the write was given the wait's whole idle time";
  EXPECT_LT(took, 26.0);
  RecordProperty("seconds_to_free_the_node", std::to_string(took));
  EXPECT_TRUE(door.decided(false));
}

// Ctrl-\\ and Ctrl-C from the first moment, on a board that decides by
// hangup.bin with blank.bin left in place by the last caller, who passed.
// Started on a raw terminal, as the BBS and the local runner start it, the
// door lives to put tnt.bin there, every time.
TEST(GateHeld, TheKeysSignalsFromTheFirstMomentNeverEndTheDoor) {
  constexpr int kRuns = 25;
  int killed = 0, left_open = 0;
  for (int run = 0; run < kRuns; ++run) {
    GateDoor door;
    door.raw_terminal = true;
    door.prepare = [](harness::Sandbox& sb) {
      sb.write_file(sb.exec_dir() + "/hangup.bin", *sb.read(sb.home_dir() + "/blank.bin"));
    };
    door.start();
    harness::PtySession& s = door.session();
    // The keys go in as soon as the program runs, and on through its start.
    for (int i = 0; i < 400; ++i) s.type("\x1c\x03");
    s.drain(50ms);
    s.hangup();
    const harness::ExitStatus st = s.wait_exit(5s);
    ASSERT_TRUE(st.ended);
    if (st.signal != 0) ++killed;
    if (door.sandbox().hangup_module() != "tnt.bin") ++left_open;
  }
  EXPECT_EQ(killed, 0) << "runs of " << kRuns << " ended by a key's signal";
  EXPECT_EQ(left_open, 0) << "runs of " << kRuns << " that left hangup.bin open";
}

}  // namespace
