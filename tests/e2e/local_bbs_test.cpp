// The local BBS (twrun --listen) with Debian's telnet client as the callers:
// several calls at once, each on its own node; node messages and the node
// list between them; a dropped line ends only that caller's door; a page
// answered from the board-wide console, the chat both ways, and what the
// console shows against what the caller's own terminal shows.
#include "tests/e2e/local_bbs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include "host/locks.hpp"
#include "tests/e2e/held_file.hpp"
#include "tests/e2e/tmux.hpp"
#include "tests/harness/pty_session.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::HeldFile;
using e2e::kTelnet;
using e2e::LocalBbs;
using e2e::rows_of;
using e2e::Tmux;
using harness::PtySession;

std::string read_file(const std::string& path) {
  return harness::read_file(path).value_or("");
}

// From the call's first screen to the gate's main menu.
testing::AssertionResult to_menu(PtySession& c) {
  if (auto r = c.wait_for_screen("Press any key", 20s); !r) return r;
  c.type(" ");
  return c.wait_for_screen("Main Menu", 10s);
}

// Closes telnet as its user does: the escape key, then "quit".
void quit_telnet(PtySession& c) {
  c.type("\x1d");
  ASSERT_TRUE(c.wait_for("telnet>")) << c.describe();
  c.type("quit\r");
}

TEST(LocalBbs, CallersOnTheirOwnNodesListAndMessageEachOtherAndOneDropsAlone) {
  LocalBbs bbs(4, {"--cp437"});
  ASSERT_TRUE(bbs.up()) << bbs.server().describe();
  auto one = bbs.call();
  ASSERT_TRUE(to_menu(*one)) << one->describe();
  auto two = bbs.call();
  ASSERT_TRUE(to_menu(*two)) << two->describe();
  ASSERT_TRUE(bbs.server().wait_for("node 2: call from 127.0.0.1:")) << bbs.server().describe();

  // Each node has its own drop file and record: in use, by its own caller.
  EXPECT_NE(read_file(bbs.node_dir(1) + "/XTRN.DAT").find("Caller 1\r\n"), std::string::npos);
  EXPECT_NE(read_file(bbs.node_dir(2) + "/XTRN.DAT").find("Caller 2\r\n"), std::string::npos);
  std::string dab = read_file(bbs.root() + "/ctrl/NODE.DAB");
  ASSERT_GE(dab.size(), 60u);
  EXPECT_EQ(dab.substr(0, 5), std::string("\x03\x00\x00\x02\x00", 5));
  EXPECT_EQ(dab.substr(15, 5), std::string("\x03\x00\x00\x03\x00", 5));
  EXPECT_EQ(dab.substr(30, 15), std::string(15, '\0'));

  // The kit's hot keys work at its pause, which a start-up that met a
  // held user file leaves before the first screen: a third caller meets
  // one. From it, the node list shows all three callers.
  std::unique_ptr<PtySession> three;
  {
    HeldFile held(bbs.root() + "/data/USER/NAME.DAT", 30);
    ASSERT_TRUE(held.held());
    three = bbs.call();
    ASSERT_TRUE(three->wait_for("[Hit a key] ", 20s)) << three->describe();
  }
  three->consume();
  three->type("\x15");  // Ctrl-U
  ASSERT_TRUE(three->wait_for("Node  2: ")) << three->describe();
  ASSERT_TRUE(three->wait_for("[Hit a key] ")) << three->describe();
  for (const char* name : {"Caller 1", "Caller 2"})
    EXPECT_NE(three->unread().find(name), std::string::npos) << name << three->describe();

  // A node message from node 3 reaches node 2's message file and flags its record.
  three->consume();
  three->type("\x10");  // Ctrl-P
  ASSERT_TRUE(three->wait_for("uit")) << three->describe();
  three->type("2");
  ASSERT_TRUE(three->wait_for("Message: ")) << three->describe();
  three->type("meet you at the gate\r");
  ASSERT_TRUE(three->wait_for("[Hit a key] ")) << three->describe();
  std::string msg = read_file(bbs.root() + "/data/msgs/n002.msg");
  EXPECT_NE(msg.find("Node  3: \001gCaller 3\001n\001g sent you a message:"), std::string::npos)
      << msg;
  EXPECT_NE(msg.find("meet you at the gate"), std::string::npos) << msg;
  EXPECT_EQ(read_file(bbs.root() + "/ctrl/NODE.DAB")[15 + 8] & 0x08, 0x08);
  quit_telnet(*three);

  // Caller 2 closes his telnet: his door ends within a second.
  quit_telnet(*two);
  auto closed = std::chrono::steady_clock::now();
  std::string line;
  ASSERT_TRUE(bbs.ended(2, &line, 3s)) << bbs.server().describe();
  EXPECT_LT(std::chrono::steady_clock::now() - closed, 1s);
  EXPECT_NE(line.find("the caller dropped the line"), std::string::npos) << line;
  EXPECT_EQ(read_file(bbs.root() + "/ctrl/NODE.DAB").substr(15, 15), std::string(15, '\0'));

  // Caller 1 is untouched: he logs in and is let in.
  one->consume();
  one->type("\r");  // Log In
  ASSERT_TRUE(one->wait_for_screen("Password")) << one->describe();
  one->type("sesame\r");
  ASSERT_TRUE(bbs.ended(1, &line)) << bbs.server().describe();
  EXPECT_NE(line.find("exit code 0"), std::string::npos) << line;
  EXPECT_NE(line.find("a pass record of this call: the BBS lets the caller in"), std::string::npos)
      << line;
  ASSERT_TRUE(one->wait_for("[local BBS] Let in")) << one->describe();
  EXPECT_TRUE(one->wait_exit(10s).ended);
  EXPECT_EQ(read_file(bbs.root() + "/ctrl/NODE.DAB").substr(0, 15), std::string(15, '\0'));
}

}  // namespace

