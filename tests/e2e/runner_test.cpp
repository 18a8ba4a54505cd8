// The local runner twrun: the sandbox it lays out for the caller it is given,
// the door's environment and terminal, keys and screen carried both ways with
// CP437 shown as UTF-8, and what it says the BBS does when the door ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/harness/pty_session.hpp"
#include "tests/harness/settings.hpp"

namespace {

namespace fs = std::filesystem;
namespace cfg = core::cfg;
using harness::index_of;
using namespace std::chrono_literals;
using harness::PtySession;
using harness::Screen;

// A stand-in door: reports what it was given, draws CP437, reads one line and
// puts the hang-up module in place when that line is "tnt", a pass record
// of this call when it is "pass", another user's when it is "other".
const char kStandIn[] = R"SH(#!/bin/sh
trap 'kill $! 2>/dev/null; echo hup > "$SBBSNODE/hung-up"; exit 9' HUP
printf 'ENV[%s][%s] PWD[%s] SIZE[%s]\r\n' "$SBBSNODE" "$SBBSNNUM" "$(pwd)" "$(stty size)"
# The terminal as the door gets it (raw, as a BBS starts a door); this door
# reads a line, so it asks for line editing itself.
printf 'MODE[%s %s]\r\n' "$(stty -a | tr ' ;' '\n\n' | grep -x -- '-\{0,1\}isig')" \
  "$(stty -a | tr ' ;' '\n\n' | grep -x -- '-\{0,1\}icanon')"
stty sane
printf '\033[2J\311\315\273 ready\r\n'
read -r line
printf 'GOT[%s]\r\n' "$line"
if [ "$line" = tnt ]; then cp tnt.bin "$SBBSNODE/../exec/hangup.bin"; fi
if [ "$line" = pass ] || [ "$line" = other ]; then
  user=2; [ "$line" = other ] && user=3
  for f in XTRN.DAT xtrn.dat; do
    [ -f "$SBBSNODE/$f" ] && drop="drop=$f $(stat -c %Y "$SBBSNODE/$f")"
  done
  printf 'Threshwyn 2000 pass\nnode=%s\nuser=%s\ntime=%s\n%s\n' \
    "$SBBSNNUM" $user "$(date +%s)" "$drop" > "$SBBSNODE/twpass.dat"
fi
if [ "$line" = menu ]; then
  printf '\033[2J\033[H'; i=1
  while [ $i -le 20 ]; do printf 'ROW%s\r\n' $i; i=$((i+1)); done
  printf '\033[4;5H'
fi
if [ "$line" = wait ]; then while :; do sleep 10 & wait $!; done; fi
exit 4
)SH";

