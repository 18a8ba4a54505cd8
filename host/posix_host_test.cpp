// The POSIX host on real terminals, pipes, signals and processes: each test
// runs the probe program and watches it from outside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "host/console_client.hpp"
#include "host/console_protocol.hpp"
#include "host/fake_host.hpp"
#include "host/files.hpp"

namespace host {
namespace {

int64_t now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The probe, run on a pseudo-terminal (the caller's line) or on pipes.
class Probe {
 public:
  ~Probe() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0 && out_ != in_) ::close(out_);
  }

  // Environment settings for the probe, "NAME=value".
  std::vector<std::string> env;

  void start_pty(std::vector<std::string> args) {
    ASSERT_NO_FATAL_FAILURE(fork_pty());
    if (pid_ == 0) exec(args, env);
  }

  // The probe as a shell runs a job on the line: the session leader forks
  // it into a process group of its own, makes that the terminal's foreground
  // group and passes its end on. A stop signal sent to the group then acts
  // as the suspend key's does (the kernel discards one sent to the orphaned
  // group of a session leader, so it could show nothing).
  void start_pty_job(std::vector<std::string> args) {
    ASSERT_NO_FATAL_FAILURE(fork_pty());
    if (pid_ == 0) {
      ::signal(SIGTTOU, SIG_IGN);  // so the leader may hand the terminal over
      const pid_t job = ::fork();
      if (job == 0) {
        ::setpgid(0, 0);
        ::tcsetpgrp(0, ::getpid());
        ::signal(SIGTTOU, SIG_DFL);
        exec(args, env);
      }
      ::setpgid(job, job);
      ::tcsetpgrp(0, job);
      int status = 0;
      while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {
      }
      if (WIFSIGNALED(status)) {
        ::signal(WTERMSIG(status), SIG_DFL);
        ::raise(WTERMSIG(status));
      }
      ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }
  }
  // Sends a signal to the terminal's foreground process group, as the keys
  // that raise signals do.
  void signal_foreground(int sig) {
    const pid_t group = ::tcgetpgrp(in_);
    ASSERT_GT(group, 0);
    ASSERT_NE(group, pid_) << "the probe runs as a job, not as the session leader";
    ASSERT_EQ(::kill(-group, sig), 0);
  }

  // Descriptor 0 and 1 of the probe are pipes; `close_output` gives it an
  // output pipe nobody reads.
  void start_pipes(std::vector<std::string> args, bool close_output = false) {
    int to[2], from[2];
    ASSERT_EQ(::pipe(to), 0);
    ASSERT_EQ(::pipe(from), 0);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::dup2(to[0], 0);
      ::dup2(from[1], 1);
      ::close(to[0]);
      ::close(to[1]);
      ::close(from[0]);
      ::close(from[1]);
      exec(args, env);
    }
    ::close(to[0]);
    ::close(from[1]);
    in_ = to[1];
    out_ = from[0];
    if (close_output) {
      ::close(out_);
      out_ = -1;
    }
  }

