// What a door killed between writing a temporary file and renaming it over
// its target leaves behind is removed by the next run on the same node, at
// start-up; another node's file beside it, live or not, stays.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/e2e/gate_session.hpp"

namespace {

using namespace std::chrono_literals;
using gate_e2e::GateDoor;

TEST(GateLeftovers, TheNextRunOfTheNodeRemovesItsOwnLeftoversOnly) {
  GateDoor door;
  harness::Sandbox& sb = door.sandbox();
  const std::string node = sb.node_dir(sb.drop.node_number);
  const std::string own[] = {node + "/.twpass.dat.n1", sb.exec_dir() + "/.hangup.bin.n1",
                             sb.home_dir() + "/.users.dat.n1"};
  const std::string others[] = {sb.exec_dir() + "/.hangup.bin.n2",
                                sb.exec_dir() + "/.hangup.bin.n12"};
  int live = -1;
  door.prepare = [&](harness::Sandbox& s) {
    for (const auto& p : own) s.write_file(p, "half");
    for (const auto& p : others) s.write_file(p, "half");
    // Node 2 is writing its file at this moment.
    live = ::open(others[0].c_str(), O_RDWR | O_CLOEXEC);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(live, F_OFD_SETLK, &fl), 0);
  };
  door.start();
  ASSERT_TRUE(door.at_main_menu());
  for (const auto& p : own) EXPECT_FALSE(sb.exists(p)) << p;
  for (const auto& p : others) EXPECT_EQ(sb.read(p), "half") << p;
  door.session().hangup();
  ASSERT_TRUE(door.exits_with(0, 5s));
  EXPECT_TRUE(door.decided(false));
  ::close(live);
}

}  // namespace