namespace {

// Ten callers at once: odd nodes give the password, even nodes three wrong
// ones. Each node's decision, pass record and configuration copy are its own,
// and the daily log that all of them share loses nothing.
TEST(LocalBbs, TenCallersAtOnceKeepTheirOwnDecisions) {
  constexpr int kCallers = 10;
  LocalBbs bbs(kCallers, {"--cp437"});
  ASSERT_TRUE(bbs.up()) << bbs.server().describe();
  std::vector<std::unique_ptr<PtySession>> callers;
  for (int n = 1; n <= kCallers; ++n) {
    callers.push_back(bbs.call());
    ASSERT_TRUE(bbs.server().wait_for("node " + std::to_string(n) + ": call from", 20s))
        << bbs.server().describe();
  }
  for (auto& c : callers) ASSERT_TRUE(to_menu(*c)) << c->describe();
  // Every node runs on its own copy of DATA.CFG.
  for (int n = 1; n <= kCallers; ++n)
    EXPECT_TRUE(fs::exists(bbs.home() + "/" + std::to_string(n) + ".CFG")) << n;

  // Round by round, all at once: Log In, then a password.
  for (int round = 0; round < 3; ++round) {
    for (int n = 1; n <= kCallers; ++n) {
      if (n % 2 == 1 && round > 0) continue;
      callers[n - 1]->consume();
      callers[n - 1]->type("\r");
    }
    for (int n = 1; n <= kCallers; ++n) {
      if (n % 2 == 1 && round > 0) continue;
      PtySession& c = *callers[n - 1];
      ASSERT_TRUE(c.wait_for_screen("Password", 20s)) << n << c.describe();
      c.type(n % 2 == 1 ? "sesame\r" : "wrong" + std::to_string(round) + "\r");
    }
    // A wrong password waits for a key; after the third the door hangs up.
    for (int n = 2; n <= kCallers; n += 2) {
      PtySession& c = *callers[n - 1];
      ASSERT_TRUE(c.wait_for_screen("Press any key", 20s)) << n << c.describe();
      c.consume();
      c.type(" ");
      if (round < 2) {
        ASSERT_TRUE(c.wait_for_screen("Main Menu", 20s)) << n << c.describe();
      }
    }
  }
  for (int n = 1; n <= kCallers; ++n) {
    std::string line;
    ASSERT_TRUE(bbs.ended(n, &line, 30s)) << bbs.server().describe();
    EXPECT_NE(line.find("exit code 0"), std::string::npos) << line;
    if (n % 2 == 1) {
      EXPECT_NE(line.find("a pass record of this call: the BBS lets the caller in"),
                std::string::npos)
          << line;
      std::string pass = read_file(bbs.node_dir(n) + "/twpass.dat");
      EXPECT_NE(pass.find("node=" + std::to_string(n) + "\n"), std::string::npos) << pass;
      EXPECT_NE(pass.find("user=" + std::to_string(n + 1) + "\n"), std::string::npos) << pass;
    } else {
      EXPECT_NE(line.find("no pass record: the BBS hangs up"), std::string::npos) << line;
    }
    EXPECT_FALSE(fs::exists(bbs.home() + "/" + std::to_string(n) + ".CFG")) << n;
  }
  EXPECT_EQ(read_file(bbs.root() + "/ctrl/NODE.DAB"), std::string(kCallers * 15, '\0'));

  // The shared log: every line whole, every caller's entries all there.
  std::string log;
  for (const auto& e : fs::directory_iterator(bbs.home() + "/LOGS")) log += read_file(e.path());
  std::map<std::string, int> count;
  std::istringstream in(log);
  // An entry line: ": HH:MM:SS.hh > what", the hour padded with a space
  // before ten o'clock.
  auto entry = [](const std::string& l) -> std::optional<std::string> {
    static constexpr std::string_view kShape = ": hd:dd:dd.dd > ";
    if (l.size() < kShape.size()) return std::nullopt;
    for (size_t i = 0; i < kShape.size(); ++i) {
      const bool digit = l[i] >= '0' && l[i] <= '9';
      const bool ok = kShape[i] == 'd'   ? digit
                      : kShape[i] == 'h' ? digit || l[i] == ' '
                                         : l[i] == kShape[i];
      if (!ok) return std::nullopt;
    }
    return l.substr(kShape.size());
  };
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (auto what = entry(l))
      ++count[*what];
    else if (l.rfind("User     : ", 0) == 0)
      ++count[l];
    else
      EXPECT_TRUE(l.empty() || l[0] == '*' || l.rfind("Time     : ", 0) == 0) << "torn: " << l;
  }
  for (int n = 1; n <= kCallers; ++n) EXPECT_EQ(count["User     : Caller " + std::to_string(n)], 1);
  EXPECT_EQ(count["enterd program"], kCallers);
  EXPECT_EQ(count["enter system password"], 5 + 5 * 3);
  EXPECT_EQ(count["password correct"], 5);
  EXPECT_EQ(count["bad password attempt"], 5 * 3);
  EXPECT_EQ(count["to many password attempts [disconnect]"] + count["to many password attempts"],
            5);
}

}  // namespace

