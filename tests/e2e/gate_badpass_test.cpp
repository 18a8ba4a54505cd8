// The gate door hanging up after the third wrong system password, end to end.
#include <gtest/gtest.h>

#include "tests/e2e/gate_session.hpp"

namespace {

using namespace std::chrono_literals;
using gate_e2e::GateDoor;

TEST(GateBadPassword, ThirdWrongOneHangsUp) {
  GateDoor door;
  door.prepare = [&](harness::Sandbox&) {
    for (const char* s : {"BADPASS.ASC", "YOUROUT.ASC", "HANGUP.ASC"}) door.mark_screen(s);
  };
  door.start();
  ASSERT_TRUE(door.at_main_menu());
  for (int attempt = 1; attempt <= 3; ++attempt) {
    door.session().consume();
    door.session().type("\r");
    ASSERT_TRUE(door.session().wait_for("\033[10;25H")) << attempt;
    // Escape sequences, NUL and high bytes in the field are just wrong text.
    door.session().type(std::string("\033[A\0\xfe\xff", 5) + "nope\r");
    ASSERT_TRUE(door.session().wait_for("[BADPASS.ASC]")) << attempt;
    door.session().type("x");
    if (attempt < 3) {
      ASSERT_TRUE(door.at_main_menu(5s)) << attempt;
    }
  }
  ASSERT_TRUE(door.session().wait_for("[YOUROUT.ASC]"));
  ASSERT_TRUE(door.session().wait_for("[HANGUP.ASC]"));
  ASSERT_TRUE(door.exits_with(0, 15s));
  EXPECT_TRUE(door.decided(false));
  EXPECT_TRUE(
      door.log_in_order({"bad password attempt", "bad password attempt", "bad password attempt",
                         "to many password attempts", "disconnect"}));
  EXPECT_FALSE(door.sandbox().exists(door.sandbox().home_dir() + "/1.CFG"));
}

}  // namespace
