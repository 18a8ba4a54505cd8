// The gate door's EXIT and HANGUP commands and the sysop's way in, end to end.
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
  auto st = door.session().wait_exit(10s);
  ASSERT_TRUE(st.ended);
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(door.sandbox().hangup_module(), "blank.bin");
  EXPECT_TRUE(door.log_in_order({"enterd program", "exiting without hangup"}));
}

TEST(GateExit, HangupMakesTheBbsHangUp) {
  GateDoor door;
  door.prepare = [&](harness::Sandbox&) { door.write_menus(); };
  door.start();
  ASSERT_TRUE(door.at_main_menu());
  door.keys("rd\r");  // item 5: HANGUP
  auto st = door.session().wait_exit(15s);
  ASSERT_TRUE(st.ended) << door.session().describe();
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(door.sandbox().hangup_module(), "tnt.bin");
  EXPECT_TRUE(door.log_in_order({"enterd program", "disconnect", "hangup"}));
}

TEST(GateExit, SysopGoesStraightIn) {
  GateDoor door;
  door.sandbox().drop.level = 99;
  door.sandbox().drop.user_number = 1;
  door.sandbox().cfg.set_int(17, 0);
  door.sandbox().cfg.set_int(43, 0);
  door.start();
  auto st = door.session().wait_exit(10s);
  ASSERT_TRUE(st.ended) << door.session().describe();
  EXPECT_EQ(st.code, 0);
  const std::string& t = door.session().transcript();
  EXPECT_NE(t.find("\033[12;27H"), std::string::npos);
  EXPECT_NE(t.find("\033[0;1;32mW"), std::string::npos);
  EXPECT_EQ(t.find(door.first_item_selected()), std::string::npos) << "no menu for the sysop";
  EXPECT_EQ(door.sandbox().hangup_module(), "blank.bin");
  EXPECT_FALSE(door.sandbox().exists(door.sandbox().home_dir() + "/1.CFG"));
}

}  // namespace
