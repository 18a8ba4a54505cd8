/*
 * Runs one program on a pseudo-terminal and gathers what it writes. The reading waits go through
 * pump(), which polls the master side and the process descriptor together; new bytes go by
 * read_available() into both the transcript and the screen, and reap() records the end of the
 * process once. wait_until() tests its predicate between pumps, and wait_for() and
 * wait_for_screen() are predicates on top of it. wait_exit_unread() keeps away from pump() so that
 * the output stays untouched. Once master_ is -1 or status_.ended is set, the methods skip the
 * work that needs the terminal or the process.
 */
#include "tests/harness/pty_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/harness/cp437.hpp"

namespace harness {

using Clock = std::chrono::steady_clock;

PtySession::PtySession(const PtyOptions& options) : screen_(options.rows, options.cols) {
  PtyChild child = pty_spawn(options);
  pid_ = child.pid;
  master_ = child.master;
  if (const char* name = ptsname(master_)) slave_name_ = name;
  pidfd_ = open_process_fd(pid_);
  // read_available() reads until read() fails, and type() takes EAGAIN as the sign of a full
  // terminal; on a blocking descriptor both would hang.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtySession::~PtySession() {
  if (!status_.ended && pid_ > 0) {
    // The whole process group, children the program started included; only
    // while the program is unreaped, so its number cannot belong to another.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    // SIGKILL cannot be caught, so a blocking wait is right here, and it leaves no zombie behind.
    reap(true);
  }
  if (master_ >= 0) close(master_);
  if (pidfd_ >= 0) close(pidfd_);
}

void PtySession::type(std::string_view bytes) {
  while (!bytes.empty() && master_ >= 0) {
    // The terminal may take only part of the bytes: if 3 of 10 go through, the loop goes on with
    // the other 7.
    ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      // The program is not reading: take its output so it can go on.
      pollfd p[2] = {{master_, POLLOUT, 0}, {master_, POLLIN, 0}};
      // The same descriptor is watched twice, so either room for keys or waiting output wakes it.
      // After a second with neither, the rest of the keys stays unsent.
      if (poll(p, 2, 1000) <= 0) return;
      if (p[1].revents & POLLIN) read_available();
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

void PtySession::read_available() {
  if (master_ < 0) return;
  char buf[8192];
  for (;;) {
    ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) {
      transcript_.append(buf, static_cast<size_t>(n));
      screen_.feed(std::string_view(buf, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;  // EAGAIN, or EIO once every slave descriptor is closed
  }
}

// Without block, a program still running makes waitpid() return 0 and the status stays as it was.
// The early return keeps a number already reaped from being waited for again.
void PtySession::reap(bool block) {
  if (status_.ended || pid_ <= 0) return;
  int st = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &st, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return;
  status_.ended = true;
  // Only one of the two applies: exit(3) gives code 3 and signal 0, a SIGKILL gives code -1 and
  // signal 9.
  if (WIFEXITED(st)) status_.code = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) status_.signal = WTERMSIG(st);
}

// Returns true as soon as the transcript has grown or the process has ended since the call. A
// deadline already past still gets one poll of 0 ms, so output that is waiting is not missed.
bool PtySession::pump(Clock::time_point deadline) {
  size_t before = transcript_.size();
  bool was_running = !status_.ended;
  for (;;) {
    auto now = Clock::now();
    int ms = 0;
    // The cast cuts off fractions, so 1 is added: with 0.4 ms left the poll waits 1 ms instead of
    // spinning on 0.
    if (now < deadline)
      ms = static_cast<int>(std::chrono::duration_cast<milliseconds>(deadline - now).count()) + 1;
    pollfd p[2];
    nfds_t n = 0;
    // Entries are packed from the front of p, so each place is remembered; with the output ended,
    // the process sits at 0. -1 means not watched.
    int out_index = -1, proc_index = -1;
    if (master_ >= 0 && !output_ended_) {
      out_index = static_cast<int>(n);
      p[n++] = {master_, POLLIN, 0};
    }
    if (!status_.ended) {
      if (pidfd_ >= 0) {
        proc_index = static_cast<int>(n);
        p[n++] = {pidfd_, POLLIN, 0};
      } else if (ms > 50) {
        ms = 50;  // no pidfd on this kernel: look for the child's end now and then
      }
    }
    // Nothing left to watch; without a pidfd the empty poll below is the
    // pause between looks for the child's end.
    if (n == 0 && (status_.ended || pidfd_ >= 0)) return false;
    int r = poll(p, n, ms);
    if (r < 0 && errno == EINTR) continue;
    if (out_index >= 0 && p[out_index].revents) {
      size_t had = transcript_.size();
      read_available();
      // No data and a hang-up: every writer of the terminal is gone. Polling
      // it again would report ready for ever.
      if (transcript_.size() == had && (p[out_index].revents & (POLLHUP | POLLERR)))
        output_ended_ = true;
    }
    if (proc_index >= 0 && (p[proc_index].revents & POLLIN)) {
      read_available();  // its last words
      reap(true);
    } else if (pidfd_ < 0) {
      reap(false);
    }
    if (transcript_.size() != before || (was_running && status_.ended)) return true;
    if (Clock::now() >= deadline) return false;
  }
}

// The predicate comes first, so what has already arrived needs no wait. When the program and its
// output have both ended, pump() returns false at once and the failure comes before the time-out.
testing::AssertionResult PtySession::wait_until(const std::function<bool(const PtySession&)>& pred,
                                                std::string_view what, milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!pred(*this)) {
    if (!pump(deadline) && !pred(*this)) {
      return testing::AssertionFailure()
             << "gave up waiting for " << what << " after " << timeout.count() << " ms"
             << (status_.ended ? " (the program has ended)" : "") << "\n"
             << describe();
    }
  }
  return testing::AssertionSuccess();
}

// The whole unread part is searched each time, so text split between two reads is found. Nothing
// is consumed here: a second wait for the same text succeeds at once unless consume() came
// between.
testing::AssertionResult PtySession::wait_for(std::string_view text, milliseconds timeout) {
  std::string want(text);
  auto r = wait_until(
      [&](const PtySession& s) { return s.unread().find(want) != std::string_view::npos; },
      "\"" + cp437_to_utf8(want) + "\" in the output", timeout);
  return r;
}

testing::AssertionResult PtySession::wait_for_screen(std::string_view text, milliseconds timeout) {
  std::string want(text);
  return wait_until([&](const PtySession& s) { return s.screen().contains(want); },
                    "\"" + want + "\" on the screen", timeout);
}

void PtySession::drain(milliseconds time) {
  auto deadline = Clock::now() + time;
  while (pump(deadline)) {
  }
}

ExitStatus PtySession::wait_exit(milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!status_.ended && pump(deadline)) {
  }
  return status_;
}

// A program that fills the terminal's buffer can block here, since nobody empties it. Without a
// pidfd the empty poll is just a pause of at most 50 ms between looks.
ExitStatus PtySession::wait_exit_unread(milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!status_.ended) {
    auto now = Clock::now();
    if (now >= deadline) break;
    int ms = static_cast<int>(std::chrono::duration_cast<milliseconds>(deadline - now).count()) + 1;
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      if (poll(&p, 1, ms) > 0) reap(true);
    } else {
      poll(nullptr, 0, std::min(ms, 50));
      reap(false);
    }
  }
  return status_;
}

