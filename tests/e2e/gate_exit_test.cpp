// The gate door's EXIT command, end to end.
#include <gtest/gtest.h>

#include "tests/e2e/gate_session.hpp"

namespace {

using namespace std::chrono_literals;
using gate_e2e::GateDoor;

TEST(GateExit, ExitLeavesWithoutHangingUp) {
  GateDoor door;
  door.prepare = [&](harness::Sandbox&) {
    door.write_menus();
    door.mark_screen("EXITING.ASC");
  };
  door.start();
  ASSERT_TRUE(door.at_main_menu());
  door.keys("r\r");  // item 4 is EXIT in our menu
  ASSERT_TRUE(door.session().wait_for("[EXITING.ASC]"));
  ASSERT_TRUE(door.exits_with(0, 10s));
  EXPECT_TRUE(door.decided(true));
  EXPECT_TRUE(door.log_in_order({"enterd program", "exiting without hangup"}));
}

}  // namespace
