// The gate door's HANGUP command, end to end.
#include <gtest/gtest.h>

#include "tests/e2e/gate_session.hpp"

namespace {

using namespace std::chrono_literals;
using gate_e2e::GateDoor;

TEST(GateHangup, MakesTheBbsHangUp) {
  GateDoor door;
  door.prepare = [&](harness::Sandbox&) { door.write_menus(); };
  door.start();
  ASSERT_TRUE(door.at_main_menu());
  door.keys("rd\r");  // item 5: HANGUP
  ASSERT_TRUE(door.exits_with(0, 15s));
  EXPECT_TRUE(door.decided(false));
  EXPECT_TRUE(door.log_in_order({"enterd program", "disconnect", "hangup"}));
}

}  // namespace
