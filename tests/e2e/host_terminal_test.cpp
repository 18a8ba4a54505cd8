// The host layer on a real terminal: raw mode while a door runs and the
// terminal given back on every way out, keys waking a blocked wait, a hang-up
// ending the program, and text-mode output.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/harness/pty_session.hpp"

namespace {

using namespace std::chrono_literals;
using harness::PtySession;

std::string probe() {
  return harness::program_path("termprobe");
}

PtySession start(const char* mode) {
  // Started as the BBS starts a door (SBBSNNUM set): the probe takes the
  // doors' first step too, and the mode the step found is the one put back.
  return PtySession(
      {.argv = {probe(), mode}, .env = {{"TERM", "ansi"}, {"SBBSNNUM", "1"}}, .cwd = "/"});
}

// One flag still on makes this false. It is not the opposite of is_cooked: a terminal with only
// some flags restored is neither raw nor cooked.
bool is_raw(const termios& t) {
  return !(t.c_lflag & (ICANON | ECHO | ISIG)) && !(t.c_iflag & ICRNL) && !(t.c_oflag & OPOST);
}

bool is_cooked(const termios& t) {
  return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG) && (t.c_iflag & ICRNL) &&
         (t.c_oflag & OPOST);
}

// CPU time (user + system, clock ticks) the process has used so far.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  // The command name in field 2 is in parentheses and may itself hold spaces or a ')', so counting
  // starts after the last one.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  // Skipping ") " leaves the state, field 3, as the first word read, hence i starts at 3. Fields
  // 14 and 15 are the user and system time: with 7 and 2 there the result is 9.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

class HostTerminal : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(std::filesystem::exists(probe())) << probe(); }
};

TEST_F(HostTerminal, RawWhileRunningAndAKeyWakesTheWait) {
  PtySession s = start("wait");
  ASSERT_TRUE(s.wait_for("READY"));
  // This is the program's own report of its modes; the settings read next are checked from the
  // terminal's side.
  EXPECT_NE(s.transcript().find("MODE icanon=0 echo=0 isig=0 icrnl=0 opost=0"), std::string::npos)
      << s.describe();
  auto t = s.terminal_settings();
  ASSERT_TRUE(t);
  EXPECT_TRUE(is_raw(*t));
  // The wait is for 60 seconds; the key must end it at once.
  s.type("x");
  // 120 is the code of 'x'. The 3 second limit is far below the 60 second wait, so a wait that
  // merely ran out cannot pass.
  ASSERT_TRUE(s.wait_for("KEY 120 AFTER", 3s));
  auto e = s.wait_exit();
  ASSERT_TRUE(e.ended);
  EXPECT_EQ(e.code, 0);
  t = s.terminal_settings();
  ASSERT_TRUE(t);
  EXPECT_TRUE(is_cooked(*t)) << "terminal left raw after a normal end";
}

TEST_F(HostTerminal, TerminalRestoredOnEveryWayOut) {
  struct Way {
    const char* name;
    const char* mode;
    std::function<void(PtySession&)> leave;
  };
  const Way ways[] = {
      {"end_process", "end", [](PtySession& s) { s.type("q"); }},
      {"SIGTERM", "block", [](PtySession& s) { s.send_signal(SIGTERM); }},
      {"SIGHUP", "block", [](PtySession& s) { s.send_signal(SIGHUP); }},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    PtySession s = start(w.mode);
    ASSERT_TRUE(s.wait_for("READY"));
    auto t = s.terminal_settings();
    ASSERT_TRUE(t);
    EXPECT_TRUE(is_raw(*t));
    w.leave(s);
    auto e = s.wait_exit();
    ASSERT_TRUE(e.ended) << s.describe();
    // Only the normal end has its exit code checked; for the two signals it is enough that the
    // process ends and the terminal is cooked again.
    if (std::string(w.mode) == "end") {
      EXPECT_EQ(e.code, 5);
    }
    t = s.terminal_settings();
    ASSERT_TRUE(t);
    EXPECT_TRUE(is_cooked(*t)) << "terminal left raw";
  }
}

TEST_F(HostTerminal, IdleWaitUsesNoCpuAndHangupEndsIt) {
  PtySession s = start("block");
  ASSERT_TRUE(s.wait_for("READY"));
  // Counted from READY on, so the CPU time of start-up stays out of the difference.
  long before = cpu_ticks(s.pid());
  s.drain(400ms);
  long used = cpu_ticks(s.pid()) - before;
  // A spinning wait would use about 40 ticks here.
  EXPECT_LE(used, 2) << "the blocked wait used CPU";
  // The key shows that the blocked wait still answers, so the end that follows comes from the
  // hang-up.
  s.type("a");
  ASSERT_TRUE(s.wait_for("KEY 97"));
  s.hangup();
  auto e = s.wait_exit();
  EXPECT_TRUE(e.ended) << "the program outlived the caller's hang-up";
}

TEST_F(HostTerminal, TextModeWritesCrLfAndBinaryModeDoesNot) {
  PtySession s = start("text");
  auto e = s.wait_exit();
  ASSERT_TRUE(e.ended);
  EXPECT_EQ(e.code, 0);
  // The last two lines must keep a bare LF. If the terminal turned LF into CR LF itself, they
  // would have a CR too and the search would fail.
  EXPECT_NE(s.transcript().find("one\r\ntwo\r\nthree\nfour\n"), std::string::npos) << s.describe();
}

}  // namespace
