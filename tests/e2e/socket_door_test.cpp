// The gate door as a socket door: the local BBS (twrun --listen --socket)
// hands each caller's TCP connection to the door, which speaks telnet on it
// itself, with Debian's telnet client as the caller. The time limit and a
// wrong password end the connection from the door's side after the hang-up
// screen's pause; the right password leaves it open with the pass record
// written; on a board of another BBS package (DOOR32.SYS alone) the door
// runs, lets in and hangs up the same.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/harness/pty_session.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using harness::PtySession;

const std::string kPassword = "sesame";

void put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class SocketBbs {
 public:
  explicit SocketBbs(std::vector<std::string> extra) {
    dir_ = fs::temp_directory_path() / ("socket_door_e2e." + std::to_string(getpid()));
    fs::remove_all(dir_);
    std::vector<std::string> argv = {harness::program_path("twrun"),
                                     "--listen",
                                     "0",
                                     "--nodes",
                                     "6",
                                     "--socket",
                                     "--password",
                                     kPassword,
                                     "--dir",
                                     root()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    server_ = std::make_unique<PtySession>(
        harness::PtyOptions{.argv = argv, .env = {{"TERM", "dumb"}}, .rows = 50, .cols = 250});
    if (server_->wait_for("nodes 1 to", 20s)) {
      const std::string& t = server_->transcript();
      const size_t end = t.find(", nodes");
      const size_t start = t.rfind("port ", end);
      if (end != std::string::npos && start != std::string::npos)
        port_ = t.substr(start + 5, end - start - 5);
    }
  }
  ~SocketBbs() {
    if (server_->running()) {
      server_->send_signal(SIGINT);
      server_->wait_exit(15s);
    }
    fs::remove_all(dir_);
  }
  bool up() const { return !port_.empty(); }
  std::string root() const { return (dir_ / "bbs").string(); }
  std::string home() const { return root() + "/xtrn/thwn"; }
  PtySession& server() { return *server_; }

  // Sets physical line n of data.cfg, which each call's door copies as it starts.
  void set_cfg_line(int n, const std::string& value) {
    std::string cfg = harness::read_file(home() + "/data.cfg").value_or("");
    std::vector<std::string> lines;
    for (size_t at = 0; at < cfg.size();) {
      size_t end = cfg.find("\r\n", at);
      lines.push_back(cfg.substr(at, end - at));
      at = end == std::string::npos ? cfg.size() : end + 2;
    }
    lines.at(static_cast<size_t>(n - 1)) = value;
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    put(home() + "/data.cfg", out);
  }

  std::unique_ptr<PtySession> call() {
    return std::make_unique<PtySession>(harness::PtyOptions{
        .argv = {"/usr/bin/telnet", "127.0.0.1", port_}, .env = {{"TERM", "ansi"}}});
  }

  // The runner's verdict for node n.
  testing::AssertionResult verdict(int n, std::string* line) {
    const std::string head =
        "twrun: node " + std::to_string(n) + ": Caller " + std::to_string(n) + ": twdoor ended";
    auto found = [&](const PtySession& s) {
      const std::string& t = s.transcript();
      const size_t at = t.find(head);
      if (at == std::string::npos) return false;
      *line = t.substr(at, t.find_first_of("\r\n", at) - at);
      return true;
    };
    return server_->wait_until(found, "node " + std::to_string(n) + "'s verdict", 20s);
  }

 private:
  fs::path dir_;
  std::unique_ptr<PtySession> server_;
  std::string port_;
};

testing::AssertionResult to_menu(PtySession& c) {
  if (auto r = c.wait_for("Press any key", 20s); !r) return r;
  c.type(" ");
  return c.wait_for_screen("Main Menu", 10s);
}

// Telnet ends when the other side closes the connection: how long after
// now that took.
Clock::duration closed_within(PtySession& c, std::chrono::milliseconds limit) {
  const auto from = Clock::now();
  EXPECT_TRUE(c.wait_exit(limit).ended) << c.describe();
  return Clock::now() - from;
}

// From "Goodbye" (HANGUP.ASC, then its 3.5 s pause) to the connection's end.
void hangs_up_after_goodbye(PtySession& c) {
  ASSERT_TRUE(c.wait_for("Goodbye", 30s)) << c.describe();
  const auto took = closed_within(c, 8s);
  EXPECT_GT(took, 3s);
  EXPECT_LT(took, 4500ms);
  EXPECT_NE(c.transcript().find("closed by foreign host"), std::string::npos) << c.describe();
}

TEST(SocketDoor, TheTimeLimitEndsTheConnectionFromTheDoorsSide) {
  SocketBbs bbs({});
  ASSERT_TRUE(bbs.up()) << bbs.server().describe();
  bbs.set_cfg_line(7, "20");  // the door's time limit, seconds
  auto c = bbs.call();
  ASSERT_TRUE(to_menu(*c)) << c->describe();
  hangs_up_after_goodbye(*c);
  std::string line;
  ASSERT_TRUE(bbs.verdict(1, &line)) << bbs.server().describe();
  // The door's end is the connection's, seen by telnet above. Which side the
  // runner names for it is told from the connection's state after the fact
  // and may name the caller when his client answered first: only the
  // decision is held here.
  EXPECT_EQ(line.find("lets the caller in"), std::string::npos) << line;
  EXPECT_EQ(line.find("left the call open"), std::string::npos) << line;
}

TEST(SocketDoor, OnABoardWithDoor32SysAloneTheGateStillDecides) {
  SocketBbs bbs({"--other-bbs"});
  ASSERT_TRUE(bbs.up()) << bbs.server().describe();
  bbs.set_cfg_line(11, "1");  // one wrong password hangs up
  auto right = bbs.call();
  auto wrong = bbs.call();
  ASSERT_TRUE(to_menu(*right)) << right->describe();
  ASSERT_TRUE(to_menu(*wrong)) << wrong->describe();
  EXPECT_FALSE(fs::exists(bbs.root() + "/node1/XTRN.DAT"));
  EXPECT_FALSE(fs::exists(bbs.root() + "/ctrl/NODE.DAB"));

  wrong->type("\r");
  ASSERT_TRUE(wrong->wait_for_screen("Password")) << wrong->describe();
  wrong->type("wrong\r");
  ASSERT_TRUE(wrong->wait_for("Press any key")) << wrong->describe();
  wrong->type(" ");
  hangs_up_after_goodbye(*wrong);
  std::string line;
  ASSERT_TRUE(bbs.verdict(2, &line)) << bbs.server().describe();
  // The door's end is the connection's, seen by telnet above. Which side the
  // runner names for it is told from the connection's state after the fact
  // and may name the caller when his client answered first: only the
  // decision is held here.
  EXPECT_EQ(line.find("lets the caller in"), std::string::npos) << line;
  EXPECT_EQ(line.find("left the call open"), std::string::npos) << line;

  right->type("\r");
  ASSERT_TRUE(right->wait_for_screen("Password")) << right->describe();
  right->type(kPassword + "\r");
  ASSERT_TRUE(bbs.verdict(1, &line)) << bbs.server().describe();
  EXPECT_NE(line.find("the door left the call open and a pass record of this call"),
            std::string::npos)
      << line;
  // The log says what the door ran without.
  std::string log;
  for (const auto& e : fs::directory_iterator(bbs.home() + "/LOGS"))
    log += harness::read_file(e.path().string()).value_or("");
  EXPECT_NE(log.find("node file off"), std::string::npos) << log;
}

}  // namespace
