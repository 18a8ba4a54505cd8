// The gate door's menus end to end: the lightbar walk and an item password.
#include <gtest/gtest.h>

#include "tests/e2e/gate_session.hpp"

namespace {

using namespace std::chrono_literals;
using gate_e2e::GateDoor;

TEST(GateMenu, LightbarWalkOnTwoColumns) {
  GateDoor door;
  door.prepare = [&](harness::Sandbox&) {
    door.write_menus();
    door.mark_screen("VALID.ASC");
  };
  door.start();
  ASSERT_TRUE(door.at_main_menu());
  // 1 -right-> 4 -down-> 5 -down-> 6 -up-> 5 -left-> 2, then Enter: CHECK_V_STAT.
  door.keys("rddul");
  // Check is drawn selected once in this walk, at its end, so seeing it means all five moves have
  // been drawn. Positions here are row;column, the reverse of main.xy, whose "7 9" becomes 9;7.
  ASSERT_TRUE(door.session().wait_for("\033[9;7H\033[0;1;37;44m Check "));
  std::string walk(door.session().unread());
  const char* selections[] = {
      "\033[7;43H\033[0;1;37;44m Door ", "\033[9;43H\033[0;1;37;44m Hang Up ",
      "\033[11;43H\033[0;1;37;44m Locked ", "\033[9;43H\033[0;1;37;44m Hang Up ",
      "\033[9;7H\033[0;1;37;44m Check "};
  // If the first item is missing, at becomes npos and the first search below fails too. Searching
  // on from each match keeps the order, so Hang Up must turn up both before and after Locked.
  size_t at = walk.find(door.first_item_selected());
  for (const char* s : selections) {
    at = walk.find(s, at);
    ASSERT_NE(at, std::string::npos) << s;
  }
  EXPECT_TRUE(door.session().screen().contains("Check"));
  door.session().type("\r");
  ASSERT_TRUE(door.session().wait_for("[VALID.ASC]"));
  // Drops the menu already received, so at_main_menu below can match only one drawn after the key.
  door.session().consume();
  door.session().type("x");
  ASSERT_TRUE(door.at_main_menu(5s)) << "back to the menu after the pause";
  EXPECT_TRUE(door.log_in_order({"enterd program", "check validation status"}));
  EXPECT_TRUE(door.session().running());
}

TEST(GateMenu, ItemPasswordBeforeTheLevelCheck) {
  GateDoor door;
  door.prepare = [&](harness::Sandbox&) {
    door.write_menus();
    // VALID.ASC is marked too, so that its absence at the end shows the item's command did not
    // run.
    for (const char* s : {"CMDPASS.ASC", "NOACCESS.ASC", "VALID.ASC"}) door.mark_screen(s);
  };
  door.start();
  ASSERT_TRUE(door.at_main_menu());
  door.keys("rdd\r");  // item 6: password "secret", level 90
  ASSERT_TRUE(door.session().wait_for("[CMDPASS.ASC]\033[10;25H"));
  door.session().type("secret\r");
  ASSERT_TRUE(door.session().wait_for("[NOACCESS.ASC]"));
  door.session().type("x");
  ASSERT_TRUE(door.at_main_menu(5s));
  EXPECT_EQ(door.session().transcript().find("[VALID.ASC]"), std::string::npos);
  EXPECT_TRUE(door.log_in_order({"enter command password", "password correct"}));
  EXPECT_EQ(door.log_text().find("secret"), std::string::npos);
}

}  // namespace
