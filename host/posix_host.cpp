#include "host/posix_host.hpp"

#include <fcntl.h>
#include <poll.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "host/console_protocol.hpp"
#include "host/exit_files.hpp"
#include "host/files.hpp"

namespace host {
namespace {

namespace proto = console_proto;

constexpr size_t kOutputBuffer = 64 * 1024;
// A console that falls this far behind is dropped rather than waited for.
constexpr size_t kConsoleBacklog = 256 * 1024;
// How much of the caller's screen a console that attaches is shown first.
constexpr size_t kReplayLimit = 64 * 1024;
constexpr std::string_view kClearScreen = "\x1b[2J";

// State the signal handlers touch. They only set flags, wake the wait,
// (SIGHUP) jump out of a write that a caller who stopped reading holds, and
// (SIGTERM) put the terminal back and end a running child before the default
// action ends the process.
volatile sig_atomic_t g_break = 0;
volatile sig_atomic_t g_hangup = 0;
volatile sig_atomic_t g_raw_active = 0;
volatile sig_atomic_t g_in_write = 0;
volatile sig_atomic_t g_child_pgid = 0;  // the process group of a running child
sigjmp_buf g_write_jump;
int g_wake[2] = {-1, -1};
struct termios g_saved_termios;
bool g_have_termios = false;
const char* volatile g_socket_path = nullptr;

PosixHost* g_instance = nullptr;
bool g_atexit_registered = false;
bool g_ending = false;

struct sigaction g_old_int, g_old_hup, g_old_term, g_old_pipe, g_old_quit, g_old_tstp, g_old_chld;

// Sets the terminal's mode even when the door runs in a background process
// group, where the change would otherwise stop the process with SIGTTOU.
int set_terminal(int when, const struct termios& t) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &ttou, &old);
  // Once the caller is gone, waiting for the output to drain could last for ever.
  int r = ::tcsetattr(0, g_hangup ? TCSANOW : when, &t);
  if (r != 0 && errno == EINTR) r = ::tcsetattr(0, TCSANOW, &t);
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  return r;
}

// Makes a process group the terminal's foreground group, so the keys that
// raise signals (Ctrl-C, Ctrl-\, Ctrl-Z) reach that group only.
void give_terminal(pid_t pgrp) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &ttou, &old);
  ::tcsetpgrp(0, pgrp);
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

void wake() {
  if (g_wake[1] >= 0) {
    char b = 1;
    ssize_t r = ::write(g_wake[1], &b, 1);
    (void)r;
  }
}

void on_sigint(int) {
  int saved = errno;
  g_break = 1;
  wake();
  errno = saved;
}

void on_sighup(int) {
  int saved = errno;
  g_hangup = 1;
  wake();
  errno = saved;
  if (g_in_write) {
    g_in_write = 0;
    siglongjmp(g_write_jump, 1);
  }
}

void on_sigchld(int) {
  int saved = errno;
  wake();
  errno = saved;
}

