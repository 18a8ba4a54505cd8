// The gate door as a socket door: the local BBS (twrun --listen --socket)
// hands each caller's TCP connection to the door, which speaks telnet on it
// itself, with Debian's telnet client as the caller. Three wrong passwords,
// Ctrl-B, an error page and the time limit end the connection from the
// door's side (after the hang-up screen's pause where there is one); the
// right password leaves it open with the pass record written; 0xFF bytes
// pass both ways; a caller who drops ends the door within a second; and on a
// board of another BBS package (DOOR32.SYS alone) the door runs, lets in and
// hangs up the same.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/settings.hpp"
#include "tests/harness/pty_session.hpp"

namespace {

namespace cfg = core::cfg;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using harness::PtySession;

// The system password: a 0xFF in it reaches the door only as telnet's
// doubled IAC taken back to one byte.
const std::string kPassword = "se\xFFme";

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

  // Sets a setting's line of data.cfg, which each call's door copies as it starts.
  void set_cfg_line(core::Setting setting, const std::string& value) {
    const int n = core::setting_line(setting).physical_line;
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

  // The runner's next verdict for node n (calls one after another share a
  // node).
  testing::AssertionResult verdict(int n, std::string* line) {
    const std::string head =
        "twrun: node " + std::to_string(n) + ": Caller " + std::to_string(n) + ": twdoor ended";
    auto found = [&](const PtySession& s) {
      const std::string& t = s.transcript();
      const size_t at = t.find(head, seen_[n]);
      if (at == std::string::npos) return false;
      *line = t.substr(at, t.find_first_of("\r\n", at) - at);
      seen_[n] = at + head.size();
      return true;
    };
    return server_->wait_until(found, "node " + std::to_string(n) + "'s verdict", 20s);
  }

 private:
  fs::path dir_;
  std::unique_ptr<PtySession> server_;
  std::string port_;
  std::map<int, size_t> seen_;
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

// A call the door ended itself: telnet saw the door's side close (it says
// so only for a close by the other side), and the runner says so too.
void door_hung_up(SocketBbs& bbs, int node, const PtySession& caller) {
  EXPECT_NE(caller.transcript().find("closed by foreign host"), std::string::npos)
      << caller.describe();
  std::string line;
  ASSERT_TRUE(bbs.verdict(node, &line)) << bbs.server().describe();
  EXPECT_NE(line.find("the door hung up the call itself"), std::string::npos) << line;
}

TEST(SocketDoor, EveryWayThatLeavesHangUpEndsTheConnectionFromTheDoorsSide) {
  SocketBbs bbs({});
  ASSERT_TRUE(bbs.up()) << bbs.server().describe();
  // A screen with a 0xFF in it: the door doubles it, telnet shows one.
  const std::string syspass = bbs.home() + "/SYSPASS.ASC";
  put(syspass, "<\xFF>" + harness::read_file(syspass).value_or(""));

  // Three wrong passwords.
  auto wrong = bbs.call();  // node 1
  ASSERT_TRUE(to_menu(*wrong)) << wrong->describe();
  for (int i = 0; i < 3; ++i) {
    wrong->consume();
    wrong->type("\r");
    ASSERT_TRUE(wrong->wait_for_screen("Too many wrong tries")) << wrong->describe();
    wrong->type("wrong\r");
    ASSERT_TRUE(wrong->wait_for("Press any key")) << wrong->describe();
    wrong->type(" ");
    if (i < 2) {
      ASSERT_TRUE(wrong->wait_for_screen("Main Menu")) << wrong->describe();
    }
  }
  hangs_up_after_goodbye(*wrong);
  door_hung_up(bbs, 1, *wrong);

  // Ctrl-B at the menu.
  auto boot = bbs.call();  // node 1 again
  ASSERT_TRUE(to_menu(*boot)) << boot->describe();
  boot->type("\x02");
  hangs_up_after_goodbye(*boot);
  door_hung_up(bbs, 1, *boot);

  // An error page (the stored password, over its limit, is read after the
  // typed one): its keys, then the end within a second.
  bbs.set_cfg_line(cfg::system_password, std::string(40, 'p'));
  auto error = bbs.call();
  ASSERT_TRUE(to_menu(*error)) << error->describe();
  bbs.set_cfg_line(cfg::system_password, kPassword);
  error->type("\r");
  ASSERT_TRUE(error->wait_for_screen("Too many wrong tries")) << error->describe();
  error->type("x\r");
  ASSERT_TRUE(error->wait_for("to long", 10s)) << error->describe();
  // A key for each page, none after the door's last words: a key sent to a
  // connection the door has shut would be answered with a reset.
  for (int i = 0;
       i < 20 && error->running() && error->transcript().find("twexit()") == std::string::npos;
       ++i) {
    error->type(" ");
    error->drain(300ms);
  }
  error->wait_exit(5s);
  EXPECT_FALSE(error->running()) << error->describe();
  door_hung_up(bbs, 1, *error);

  // The right password, with its 0xFF: the door leaves the call open.
  auto right = bbs.call();
  ASSERT_TRUE(to_menu(*right)) << right->describe();
  right->consume();
  right->type("\r");
  ASSERT_TRUE(right->wait_for_screen("Too many wrong tries")) << right->describe();
  EXPECT_NE(right->transcript().find("<\xFF>"), std::string::npos) << right->describe();
  right->type(kPassword + "\r");
  std::string line;
  ASSERT_TRUE(bbs.verdict(1, &line)) << bbs.server().describe();
  EXPECT_NE(line.find("the door left the call open and a pass record of this call: the BBS lets "
                      "the caller in"),
            std::string::npos)
      << line;
  EXPECT_TRUE(right->wait_for("[local BBS] Let in")) << right->describe();

  // A caller who drops: his door ends within a second.
  auto drops = bbs.call();
  ASSERT_TRUE(to_menu(*drops)) << drops->describe();
  drops->type("\x1d");
  ASSERT_TRUE(drops->wait_for("telnet>")) << drops->describe();
  drops->type("quit\r");
  const auto dropped = Clock::now();
  ASSERT_TRUE(bbs.verdict(1, &line)) << bbs.server().describe();
  EXPECT_LT(Clock::now() - dropped, 1s);
  EXPECT_NE(line.find("the caller dropped the line"), std::string::npos) << line;
}

TEST(SocketDoor, TheTimeLimitEndsTheConnectionFromTheDoorsSide) {
  SocketBbs bbs({});
  ASSERT_TRUE(bbs.up()) << bbs.server().describe();
  bbs.set_cfg_line(cfg::door_time_limit, "20");  // seconds
  auto c = bbs.call();
  ASSERT_TRUE(to_menu(*c)) << c->describe();
  hangs_up_after_goodbye(*c);
  door_hung_up(bbs, 1, *c);
}

TEST(SocketDoor, OnABoardWithDoor32SysAloneTheGateStillDecides) {
  SocketBbs bbs({"--other-bbs"});
  ASSERT_TRUE(bbs.up()) << bbs.server().describe();
  bbs.set_cfg_line(cfg::login_attempts, "1");  // one wrong password hangs up
  auto right = bbs.call();
  auto wrong = bbs.call();
  ASSERT_TRUE(to_menu(*right)) << right->describe();
  ASSERT_TRUE(to_menu(*wrong)) << wrong->describe();
  EXPECT_FALSE(fs::exists(bbs.root() + "/node1/XTRN.DAT"));
  EXPECT_FALSE(fs::exists(bbs.root() + "/ctrl/NODE.DAB"));

  wrong->type("\r");
  ASSERT_TRUE(wrong->wait_for_screen("Too many wrong tries")) << wrong->describe();
  wrong->type("wrong\r");
  ASSERT_TRUE(wrong->wait_for("Press any key")) << wrong->describe();
  wrong->type(" ");
  hangs_up_after_goodbye(*wrong);
  door_hung_up(bbs, 2, *wrong);
  std::string line;

  right->type("\r");
  ASSERT_TRUE(right->wait_for_screen("Too many wrong tries")) << right->describe();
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

namespace {

// twrun --socket for one caller on this terminal: the door on a connection
// of its own, telnet on both ends.
TEST(SocketDoor, OneCallerOnTheRunnersTerminal) {
  const fs::path dir = fs::temp_directory_path() / ("socket_door_one." + std::to_string(getpid()));
  fs::remove_all(dir);
  for (const char* key : {"\x02", "sesame\r"}) {
    const bool boot = key[0] == '\x02';
    PtySession s(harness::PtyOptions{
        .argv = {harness::program_path("twrun"), "--socket", "--no-pause", "--dir", dir.string()},
        .env = {{"TERM", "ansi"}}});
    ASSERT_TRUE(to_menu(s)) << s.describe();
    if (!boot) {
      s.type("\r");
      ASSERT_TRUE(s.wait_for_screen("Too many wrong tries")) << s.describe();
    }
    s.type(key);
    ASSERT_TRUE(s.wait_exit(20s).ended) << s.describe();
    const std::string t = s.transcript();
    EXPECT_NE(t.find(boot ? "twrun: the door hung up the call itself."
                          : "twrun: the door left the call open."),
              std::string::npos)
        << s.describe();
    EXPECT_NE(t.find(boot ? "no twpass.dat" : "twpass.dat is in the node directory"),
              std::string::npos)
        << s.describe();
  }
  fs::remove_all(dir);
}

}  // namespace