namespace {

// A caller pages; the board-wide console rings, answers with one key, and
// the chat runs both ways on the same screen the caller's terminal shows.
// The console then sets the sysop away, and the caller's next call (a new
// door on the same node) finds him away.
TEST(LocalBbs, PageRingsOnTheBoardConsoleWhichAnswersAndChats) {
  LocalBbs bbs(2);
  ASSERT_TRUE(bbs.up()) << bbs.server().describe();
  // No paging while the sysop is away (integer line 28, physical line 29).
  {
    std::string cfg = read_file(bbs.home() + "/data.cfg");
    size_t at = 0;
    for (int line = 1; line < 29; ++line) at = cfg.find("\r\n", at) + 2;
    cfg.replace(at, cfg.find("\r\n", at) - at, "0");
    std::ofstream(bbs.home() + "/data.cfg", std::ios::binary) << cfg;
  }
  Tmux tmux;
  const std::string telnet = std::string(kTelnet) + " 127.0.0.1 " + bbs.port();
  tmux.start("console", 80, 25, harness::program_path("twconsole") + " " + bbs.root());
  ASSERT_TRUE(tmux.wait_for("console", "sysop away (no SYSOP.AVL)"));
  tmux.keys("console", "a");
  ASSERT_TRUE(tmux.wait_for("console", "sysop AVAILABLE for pages"));
  EXPECT_TRUE(fs::exists(bbs.home() + "/SYSOP.AVL"));

  // A call on node 1, seen by the console, that chooses Page the Sysop.
  auto call_and_page = [&](const std::string& window) {
    tmux.start(window, 80, 24, telnet);
    ASSERT_TRUE(tmux.wait_for(window, "Press any key", 20s));
    tmux.keys(window, " ");
    ASSERT_TRUE(tmux.wait_for(window, "Main Menu"));
    ASSERT_TRUE(tmux.wait_for("console", "  1 door     Caller 1"));
    for (int i = 0; i < 3; ++i) tmux.key(window, "Down");
    tmux.key(window, "Enter");
  };
  ASSERT_NO_FATAL_FAILURE(call_and_page("caller"));
  ASSERT_TRUE(tmux.wait_for("caller", "why you are paging"));
  tmux.keys("caller", "need help\r");
  ASSERT_TRUE(tmux.wait_for("caller", "ring"));
  ASSERT_TRUE(tmux.wait_for("console", "  1 PAGING   Caller 1"));
  // As a node list has it: minutes on and left, and the reason he typed.
  EXPECT_TRUE(tmux.wait_for("console", "m page: need help"));

  // One key answers: the node opens full screen and the chat begins.
  tmux.key("console", "C-t");
  ASSERT_TRUE(tmux.wait_for("caller", "Chat password"));
  ASSERT_TRUE(tmux.wait_for("console", "Chat password"));
  ASSERT_TRUE(tmux.wait_for("console", "CTR-T EXIT"));
  tmux.keys("console", "chat\r");
  ASSERT_TRUE(tmux.wait_for("caller", "The sysop would like a word"));
  tmux.keys("caller", "hi sysop ");
  ASSERT_TRUE(tmux.wait_for("console", "hi sysop"));
  tmux.keys("console", "hello caller");
  ASSERT_TRUE(tmux.wait_for("caller", "hi sysop hello caller"));
  ASSERT_TRUE(tmux.wait_for("console", "hi sysop hello caller"));
  // The console's 24 rows above its status bar are the caller's screen.
  EXPECT_EQ(rows_of(tmux.capture("console"), 24), rows_of(tmux.capture("caller"), 24))
      << tmux.capture("console") << tmux.capture("caller");
  tmux.key("console", "C-t");  // the sysop ends the chat
  ASSERT_TRUE(tmux.wait_for("caller", "Press any key"));
  ASSERT_TRUE(tmux.wait_for("console", "CTR-T CHAT"));
  tmux.keys("caller", " ");
  ASSERT_TRUE(tmux.wait_for("caller", "Main Menu"));

  // Back to the overview; the sysop goes away.
  tmux.key("console", "C-]");
  ASSERT_TRUE(tmux.wait_for("console", "sysop AVAILABLE for pages"));
  EXPECT_TRUE(tmux.wait_for("console", "m at menu main"));
  tmux.keys("console", "a");
  ASSERT_TRUE(tmux.wait_for("console", "sysop away (no SYSOP.AVL)"));
  EXPECT_FALSE(fs::exists(bbs.home() + "/SYSOP.AVL"));

  // The caller hangs up and calls again: a new door on node 1, which the
  // console picks up, and his page finds the sysop away.
  tmux.key("caller", "C-]");
  ASSERT_TRUE(tmux.wait_for("caller", "telnet>"));
  tmux.keys("caller", "quit\r");
  ASSERT_TRUE(bbs.ended(1, nullptr, 5s)) << bbs.server().describe();
  ASSERT_TRUE(tmux.wait_for("console", "  1 no door"));
  ASSERT_NO_FATAL_FAILURE(call_and_page("again"));
  ASSERT_TRUE(tmux.wait_for("again", "Sysop Not Available"));
  EXPECT_EQ(tmux.capture("console").find("PAGING"), std::string::npos);
}

}  // namespace
