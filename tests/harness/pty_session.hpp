// A program running on a pseudo-terminal, driven like a caller would drive
// it: type keys, wait for text, read the screen, hang up. Every wait blocks
// in poll() on the terminal and the process; nothing sleeps in a loop.
//
//   harness::PtySession s({.argv = {door}, .env = sandbox.door_env(), .cwd = home});
//   ASSERT_TRUE(s.wait_for("Password"));
//   s.type("secret\r");
//   EXPECT_EQ(s.wait_exit().code, 0);
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tests/harness/pty_spawn.hpp"
#include "tests/harness/screen.hpp"

namespace harness {

using std::chrono::milliseconds;
inline constexpr milliseconds kDefaultWait{5000};

// How a process ended.
struct ExitStatus {
  bool ended = false;  // false: still running when the wait gave up
  int code = -1;       // exit code when it exited, else -1
  int signal = 0;      // the signal that killed it, else 0
};

class PtySession {
 public:
  // Starts the program (throws std::runtime_error when it cannot start).
  explicit PtySession(const PtyOptions& options);
  // Kills the program (SIGKILL to its process group) and reaps it.
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Sends bytes as the caller's keys.
  void type(std::string_view bytes);
  // Reads output until text appears in the transcript since the last
  // consume() (or from the start); on a time-out the result shows the screen.
  testing::AssertionResult wait_for(std::string_view text, milliseconds timeout = kDefaultWait);
  // Reads output until text is on the screen.
  testing::AssertionResult wait_for_screen(std::string_view text,
                                           milliseconds timeout = kDefaultWait);
  // Reads output until the predicate holds; what names it in a failure.
  testing::AssertionResult wait_until(const std::function<bool(const PtySession&)>& pred,
                                      std::string_view what, milliseconds timeout = kDefaultWait);
  // Reads whatever output arrives within the time (for "nothing more comes").
  void drain(milliseconds time);
  // Moves the start of the next wait_for to the end of the transcript so far.
  void consume() { mark_ = transcript_.size(); }
  // Waits for the program to end, reading its output meanwhile.
  ExitStatus wait_exit(milliseconds timeout = kDefaultWait);
  // Waits for the program to end without reading a byte of its output, as a
  // caller who stopped reading.
  ExitStatus wait_exit_unread(milliseconds timeout);
  // The caller drops: closes the master side (the program's terminal hangs up).
  void hangup();
  // Sends a signal to the program.
  void send_signal(int sig);

  // Every byte the program wrote, unchanged.
  const std::string& transcript() const { return transcript_; }
  // The transcript since the last consume().
  std::string_view unread() const { return std::string_view(transcript_).substr(mark_); }
  // What the caller's screen shows now.
  const Screen& screen() const { return screen_; }
  pid_t pid() const { return pid_; }
  // True while the program has not been seen to end.
  bool running() const { return !status_.ended; }
  // The settings of the program's terminal, now or as it left them when it
  // ended; nullopt after hangup().
  std::optional<termios> terminal_settings() const;
  // The screen and the tail of the transcript, for failure messages.
  std::string describe() const;

 private:
  // Waits up to the deadline for output or the end of the process; returns
  // false when the deadline passed with nothing new.
  bool pump(std::chrono::steady_clock::time_point deadline);
  void read_available();
  void reap(bool block);

  pid_t pid_ = -1;
  int master_ = -1;
  int pidfd_ = -1;
  bool output_ended_ = false;
  std::string slave_name_;
  std::string transcript_;
  size_t mark_ = 0;
  Screen screen_;
  ExitStatus status_;
};

// Where a program of the project was built (rlock, twdoor, twnewusr, install,
// twrun, termprobe); an unknown name throws std::invalid_argument.
std::string program_path(std::string_view name);

// The source and build trees.
std::string source_dir();
std::string binary_dir();

// Reads a whole file; nullopt when it cannot be read.
std::optional<std::string> read_file(const std::string& path);

}  // namespace harness
