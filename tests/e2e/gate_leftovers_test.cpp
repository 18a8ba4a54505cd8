// What a door killed between writing a temporary file and renaming it over
// its target leaves behind is removed by the next run on the same node, at
// start-up; another node's file beside it, live or not, stays.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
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
  const std::string own[] = {node + "/.twpass.dat.n1", node + "/.MODUSER.DAT.n1",
                             sb.exec_dir() + "/.hangup.bin.n1", sb.home_dir() + "/.users.dat.n1"};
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

// A door killed while it puts tnt.bin in place, after it has written the
// temporary file and before the rename, leaves the file; the next door on
// the node removes it and still leaves "hang up".
TEST(GateLeftovers, AKillBeforeTheRenameLeavesAFileTheNextRunRemoves) {
  GateDoor door;
  harness::Sandbox& sb = door.sandbox();
  const std::string leftover = sb.exec_dir() + "/.hangup.bin.n1";
  door.prepare = [&](harness::Sandbox& s) {
    // A module large enough that its copy and the wait for the disk keep
    // the temporary file there for a moment.
    s.write_file(s.home_dir() + "/tnt.bin", std::string(32 << 20, 'T'));
  };
  // The kill follows the file's creation as closely as the test can; should
  // the door have renamed it first, the call is tried again.
  for (int attempt = 0; attempt < 5 && !sb.exists(leftover); ++attempt) {
    const int watch = inotify_init1(IN_CLOEXEC);
    if (attempt == 0) {
      door.start();
    } else {
      // The last call's module again, so the door copies tnt.bin anew.
      sb.write_file(sb.exec_dir() + "/hangup.bin", *sb.read(sb.home_dir() + "/blank.bin"));
    }
    ASSERT_GE(inotify_add_watch(watch, sb.exec_dir().c_str(), IN_CREATE), 0);
    if (attempt > 0) door.start(false);
    bool made = false;
    alignas(inotify_event) char buf[4096];
    struct pollfd p {
      watch, POLLIN, 0
    };
    while (!made && ::poll(&p, 1, 15000) == 1) {
      const ssize_t n = ::read(watch, buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        auto* ev = reinterpret_cast<inotify_event*>(buf + at);
        made = made || (ev->len && std::string(ev->name) == ".hangup.bin.n1");
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
    if (made) door.session().send_signal(SIGKILL);
    ::close(watch);
    ASSERT_TRUE(made) << door.session().describe();
    ASSERT_TRUE(door.session().wait_exit(5s).ended);
  }
  ASSERT_TRUE(sb.exists(leftover)) << "each time the door renamed its file before the kill";

  door.start(false);
  ASSERT_TRUE(door.at_main_menu());
  EXPECT_FALSE(sb.exists(leftover));
  door.session().hangup();
  ASSERT_TRUE(door.exits_with(0, 5s));
  EXPECT_TRUE(door.decided(false));
}

}  // namespace
