/*
 * Checks the key translation and the status bar as plain functions, then runs the real console
 * program against a probe that plays the door. Each program gets its own pseudo-terminal from
 * start(), and read_until() collects its output until an expected text shows up. The end-to-end
 * test is one conversation: each write is followed by a wait for its effect, which keeps the two
 * processes in step.
 */
#include "tools/console/console_view.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "host/fake_host.hpp"
#include "host/files.hpp"

namespace twconsole {
namespace {

TEST(LocalKeysTest, ExtendedKeysBecomeCallerSequences) {
  struct Case {
    const char* typed;
    const char* sent;
  } cases[] = {
      {"abc\r", "abc\r"},
      {"\x1bOA\x1bOB", "\x1b[A\x1b[B"},
      {"\x1b[C\x1b[D", "\x1b[C\x1b[D"},
      {"\x1b[1~x\x1b[4~", "\x1b[Hx\x1b[F"},
      {"\x1bOH\x1bOF", "\x1b[H\x1b[F"},
      {"\x14\x16\x02", "\x14\x16\x02"},  // Ctrl-T, Ctrl-V, Ctrl-B go to the door
      {"\xb0\x1b[5~", "\xb0\x1b[5~"},
  };
  for (const auto& c : cases) {
    LocalKeys k;
    auto r = k.feed(c.typed);
    // flush() is added so that bytes still held back at the end of a case would be compared too.
    EXPECT_EQ(r.keys + k.flush(), c.sent) << c.typed;
    EXPECT_EQ(r.breaks, 0);
    EXPECT_FALSE(r.detach);
  }
}

TEST(LocalKeysTest, SequencesSplitAcrossReadsAndConsoleKeys) {
  LocalKeys k;
  auto r = k.feed("x\x1bO");
  EXPECT_EQ(r.keys, "x");
  r = k.feed("Ay\x03\x03");
  EXPECT_EQ(r.keys, "\x1b[Ay");
  EXPECT_EQ(r.breaks, 2);
  r = k.feed("\x1b");
  EXPECT_EQ(r.keys, "");
  EXPECT_EQ(k.flush(), "\x1b");  // a lone Escape is a key of its own
  r = k.feed("z\x1d");
  EXPECT_EQ(r.keys, "z");
  EXPECT_TRUE(r.detach);
}

TEST(StatusBarTest, DrawnOnTheLastRowAsGlyphs) {
  std::string bar = "Joe Caller \xb3 Local";
  std::string drawn = draw_status_bar(bar + std::string("\x07\x1b"), 25);
  EXPECT_EQ(drawn.rfind("\x1b"
                        "7\x1b[25;1H\x1b[0;30;47mJoe Caller \xe2\x94\x82 Local",
                        0),
            0u);
  // Control bytes are drawn, never sent to the terminal.
  EXPECT_EQ(drawn.find('\x07'), std::string::npos);
  // Byte 7 appears as a bullet (E2 80 A2) and byte 27 as a left arrow (E2 86 90).
  EXPECT_NE(drawn.find("\xe2\x80\xa2\xe2\x86\x90"), std::string::npos);
  // The bar must end by resetting the colours and restoring the cursor, or the door's next output
  // would land in the bar.
  EXPECT_EQ(drawn.substr(drawn.size() - 6),
            "\x1b[0m\x1b"
            "8");
}

int64_t now_ms() {
  struct timespec ts;
  // The monotonic clock keeps a change of the system time from shortening or stretching a timeout.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads a pseudo-terminal until the text arrives.
bool read_until(int fd, std::string& seen, std::string_view text, int timeout_ms = 5000) {
  int64_t end = now_ms() + timeout_ms;
  // The search covers all that was ever collected, so a text that already arrived succeeds at
  // once, without reading.
  while (seen.find(text) == std::string::npos) {
    int left = static_cast<int>(end - now_ms());
    if (left <= 0) return false;
    struct pollfd p {
      fd, POLLIN, 0
    };
    // A timeout or an interrupted poll goes back to the top, where the deadline decides.
    if (::poll(&p, 1, left) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    // The other side has closed. Text it sent last was already searched, since the loop tests
    // before it reads again.
    if (n <= 0) return false;
    seen.append(buf, static_cast<size_t>(n));
  }
  return true;
}

pid_t start(std::vector<std::string> args, int* master) {
  struct winsize ws {};
  // The bar is drawn on the terminal's last row, so this 25 is the row in the sequences expected
  // below.
  ws.ws_row = 25;
  ws.ws_col = 80;
  pid_t pid = ::forkpty(master, nullptr, nullptr, &ws);
  if (pid == 0) {
    // The pointers lead into args, which this function owns by value, so they stay valid until
    // execv replaces the process.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(126);
  }
  return pid;
}

TEST(TwconsoleTest, ShowsTheCallersScreenAndTypesAtTheDoor) {
  host::FakeHost fake;  // for its temporary directory
  const std::string node = fake.temp_dir().string();
  int door_tty = -1, console_tty = -1;
  pid_t door = start({TW_HOST_PROBE, "listen:" + node, "status:Joe Caller", "loop",
                      "say:\x1b]0;owned\a\xc9\xcd\xbb bye"},
                     &door_tty);
  ASSERT_GT(door, 0);
  std::string door_seen, console_seen;
  // The door has to be listening before the console starts, or the console would report that no
  // door answered.
  ASSERT_TRUE(read_until(door_tty, door_seen, "<READY>"));
  pid_t console = start({TWCONSOLE_PROGRAM, node}, &console_tty);
  ASSERT_GT(console, 0);
  // The status bar arrives on attach, drawn at the bottom row.
  ASSERT_TRUE(read_until(console_tty, console_seen, "\x1b[25;1H\x1b[0;30;47mJoe Caller"))
      << testing::PrintToString(console_seen);
  ASSERT_EQ(::write(console_tty, "a\x1bOA", 4), 4);
  // The Up key reaches the door as the PC keyboard gave it: zero, scan code.
  EXPECT_TRUE(read_until(door_tty, door_seen, "<KEY 97>\r\n<KEY 0>\r\n<KEY 72>"));
  EXPECT_TRUE(read_until(console_tty, console_seen, "<KEY 72>"));
  ASSERT_EQ(::write(console_tty, "\x03", 1), 1);
  EXPECT_TRUE(read_until(door_tty, door_seen, "<BREAK>"));
  ASSERT_EQ(::write(console_tty, "q", 1), 1);
  // CP437 box corners reach the sysop's terminal as UTF-8.
  EXPECT_TRUE(read_until(console_tty, console_seen, "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97 bye"));
  // The title the caller's screen tried to set never reaches the sysop's.
  EXPECT_EQ(console_seen.find("owned"), std::string::npos) << testing::PrintToString(console_seen);
  EXPECT_TRUE(read_until(console_tty, console_seen, "the door has ended"));
  int status = 0;
  // waitpid has no time limit here, so the closing message is awaited first.
  EXPECT_EQ(::waitpid(console, &status, 0), console);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(::waitpid(door, &status, 0), door);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(door_tty);
  ::close(console_tty);
}

TEST(TwconsoleTest, SaysSoWhenNoDoorIsRunning) {
  host::FakeHost fake;
  const std::string dir = fake.temp_dir().string();
  const struct {
    std::string node_dir, said;
  } cases[] = {
      {dir, "no door answered"}, {dir + "/node9", dir + "/node9 is not a directory"},  // mistyped
  };
  for (const auto& c : cases) {
    int tty = -1;
    pid_t pid = start({TWCONSOLE_PROGRAM, c.node_dir}, &tty);
    ASSERT_GT(pid, 0);
    std::string seen;
    EXPECT_TRUE(read_until(tty, seen, c.said, 8000)) << testing::PrintToString(seen);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    // Both failures exit with 1, while a console whose door has ended normally exits with 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    ::close(tty);
  }
}

}  // namespace
}  // namespace twconsole
