// The door kit's start-up inside the real gate door: the BBS's node file,
// user file and INTRSBBS.DAT as the sandbox BBS lays them out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "host/locks.hpp"
#include "tests/e2e/gate_session.hpp"

namespace {

using namespace std::chrono_literals;
using gate_e2e::GateDoor;

TEST(KitStartup, MissingNodeFileStopsTheDoorWithCodeOne) {
  GateDoor door;
  door.prepare = [](harness::Sandbox& sb) { std::filesystem::remove(sb.ctrl_dir() + "/NODE.DAB"); };
  door.start();
  ASSERT_TRUE(door.session().wait_for("\r\n\aError opening " + door.sandbox().ctrl_dir() +
                                      "/NODE.DAB\r\n"));
  auto st = door.session().wait_exit(10s);
  ASSERT_TRUE(st.ended);
  EXPECT_EQ(st.code, 1);
  // The door core's own start-up never ran: no configuration copy was made.
  EXPECT_FALSE(door.sandbox().exists(door.sandbox().home_dir() + "/1.CFG"));
  EXPECT_TRUE(door.decided(false)) << "the gate's first step put tnt.bin in place";
}

// Another node holds the BBS's user file for good: every retry collides, the
// caller is told so and then that access is denied, and the door stops.
TEST(KitStartup, UserFileHeldForGoodTellsTheCollisionThenAccessDenied) {
  GateDoor door;
  int held = -1;
  door.prepare = [&held](harness::Sandbox& sb) {
    held = host::open_shared(sb.data_dir() + "/USER/NAME.DAT", O_RDWR, host::Share::deny_all);
  };
  door.start();
  ASSERT_GE(held, 0);
  const std::string names = door.sandbox().data_dir() + "/USER/NAME.DAT";
  ASSERT_TRUE(door.session().wait_for("\r\nNOPEN COLLISION - File: " + names +
                                      " Count: 50\r\n\a\r\nNOPEN: ACCESS DENIED\r\n\a"
                                      "\r\n\aError opening " +
                                      names + "\r\n"))
      << door.session().describe();
  auto st = door.session().wait_exit(10s);
  close(held);
  ASSERT_TRUE(st.ended);
  EXPECT_EQ(st.code, 1);
  EXPECT_TRUE(door.decided(false));
}

TEST(KitStartup, LowerCaseBbsFilesAndIntrsbbsDatConsumed) {
  GateDoor door;
  std::string intr;
  door.prepare = [&intr](harness::Sandbox& sb) {
    namespace fs = std::filesystem;
    // The BBS on Linux keeps its own files under lower-case names.
    fs::rename(sb.ctrl_dir() + "/NODE.DAB", sb.ctrl_dir() + "/node.dab");
    fs::rename(sb.data_dir() + "/USER", sb.data_dir() + "/user");
    fs::rename(sb.data_dir() + "/user/NAME.DAT", sb.data_dir() + "/user/name.dat");
    fs::rename(sb.node_dir(1) + "/XTRN.DAT", sb.node_dir(1) + "/xtrn.dat");
    intr = sb.node_dir(1) + "/INTRSBBS.DAT";
    sb.write_file(intr, "12345\r\n");
  };
  door.start();
  // The kit's colour reset comes after the drop file, INTRSBBS.DAT and
  // before the node and user files are opened.
  ASSERT_TRUE(door.session().wait_for("\033[0m")) << door.session().describe();
  EXPECT_FALSE(std::filesystem::exists(intr));
  // The start-up goes on past the node and user files.
  ASSERT_TRUE(door.at_main_menu()) << door.session().describe();
  door.session().hangup();
  ASSERT_TRUE(door.session().wait_exit(10s).ended);
  EXPECT_TRUE(door.decided(false)) << "a caller who drops is not let in";
}

}  // namespace