void on_sigterm(int sig) {
  if (pid_t child = g_child_pgid) {
    ::kill(-child, SIGHUP);
    ::kill(-child, SIGTERM);
    ::kill(-child, SIGCONT);
  }
  if (g_raw_active && g_have_termios) ::tcsetattr(0, TCSANOW, &g_saved_termios);
  if (const char* p = g_socket_path) ::unlink(p);
  delete_exit_files();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void at_exit() {
  delete_exit_files();
  if (g_instance && !g_ending) {
    g_instance->flush();
    g_instance->restore_terminal();
  } else if (g_raw_active && g_have_termios) {
    set_terminal(TCSADRAIN, g_saved_termios);
    g_raw_active = 0;
  }
}

void drain_wake() {
  char buf[64];
  while (::read(g_wake[0], buf, sizeof buf) > 0) {
  }
}

int64_t timespec_us(const struct timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Writes all bytes to a descriptor of the caller's line or a child's input.
// False when the other side is gone (EPIPE, EIO) or the caller has hung up:
// a SIGHUP that comes while the write blocks, because the other side stopped
// reading, jumps out of it, so no write can hold the door.
bool write_all_or_hangup(int fd, const char* data, size_t size) {
  if (sigsetjmp(g_write_jump, 1) != 0) return false;
  volatile size_t done = 0;
  while (done < size) {
    g_in_write = 1;
    if (g_hangup) {
      g_in_write = 0;
      return false;
    }
    ssize_t n = ::write(fd, data + done, size - done);
    const int err = errno;
    if (n < 0 && err == EAGAIN) {
      struct pollfd p {
        fd, POLLOUT, 0
      };
      ::poll(&p, 1, 1000);
    }
    g_in_write = 0;
    if (n > 0) {
      done = done + static_cast<size_t>(n);
    } else if (n < 0 && (err == EINTR || err == EAGAIN)) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

PosixHost::PosixHost() {
  g_instance = this;
  install(this);
  if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;

  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = on_sigint;
  ::sigaction(SIGINT, &sa, &g_old_int);
  sa.sa_handler = on_sigchld;
  ::sigaction(SIGCHLD, &sa, &g_old_chld);
  // Not restarted: a hang-up must cut short whatever the door is blocked in.
  sa.sa_flags = 0;
  sa.sa_handler = on_sighup;
  ::sigaction(SIGHUP, &sa, &g_old_hup);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = on_sigterm;
  sigaddset(&sa.sa_mask, SIGTTOU);
  ::sigaction(SIGTERM, &sa, &g_old_term);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &sa, &g_old_pipe);
  // Ctrl-\ and Ctrl-Z typed while a program runs with the terminal in the
  // BBS's mode are that program's, never the door's end or stop.
  ::sigaction(SIGQUIT, &sa, &g_old_quit);
  ::sigaction(SIGTSTP, &sa, &g_old_tstp);

  if (::isatty(0) && ::tcgetattr(0, &g_saved_termios) == 0) {
    g_have_termios = true;
    enter_raw_mode();
  }
  if (!g_atexit_registered) {
    std::atexit(at_exit);
    g_atexit_registered = true;
  }
}

PosixHost::~PosixHost() {
  flush();
  drop_console();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    g_socket_path = nullptr;
    ::unlink(socket_path_.c_str());
  }
  restore_terminal();
  ::sigaction(SIGINT, &g_old_int, nullptr);
  ::sigaction(SIGHUP, &g_old_hup, nullptr);
  ::sigaction(SIGTERM, &g_old_term, nullptr);
  ::sigaction(SIGPIPE, &g_old_pipe, nullptr);
  ::sigaction(SIGQUIT, &g_old_quit, nullptr);
  ::sigaction(SIGTSTP, &g_old_tstp, nullptr);
  ::sigaction(SIGCHLD, &g_old_chld, nullptr);
  g_have_termios = false;
  if (g_instance == this) g_instance = nullptr;
  install(nullptr);
}

// --- the terminal -----------------------------------------------------------

void PosixHost::enter_raw_mode() {
  if (!g_have_termios) return;
  struct termios raw = g_saved_termios;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (set_terminal(TCSADRAIN, raw) == 0) {
    raw_ = true;
    g_raw_active = 1;
  }
}

void PosixHost::restore_terminal() {
  if (!raw_ || !g_have_termios) return;
  set_terminal(TCSADRAIN, g_saved_termios);
  raw_ = false;
  g_raw_active = 0;
}

void PosixHost::write(std::string_view bytes) {
  out_.append(bytes);
  if (out_.size() >= kOutputBuffer) flush();
}

void PosixHost::flush() {
  if (out_.empty()) return;
  if (size_t clear = out_.rfind(kClearScreen); clear != std::string::npos) {
    replay_.assign(out_, clear);
  } else {
    replay_ += out_;
  }
  if (replay_.size() > kReplayLimit) replay_.erase(0, replay_.size() - kReplayLimit);
  for (size_t at = 0; at < out_.size(); at += proto::kMaxPayload)
    send_console(proto::screen, std::string_view(out_).substr(at, proto::kMaxPayload));
  // The caller is gone: what is written from now on is dropped.
  if (!output_gone_ && !write_all_or_hangup(1, out_.data(), out_.size())) output_gone_ = true;
  out_.clear();
}

void PosixHost::read_terminal() {
  char buf[4096];
  ssize_t n = ::read(0, buf, sizeof buf);
  if (n > 0) {
    keys_.from_caller(std::string_view(buf, static_cast<size_t>(n)));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    input_ended_ = true;
  }
}

void PosixHost::drain_terminal() {
  // After a hang-up on the line a read no longer blocks: it brings what was
  // typed before, then the end.
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n > 0) {
      keys_.from_caller(std::string_view(buf, static_cast<size_t>(n)));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  input_ended_ = true;
}

void PosixHost::check_hangup() {
  if (g_hangup) end_process(0);
}

void PosixHost::caller_gone_check() {
  // No caller can ever type again: the kit's end for a caller who is gone.
  if (input_ended_ && keys_.empty()) end_process(0);
}

void PosixHost::wait_input(int64_t deadline_us, bool sleeping) {
  // A key wait watches everything that can bring a key. A sleep watches
  // only what can cut it short or must not wait for its end: the signals'
  // wake pipe, the caller's line hanging up, an attached console (its break
  // request ends a delay) and the listening socket, so a console attaching
  // in a long pause is greeted at once. The caller's keys stay in the
  // terminal until the next key wait.
  struct pollfd fds[4];
  int n = 0;
  int wake_at = -1, term_at = -1, listen_at = -1, console_at = -1;
  if (g_wake[0] >= 0) {
    wake_at = n;
    fds[n++] = {g_wake[0], POLLIN, 0};
  }
  if (!input_ended_) {
    // POLLRDHUP: a socket whose peer has closed; pipes and terminals report
    // their hang-up as POLLHUP unasked.
    term_at = n;
    fds[n++] = {0, static_cast<short>(sleeping ? POLLRDHUP : POLLIN | POLLRDHUP), 0};
  }
  if (listen_fd_ >= 0 && (console_fd_ < 0 || !sleeping)) {
    listen_at = n;
    fds[n++] = {listen_fd_, POLLIN, 0};
  }
  if (console_fd_ >= 0) {
    console_at = n;
    short events = POLLIN;
    if (!console_out_.empty()) events |= POLLOUT;
    fds[n++] = {console_fd_, events, 0};
  }

  struct timespec ts {};
  struct timespec* timeout = nullptr;
  if (deadline_us != std::numeric_limits<int64_t>::max()) {
    int64_t left = deadline_us - monotonic_us();
    if (left < 0) left = 0;
    ts.tv_sec = static_cast<time_t>(left / 1000000);
    ts.tv_nsec = static_cast<long>((left % 1000000) * 1000);
    timeout = &ts;
  }
  int r = ::ppoll(fds, static_cast<nfds_t>(n), timeout, nullptr);
  if (r <= 0) return;
  if (wake_at >= 0 && (fds[wake_at].revents & POLLIN)) drain_wake();
  if (term_at >= 0) {
    short rev = fds[term_at].revents;
    if (!sleeping && (rev & POLLIN)) {
      read_terminal();
    } else if (rev & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) {
      drain_terminal();
    }
  }
  if (console_at >= 0 && console_fd_ >= 0) {
    short rev = fds[console_at].revents;
    if (rev & POLLOUT) flush_console();
    if (console_fd_ >= 0 && (rev & (POLLIN | POLLHUP | POLLERR))) read_console();
  }
  if (listen_at >= 0 && (fds[listen_at].revents & POLLIN)) accept_console();
}

int PosixHost::next_key(int64_t deadline_us) {
  flush();
  for (;;) {
    check_hangup();
    if (!keys_.empty()) return keys_.pop();
    caller_gone_check();
    if (break_pending()) return -1;
    bool passed = deadline_us <= monotonic_us();
    wait_input(passed ? 0 : deadline_us);
    if (keys_.empty() && passed) {
      check_hangup();
      caller_gone_check();
      return -1;
    }
  }
}

bool PosixHost::key_pending() {
  if (keys_.empty()) {
    wait_input(0);
    check_hangup();
    caller_gone_check();
  }
  return !keys_.empty();
}

void PosixHost::push_local_keys(std::string_view keys) {
  keys_.from_console(keys);
}

bool PosixHost::input_ended() {
  return input_ended_ && keys_.empty();
}

// --- clocks and breaks ------------------------------------------------------

int64_t PosixHost::monotonic_us() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return timespec_us(ts);
}

WallTime PosixHost::wall_now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return wall_time(ts.tv_sec, static_cast<int>(ts.tv_nsec / 10000000), Zone::local);
}