class Runner : public testing::Test {
 protected:
  void SetUp() override {
    twrun_ = harness::program_path("twrun");
    dir_ = fs::temp_directory_path() / ("twrun_test." + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    door_ = (dir_ / "door.sh").string();
    std::ofstream(door_) << kStandIn;
    fs::permissions(door_, fs::perms::owner_all);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  PtySession run(std::vector<std::string> args, std::map<std::string, std::string> env = {
                                                    {"LANG", "C.UTF-8"}, {"TERM", "xterm"}}) {
    std::vector<std::string> argv = {twrun_, "--no-pause", "--dir", (dir_ / "bbs").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return PtySession({.argv = argv, .env = std::move(env)});
  }

  std::vector<std::string> lines(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      out.push_back(l);
    }
    return out;
  }

  std::string twrun_, door_;
  fs::path dir_;
};

TEST_F(Runner, LaysOutTheCallerAndCarriesTheCall) {
  PtySession s = run({"--door", door_, "--name", "Zoë Other", "--level", "95", "--user", "7",
                      "--node", "3", "--time", "10", "--password", "opensesame"});
  // The start-up tells the tester what the sandbox holds.
  ASSERT_TRUE(s.wait_for("system password \"opensesame\""));
  EXPECT_NE(s.transcript().find("validation password \"validate\""), std::string::npos);
  EXPECT_NE(s.transcript().find("chat password \"chat\""), std::string::npos);
  // The BBS's time left, and the gate's own limit, which ends the door first.
  EXPECT_NE(s.transcript().find("10 minutes left on the board"), std::string::npos);
  EXPECT_NE(s.transcript().find("the gate door allows 180 seconds (DATA.CFG's door_time_limit)"),
            std::string::npos)
      << s.transcript();

  const fs::path bbs = dir_ / "bbs", home = bbs / "xtrn/thwn", node = bbs / "node3";
  ASSERT_TRUE(s.wait_for("ready"));
  // And the command that attaches the sysop's console to this node.
  EXPECT_NE(s.transcript().find("/twconsole " + (dir_ / "bbs/node3").string() + "\r"),
            std::string::npos)
      << s.describe();
  EXPECT_NE(
      s.transcript().find("ENV[" + node.string() + "/][3] PWD[" + home.string() + "] SIZE[24 80]"),
      std::string::npos)
      << s.describe();
  // CP437 reaches a UTF-8 terminal as UTF-8; sequences pass as the door sent
  // them (the doors home after a clear themselves).
  EXPECT_NE(s.transcript().find("\x1b[2J╔═╗ ready"), std::string::npos) << s.describe();
  // The door starts on a raw terminal: no key the caller sends before it has
  // set its signals aside can end it.
  EXPECT_NE(s.transcript().find("MODE[-isig -icanon]"), std::string::npos) << s.describe();

  auto xtrn = lines(node / "XTRN.DAT");
  ASSERT_GE(xtrn.size(), 32u);
  EXPECT_EQ(xtrn[0], "Zo\x89 Other");  // as CP437, the door's code page
  EXPECT_EQ(xtrn[7], "3");
  EXPECT_EQ(xtrn[8], "600");
  EXPECT_EQ(xtrn[12], "95");
  EXPECT_EQ(xtrn[16], "7");
  auto data_cfg = lines(home / "data.cfg");
  ASSERT_GE(data_cfg.size(), 45u);
  EXPECT_EQ(data_cfg[index_of(cfg::system_password)], "opensesame");
  // The sandbox set the password, so its password screen shows it to callers.
  std::ifstream thepass_in(home / "THEPASS.ASC", std::ios::binary);
  const std::string thepass{std::istreambuf_iterator<char>(thepass_in), {}};
  EXPECT_NE(thepass.find("opensesame"), std::string::npos);
  EXPECT_EQ(thepass.find("SYSOP: EDIT THEPASS.ASC"), std::string::npos);
  EXPECT_EQ(data_cfg[index_of(cfg::unused_45)], "");
  EXPECT_TRUE(fs::exists(home / "homedir.dat"));
  EXPECT_TRUE(fs::is_directory(home / "LOGS"));

  // While the door runs, the tester's terminal is raw.
  auto t = s.terminal_settings();
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->c_lflag & (ICANON | ECHO));

  s.type("tnt\r");
  ASSERT_TRUE(s.wait_for("GOT[tnt]"));
  auto e = s.wait_exit();
  ASSERT_TRUE(e.ended);
  EXPECT_EQ(e.code, 4);  // the door's own exit code
  EXPECT_NE(s.transcript().find("door.sh ended with exit code 4."), std::string::npos);
  EXPECT_NE(s.transcript().find("hangup.bin is tnt.bin: the BBS hangs up."), std::string::npos)
      << s.describe();
  EXPECT_NE(s.transcript().find("no twpass.dat in the node directory: the logon module "
                                "(twgate.js) hangs up."),
            std::string::npos);
  t = s.terminal_settings();
  ASSERT_TRUE(t);
  EXPECT_TRUE((t->c_lflag & ICANON) && (t->c_lflag & ECHO)) << "terminal left raw";
}

TEST_F(Runner, ADoorThatLeavesTheModuleLetsTheCallerOn) {
  PtySession s = run({"--door", door_});
  ASSERT_TRUE(s.wait_for("system password \"sesame\""));  // the defaults
  ASSERT_TRUE(s.wait_for("ready"));
  // Typed UTF-8 reaches the door as CP437 and comes back as UTF-8.
  s.type("h\xc3\xa9llo\r");
  ASSERT_TRUE(s.wait_for("GOT[héllo]"));
  ASSERT_TRUE(s.wait_exit().ended);
  EXPECT_NE(s.transcript().find(
                "hangup.bin is blank.bin (the door left it as it was): the caller goes on"),
            std::string::npos)
      << s.describe();
}

// The logon module judges the record: one of this call lets the caller on,
// another user's does not.
TEST_F(Runner, ThePassRecordIsJudgedByTheLogonModule) {
  for (const char* typed : {"pass", "other"}) {
    SCOPED_TRACE(typed);
    PtySession s = run({"--door", door_, "--node", "2"});
    ASSERT_TRUE(s.wait_for("ready"));
    s.type(std::string(typed) + "\r");
    ASSERT_TRUE(s.wait_exit().ended);
    const std::string said =
        std::string(typed) == "pass"
            ? "twpass.dat is in the node directory: the logon module (twgate.js) lets the "
              "caller on."
            : "twpass.dat is in the node directory, a pass record of another user: the logon "
              "module (twgate.js) hangs up.";
    EXPECT_NE(s.transcript().find(said), std::string::npos) << s.describe();
    EXPECT_EQ(s.transcript().find("copy of"), std::string::npos) << "twgate.js itself decided";
    EXPECT_TRUE(fs::exists(dir_ / "bbs/node2/twpass.dat")) << "the sandbox keeps the record";
  }
}

TEST_F(Runner, ADroppedLineReachesTheDoorAsAHangUp) {
  // The tester presses Ctrl-], or the runner itself is told to stop.
  const std::function<void(PtySession&)> drops[] = {
      [](PtySession& s) { s.type("\x1d"); },
      [](PtySession& s) { s.send_signal(SIGTERM); },
  };
  for (const auto& drop : drops) {
    fs::remove(dir_ / "bbs/node1/hung-up");
    PtySession s = run({"--door", door_});
    ASSERT_TRUE(s.wait_for("ready"));
    s.type("wait\r");
    ASSERT_TRUE(s.wait_for("GOT[wait]"));
    drop(s);
    auto e = s.wait_exit(8s);
    ASSERT_TRUE(e.ended) << s.describe();
    EXPECT_TRUE(fs::exists(dir_ / "bbs/node1/hung-up")) << "the door saw no hang-up";
    EXPECT_NE(s.transcript().find("ended with exit code 9."), std::string::npos) << s.describe();
    EXPECT_NE(s.transcript().find("the caller dropped the line: the BBS ends the call."),
              std::string::npos);
    // And only that: no verdict from the module the door left behind.
    EXPECT_EQ(s.transcript().find("goes on"), std::string::npos) << s.describe();
    EXPECT_EQ(s.transcript().find("hangup.bin is"), std::string::npos) << s.describe();
    EXPECT_EQ(s.transcript().find("logon module"), std::string::npos) << s.describe();
    auto t = s.terminal_settings();
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->c_lflag & ICANON) << "terminal left raw";
  }
}

