// The gate door on the lines a BBS may hand it, end to end: a pipe pair and a
// socket besides the terminal. A caller who drops ends the door at once with
// the BBS set to hang up and the node's copy of the configuration gone,
// whatever the carrier settings say; and Enter as telnet sends it, CR LF or
// CR NUL, is one key at the menu and in the password field.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "tests/e2e/gate_session.hpp"
#include "tests/harness/settings.hpp"

namespace {

namespace cfg = core::cfg;
using harness::set;

using namespace std::chrono_literals;
using gate_e2e::GateDoor;
using Clock = std::chrono::steady_clock;

// The gate door with descriptors 0 and 1 on a pipe pair or on one end of a
// socket pair, as a BBS that hands a door its caller's connection; with
// no_input, descriptor 0 is closed altogether.
class LineDoor {
 public:
  LineDoor(harness::Sandbox& sb, bool socket, bool no_input = false) {
    int to_door[2], from_door[2];
    if (socket) {
      EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, to_door), 0);
      from_door[0] = ::fcntl(to_door[0], F_DUPFD_CLOEXEC, 0);
      from_door[1] = ::fcntl(to_door[1], F_DUPFD_CLOEXEC, 0);
    } else {
      EXPECT_EQ(::pipe2(to_door, O_CLOEXEC), 0);
      EXPECT_EQ(::pipe2(from_door, O_CLOEXEC), 0);
    }
    std::vector<std::string> env_text;
    for (const auto& [name, value] : sb.door_env()) env_text.push_back(name + "=" + value);
    env_text.push_back("PATH=/usr/bin:/bin");
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string door = harness::program_path("twdoor");
    char* argv[] = {door.data(), nullptr};
    const std::string home = sb.home_dir();
    pid_ = ::fork();
    if (pid_ == 0) {
      if (no_input)
        ::close(0);
      else
        ::dup2(socket ? to_door[1] : to_door[0], 0);
      ::dup2(from_door[1], 1);
      ::setsid();  // no terminal of its own
      if (::chdir(home.c_str()) != 0) ::_exit(126);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ::close(socket ? to_door[1] : to_door[0]);
    ::close(from_door[1]);
    in_ = socket ? to_door[0] : to_door[1];
    out_ = from_door[0];
  }
  ~LineDoor() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
  }

  void type(std::string_view keys) {
    ASSERT_EQ(::write(in_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  testing::AssertionResult wait_for(const std::string& text, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (seen.find(text, from_) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      struct pollfd p {
        out_, POLLIN, 0
      };
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
        return testing::AssertionFailure() << "no \"" << text << "\" in:\n" << seen;
      char buf[4096];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return testing::AssertionFailure() << "the line closed before \"" << text << "\"";
      seen.append(buf, static_cast<size_t>(n));
    }
    from_ = seen.find(text, from_) + text.size();
    return testing::AssertionSuccess();
  }

  // The caller drops: both his directions close (a socket's peer is gone).
  void drop() {
    ::close(in_);
    in_ = -1;
    ::close(out_);
    out_ = -1;
  }

  // The exit code once the door has ended within the timeout; -1 when it is
  // still running then, -2 when a signal ended it.
  int wait_exit(std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
      }
      if (Clock::now() >= end) return -1;
      ::poll(nullptr, 0, 5);
    }
  }

  std::string seen;

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  size_t from_ = 0;
};

// The decision after the door has ended, as the per-node module and
// hangup.bin see it.
testing::AssertionResult hung_up(harness::Sandbox& sb, long logon_time) {
  const int node = sb.drop.node_number;
  // Looked at before the logon module runs, which removes the record.
  const bool recorded = sb.exists(sb.node_dir(node) + "/twpass.dat");
  const std::string verdict =
      gate_e2e::run_logon_module(sb.node_dir(node) + "/", node, sb.drop.user_number, logon_time);
  if (verdict == "hang up" && sb.hangup_module() == "tnt.bin" && !recorded)
    return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "logon module: " << verdict << ", hangup.bin is \"" << sb.hangup_module()
         << "\", pass record " << (recorded ? "present" : "absent");
}

