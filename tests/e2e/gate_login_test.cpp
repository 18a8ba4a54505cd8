// The gate door let in by the system password, end to end on a
// pseudo-terminal against a sandbox BBS.
#include <gtest/gtest.h>

#include "tests/e2e/gate_session.hpp"

namespace {

using namespace std::chrono_literals;
using gate_e2e::GateDoor;

TEST(GateLogin, CorrectPasswordLetsTheCallerIn) {
  GateDoor door;
  door.prepare = [&](harness::Sandbox&) { door.mark_screen("LETTHRU.ASC"); };
  door.start();
  ASSERT_TRUE(door.at_main_menu());
  door.session().type("\r");  // LOGIN is the first item
  ASSERT_TRUE(door.session().wait_for("\033[10;25H"));
  door.session().type("Sesame\r");  // typed passwords are lower-cased
  ASSERT_TRUE(door.session().wait_for("[LETTHRU.ASC]"));
  ASSERT_TRUE(door.exits_with(0, 10s));
  EXPECT_TRUE(door.decided(true));
  EXPECT_FALSE(door.sandbox().exists(door.sandbox().home_dir() + "/1.CFG"));
  EXPECT_TRUE(door.log_in_order({"enterd program", "enter system password", "password correct"}));
  EXPECT_EQ(door.session().transcript().find("Sesame"), std::string::npos);
}

}  // namespace