// The new-user door is no gate: the runner does not say that the logon
// module hangs up for want of a record it never writes.
TEST_F(Runner, TheNewUserDoorLeavesTheDecisionToTheGate) {
  const std::string newuser = (dir_ / "twnewusr").string();
  fs::copy_file(door_, newuser);
  fs::permissions(newuser, fs::perms::owner_all);
  PtySession s = run({"--door", newuser});
  ASSERT_TRUE(s.wait_for("ready"));
  s.type("done\r");
  ASSERT_TRUE(s.wait_exit().ended);
  EXPECT_NE(s.transcript().find("twnewusr writes no pass record: the gate door's run at logon "
                                "decides"),
            std::string::npos)
      << s.describe();
  EXPECT_EQ(s.transcript().find("(twgate.js) hangs up"), std::string::npos) << s.describe();
}

// A door that ends with its cursor high on the screen, as the menus leave
// it: the runner's closing lines go below the door's last screen, not over it.
TEST_F(Runner, TheVerdictGoesBelowTheDoorsScreen) {
  PtySession s = run({"--door", door_});
  ASSERT_TRUE(s.wait_for("ready"));
  s.type("menu\r");
  ASSERT_TRUE(s.wait_exit().ended);
  const Screen& screen = s.screen();
  int last = screen.find_row("ROW20"), verdict = screen.find_row("ended with exit code 4.");
  ASSERT_GE(last, 0) << s.describe();
  EXPECT_GT(verdict, last) << s.describe();
  for (int r = 0; r <= last; ++r) {
    std::string row = screen.text(r);
    if (row.empty()) continue;
    EXPECT_EQ(row.rfind("ROW", 0), 0u) << "row " << r << " written over: " << row;
    EXPECT_EQ(row.find("twrun"), std::string::npos) << s.describe();
  }
}