bool PosixHost::sleep_until(int64_t deadline_us) {
  flush();
  for (;;) {
    check_hangup();
    caller_gone_check();
    if (break_pending()) return false;
    if (monotonic_us() >= deadline_us) return true;
    wait_input(deadline_us, /*sleeping=*/true);
  }
}

bool PosixHost::break_pending() {
  return g_break || console_break_;
}

void PosixHost::clear_break() {
  g_break = 0;
  console_break_ = false;
}

// --- the local console ------------------------------------------------------

void PosixHost::console_listen(const std::string& node_dir) {
  if (listen_fd_ >= 0) {
    drop_console();
    ::close(listen_fd_);
    listen_fd_ = -1;
    g_socket_path = nullptr;
    ::unlink(socket_path_.c_str());
  }
  // Absolute, so the door can still remove it after changing directory.
  std::string path = absolute_path(join(resolve(node_dir), proto::kSocketName));
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    // A socket left by a door that did not end cleanly; anything else under
    // the name is the sysop's and is left alone (no console for this run).
    if (!S_ISSOCK(st.st_mode) || ::unlink(path.c_str()) != 0) return;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  mode_t old = ::umask(0177);
  int bound = proto::bind_path(fd, path);
  ::umask(old);
  if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 4) != 0) {
    if (bound == 0) ::unlink(path.c_str());
    ::close(fd);
    return;
  }
  listen_fd_ = fd;
  socket_path_ = path;
  g_socket_path = socket_path_.c_str();
}

