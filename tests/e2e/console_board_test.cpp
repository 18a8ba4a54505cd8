// The board-wide twconsole against node directories that hold no door of
// ours: a socket that belongs to another user is shown as his and never
// connected to.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/harness/pty_session.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ConsoleBoard, AnotherUsersSocketIsShownAndNeverAttached) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a socket to another user needs root";
  const fs::path root = fs::temp_directory_path() / ("console_board." + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "ctrl");
  fs::create_directories(root / "node1");
  fs::create_directories(root / "node2");
  std::ofstream(root / "node1/XTRN.DAT") << "Someone Else\r\n";

  // A door of user 65534 listening on node 1.
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  const std::string path = (root / "node1/twlocal.sock").string();
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);  // even one anybody could open

  harness::PtySession console({.argv = {harness::program_path("twconsole"), root.string()},
                               .env = {{"TERM", "xterm"}, {"HOME", root.string()}},
                               .rows = 25,
                               .cols = 100});
  ASSERT_TRUE(console.wait_for("not ours", 10s)) << console.describe();
  std::string owner = "user 65534";
  if (auto* pw = getpwuid(65534)) owner = pw->pw_name;
  EXPECT_TRUE(console.wait_for("socket of " + owner + ", not attached")) << console.describe();
  EXPECT_TRUE(console.wait_for("  2 no door")) << console.describe();
  // Asked to try again, it still keeps away.
  console.type("r");
  console.drain(500ms);
  EXPECT_LT(accept(listener, nullptr, nullptr), 0);
  EXPECT_EQ(errno, EAGAIN);
  console.type("q");
  EXPECT_EQ(console.wait_exit(5s).code, 0);
  close(listener);
  fs::remove_all(root);
}

}  // namespace
