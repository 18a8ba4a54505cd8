// The gate door's numbered menu and an external program item, end to end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/e2e/gate_session.hpp"

namespace {

using namespace std::chrono_literals;
using gate_e2e::GateDoor;

TEST(GateItems, NumberedMenuWithBadThenGoodAnswer) {
  GateDoor door;
  door.prepare = [&](harness::Sandbox&) {
    door.write_menus();
    door.mark_screen("VALID.ASC");
  };
  door.start();
  ASSERT_TRUE(door.at_main_menu());
  door.keys("dd\r");  // item 3: ~second
  ASSERT_TRUE(door.session().wait_for("[numbered menu second]"));
  door.session().consume();
  door.session().type("7\r");
  ASSERT_TRUE(door.session().wait_for("That number is not on the menu."));
  ASSERT_TRUE(door.session().wait_for("[numbered menu second]"));
  door.session().consume();
  door.session().type("2\r");  // CHECK_V_STAT
  ASSERT_TRUE(door.session().wait_for("[VALID.ASC]"));
  door.session().consume();
  door.session().type("x");
  // The gate loop shows the numbered menu again: it is the current menu now.
  ASSERT_TRUE(door.session().wait_for("[numbered menu second]"));
  door.session().type("1\r");
  ASSERT_TRUE(door.at_main_menu(5s));
}

TEST(GateItems, ExternalProgramGetsTheDropFile) {
  GateDoor door;
  std::string game;
  door.prepare = [&](harness::Sandbox& sb) {
    game = sb.path("doors/game");
    sb.write_file(game + "/play", "#!/bin/sh\npwd > ran.txt\necho GAME-OVER\n");
    ::chmod((game + "/play").c_str(), 0755);
    // A bare name, as a sysop writes it: the program in the item's directory.
    door.write_menus("0 %NO_PW% !C: " + game + " play XTRN.DAT " + game);
  };
  door.start();
  ASSERT_TRUE(door.at_main_menu());
  door.keys("r\r");  // item 4: the door
  ASSERT_TRUE(door.session().wait_for("GAME-OVER"));
  ASSERT_TRUE(door.at_main_menu(5s)) << "back at the menu after the program";
  auto copied = door.sandbox().read(game + "/XTRN.DAT");
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(*copied, door.sandbox().read(door.sandbox().node_dir(1) + "/XTRN.DAT").value_or("?"));
  EXPECT_EQ(door.sandbox().read(game + "/ran.txt").value_or(""), game + "\n");
}

// An item with no destination for the drop file copies it where the door
// stands, its home directory, as "copy" with one name does; the program finds
// it there.
TEST(GateItems, ExternalProgramWithNoDestinationGetsTheDropFileInTheHomeDirectory) {
  GateDoor door;
  std::string game;
  door.prepare = [&](harness::Sandbox& sb) {
    game = sb.path("doors/game");
    sb.write_file(game + "/play",
                  "#!/bin/sh\nprintf 'FROM HOME: '\nhead -n 1 " + sb.home_dir() + "/XTRN.DAT\n");
    ::chmod((game + "/play").c_str(), 0755);
    door.write_menus("0 %NO_PW% !C: " + game + " play XTRN.DAT");
  };
  door.start();
  ASSERT_TRUE(door.at_main_menu());
  door.keys("r\r");
  ASSERT_TRUE(door.session().wait_for("FROM HOME: Joe Caller")) << door.session().describe();
  ASSERT_TRUE(door.at_main_menu(5s));
  EXPECT_FALSE(door.sandbox().exists(game + "/XTRN.DAT"));
}

}  // namespace