  // Descriptors 0 and 1 of the probe are one end of a socket pair, as a
  // BBS that hands a door its caller's connection.
  // A socket of `type` SOCK_SEQPACKET keeps each write apart for the reader.
  void start_socket(std::vector<std::string> args, int type = SOCK_STREAM) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, type, 0, sv), 0);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::dup2(sv[1], 0);
      ::dup2(sv[1], 1);
      ::close(sv[0]);
      ::close(sv[1]);
      exec(args, env);
    }
    ::close(sv[1]);
    in_ = out_ = sv[0];
  }

  void type(std::string_view bytes) {
    ASSERT_EQ(::write(in_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // The caller drops: his side of the line is closed.
  void close_input() {
    if (out_ == in_) out_ = -1;
    ::close(in_);
    in_ = -1;
  }

  // Reads until the text has arrived; false after the time.
  bool wait_for(std::string_view text, int timeout_ms = 5000) {
    int64_t end = now_ms() + timeout_ms;
    while (seen.find(text, from_) == std::string::npos) {
      int left = static_cast<int>(end - now_ms());
      if (left <= 0 || out_ < 0) return false;
      struct pollfd p {
        out_, POLLIN, 0
      };
      if (::poll(&p, 1, left) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return seen.find(text, from_) != std::string::npos;
      seen.append(buf, static_cast<size_t>(n));
    }
    from_ = seen.find(text, from_) + text.size();
    return true;
  }

  struct termios termios_now() {
    struct termios t {};
    EXPECT_EQ(::tcgetattr(out_, &t), 0);
    return t;
  }

  void signal(int sig) { ASSERT_EQ(::kill(pid_, sig), 0); }

  // The wait status, or -1 when it did not end in time. `read_output`
  // false leaves the probe's output unread, as a caller who stopped reading.
  int wait_exit(int timeout_ms = 5000, bool read_output = true) {
    int64_t end = now_ms() + timeout_ms;
    for (;;) {
      if (read_output) drain();
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return status;
      }
      if (now_ms() > end) return -1;
      ::poll(nullptr, 0, 10);
    }
  }

  // CPU time the probe has used, in nanoseconds.
  int64_t cpu_ns() const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/schedstat");
    int64_t ns = -1;
    f >> ns;
    return ns;
  }

  pid_t pid() const { return pid_; }
  int out_fd() const { return out_; }
  std::string seen;

 private:
  // Forks with a new pseudo-terminal of 80x24 as the child's line: pid_ is
  // 0 in the child; in the parent, the master side is the probe's input and
  // output.
  void fork_pty() {
    struct winsize ws {};
    ws.ws_row = 24;
    ws.ws_col = 80;
    int master = -1;
    pid_ = ::forkpty(&master, nullptr, nullptr, &ws);
    ASSERT_GE(pid_, 0);
    if (pid_ != 0) in_ = out_ = master;
  }

  [[noreturn]] static void exec(const std::vector<std::string>& args,
                                std::vector<std::string> env) {
    for (auto& e : env) ::putenv(e.data());
    std::vector<char*> argv;
    std::string probe = TW_HOST_PROBE;
    argv.push_back(probe.data());
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(126);
  }
  // Keeps a pseudo-terminal from filling while the test waits for the end.
  void drain() {
    if (out_ < 0) return;
    struct pollfd p {
      out_, POLLIN, 0
    };
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      char buf[4096];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
    }
  }
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  size_t from_ = 0;
};

bool is_raw(const struct termios& t) {
  return !(t.c_lflag & (ECHO | ICANON | ISIG)) && !(t.c_iflag & (ICRNL | IXON)) &&
         !(t.c_oflag & OPOST);
}
bool is_cooked(const struct termios& t) {
  return (t.c_lflag & ECHO) && (t.c_lflag & ICANON) && (t.c_lflag & ISIG) && (t.c_iflag & ICRNL) &&
         (t.c_oflag & OPOST);
}

TEST(PosixTerminalTest, RawModeIsRestoredOnEveryWayOut) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int sig;      // signal sent while it waits, or 0 to type "q"
    bool exited;  // ended by exit (else killed by the signal)
    int code;     // exit code, or the signal
  } cases[] = {
      {"normal end", {"loop"}, 0, true, 0},
      {"end_process", {"loop", "end:7"}, 0, true, 7},
      {"SIGHUP", {"loop"}, SIGHUP, true, 0},
      {"SIGTERM", {"loop"}, SIGTERM, false, SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Probe p;
    p.start_pty(c.args);
    ASSERT_TRUE(p.wait_for("<READY>"));
    EXPECT_TRUE(is_raw(p.termios_now()));
    if (c.sig) {
      p.signal(c.sig);
    } else {
      p.type("q");
    }
    int status = p.wait_exit();
    ASSERT_NE(status, -1);
    if (c.exited) {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), c.code);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), c.code);
    }
    EXPECT_TRUE(is_cooked(p.termios_now()));
  }
}

