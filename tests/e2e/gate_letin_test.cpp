// The gate door letting a caller in when no password is required, end to end.
#include <gtest/gtest.h>

#include "tests/e2e/gate_session.hpp"
#include "tests/harness/settings.hpp"

namespace {

namespace cfg = core::cfg;
using harness::set;

using namespace std::chrono_literals;
using gate_e2e::GateDoor;

TEST(GateLetIn, NoPasswordRequired) {
  GateDoor door;
  set(door.sandbox().cfg, cfg::password_required, 0);
  door.prepare = [&](harness::Sandbox&) { door.mark_screen("EXITING.ASC"); };
  door.start();
  ASSERT_TRUE(door.at_main_menu());
  door.session().type("\r");
  ASSERT_TRUE(door.session().wait_for("[EXITING.ASC]"));
  ASSERT_TRUE(door.exits_with(0, 10s));
  EXPECT_EQ(door.session().transcript().find("\033[10;25H"), std::string::npos);
  EXPECT_TRUE(door.decided(true));
  EXPECT_TRUE(door.log_in_order({"enterd program", "granted access", "no password required"}));
}

}  // namespace
