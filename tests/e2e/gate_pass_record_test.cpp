// The pass record belongs to one launch of the gate door: a caller who drops
// during the welcome leaves none, and one left by an earlier call lets
// nobody in at a later one, even with the clock stepped back; a program run
// after the door in the same call does not take the caller's pass away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/e2e/gate_session.hpp"

namespace {

using namespace std::chrono_literals;
using gate_e2e::GateDoor;
using gate_e2e::run_logon_module;

// Types the system password and waits for the welcome it earns.
void log_in(GateDoor& door) {
  ASSERT_TRUE(door.at_main_menu());
  door.session().type("\r");  // LOGIN is the first item
  ASSERT_TRUE(door.session().wait_for("\033[10;25H"));
  door.session().type("sesame\r");
  ASSERT_TRUE(door.session().wait_for("[LETTHRU.ASC]"));
}

TEST(GatePassRecord, BelongsToTheLaunchThatWroteIt) {
  GateDoor door;
  door.prepare = [&](harness::Sandbox&) { door.mark_screen("LETTHRU.ASC"); };
  door.start();
  log_in(door);
  ASSERT_TRUE(door.exits_with(0, 10s));
  const std::string node_dir = door.sandbox().node_dir(1) + "/";
  const std::optional<std::string> earlier = door.pass_record();
  ASSERT_TRUE(earlier.has_value());
  const long earlier_logon = door.logon_time;
  // A program run on the logon event after the gate door gets the drop file
  // written anew: the caller the gate let in still gets on.
  const timespec later[2] = {{earlier_logon + 30, 0}, {earlier_logon + 30, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (node_dir + "XTRN.DAT").c_str(), later, 0), 0);
  EXPECT_EQ(run_logon_module(node_dir, 1, 2, earlier_logon), "let in");

  // The next call of the same caller on the node drops during the welcome:
  // the BBS ends the call before its logon module runs.
  door.prepare = [](harness::Sandbox& sb) { sb.write_node(); };
  door.start(false);
  log_in(door);
  door.session().hangup();
  ASSERT_TRUE(door.session().wait_exit(10s).ended) << door.session().describe();
  EXPECT_FALSE(door.pass_record().has_value()) << "the record went with the caller";

  // The first call's record is back (a door killed before its first step
  // removes none), and the clock has stepped back a minute since: every
  // time in it is at or after this call's logon, but the BBS wrote this
  // launch's drop file anew.
  const long logon = earlier_logon - 60;
  const timespec dated[2] = {{logon, 0}, {logon, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (node_dir + "XTRN.DAT").c_str(), dated, 0), 0);
  door.sandbox().write_file(node_dir + "twpass.dat", *earlier);
  EXPECT_EQ(run_logon_module(node_dir, 1, 2, logon), "hang up");
  EXPECT_FALSE(door.pass_record().has_value()) << "the logon module removes it";
}

}  // namespace