void PtySession::hangup() {
  if (master_ < 0) return;
  // Output still waiting would be lost with the close, so it is taken into the transcript first.
  read_available();
  close(master_);
  master_ = -1;
}

void PtySession::send_signal(int sig) {
  if (!status_.ended && pid_ > 0) kill(pid_, sig);
}

std::optional<termios> PtySession::terminal_settings() const {
  if (master_ < 0) return std::nullopt;
  // On Linux the master side reports the settings of the slave side, and
  // they outlive the program while the master is open.
  termios t{};
  if (tcgetattr(master_, &t) == 0) return t;
  if (slave_name_.empty()) return std::nullopt;
  // O_NOCTTY keeps the test process from taking this terminal as its controlling one.
  int fd = open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  bool ok = tcgetattr(fd, &t) == 0;
  close(fd);
  if (!ok) return std::nullopt;
  return t;
}

std::string PtySession::describe() const {
  std::ostringstream out;
  out << "screen:\n" << screen_.to_string();
  std::string_view tail = transcript_;
  if (tail.size() > 400) tail = tail.substr(tail.size() - 400);
  out << "last output bytes (escaped):\n";
  // Unsigned, so that bytes from 0x80 up give valid indexes into hex: 0xB3 is shown as \xb3.
  for (unsigned char c : tail) {
    if (c == '\n') {
      out << "\\n\n";
    } else if (c == '\r') {
      out << "\\r";
    } else if (c == 0x1B) {
      out << "\\e";
    } else if (c < 0x20 || c >= 0x7F) {
      static const char* hex = "0123456789abcdef";
      out << "\\x" << hex[c >> 4] << hex[c & 15];
    } else {
      out << c;
    }
  }
  out << "\n";
  if (status_.ended)
    out << "program ended: code " << status_.code << ", signal " << status_.signal << "\n";
  return out.str();
}

std::optional<std::string> read_file(const std::string& path) {
  // Binary mode keeps CR LF pairs as they are in the file.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string source_dir() {
  return TW_SOURCE_DIR;
}
std::string binary_dir() {
  return TW_BINARY_DIR;
}

std::string program_path(std::string_view name) {
  // Every program the build makes is known here; the build defines each path,
  // so a program missing from the build is a compile error, not a skipped test.
  struct Entry {
    std::string_view name;
    const char* path;
  };
  static const Entry known[] = {
      {"twdoor", TW_PROGRAM_twdoor},   {"twnewusr", TW_PROGRAM_twnewusr},
      {"install", TW_PROGRAM_install}, {"rlock", TW_PROGRAM_rlock},
      {"twrun", TW_PROGRAM_twrun},     {"termprobe", TW_PROGRAM_termprobe},
      {"twcfg", TW_PROGRAM_twcfg},     {"twconsole", TW_PROGRAM_twconsole},
  };
  for (const Entry& e : known)
    if (name == e.name) return e.path;
  throw std::invalid_argument("no program named " + std::string(name) + " in this build");
}

}  // namespace harness