// Without a UTF-8 locale (LANG unset, as in minimal containers) the runner
// says so before the call; --utf8 draws CP437 as UTF-8 all the same.
TEST_F(Runner, ALocaleThatIsNotUtf8IsToldAndUtf8DrawsAnyway) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
    const char* drawn;
  };
  const Case cases[] = {
      {{}, "is not UTF-8: the door's CP437 reaches this terminal", "\311\315\273 ready"},
      {{"--utf8"}, "is not UTF-8; --utf8 draws CP437 as UTF-8 anyway.", "╔═╗ ready"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--door", door_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    PtySession s = run(args, {{"TERM", "xterm"}});
    ASSERT_TRUE(s.wait_for(c.drawn)) << s.describe();
    const size_t told = s.transcript().find(std::string("(LANG unset) ") + c.says);
    EXPECT_LT(told, s.transcript().find(c.drawn)) << s.describe();
    s.type("x\r");
    ASSERT_TRUE(s.wait_exit().ended);
  }
}

// The sandbox of an earlier run keeps what it holds when the runner lays it
// out again for another caller: the other nodes and users, the doors' lists
// and counts, and the screens an earlier --dist installed.
TEST_F(Runner, RunningAgainKeepsWhatTheSandboxHolds) {
  const fs::path dist = dir_ / "dist";
  fs::create_directories(dist / "tone");
  std::ofstream(dist / "MAIN.ASC") << "[sysop's own screen]";
  std::ofstream(dist / "usercnt.dat") << "0";
  std::ofstream(dist / "THEPASS.ASC") << "the password";
  std::ofstream(dist / "tone" / "BATTLE.TON") << "tune";
  const fs::path bbs = dir_ / "bbs", home = bbs / "xtrn/thwn";
  {
    PtySession s = run(
        {"--door", door_, "--dist", dist.string(), "--node", "6", "--user", "9", "--name", "Nine"});
    ASSERT_TRUE(s.wait_for("ready"));
    s.type("x\r");
    ASSERT_TRUE(s.wait_exit().ended);
  }
  // What the door of that call left.
  std::ofstream(home / "usercnt.dat", std::ios::trunc) << "1\r\n";
  std::ofstream(home / "users.dat") << "Nine\r\n";
  std::ofstream(home / "MSGS" / "1.msg") << "a message";

  PtySession s = run({"--door", door_});  // node 1, user 2, no --dist
  ASSERT_TRUE(s.wait_for("ready"));
  s.type("x\r");
  ASSERT_TRUE(s.wait_exit().ended);
  std::ifstream in(bbs / "ctrl/NODE.DAB", std::ios::binary);
  const std::string dab((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(dab.size(), 6u * 15);
  EXPECT_EQ(dab[5 * 15], 3) << "node 6 is still in use";
  EXPECT_EQ(dab[5 * 15 + 3], 9) << "by user 9";
  EXPECT_EQ(dab[0], 3);
  auto names = lines(bbs / "data/USER/NAME.DAT");
  ASSERT_EQ(names.size(), 9u);
  EXPECT_EQ(names[8].substr(0, 4), "Nine");
  EXPECT_EQ(names[1].substr(0, 10), "Joe Caller");
  EXPECT_EQ(lines(bbs / "node1/XTRN.DAT").at(6), "6") << "the drop file counts six nodes";
  EXPECT_EQ(lines(home / "usercnt.dat"), std::vector<std::string>{"1"});
  EXPECT_EQ(lines(home / "users.dat"), std::vector<std::string>{"Nine"});
  EXPECT_TRUE(fs::exists(home / "MSGS" / "1.msg"));
  EXPECT_EQ(lines(home / "MAIN.ASC"), std::vector<std::string>{"[sysop's own screen]"});
  // Laid out as the installer lays it out, both times.
  EXPECT_TRUE(fs::exists(home / "TONE" / "BATTLE.TON"));
  EXPECT_FALSE(fs::exists(home / "tone"));
  for (const char* secret : {"data.cfg", "THEPASS.ASC"})
    EXPECT_EQ(fs::status(home / secret).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << secret;
}

TEST_F(Runner, BadOptionsAndAMissingDoor) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--level", "300"}, "--level wants a number from 0 to 255, not \"300\""},
      {{"--node", "x"}, "--node wants a number"},
      {{"--user"}, "--user needs a value"},
      {{"--frobnicate"}, "unknown option \"--frobnicate\""},
      {{"--name", std::string(26, 'n')}, "--name wants 1 to 25 characters"},
      {{"--door", "/nonexistent/door"}, "cannot run the door /nonexistent/door"},
  };
  for (const Case& c : cases) {
    PtySession s = run(c.args);
    auto e = s.wait_exit();
    ASSERT_TRUE(e.ended);
    EXPECT_EQ(e.code, 2) << c.says;
    EXPECT_NE(s.transcript().find(c.says), std::string::npos) << s.describe();
  }
  PtySession help = run({"--help"});
  EXPECT_EQ(help.wait_exit().code, 0);
  EXPECT_NE(help.transcript().find("--door PATH"), std::string::npos);
  EXPECT_NE(help.transcript().find("takes user 1 at level 99 and up"), std::string::npos);
  // Every line fits the 80 columns the runner asks of its terminal.
  std::istringstream text(help.transcript());
  for (std::string line; std::getline(text, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    EXPECT_LE(line.size(), 80u) << line;
  }
}

TEST_F(Runner, TheGateDoorReachesItsMainMenu) {
  PtySession s = run({"--level", "20"});
  ASSERT_TRUE(s.wait_for("twrun: sandbox BBS in"));
  // The start-up screens may pause; a key goes on until the main menu shows.
  s.consume();
  for (int pauses = 0;; ++pauses) {
    ASSERT_LT(pauses, 5) << s.describe();
    ASSERT_TRUE(s.wait_until(
        [](const PtySession& p) {
          return p.unread().find("Main Menu") != std::string_view::npos ||
                 p.unread().find("Press any key") != std::string_view::npos;
        },
        "a pause or the main menu", 20s));
    if (s.unread().find("Main Menu") != std::string_view::npos) break;
    s.consume();
    s.type("\r");
  }
  s.type("\x1d");
  auto e = s.wait_exit(15s);
  ASSERT_TRUE(e.ended) << s.describe();
  EXPECT_NE(s.transcript().find("twrun: twdoor "), std::string::npos) << s.describe();
}

}  // namespace