void PosixHost::accept_console() {
  if (listen_fd_ < 0) return;
  for (;;) {
    int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // Only the door's own user may attach: the console can type for the
    // sysop and sees everything the caller sees.
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
      ::close(c);
      continue;
    }
    if (console_fd_ >= 0) {
      std::string busy = proto::frame(proto::busy);
      ssize_t r = ::send(c, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      (void)r;
      ::close(c);
      continue;
    }
    int size = static_cast<int>(kConsoleBacklog);
    ::setsockopt(c, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    console_fd_ = c;
    console_in_.clear();
    console_out_.clear();
    send_console(proto::hello, proto::kHello);
    if (!last_status_.empty()) send_console(proto::status_bar, last_status_);
    if (cursor_set_) {
      char shape = static_cast<char>(last_cursor_);
      send_console(proto::cursor, std::string_view(&shape, 1));
    }
    // A console that attaches while a page rings hears it.
    if (page_ringing_) send_console(proto::page, "\x01");
    // What the caller has on his screen now, so the sysop sees it too.
    for (size_t at = 0; at < replay_.size() && console_fd_ >= 0; at += proto::kMaxPayload)
      send_console(proto::screen, std::string_view(replay_).substr(at, proto::kMaxPayload));
  }
}

void PosixHost::read_console() {
  char buf[4096];
  ssize_t n = ::recv(console_fd_, buf, sizeof buf, 0);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    drop_console();
    return;
  }
  take_console_input(std::string_view(buf, static_cast<size_t>(n)));
}

void PosixHost::take_console_input(std::string_view bytes) {
  console_in_.append(bytes);
  while (auto f = proto::take_frame(console_in_)) {
    if (f->type == proto::keys) {
      push_local_keys(proto::local_keys(f->payload));
    } else if (f->type == proto::brk) {
      console_break_ = true;
    }
  }
}

