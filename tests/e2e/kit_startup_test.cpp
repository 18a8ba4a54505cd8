// The door kit's start-up inside the real gate door: the BBS's node file,
// user file and INTRSBBS.DAT as the sandbox BBS lays them out.
#include <gtest/gtest.h>

#include <filesystem>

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
  door.session().wait_exit(10s);
}

}  // namespace
