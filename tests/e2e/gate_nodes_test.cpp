// The gate's decision is per node, end to end: two nodes whose calls
// interleave, node numbers past 255 and user numbers past 20000.
#include <gtest/gtest.h>

#include <ctime>

#include "tests/e2e/gate_session.hpp"

namespace {

using namespace std::chrono_literals;
using gate_e2e::GateDoor;
using gate_e2e::run_logon_module;

// Node 1 throws its caller off; node 2's door starts before node 1's BBS runs
// the logon module. One shared hangup.bin let node 1's caller in here; the
// node's own pass record does not.
TEST(GateNodes, TwoNodesInterleaved) {
  GateDoor door;
  door.prepare = [&](harness::Sandbox&) { door.write_menus(); };
  door.start();
  harness::Sandbox& sb = door.sandbox();
  const long node1_logon = door.logon_time;
  ASSERT_TRUE(door.at_main_menu());
  door.keys("rd\r");  // HANGUP
  ASSERT_TRUE(door.exits_with(0, 15s));

  sb.drop.node_number = 2;
  sb.drop.user_number = 3;
  sb.write_node();
  const long node2_logon = static_cast<long>(std::time(nullptr));
  harness::PtyOptions opts;
  opts.argv = {harness::program_path("twdoor")};
  opts.env = sb.door_env();
  opts.cwd = sb.home_dir();
  harness::PtySession node2(opts);
  ASSERT_TRUE(node2.wait_for(door.first_item_selected(), 15s));

  EXPECT_EQ(run_logon_module(sb.node_dir(1) + "/", 1, 2, node1_logon), "hang up");

  node2.type("\r");  // LOGIN
  ASSERT_TRUE(node2.wait_for("\033[10;25H"));
  node2.type("sesame\r");
  ASSERT_TRUE(node2.wait_exit(15s).ended);
  EXPECT_EQ(sb.read(sb.node_dir(2) + "/twpass.dat").value_or("").find("node=2\nuser=3\n"),
            std::string("Threshwyn 2000 pass\n").size());
  EXPECT_EQ(run_logon_module(sb.node_dir(2) + "/", 2, 3, node2_logon), "let in");
  EXPECT_EQ(run_logon_module(sb.node_dir(1) + "/", 1, 3, node2_logon), "hang up")
      << "node 2's pass is not node 1's";
}

// User 30000 goes through; node 300 (44 in the kit's 8 bits) leaves node 44's
// live configuration copy alone.
TEST(GateNodes, LargeNodeAndUserNumbers) {
  GateDoor door;
  door.sandbox().drop.node_number = 300;
  door.sandbox().drop.user_number = 30000;
  door.prepare = [&](harness::Sandbox& sb) {
    door.write_menus();
    sb.write_file(sb.home_dir() + "/44.CFG", "node 44's live copy");
  };
  door.start();
  ASSERT_TRUE(door.at_main_menu());
  door.session().type("\r");  // LOGIN
  ASSERT_TRUE(door.session().wait_for("\033[10;25H"));
  door.session().type("sesame\r");
  ASSERT_TRUE(door.exits_with(0, 15s));
  EXPECT_EQ(door.sandbox().read(door.sandbox().home_dir() + "/44.CFG"), "node 44's live copy");
  EXPECT_FALSE(door.sandbox().exists(door.sandbox().home_dir() + "/300.CFG"));
  EXPECT_NE(door.pass_record().value_or("").find("node=300\nuser=30000\n"), std::string::npos);
  EXPECT_TRUE(door.decided(true));
}

}  // namespace