void PosixHost::console_gone() {
  // What the sysop typed before the console went is still his.
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(console_fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0)
    take_console_input(std::string_view(buf, static_cast<size_t>(n)));
  drop_console();
}

void PosixHost::drop_console() {
  if (console_fd_ >= 0) ::close(console_fd_);
  console_fd_ = -1;
  console_in_.clear();
  console_out_.clear();
}

void PosixHost::flush_console() {
  while (console_fd_ >= 0 && !console_out_.empty()) {
    ssize_t n =
        ::send(console_fd_, console_out_.data(), console_out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      console_out_.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;  // the rest waits for the socket to drain (or for the drop)
    } else {
      console_gone();  // EPIPE, ECONNRESET
    }
  }
}

void PosixHost::send_console(unsigned char type, std::string_view payload) {
  if (console_fd_ < 0) return;
  console_out_ += proto::frame(static_cast<proto::Type>(type), payload);
  if (console_out_.size() > kConsoleBacklog) {
    drop_console();  // it stopped reading; the door does not wait for it
    return;
  }
  flush_console();
}

void PosixHost::console_status_bar(std::string_view line80) {
  last_status_ = std::string(line80);
  send_console(proto::status_bar, line80);
}

void PosixHost::console_tone(int hz, int ms) {
  send_console(proto::tone, proto::tone_payload(hz, ms));
}

void PosixHost::console_cursor(Cursor shape) {
  last_cursor_ = shape;
  cursor_set_ = true;
  char b = static_cast<char>(shape);
  send_console(proto::cursor, std::string_view(&b, 1));
}

void PosixHost::console_clear() {
  send_console(proto::clear, {});
}

void PosixHost::console_page(bool ringing) {
  if (ringing == page_ringing_) return;
  page_ringing_ = ringing;
  send_console(proto::page, ringing ? "\x01" : std::string_view("\x00", 1));
}

// --- child programs ---------------------------------------------------------

