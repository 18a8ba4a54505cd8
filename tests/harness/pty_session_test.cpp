/*
 * Runs short /bin/sh scripts on a pseudo-terminal and checks what PtySession makes of them: the
 * output it collects, the screen it draws, the keys it sends and how the program ended. A test
 * first waits for a word that the script prints, so the script is known to have reached that point
 * before keys, a hang-up or a signal go in. Scripts that sleep for 30 seconds are cut short by the
 * session's destructor or by a signal.
 */
#include "tests/harness/pty_session.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

namespace harness {
namespace {

using namespace std::chrono_literals;

PtyOptions sh(const std::string& script, std::map<std::string, std::string> env = {}) {
  return PtyOptions{.argv = {"/bin/sh", "-c", script}, .env = std::move(env), .cwd = "/"};
}

TEST(PtySession, EnvironmentDirectoryAndWindow) {
  PtySession s(
      sh("echo \"[$FOO][$SBBSNNUM][$(pwd)][$(stty size)]\"; env | wc -l", {{"FOO", "bar"}}));
  ASSERT_TRUE(s.wait_for("[bar][][/][24 80]"));
  // The line count comes after the matched text; wait_exit reads on until the shell ends, so
  // unread() then finishes with that number and \r\n.
  auto e = s.wait_exit();
  ASSERT_TRUE(e.ended);
  EXPECT_EQ(e.code, 0);
  // FOO, PATH and what the shell adds itself (PWD, SHLVL, _); nothing of ours.
  EXPECT_LT(
      std::stoi(std::string(s.unread().substr(s.unread().rfind('\n', s.unread().size() - 3) + 1))),
      6);
}

TEST(PtySession, TypesWaitsAndKeepsTheTranscript) {
  PtySession s(
      sh("stty raw -echo; printf 'name? '; read -r x; printf '\\033[2J\\033[5;3Hgot <%s>' \"$x\"; "
         "exit 3"));
  ASSERT_TRUE(s.wait_for("name? "));
  s.consume();
  // Raw mode no longer turns \r into \n, so the newline that ends the script's read must be typed
  // itself.
  s.type("Ann\n");
  ASSERT_TRUE(s.wait_for_screen("got <Ann>"));
  // The escape sequence counts rows from 1 and find_row from 0: row 5 is 4.
  EXPECT_EQ(s.screen().find_row("got"), 4);
  EXPECT_EQ(s.wait_exit().code, 3);
  EXPECT_NE(s.transcript().find("name? "), std::string::npos);
  EXPECT_EQ(s.unread().find("name? "), std::string_view::npos);
}

TEST(PtySession, FailedWaitReportsTheScreen) {
  PtySession s(sh("printf 'only this'; sleep 30"));
  auto r = s.wait_for("something else", 300ms);
  EXPECT_FALSE(r);
  EXPECT_NE(std::string(r.message()).find(" 1|only this"), std::string::npos) << r.message();
  // An ended program ends the wait at once, whatever the time-out.
  PtySession quick(sh("printf done"));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(quick.wait_for("never", 20s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(PtySession, HangupAndSignals) {
  PtySession dropped(sh("trap 'exit 7' HUP; printf ready; while :; do sleep 1; done"));
  ASSERT_TRUE(dropped.wait_for("ready"));
  dropped.hangup();
  auto e = dropped.wait_exit();
  ASSERT_TRUE(e.ended);
  EXPECT_TRUE(e.code == 7 || e.signal == SIGHUP) << e.code << " " << e.signal;

  // With exec, sleep takes over the shell's process, so the signal reaches it directly.
  PtySession killed(sh("printf ready; exec sleep 30"));
  ASSERT_TRUE(killed.wait_for("ready"));
  killed.send_signal(SIGTERM);
  e = killed.wait_exit();
  ASSERT_TRUE(e.ended);
  EXPECT_EQ(e.signal, SIGTERM);
  EXPECT_EQ(e.code, -1);

  PtySession alive(sh("exec sleep 30"));
  EXPECT_FALSE(alive.wait_exit(200ms).ended);
}

TEST(PtySession, ReadsTheTerminalSettings) {
  PtySession s(sh("stty raw -echo; printf set; exec sleep 30"));
  ASSERT_TRUE(s.wait_for("set"));
  auto t = s.terminal_settings();
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->c_lflag & ICANON);
  EXPECT_FALSE(t->c_lflag & ECHO);
}

TEST(PtySession, StartsWhenTheTestHasNoStandardInput) {
  // As in CI: descriptor 0 closed, so the next descriptor made takes its place.
  int saved = dup(STDIN_FILENO);
  close(STDIN_FILENO);
  {
    // The session must be gone before descriptor 0 is restored, since dup2 would close a terminal
    // that had taken that number.
    PtySession s(sh("stty size"));
    EXPECT_TRUE(s.wait_for("24 80"));
  }
  if (saved >= 0) {
    dup2(saved, STDIN_FILENO);
    close(saved);
  }
}

TEST(PtySession, AProgramThatCannotStartThrows) {
  EXPECT_THROW(PtySession({.argv = {"/nonexistent/door"}}), std::runtime_error);
  EXPECT_THROW(PtySession({.argv = {"/bin/sh"}, .cwd = "/nonexistent"}), std::runtime_error);
}

}  // namespace
}  // namespace harness
