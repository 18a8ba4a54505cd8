// The system password and validation services through the gate door, end to
// end on a pseudo-terminal against a sandbox BBS.
#include <gtest/gtest.h>

#include "tests/e2e/services_gate.hpp"

namespace {

using namespace std::chrono_literals;
using gate_e2e::GateDoor;
using services_e2e::act;
using services_e2e::choose;

TEST(ServicesPassword, GivenOnceThenAlreadyWithTheMessageOffer) {
  GateDoor door;
  // An unlisted caller gets the first-time screen and a pause before the menu, so this is set
  // ahead of start().
  door.listed = false;
  door.start();
  STEP(door, SCREEN("FRSTTIME.ASC"));
  STEP(door, PROMPT(19));
  act(door, " ");
  ASSERT_TRUE(door.at_main_menu());
  const std::string home = door.sandbox().home_dir();

  for (int ask = 0; ask < 2; ++ask) {  // twice in the same visit
    // The second ask shows the password again, not ALREADY.ASC, though the name is on the list by
    // then.
    choose(door, 1);
    STEP(door, SCREEN("THEPASS.ASC"));
    STEP(door, PROMPT(19));
    // The lists are read after the pause prompt, when their update is done. The exact matches
    // catch a second ask that adds the name again or raises the count to 2.
    EXPECT_EQ(door.sandbox().read(home + "/users.dat"), "Joe Caller\r\n");
    EXPECT_EQ(door.sandbox().read(home + "/usercnt.dat"), "1");
    act(door, " ");
    ASSERT_TRUE(door.at_main_menu());
  }
  door.session().hangup();
  ASSERT_TRUE(door.session().wait_exit(10s).ended);
  EXPECT_TRUE(door.decided(false));

  // A later visit: ALREADY.ASC, the offer, and "y" leads to the message.
  door.start(false);
  ASSERT_TRUE(door.at_main_menu());
  // The name recorded in the first visit is still listed, which turns this ask into ALREADY.ASC.
  choose(door, 1);
  STEP(door, SCREEN("ALREADY.ASC"));
  STEP(door, PROMPT(6));
  act(door, "Y\r");
  STEP(door, SCREEN("GMAIL.ASC"));
  act(door, "/a\r");
  STEP(door, PROMPT(19));
  act(door, " ");
  ASSERT_TRUE(door.at_main_menu());
  EXPECT_EQ(door.sandbox().read(home + "/usercnt.dat"), "1");
  EXPECT_TRUE(door.log_in_order({"get system password", "get system password",
                                 "user already has system password", "send message to sysop"}));
}

TEST(ServicesValidate, LevelFiftyGoesToDoorSysAndTheDoorEndsWithoutHangup) {
  GateDoor door;
  door.start();
  ASSERT_TRUE(door.at_main_menu());
  act(door, "\x16");  // Ctrl-V at the menu
  STEP(door, SCREEN("VALID1.ASC"));
  act(door, "validate\r");
  STEP(door, PROMPT(25));
  act(door, "50\r");
  STEP(door, SCREEN("VALID2.ASC"));
  ASSERT_TRUE(door.exits_with(0, 15s));
  std::string expected;
  for (int i = 0; i < 14; ++i) expected += "\r\n";
  EXPECT_EQ(door.sandbox().read(door.sandbox().node_dir(1) + "/door.sys"), expected + "50\r\n");
  // What the BBS reads back for the XTRN.DAT drop-file type.
  EXPECT_EQ(door.sandbox().read(door.sandbox().node_dir(1) + "/MODUSER.DAT"), "0\r\n50\r\n");
  EXPECT_TRUE(door.decided(true));
  EXPECT_TRUE(door.log_in_order({"validate user", "user has been validated", "new_sec_level = 50",
                                 "exiting without hangup"}));
  // The typed password must not be echoed. The carriage return ties the search to the typed line,
  // so the bare word elsewhere in the output does not match.
  EXPECT_EQ(door.session().transcript().find("validate\r"), std::string::npos);
}

TEST(ServicesValidate, RefusedLevelThenTwoWrongPasswordsHangUp) {
  GateDoor door;
  door.start();
  ASSERT_TRUE(door.at_main_menu());
  act(door, "\x16");
  STEP(door, PROMPT(24));
  act(door, "validate\r");
  STEP(door, PROMPT(25));
  // 95 is above the range's top of 89, so the level is refused and the caller returns to the menu.
  act(door, "95\r");
  STEP(door, "Valid secuirty level range is (1-89).");
  act(door, " ");
  ASSERT_TRUE(door.at_main_menu());
  // The first wrong guess still allows another Ctrl-V; the second hangs up. Waiting for the prompt
  // keeps a guess from being typed before the door asks.
  for (const char* guess : {"guess1\r", "guess2\r"}) {
    act(door, "\x16");
    STEP(door, PROMPT(24));
    act(door, guess);
  }
  STEP(door, SCREEN("HANGUP.ASC"));
  auto st = door.session().wait_exit(15s);
  ASSERT_TRUE(st.ended) << door.session().describe();
  EXPECT_TRUE(door.decided(false));
  // Neither the refused 95 nor the wrong guesses may leave a level for the BBS to read back.
  EXPECT_FALSE(door.sandbox().exists(door.sandbox().node_dir(1) + "/door.sys"));
  EXPECT_FALSE(door.sandbox().exists(door.sandbox().node_dir(1) + "/MODUSER.DAT"));
  EXPECT_TRUE(door.log_in_order({"the security level specified is to high",
                                 "bad validation password attempt",
                                 "bad validation password attempt", "disconnect"}));
}

}  // namespace