int PosixHost::wait_child(pid_t pid) {
  // SIGCHLD and SIGHUP both write to the wake pipe, so neither can slip in
  // between the look at the child and the wait.
  int status = 0;
  for (;;) {
    if (g_hangup) end_with_child(pid);
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return -1;
    if (r == 0) {
      if (g_wake[0] < 0) {
        r = ::waitpid(pid, &status, 0);
        if (r == pid) break;
        continue;
      }
      struct pollfd p {
        g_wake[0], POLLIN, 0
      };
      ::poll(&p, 1, -1);
      drain_wake();
    }
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void PosixHost::end_with_child(pid_t pgid) {
  // The caller is gone: the program and what it started go with the door.
  // SIGCONT wakes a stopped one so that it sees the other two.
  ::kill(-pgid, SIGHUP);
  ::kill(-pgid, SIGTERM);
  ::kill(-pgid, SIGCONT);
  const int64_t give_up = monotonic_us() + 500000;
  bool ended = false;
  while (!ended) {
    pid_t r = ::waitpid(pgid, nullptr, WNOHANG);
    ended = r == pgid || (r < 0 && errno != EINTR);
    int64_t left = give_up - monotonic_us();
    if (ended || left <= 0 || g_wake[0] < 0) break;
    struct pollfd p {
      g_wake[0], POLLIN, 0
    };
    ::poll(&p, 1, static_cast<int>(left / 1000) + 1);
    drain_wake();
  }
  // One that ignores both is not left holding the caller's line.
  if (!ended) ::kill(-pgid, SIGKILL);
  g_child_pgid = 0;
  PosixHost::end_process(0);
}

SpawnResult PosixHost::spawn(const std::vector<std::string>& argv, const Redirect& redirect,
                             bool hand_over_terminal) {
  SpawnResult result;
  if (argv.empty()) {
    result.error = "no program given";
    return result;
  }
  flush();
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    result.error = std::strerror(errno);
    return result;
  }
  int in_pipe[2] = {-1, -1};
  if (redirect.feed_stdin && ::pipe2(in_pipe, O_CLOEXEC) != 0) {
    result.error = std::strerror(errno);
    ::close(err_pipe[0]);
    ::close(err_pipe[1]);
    return result;
  }
  int null_fd = -1;
  if (redirect.discard_stdout) null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);

  bool was_raw = raw_;
  if (hand_over_terminal) restore_terminal();
  // The child runs in a process group of its own, so that it can be ended
  // with all it starts and cannot signal the door with its group. On the
  // door's controlling terminal that group becomes the foreground group:
  // it reads the terminal and gets the keys' signals, as under a shell.
  const bool foreground = hand_over_terminal && ::isatty(0) && ::tcgetpgrp(0) == ::getpgrp();

  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    if (foreground) give_terminal(::getpid());
    // The child starts with the signals as a fresh program expects them:
    // ignored SIGPIPE, SIGQUIT and SIGTSTP would otherwise be inherited
    // across exec.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig : {SIGPIPE, SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGTSTP, SIGCHLD})
      ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (in_pipe[0] >= 0) ::dup2(in_pipe[0], 0);
    if (null_fd >= 0) ::dup2(null_fd, 1);
    ::execvp(args[0], args.data());
    int e = errno;
    ssize_t w = ::write(err_pipe[1], &e, sizeof e);
    (void)w;
    ::_exit(127);
  }
  int fork_errno = errno;
  if (pid > 0) {
    ::setpgid(pid, pid);  // as the child does, whichever runs first
    if (foreground) give_terminal(pid);
    g_child_pgid = pid;
  }
  ::close(err_pipe[1]);
  if (in_pipe[0] >= 0) ::close(in_pipe[0]);
  if (null_fd >= 0) ::close(null_fd);

  if (pid < 0) {
    ::close(err_pipe[0]);
    if (in_pipe[1] >= 0) ::close(in_pipe[1]);
    result.error = std::strerror(fork_errno);
  } else {
    int child_errno = 0;
    ssize_t got;
    do got = ::read(err_pipe[0], &child_errno, sizeof child_errno);
    while (got < 0 && errno == EINTR);
    ::close(err_pipe[0]);
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
      if (in_pipe[1] >= 0) ::close(in_pipe[1]);
      wait_child(pid);
      result.error = std::strerror(child_errno);
    } else {
      if (in_pipe[1] >= 0) {
        // A child that stops reading loses the rest; a hang-up meanwhile
        // ends both at the wait below.
        write_all_or_hangup(in_pipe[1], redirect.stdin_data.data(), redirect.stdin_data.size());
        ::close(in_pipe[1]);
      }
      result.started = true;
      result.exit_code = wait_child(pid);
    }
  }
  g_child_pgid = 0;
  if (foreground) give_terminal(::getpgrp());
  if (hand_over_terminal && was_raw) enter_raw_mode();
  return result;
}

int PosixHost::run_shell(const std::string& command) {
  SpawnResult r = spawn({"/bin/sh", "-c", command}, Redirect{}, true);
  return r.started ? r.exit_code : -1;
}

SpawnResult PosixHost::run_program(const std::vector<std::string>& argv, const Redirect& redirect) {
  bool touches_terminal = !redirect.feed_stdin || !redirect.discard_stdout;
  return spawn(argv, redirect, touches_terminal);
}

int PosixHost::run_interactive_shell() {
  const char* shell = std::getenv("SHELL");
  std::string program = (shell && *shell) ? shell : "/bin/sh";
  SpawnResult r = spawn({program}, Redirect{}, true);
  if (!r.started && program != "/bin/sh") r = spawn({"/bin/sh"}, Redirect{}, true);
  return r.started ? r.exit_code : -1;
}

void PosixHost::end_process(int code) {
  if (!g_ending) {
    g_ending = true;
    flush();
    drop_console();
    if (listen_fd_ >= 0) {
      ::close(listen_fd_);
      listen_fd_ = -1;
      g_socket_path = nullptr;
      ::unlink(socket_path_.c_str());
    }
    restore_terminal();
  }
  delete_exit_files();
  std::exit(code);
}

}  // namespace host