TEST(GateLines, ACallerWhoDropsEndsTheDoorAtOnce) {
  for (bool socket : {false, true}) {
    for (bool carrier : {false, true}) {
      SCOPED_TRACE(std::string(socket ? "socket" : "pipe") + ", carrier checks " +
                   (carrier ? "on" : "off"));
      GateDoor door;  // only for its sandbox and menus
      harness::Sandbox& sb = door.sandbox();
      set(sb.cfg, cfg::carrier_check, carrier ? 1 : 0);
      sb.drop.com_port = carrier ? 1 : 0;
      sb.write_all();
      door.write_menus();
      // A caller who has the system password already: no first-time notice.
      sb.write_file(sb.home_dir() + "/usercnt.dat", "1\r\n");
      sb.write_file(sb.home_dir() + "/users.dat", sb.drop.user_name + "\r\n");
      const long logon_time = static_cast<long>(std::time(nullptr));
      LineDoor line(sb, socket);
      ASSERT_TRUE(line.wait_for(door.first_item_selected(), 15s));
      ASSERT_TRUE(sb.exists(sb.home_dir() + "/1.CFG"));
      const auto dropped = Clock::now();
      line.drop();
      EXPECT_EQ(line.wait_exit(1s), 0) << "the door did not end within a second of the drop";
      EXPECT_LT(Clock::now() - dropped, 1s);
      EXPECT_FALSE(sb.exists(sb.home_dir() + "/1.CFG")) << "the node copy outlived the door";
      EXPECT_TRUE(hung_up(sb, logon_time));
    }
  }
}

// A door started with no input at all (descriptor 0 closed) has no caller:
// it ends at its first wait for a key, hanging up, and never takes a line of
// its own for the caller's.
TEST(GateLines, ADoorStartedWithItsInputClosedEndsAtOnce) {
  GateDoor door;
  harness::Sandbox& sb = door.sandbox();
  sb.write_all();
  door.write_menus();
  const long logon_time = static_cast<long>(std::time(nullptr));
  LineDoor line(sb, false, true);
  EXPECT_EQ(line.wait_exit(20s), 0) << "the door waited for a caller who cannot type";
  EXPECT_FALSE(sb.exists(sb.home_dir() + "/1.CFG")) << "the node copy outlived the door";
  EXPECT_TRUE(hung_up(sb, logon_time));
}

// The LF or NUL after a CR belongs to that Enter: it is neither a key at the
// menu nor the first letter of the password typed next.
TEST(GateLines, TelnetEnterAtTheMenuAndInThePasswordField) {
  for (const std::string& enter : {std::string("\r\n"), std::string("\r\0", 2)}) {
    SCOPED_TRACE(enter[1] == '\n' ? "CR LF" : "CR NUL");
    GateDoor door;
    door.prepare = [&](harness::Sandbox&) {
      door.write_menus();
      door.mark_screen("LETTHRU.ASC");
    };
    door.start();
    harness::PtySession& s = door.session();
    ASSERT_TRUE(door.at_main_menu());
    door.keys("dd");
    s.type(enter);  // item 3: the numbered menu
    ASSERT_TRUE(s.wait_for("[numbered menu second]"));
    s.consume();
    s.type("1" + enter);  // back to the main menu, item 1 selected
    ASSERT_TRUE(door.at_main_menu(5s));
    s.type(enter);  // item 1: LOGIN
    ASSERT_TRUE(s.wait_for("\033[10;25H"));
    s.type("sesame" + enter);
    ASSERT_TRUE(s.wait_for("[LETTHRU.ASC]"));
    ASSERT_TRUE(door.exits_with(0, 10s));
    EXPECT_TRUE(door.log_in_order({"enterd program", "password correct"}));
    EXPECT_TRUE(door.decided(true));
  }
}

}  // namespace
