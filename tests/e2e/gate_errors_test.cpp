// The gate door's error paths end to end: the BBS's environment, the home
// directory pointer, a missing screen and an incomplete main menu.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/gate_session.hpp"
#include "tests/e2e/services_e2e.hpp"

namespace {

using namespace std::chrono_literals;
using gate_e2e::GateDoor;

TEST(GateErrors, MissingNodeNumberShowsErrorAns) {
  GateDoor door;
  door.sandbox().write_all();
  auto env = door.sandbox().door_env();
  env.erase("SBBSNNUM");
  door.env = std::make_unique<std::map<std::string, std::string>>(env);
  door.sandbox().write_file(door.sandbox().home_dir() + "/error.ans", "[error.ans here]");
  door.start(false);
  ASSERT_TRUE(door.exits_with(0, 10s));
  EXPECT_NE(door.session().transcript().find("[error.ans here]"), std::string::npos);
  EXPECT_EQ(door.log_text(), "") << "no log entry without the BBS's environment";
}

TEST(GateErrors, MissingHomedirDat) {
  GateDoor door;
  door.prepare = [](harness::Sandbox& sb) {
    std::filesystem::remove(sb.home_dir() + "/homedir.dat");
    std::filesystem::remove(sb.home_dir() + "/HOMEDIR.DAT");
  };
  door.start();
  ASSERT_TRUE(door.session().wait_for(
      "\r\n\r\n(HOMEDIR.DAT) - not found, terminating program. error 10\r\n\r\n"));
  ASSERT_TRUE(door.exits_with(0, 10s));
}

TEST(GateErrors, MissingScreenEndsWithItsError) {
  GateDoor door;
  door.prepare = [](harness::Sandbox& sb) { std::filesystem::remove(sb.home_dir() + "/MIX.ASC"); };
  door.start();
  ASSERT_TRUE(door.session().wait_for("MIX.ASC) - not found, terminating program. error 6"));
  ASSERT_TRUE(door.exits_with(0, 10s));
  EXPECT_EQ(door.session().transcript().find("\xfe\033[0m"), std::string::npos)
      << "no square drawn";
  EXPECT_FALSE(door.sandbox().exists(door.sandbox().home_dir() + "/1.CFG"));
}

TEST(GateErrors, IncompleteMainMenu) {
  GateDoor door;
  door.prepare = [](harness::Sandbox& sb) {
    std::filesystem::remove(sb.home_dir() + "/MENU/main.xy");
    std::filesystem::remove(sb.home_dir() + "/MENU/main.inp");
  };
  door.start();
  ASSERT_TRUE(door.session().wait_for(
      "ERROR >> You must have eather a MAIN.XY or a MAIN.INP inside ..\\TW\\MENUS", 15s));
  ASSERT_TRUE(door.exits_with(0, 10s));
  EXPECT_FALSE(door.sandbox().exists(door.sandbox().home_dir() + "/1.CFG"));
}

// DATA.CFG's time-out of key waits is the broken line: the error pages' own
// pause cannot read it either, and still both pages are shown, each waiting
// for a key, before the door ends.
TEST(GateErrors, BrokenTimeOutLineStillShowsBothErrorPages) {
  GateDoor door;
  door.listed = false;
  door.sandbox().cfg.set_line(5, "99999");
  door.start();
  ASSERT_TRUE(door.session().wait_for(services_e2e::screen(door.sandbox(), "FRSTTIME.ASC"), 15s))
      << door.session().describe();
  ASSERT_TRUE(door.session().wait_for(services_e2e::prompt(door.sandbox(), 19), 15s));
  door.session().consume();
  door.session().type(" ");
  ASSERT_TRUE(door.at_main_menu()) << door.session().describe();
  door.session().consume();
  door.keys("d\r");  // the system password, whose screen pauses
  ASSERT_TRUE(door.session().wait_for(services_e2e::screen(door.sandbox(), "THEPASS.ASC"), 15s))
      << door.session().describe();
  ASSERT_TRUE(door.session().wait_for("Max alowable size..: 10000", 15s))
      << door.session().describe();
  door.session().consume();
  door.session().type(" ");
  ASSERT_TRUE(door.session().wait_for("The folowing information", 15s))
      << door.session().describe();
  door.session().consume();
  door.session().type(" ");
  ASSERT_TRUE(door.exits_with(0, 10s));
  EXPECT_EQ(door.sandbox().hangup_module(), "tnt.bin");
}

TEST(GateErrors, CallerHangsUpInTheMiddleOfTheIntro) {
  GateDoor door;
  door.start();
  ASSERT_TRUE(door.session().wait_for("\xfe\033[0m", 15s)) << "the squares are being drawn";
  door.session().hangup();
  auto st = door.session().wait_exit(5s);
  ASSERT_TRUE(st.ended) << "the door outlived the caller";
  // The caller is not let in, the node copy with the passwords is gone, and
  // the hang-up module is whole with nothing half written left beside it.
  EXPECT_EQ(door.sandbox().hangup_module(), "tnt.bin");
  EXPECT_FALSE(door.sandbox().exists(door.sandbox().node_dir(1) + "/twpass.dat"));
  EXPECT_FALSE(door.sandbox().exists(door.sandbox().home_dir() + "/1.CFG"));
  for (const auto& e : std::filesystem::directory_iterator(door.sandbox().exec_dir()))
    EXPECT_EQ(e.path().filename().string().rfind(".hangup.bin", 0), std::string::npos) << e.path();
}

}  // namespace
