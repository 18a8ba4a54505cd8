// Messages to the sysop through the gate door, end to end: by file, read back
// by the sysop at start-up, and by the BBS's mail base through smbutil.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/e2e/services_gate.hpp"
#include "tests/harness/settings.hpp"

namespace {

namespace cfg = core::cfg;
using harness::set;

using namespace std::chrono_literals;
using gate_e2e::GateDoor;
using services_e2e::act;
using services_e2e::leave_message;

// Two visits share one sandbox: a caller leaves two messages and hangs up, then the node is
// rewritten for the sysop, who finds both, deletes one and keeps the other.
TEST(ServicesMessages, ByFileThenTheSysopListsReadsAndDeletes) {
  GateDoor door;
  set(door.sandbox().cfg, cfg::message_delivery, 0);  // message file and notice
  door.start();
  ASSERT_TRUE(door.at_main_menu());
  leave_message(door, "First note");
  // The escape byte is dropped before the text is stored and the printable rest stays, so the file
  // holds "Second [2Jnote", which cannot clear the sysop's screen when shown.
  leave_message(door, "Second \033[2Jnote");
  door.session().consume();
  door.keys("dddd\r");  // the third of the visit
  STEP(door, SCREEN("NOBUG.ASC"));
  door.session().hangup();
  ASSERT_TRUE(door.session().wait_exit(10s).ended);
  EXPECT_TRUE(door.decided(false));
  const std::string msgs = door.sandbox().home_dir() + "/MSGS";
  // These 27 bytes are the lines of the user number (3), the name (12) and the text (12); whatever
  // follows them in the file is left unchecked.
  EXPECT_EQ(door.sandbox().read(msgs + "/1.msg").value_or("").substr(0, 27),
            "2\r\nJoe Caller\r\nFirst note\r\n");
  EXPECT_EQ(door.sandbox().read(msgs + "/2.msg").value_or("").substr(0, 31),
            "2\r\nJoe Caller\r\nSecond [2Jnote\r\n");

  // The sysop's pass through the gate.
  door.sandbox().drop.user_name = "Sysop";
  door.sandbox().drop.level = 99;
  door.sandbox().drop.user_number = 1;
  door.sandbox().write_node();
  door.start(false);
  STEP(door, "] Sent you a message.");
  STEP(door, "Read your messages now?");
  act(door, "y");
  STEP(door, "[\033[1m2\033[0;32m] From: \033[1mJoe Caller #2");
  // The wait above is for message 2 alone; message 1 is looked up in output that has already
  // arrived, so its entry has to be there by then.
  ASSERT_NE(door.session().unread().find("[\033[1m1\033[0;32m] From: \033[1mJoe Caller #2"),
            std::string::npos);
  STEP(door, ")uit");
  act(door, "1\r");
  STEP(door, "First note");
  STEP(door, "elete");
  act(door, "d\r");  // deletes the first, then shows the one left
  STEP(door, "Second [2Jnote");
  STEP(door, "elete");
  act(door, "q\r");
  // No hangup() this time: leaving the reader with q has to end the door by itself, with 2.msg
  // kept.
  auto st = door.session().wait_exit(10s);
  ASSERT_TRUE(st.ended) << door.session().describe();
  EXPECT_TRUE(door.decided(true)) << "the sysop goes on into the board";
  EXPECT_FALSE(door.sandbox().exists(msgs + "/1.msg"));
  EXPECT_TRUE(door.sandbox().exists(msgs + "/2.msg"));
  EXPECT_FALSE(door.sandbox().exists(door.sandbox().home_dir() + "/newmsg.txt"));
  EXPECT_TRUE(door.log_in_order({"sent to many messages", "dont bug the sysop"}));
}

TEST(ServicesMessages, ByMailGivesSmbutilItsArgumentsAndHeader) {
  GateDoor door;
  set(door.sandbox().cfg, cfg::message_delivery, 1);
  door.start();
  // A stand-in for the BBS's smbutil that records how it was run.
  const std::string exec = door.sandbox().exec_dir();
  // Each argument goes on a line of its own, so the test can tell one argument from two, and
  // standard input is copied whole; both files land beside the script.
  door.sandbox().write_file(exec + "/smbutil",
                            "#!/bin/sh\n"
                            "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/smbutil.args\"\n"
                            "cat > \"$(dirname \"$0\")/smbutil.stdin\"\n");
  ::chmod((exec + "/smbutil").c_str(), 0755);
  ASSERT_TRUE(door.at_main_menu());
  leave_message(door, "Please call me");
  const std::string msg = door.sandbox().home_dir() + "/MSGS/1.msg";
  // Two lines mean two arguments: the letter e joined directly to the message's path, then the
  // mail base's path without an extension.
  EXPECT_EQ(door.sandbox().read(exec + "/smbutil.args"),
            "e" + msg + "\n" + door.sandbox().data_dir() + "/mail\n");
  EXPECT_EQ(door.sandbox().read(exec + "/smbutil.stdin"),
            "SysOp\r\n1\r\nJoe Caller\r\n2\r\nFeedback from Threshwyn 2000\r\n");
  EXPECT_FALSE(door.sandbox().exists(msg));
  EXPECT_FALSE(door.sandbox().exists(door.sandbox().home_dir() + "/mail.hdr"));
  auto telegram = door.sandbox().read(door.sandbox().data_dir() + "/msgs/0001.msg");
  ASSERT_TRUE(telegram);
  EXPECT_NE(telegram->find(
                "\001hJoe Caller\001r sent you E-mail From \001h\001gThreshwyn \001c2000.\r\n"),
            std::string::npos);
}

}  // namespace