TEST(PosixTerminalTest, ABlockedWaitUsesNoCpuAndWakesOnKeyBreakAndDeadline) {
  Probe p;
  p.start_pty({"say:go", "key:-1", "key:-1", "key:300"});
  ASSERT_TRUE(p.wait_for("go\r\n"));
  int64_t before = p.cpu_ns();
  ::poll(nullptr, 0, 400);
  int64_t idle = p.cpu_ns() - before;
  EXPECT_LT(idle, 4'000'000) << "ns of CPU while waiting 400 ms";
  p.type("x");
  EXPECT_TRUE(p.wait_for("<KEY 120>"));
  p.signal(SIGINT);
  EXPECT_TRUE(p.wait_for("<BREAK>"));
  int64_t start = now_ms();
  ASSERT_TRUE(p.wait_for("<TIMEOUT>"));
  EXPECT_GE(now_ms() - start, 250);
  int status = p.wait_exit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(PosixTerminalTest, ASleepUsesNoCpuKeepsTypedKeysAndIsCutShortByABreak) {
  Probe p;
  p.start_pty({"say:go", "sleep:10000", "sleep:300", "key:0"});
  ASSERT_TRUE(p.wait_for("go\r\n"));
  int64_t before = p.cpu_ns();
  ::poll(nullptr, 0, 400);
  EXPECT_LT(p.cpu_ns() - before, 4'000'000) << "ns of CPU while sleeping 400 ms";
  p.signal(SIGINT);
  EXPECT_TRUE(p.wait_for("<CUT>", 3000));
  // The break was served: the next sleep runs to its end, and a key typed
  // during it neither cuts it nor is lost.
  int64_t start = now_ms();
  p.type("x");
  EXPECT_TRUE(p.wait_for("<SLEPT>", 3000));
  EXPECT_GE(now_ms() - start, 200);
  EXPECT_TRUE(p.wait_for("<KEY 120>", 3000));
  EXPECT_EQ(p.wait_exit(), 0);
}

// A deadline worked out from a read of the clock some time ago: a pause to
// it ends at the deadline, never a whole pause after the time spent since
// the read (short and long pauses alike).
TEST(PosixTerminalTest, APauseToADeadlineAlreadyPassedEndsAtOnce) {
  Probe p;
  p.start_pty({"sleep:20", "late:400:90", "late:400:300", "say:done"});
  ASSERT_TRUE(p.wait_for("done", 5000));
  int short_ms = -1, long_ms = -1;
  const size_t at = p.seen.find("<LATE ");
  ASSERT_NE(at, std::string::npos) << p.seen;
  ASSERT_EQ(std::sscanf(p.seen.c_str() + at, "<LATE %d>\r\n<LATE %d>", &short_ms, &long_ms), 2)
      << p.seen;
  EXPECT_LT(short_ms, 60);
  EXPECT_LT(long_ms, 200);
  EXPECT_EQ(p.wait_exit(), 0);
}

TEST(PosixTerminalTest, TextModeEndsLinesWithCrLfAndBinaryModeDoesNot) {
  Probe p;
  p.start_pty({"say:one", "bin:two\nthree\r\n", "say:four"});
  ASSERT_EQ(p.wait_exit(), 0);
  EXPECT_EQ(p.seen, "one\r\ntwo\nthree\r\nfour\r\n");
}

// Output is gathered into writes to the line up to the buffer's size (the
// intro's animation is in how its writes fall): a piece that fills the
// buffer goes out with what it holds, in one write; a block as large as the
// buffer goes out alone.
TEST(PosixTerminalTest, OutputIsGatheredIntoWritesUpToTheBuffersSize) {
  Probe p;
  const std::string a(60000, 'a'), b(6000, 'b'), c(70000, 'c');
  p.start_socket({"bin:" + a, "bin:" + b, "bin:" + c, "bin:x", "say:y"}, SOCK_SEQPACKET);
  std::vector<std::string> writes;
  std::vector<char> buf(256 * 1024);
  for (;;) {
    struct pollfd pf {
      p.out_fd(), POLLIN, 0
    };
    ASSERT_GT(::poll(&pf, 1, 5000), 0) << "no end of output";
    ssize_t n = ::recv(p.out_fd(), buf.data(), buf.size(), 0);
    if (n <= 0) break;
    writes.emplace_back(buf.data(), static_cast<size_t>(n));
  }
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_TRUE(writes[0] == a + b);
  EXPECT_TRUE(writes[1] == c);
  EXPECT_EQ(writes[2], "xy\r\n");
  EXPECT_EQ(p.wait_exit(), 0);
}

// A door started with its output closed writes to /dev/null, never to a
// file or pipe of its own that would take descriptor 1.
TEST(PosixTerminalTest, AClosedOutputIsTakenByDevNull) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(1);
    ::execl(TW_HOST_PROBE, TW_HOST_PROBE, "say:x", "sleep:3000", nullptr);
    ::_exit(126);
  }
  // Until the probe runs, descriptor 1 is closed or still the test's own;
  // once the host is set up it stays what it took.
  const std::string fd1 = "/proc/" + std::to_string(pid) + "/fd/1";
  std::string target;
  for (int64_t end = now_ms() + 3000; target != "/dev/null" && now_ms() < end;
       ::poll(nullptr, 0, 10)) {
    char buf[256];
    const ssize_t n = ::readlink(fd1.c_str(), buf, sizeof buf);
    target.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(target, "/dev/null");
}

