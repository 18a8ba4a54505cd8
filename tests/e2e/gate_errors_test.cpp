// The gate door's error paths end to end that the decision table
// (gate_decision_test.cpp) does not walk: an error page whose own pause
// cannot read its time-out, and a caller who hangs up during the intro.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/gate_session.hpp"
#include "tests/e2e/services_e2e.hpp"
#include "tests/harness/settings.hpp"

namespace {

namespace cfg = core::cfg;
using harness::set;

using namespace std::chrono_literals;
using gate_e2e::GateDoor;

// DATA.CFG's time-out of key waits is the broken line: the error pages' own
// pause cannot read it either, and still both pages are shown, each waiting
// for a key, before the door ends.
TEST(GateErrors, BrokenTimeOutLineStillShowsBothErrorPages) {
  GateDoor door;
  door.listed = false;
  set(door.sandbox().cfg, cfg::key_timeout, "99999");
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
  EXPECT_TRUE(door.decided(false));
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
  EXPECT_FALSE(door.sandbox().exists(door.sandbox().home_dir() + "/1.CFG"));
  for (const auto& e : std::filesystem::directory_iterator(door.sandbox().exec_dir()))
    EXPECT_EQ(e.path().filename().string().rfind(".hangup.bin", 0), std::string::npos) << e.path();
  EXPECT_TRUE(door.decided(false));
}

}  // namespace