// Log lines and file names carry the sysop's local time, not UTC.
TEST(PosixClockTest, WallClockIsLocalTimeWithHundredths) {
  Probe p;
  p.env = {"TZ=XYZ-5:30"};
  p.start_pipes({"clock"});
  ASSERT_TRUE(p.wait_for(">"));
  long long epoch = 0;
  int h = -1, m = -1, sec = -1, cs = -1;
  ASSERT_EQ(std::sscanf(p.seen.c_str(), "<WALL %lld %d:%d:%d.%d>", &epoch, &h, &m, &sec, &cs), 5)
      << p.seen;
  EXPECT_LE(std::llabs(epoch - static_cast<long long>(std::time(nullptr))), 2);
  long long local = epoch + 5 * 3600 + 30 * 60;
  EXPECT_EQ(h, (local / 3600) % 24);
  EXPECT_EQ(m, (local / 60) % 60);
  EXPECT_EQ(sec, local % 60);
  EXPECT_GE(cs, 0);
  EXPECT_LE(cs, 99);
  EXPECT_EQ(p.wait_exit(), 0);
}

bool exited_with(int status, int code) {
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// A run of short pauses, as the intro's squares: four seconds in all.
std::vector<std::string> short_pauses() {
  std::vector<std::string> args = {"say:go"};
  args.insert(args.end(), 200, "sleep:20");
  args.push_back("say:not reached");
  return args;
}

// A caller who drops ends the door at once, in a key wait with or without a
// deadline, in a sleep and in a run of short pauses, on a pipe and on a
// socket alike; so does the BBS's SIGHUP in the short pauses.
TEST(PosixInputTest, EndOfInputEndsTheProcessAtOnce) {
  struct Case {
    const char* name;
    bool socket;
    std::vector<std::string> args;
    bool sighup = false;
  } cases[] = {
      {"pipe, short pauses", false, short_pauses()},
      {"socket, short pauses", true, short_pauses()},
      {"pipe, short pauses, SIGHUP", false, short_pauses(), true},
      {"pipe, wait for ever", false, {"say:go", "key:-1", "say:not reached"}},
      {"pipe, timed wait", false, {"say:go", "key:20000", "say:not reached"}},
      {"pipe, sleep", false, {"say:go", "sleep:20000", "say:not reached"}},
      {"socket, wait for ever", true, {"say:go", "key:-1", "say:not reached"}},
      {"socket, timed wait", true, {"say:go", "key:20000", "say:not reached"}},
      {"socket, sleep", true, {"say:go", "sleep:20000", "say:not reached"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Probe p;
    if (c.socket) {
      p.start_socket(c.args);
    } else {
      p.start_pipes(c.args);
    }
    ASSERT_TRUE(p.wait_for("go\r\n"));
    ::poll(nullptr, 0, 50);  // into the wait
    int64_t start = now_ms();
    if (c.sighup) {
      p.signal(SIGHUP);
    } else {
      p.close_input();
    }
    EXPECT_TRUE(exited_with(p.wait_exit(1000), 0));
    EXPECT_LT(now_ms() - start, 1000);
    EXPECT_EQ(p.seen.find("not reached"), std::string::npos);
  }
}

// What was typed before the hang-up is still read; the door ends when a
// wait finds nothing left.
TEST(PosixInputTest, KeysTypedBeforeTheHangupAreReadFirst) {
  Probe p;
  p.start_pipes({"say:go", "sleep:300", "key:-1", "key:20000", "say:not reached"});
  ASSERT_TRUE(p.wait_for("go\r\n"));
  p.type("k");
  p.close_input();
  EXPECT_TRUE(exited_with(p.wait_exit(2000), 0));
  EXPECT_NE(p.seen.find("<SLEPT>\r\n<KEY 107>"), std::string::npos) << p.seen;
  EXPECT_EQ(p.seen.find("not reached"), std::string::npos);
}

// Telnet's Enter, CR LF or CR NUL, is one key on the real line too, also
// when the CR and the LF come in two reads; a LF of its own stays a key.
TEST(PosixInputTest, TelnetEnterIsOneKeyAcrossReads) {
  Probe p;
  p.start_pipes({"loop"});
  ASSERT_TRUE(p.wait_for("<READY>"));
  p.type("a\r");
  ASSERT_TRUE(p.wait_for("<KEY 13>"));
  p.type(std::string("\nb\r\0c\n", 7));
  ASSERT_TRUE(p.wait_for("<KEY 99>"));
  p.type("q");
  EXPECT_EQ(p.wait_exit(), 0);
  EXPECT_NE(p.seen.find("<KEY 97>\r\n<KEY 13>\r\n<KEY 98>\r\n<KEY 13>\r\n<KEY 99>\r\n<KEY 10>"),
            std::string::npos)
      << p.seen;
}

// A hang-up ends the door also while its write is held by a caller who
// stopped reading: on a terminal and on a pipe whose reader is still there.
TEST(PosixInputTest, HangupEndsAWriteThatACallerHolds) {
  for (bool pty : {true, false}) {
    SCOPED_TRACE(pty ? "terminal" : "pipe");
    Probe p;
    if (pty) {
      p.start_pty({"spam:8192", "say:not reached"});
    } else {
      p.start_pipes({"spam:8192", "say:not reached"});
    }
    ::poll(nullptr, 0, 300);  // the output fills and the write blocks
    EXPECT_EQ(p.wait_exit(0, false), -1) << "the write should be blocked";
    int64_t start = now_ms();
    p.signal(SIGHUP);
    EXPECT_TRUE(exited_with(p.wait_exit(1000, false), 0));
    EXPECT_LT(now_ms() - start, 1000);
  }
}

// A caller who stops reading: once the line is full, a write that takes
// nothing for the time the wait after it allows ends the door as a hang-up
// would, on each kind of line; one who reads slowly keeps it going.
TEST(PosixInputTest, ALineThatTakesNothingForTheWaitsTimeEndsTheDoor) {
  struct Case {
    const char* name;
    int line;  // 0 terminal, 1 pipe, 2 socket
    bool slow_reader;
  } cases[] = {
      {"terminal", 0, false},         {"pipe", 1, false},
      {"socket", 2, false},           {"terminal, slow reader", 0, true},
      {"pipe, slow reader", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Probe p;
    const std::vector<std::string> args = {"say:go", "wto:400", "spam:1024", "key:-1",
                                           "say:not reached"};
    if (c.line == 0) p.start_pty(args);
    if (c.line == 1) p.start_pipes(args);
    if (c.line == 2) p.start_socket(args);
    ASSERT_TRUE(p.wait_for("go\r\n"));
    const int64_t start = now_ms();
    if (c.slow_reader) {
      // 1 MB at 64 KB every 100 ms: slower than the writer, never stopped.
      std::string got;
      while (p.wait_exit(100, false) == -1 && now_ms() - start < 20000) {
        char buf[4096];
        for (int i = 0; i < 16; ++i) {
          struct pollfd ready {
            p.out_fd(), POLLIN, 0
          };
          if (::poll(&ready, 1, 0) <= 0) break;
          ssize_t n = ::read(p.out_fd(), buf, sizeof buf);
          if (n <= 0) break;
          got.append(buf, static_cast<size_t>(n));
        }
        if (got.find("<SPAMMED>") != std::string::npos) break;
      }
      EXPECT_NE(got.find("<SPAMMED>"), std::string::npos) << "a slow reader is no stalled one";
      continue;
    }
    const int status = p.wait_exit(3000, false);
    const int64_t took = now_ms() - start;
    EXPECT_TRUE(exited_with(status, 0));
    EXPECT_GE(took, 400) << "the write was given its time";
    EXPECT_LT(took, 1500);
    p.wait_for("", 100);
    EXPECT_EQ(p.seen.find("not reached"), std::string::npos);
  }
}

TEST(PosixInputTest, AGoneReaderNeitherKillsNorBlocksTheDoor) {
  Probe p;
  p.start_pipes({"spam:512", "say:more"}, /*close_output=*/true);
  int status = p.wait_exit();
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PosixProgramTest, ShellGetsTheBbsTerminalModeAndRawModeComesBack) {
  Probe p;
  p.start_pty({"shell:stty -a; exit 3", "loop"});
  ASSERT_TRUE(p.wait_for("<RC 3>"));
  // stty shows the mode the child ran in.
  EXPECT_NE(p.seen.find(" icanon"), std::string::npos);
  EXPECT_NE(p.seen.find(" echo "), std::string::npos);
  EXPECT_EQ(p.seen.find("-icanon"), std::string::npos);
  ASSERT_TRUE(p.wait_for("<READY>"));
  EXPECT_TRUE(is_raw(p.termios_now()));
  p.type("q");
  EXPECT_EQ(p.wait_exit(), 0);
}

TEST(PosixProgramTest, InteractiveShellFallsBackToBinSh) {
  Probe p;
  p.env = {"SHELL=/nonexistent/shell"};
  p.start_pty({"ishell", "loop"});
  p.type("echo in-shell-$((6*7)); exit 4\n");
  ASSERT_TRUE(p.wait_for("in-shell-42"));
  ASSERT_TRUE(p.wait_for("<RC 4>"));
  ASSERT_TRUE(p.wait_for("<READY>"));
  EXPECT_TRUE(is_raw(p.termios_now()));
  p.type("q");
  EXPECT_EQ(p.wait_exit(), 0);
}

TEST(PosixProgramTest, ProgramsRunDirectlyWithRedirections) {
  Probe p;
  p.start_pipes({"feed:header line\nbody $(id)\n", "prog:cat", "prog:sh,-c,exit 5", "discard",
                 "prog:echo,hidden", "prog:/nonexistent/smbutil,x",
                 "prog:sh,-c,kill -PIPE $$; exit 0"});
  ASSERT_TRUE(p.wait_for("header line\nbody $(id)\n<STARTED 1 RC 0 ERR >"));
  ASSERT_TRUE(p.wait_for("<STARTED 1 RC 5 ERR >"));
  ASSERT_TRUE(p.wait_for("<STARTED 1 RC 0 ERR >"));
  EXPECT_EQ(p.seen.find("hidden"), std::string::npos);
  ASSERT_TRUE(p.wait_for("<STARTED 0 RC -1 ERR No such file or directory>"));
  // The door ignores SIGPIPE; its children must not inherit that.
  EXPECT_TRUE(p.wait_for("<STARTED 1 RC 141 ERR >"));
  EXPECT_EQ(p.wait_exit(), 0);
}

// The keys that raise signals while a program runs in the BBS's terminal
// mode reach the program only, and nothing a program does to its own group
// ends the door; the door's own SIGQUIT and SIGTSTP are ignored.
TEST(PosixProgramTest, AProgramsSignalsAreItsOwn) {
  struct Case {
    const char* name;
    const char* command;
    const char* keys;  // typed once the program runs
    int rc;
  } cases[] = {
      {"Ctrl-\\ ends the program", "echo RUNNING; exec cat", "\x1c", 128 + SIGQUIT},
      {"Ctrl-C ends the program", "echo RUNNING; exec cat", "\x03", 128 + SIGINT},
      {"a signal to its own group", "echo RUNNING; kill -TERM 0", "", 128 + SIGTERM},
      // A stopped program would hold the node: Ctrl-Z stops nothing, and a
      // program stopped otherwise is let go on.
      {"Ctrl-Z does not stop the program", "echo RUNNING; sleep 1; exit 7", "\x1a", 7},
      {"a program that stops itself goes on", "echo RUNNING; kill -STOP $$; exit 6", "", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Probe p;
    p.start_pty_job({std::string("shell:") + c.command, "loop"});
    ASSERT_TRUE(p.wait_for("RUNNING"));
    p.type(c.keys);
    ASSERT_TRUE(p.wait_for("<RC " + std::to_string(c.rc) + ">", 4000)) << p.seen;
    ASSERT_TRUE(p.wait_for("<READY>"));
    p.signal_foreground(SIGQUIT);
    p.signal_foreground(SIGTSTP);
    p.type("x");
    EXPECT_TRUE(p.wait_for("<KEY 120>"));
    EXPECT_FALSE(p.seen.find("<BREAK>") != std::string::npos)
        << "a program's Ctrl-C is not a break";
    p.type("q");
    EXPECT_TRUE(exited_with(p.wait_exit(), 0));
  }
}

bool process_gone(pid_t pid) {
  // Gone, or a zombie waiting for init to reap it.
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// A hang-up while the door waits for a program ends both at once, also a
// program that ignores SIGHUP and SIGTERM.
TEST(PosixProgramTest, HangupEndsTheDoorAndTheProgram) {
  struct Case {
    const char* name;
    const char* command;
  } cases[] = {
      {"plain program", "echo PID $$; exec sleep 30"},
      {"deaf program", "trap '' HUP TERM; echo PID $$; while :; do sleep 1; done"},
      {"stopped program", "echo PID $$; kill -STOP $$; sleep 30"},
      // The shell ends at the hang-up; what it started ignores both signals.
      {"deaf program its shell leaves behind",
       "sh -c \"trap '' HUP TERM; echo PID \\$\\$; exec sleep 30\" & wait"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Probe p;
    p.start_pty({std::string("shell:") + c.command, "say:not reached"});
    ASSERT_TRUE(p.wait_for("PID "));
    ASSERT_TRUE(p.wait_for("\r\n"));
    pid_t child = static_cast<pid_t>(std::atoi(p.seen.c_str() + p.seen.find("PID ") + 4));
    ASSERT_GT(child, 0);
    int64_t start = now_ms();
    p.signal(SIGHUP);
    EXPECT_TRUE(exited_with(p.wait_exit(1000), 0));
    EXPECT_LT(now_ms() - start, 1000);
    int64_t until = now_ms() + 1000;
    while (!process_gone(child) && now_ms() < until) ::poll(nullptr, 0, 10);
    EXPECT_TRUE(process_gone(child));
    if (!process_gone(child)) ::kill(child, SIGKILL);
  }
}

// --- the local console ------------------------------------------------------

class PosixConsoleTest : public ::testing::Test {
 protected:
  std::string dir() { return fake.temp_dir().string(); }
  std::string sock() { return join(dir(), console_proto::kSocketName); }
  FakeHost fake;  // only for its temporary directory
};

TEST_F(PosixConsoleTest, CarriesEventsKeysAndBreaksBothWays) {
  // A socket left behind by a door that was killed.
  {
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(console_proto::bind_path(s, sock()), 0);
    ::close(s);
  }
  Probe p;
  std::string bar(80, ' ');
  bar.replace(0, 5, "Local");
  p.start_pty({"status:" + bar, "listen:" + dir(), "cursor:0", "loop", "tone:2000:150", "clear",
               "say:caller sees this", "key:-1", "key:-1"});
  ASSERT_TRUE(p.wait_for("<LISTENING>"));
  struct stat st;
  ASSERT_EQ(::lstat(sock().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(p.wait_for("<READY>"));

  ConsoleClient console;
  ASSERT_TRUE(console.connect(dir()));
  // A console attaching late still gets the status bar and cursor.
  auto e = console.wait_for(ConsoleEvent::status_bar, 3000);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->bytes, bar);
  e = console.wait_for(ConsoleEvent::cursor, 3000);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->shape, Cursor::hidden);

  ConsoleClient second;
  EXPECT_FALSE(second.connect(dir(), 2000)) << "only one console at a time";

  ASSERT_TRUE(console.send_keys("a"));
  ASSERT_TRUE(p.wait_for("<KEY 97>"));
  EXPECT_TRUE(console.wait_for_screen("<KEY 97>\r\n", 3000));
  ASSERT_TRUE(console.send_key(ConsoleClient::Key::up));
  ASSERT_TRUE(p.wait_for("<KEY 0>\r\n<KEY 72>"));  // as the PC keyboard gave it
  p.type("b");                                     // the caller's keys share the queue
  ASSERT_TRUE(p.wait_for("<KEY 98>"));
  ASSERT_TRUE(console.send_keys("q"));

  e = console.wait_for(ConsoleEvent::tone, 3000);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->hz, 2000);
  EXPECT_EQ(e->ms, 150);
  EXPECT_TRUE(console.wait_for(ConsoleEvent::clear, 3000));
  EXPECT_TRUE(console.wait_for_screen("caller sees this\r\n", 3000));
  ASSERT_TRUE(console.send_break());
  ASSERT_TRUE(p.wait_for("<BREAK>"));
  ASSERT_TRUE(console.send_keys("z"));
  ASSERT_TRUE(p.wait_for("<KEY 122>"));
  EXPECT_EQ(p.wait_exit(), 0);
  EXPECT_NE(::access(sock().c_str(), F_OK), 0) << "the socket is removed at the end";
  while (console.next_event(2000)) {
  }
  EXPECT_FALSE(console.connected());
}

TEST_F(PosixConsoleTest, AConsoleAttachesDuringASleepAndItsBreakCutsIt) {
  Probe p;
  p.start_pty({"listen:" + dir(), "sleep:10000", "say:after"});
  ASSERT_TRUE(p.wait_for("<LISTENING>"));
  ConsoleClient console;
  ASSERT_TRUE(console.connect(dir(), 3000)) << "greeted while the door sleeps";
  ASSERT_TRUE(console.send_keys("k"));
  ASSERT_TRUE(console.send_break());
  EXPECT_TRUE(p.wait_for("<CUT>", 3000));
  EXPECT_TRUE(p.wait_for("after\r\n", 3000));
  EXPECT_EQ(p.wait_exit(), 0);
}

// The console types and closes at once, while the door runs a program; the
// door's next output to it finds the socket gone. The door drops it (never
// retrying for ever), and the key it sent still counts.
TEST_F(PosixConsoleTest, AConsoleThatGoesAwayIsDroppedAndItsLastKeysCount) {
  Probe p;
  p.start_pty({"listen:" + dir(), "loop", "shell:sleep 0.3", "say:after", "key:100"});
  ASSERT_TRUE(p.wait_for("<READY>"));
  {
    ConsoleClient console;
    ASSERT_TRUE(console.connect(dir()));
    ASSERT_TRUE(console.send_keys("q"));
  }
  EXPECT_TRUE(p.wait_for("<KEY 113>\r\n<RC 0>\r\nafter\r\n<TIMEOUT>", 3000));
  EXPECT_EQ(p.wait_exit(), 0);
}

TEST_F(PosixConsoleTest, AConsoleAttachingLateSeesTheScreenSinceTheLastClear) {
  Probe p;
  p.start_pty({"listen:" + dir(), "say:old screen", "bin:\x1b[2J", "say:menu text", "loop"});
  ASSERT_TRUE(p.wait_for("<READY>"));
  ConsoleClient console;
  ASSERT_TRUE(console.connect(dir()));
  EXPECT_TRUE(console.wait_for_screen("\x1b[2Jmenu text\r\n<READY>\r\n", 3000));
  EXPECT_EQ(console.screen().find("old screen"), std::string::npos);
  ASSERT_TRUE(console.send_keys("q"));
  EXPECT_EQ(p.wait_exit(), 0);
}

TEST_F(PosixConsoleTest, AConsoleThatStopsReadingIsDroppedNotWaitedFor) {
  Probe p;
  p.start_pty({"listen:" + dir(), "quiet", "loop", "spam:4096", "key:-1"});
  ASSERT_TRUE(p.wait_for("<READY>"));
  ConsoleClient console;
  ASSERT_TRUE(console.connect(dir()));
  ASSERT_TRUE(console.send_keys("q"));
  // Four megabytes go to the caller while the console reads nothing.
  ASSERT_TRUE(p.wait_for("<SPAMMED>", 10000));
  p.type("k");
  ASSERT_TRUE(p.wait_for("<KEY 107>"));
  EXPECT_EQ(p.wait_exit(), 0);
  // What the console had buffered can be read; then it finds itself dropped.
  size_t screen_bytes = 0;
  while (auto e = console.next_event(2000)) {
    if (e->kind == ConsoleEvent::screen) screen_bytes += e->bytes.size();
  }
  EXPECT_FALSE(console.connected());
  EXPECT_LT(screen_bytes, size_t{4096 * 1024});
}

TEST_F(PosixConsoleTest, WithoutAConsoleEventsAreDropped) {
  Probe p;
  p.start_pty({"listen:" + dir(), "status:bar", "tone:440:1000", "clear", "cursor:2", "sleep:50",
               "say:done"});
  ASSERT_TRUE(p.wait_for("done\r\n"));
  EXPECT_EQ(p.wait_exit(), 0);
  // The tone does not delay the door, and nothing of it reached the caller.
  EXPECT_EQ(p.seen, "<LISTENING>\r\n<SLEPT>\r\ndone\r\n");
}

TEST_F(PosixConsoleTest, OnlyTheDoorsOwnUserMayAttach) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the door as another user";
  ASSERT_EQ(::chmod(dir().c_str(), 0777), 0);
  // The build tree may sit in a directory only root may enter (a clone in a
  // mktemp -d): "nobody" runs a copy of the probe from the test's own
  // directory, which he can reach when the temporary directory lets him.
  const std::string probe = join(dir(), "probe");
  ASSERT_TRUE(copy_file(TW_HOST_PROBE, probe));
  ASSERT_EQ(::chmod(probe.c_str(), 0755), 0);
  pid_t reach = ::fork();
  ASSERT_GE(reach, 0);
  if (reach == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(125);
    ::_exit(::access(probe.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int reached = 0;
  ASSERT_EQ(::waitpid(reach, &reached, 0), reach);
  ASSERT_TRUE(WIFEXITED(reached) && WEXITSTATUS(reached) != 125) << "cannot become nobody";
  if (WEXITSTATUS(reached) != 0)
    GTEST_SKIP() << "user nobody cannot reach " << dir()
                 << " (a parent directory shuts him out; set TMPDIR to one he can enter)";
  // The door runs as "nobody"; root passes the socket's mode, so only the
  // credential check can turn it away.
  pid_t door = ::fork();
  ASSERT_GE(door, 0);
  if (door == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(125);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    std::string listen = "listen:" + dir();
    std::string wait = "sleep:3000";
    ::execl(probe.c_str(), probe.c_str(), listen.c_str(), wait.c_str(), nullptr);
    ::_exit(126);
  }
  int64_t end = now_ms() + 3000;
  while (::access(sock().c_str(), F_OK) != 0 && now_ms() < end) ::poll(nullptr, 0, 10);
  ASSERT_EQ(::access(sock().c_str(), F_OK), 0) << "the door as nobody did not listen";
  ConsoleClient console;
  EXPECT_FALSE(console.connect(dir(), 1000));
  ::kill(door, SIGTERM);
  int status = 0;
  ::waitpid(door, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

}  // namespace
}  // namespace host
