#include "host/posix_host.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "host/exit_files.hpp"
#include "host/posix_signals.hpp"

namespace host {
namespace posix {

// State the signal handlers touch. They only set flags, wake the wait (a
// write waiting for room on the caller's line among them), and (SIGTERM) put
// the terminal back and end a running child before the default action ends
// the process.
FirstStep g_first_step;
volatile sig_atomic_t g_hangup = 0;
volatile sig_atomic_t g_child_pgid = 0;
int g_wake[2] = {-1, -1};

}  // namespace posix

namespace {

using namespace posix;

volatile sig_atomic_t g_break = 0;
volatile sig_atomic_t g_raw_active = 0;
// The caller's line took nothing for the whole time allowed: he is gone,
// and what is queued for him will never drain.
volatile sig_atomic_t g_line_stalled = 0;
struct termios g_saved_termios;
bool g_have_termios = false;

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
  int r = set_mode(0, g_hangup || g_line_stalled ? TCSANOW : when, t);
  if (r != 0 && errno == EINTR) r = set_mode(0, TCSANOW, t);
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  return r;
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

// A door started with a standard descriptor closed gets /dev/null in its
// place before it opens anything, so no file or pipe of its own becomes the
// caller's line (read as his keys). Input on /dev/null ends at once: the
// caller is gone. Returns what fstat says of descriptor 1, the caller's
// line for writing (false when even /dev/null could not take its place).
bool fill_standard_descriptors(struct stat& out) {
  bool have_out = false;
  for (int fd = 0; fd <= 2; ++fd) {
    // Descriptor 1's stat tells whether it is open, and the line writer
    // takes it from there.
    const bool open = fd == 1 ? (have_out = ::fstat(fd, &out) == 0) : ::fcntl(fd, F_GETFD) != -1;
    if (open || errno != EBADF) continue;
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
    if (fd == 1) have_out = ::fstat(fd, &out) == 0;
  }
  return have_out;
}

void on_sighup(int) {
  int saved = errno;
  g_hangup = 1;
  wake();
  errno = saved;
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
  // A way out that leaves "hang up": a socket door ends the call itself.
  if (hang_up_at_end()) end_call_on_socket();
  ConsoleServer::unlink_socket_from_signal();
  delete_exit_files();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void at_exit() {
  delete_exit_files();
  if (g_instance && !g_ending) {
    g_instance->flush();
    if (hang_up_at_end()) end_call_on_socket();
    g_instance->restore_terminal();
  } else if (g_raw_active && g_have_termios) {
    set_terminal(TCSADRAIN, g_saved_termios);
    g_raw_active = 0;
  }
}

int64_t timespec_us(const struct timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

namespace posix {

struct termios raw_mode(const struct termios& from) {
  struct termios raw = from;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

int set_mode(int fd, int when, const struct termios& mode) {
#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__riscv)
  // The C library's tcsetattr reads the mode before the change and again
  // after it, to report a line speed the driver would not take. The doors
  // never change the speed, so the mode goes to the kernel as it is, in
  // the kernel's own layout on these machines.
  struct KernelTermios {
    tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
  } k;
  static_assert(sizeof k == 36);
  k.c_iflag = mode.c_iflag;
  k.c_oflag = mode.c_oflag;
  k.c_cflag = mode.c_cflag;
  k.c_lflag = mode.c_lflag;
  k.c_line = mode.c_line;
  std::memcpy(k.c_cc, mode.c_cc, sizeof k.c_cc);
  unsigned long request;
  switch (when) {
    case TCSANOW:
      request = TCSETS;
      break;
    case TCSADRAIN:
      request = TCSETSW;
      break;
    case TCSAFLUSH:
      request = TCSETSF;
      break;
    default:
      errno = EINVAL;
      return -1;
  }
  return ::ioctl(fd, request, &k);
#else
  return ::tcsetattr(fd, when, &mode);
#endif
}

void give_terminal(pid_t pgrp) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &ttou, &old);
  ::tcsetpgrp(0, pgrp);
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

void drain_wake() {
  char buf[64];
  while (::read(g_wake[0], buf, sizeof buf) > 0) {
  }
}

}  // namespace posix

PosixHost::PosixHost() {
  struct stat out {};
  if (fill_standard_descriptors(out))
    line_out_.open(1, out);
  else
    line_out_.open(1);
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
  // BBS's mode are that program's, never the door's end or stop. The doors'
  // first step has ignored them already.
  if (g_first_step.ran) {
    g_old_quit = g_old_tstp = sa;
  } else {
    ::sigaction(SIGQUIT, &sa, &g_old_quit);
    ::sigaction(SIGTSTP, &sa, &g_old_tstp);
  }

  if (g_first_step.have_termios) {
    // The doors' first step saved the mode and made the terminal raw.
    g_saved_termios = g_first_step.saved;
    g_have_termios = true;
    g_first_step.have_termios = false;
    if (g_first_step.raw) {
      raw_ = true;
      g_raw_active = 1;
    } else {
      enter_raw_mode();
    }
  } else if (::tcgetattr(0, &g_saved_termios) == 0) {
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
  console_.close();
  restore_terminal();
  ::sigaction(SIGINT, &g_old_int, nullptr);
  ::sigaction(SIGHUP, &g_old_hup, nullptr);
  ::sigaction(SIGTERM, &g_old_term, nullptr);
  ::sigaction(SIGPIPE, &g_old_pipe, nullptr);
  ::sigaction(SIGQUIT, &g_old_quit, nullptr);
  ::sigaction(SIGTSTP, &g_old_tstp, nullptr);
  ::sigaction(SIGCHLD, &g_old_chld, nullptr);
  g_have_termios = false;
  line_out_.close();
  if (g_instance == this) g_instance = nullptr;
  install(nullptr);
}

// --- the terminal -----------------------------------------------------------

void PosixHost::enter_raw_mode() {
  if (!g_have_termios) return;
  clock_fresh_ = false;  // a drain of the output may wait
  const struct termios raw = raw_mode(g_saved_termios);
  if (set_terminal(TCSADRAIN, raw) == 0) {
    raw_ = true;
    g_raw_active = 1;
  }
}

void PosixHost::restore_terminal() {
  // g_raw_active: the terminal is not as the BBS set it (raw, or handed over).
  if (!g_raw_active || !g_have_termios) return;
  clock_fresh_ = false;  // a drain of the output may wait
  set_terminal(TCSADRAIN, g_saved_termios);
  raw_ = false;
  g_raw_active = 0;
}

void PosixHost::hand_over_terminal_mode() {
  if (!g_have_termios) return;
  clock_fresh_ = false;  // a drain of the output may wait
  // Ctrl-Z would stop the program with the door waiting for it, holding the
  // node: in the program's mode the key is an ordinary character.
  struct termios mode = g_saved_termios;
  mode.c_cc[VSUSP] = _POSIX_VDISABLE;
  if (set_terminal(TCSADRAIN, mode) == 0) {
    raw_ = false;
    g_raw_active = 1;
  } else {
    restore_terminal();
  }
}

void PosixHost::write(std::string_view bytes) {
  if (bytes.size() < kOutputBuffer - out_used_) {
    std::memcpy(out_.get() + out_used_, bytes.data(), bytes.size());
    out_used_ += bytes.size();
    return;
  }
  // The buffer is full with these bytes: they go out with what it holds, in
  // one write. A block as large as the buffer goes out as it is, not copied
  // first.
  if (out_used_ == 0) {
    send_out(bytes);
    return;
  }
  std::string all(out_.get(), out_used_);
  all.append(bytes);
  out_used_ = 0;
  send_out(all);
}

void PosixHost::flush_buffer() {
  const std::string_view bytes(out_.get(), out_used_);
  out_used_ = 0;
  send_out(bytes);
}

TelnetFilter& PosixHost::telnet() {
  if (!telnet_) telnet_ = std::make_unique<TelnetFilter>();
  return *telnet_;
}

void PosixHost::send_out(std::string_view bytes) {
  clock_fresh_ = false;  // a write to the line may wait
  console_.screen(bytes);
  if (output_gone_) return;
  if (caller_socket() >= 0) {
    // On the caller's socket the bytes go out as telnet wants them.
    std::string& wire = telnet().wire();
    telnet().to_line(bytes);
    write_line(wire);
    wire.clear();
  } else if (!bytes.empty()) {
    line_written(line_out_.write(bytes.data(), bytes.size(), write_time_out_us_));
  }
}

void PosixHost::write_line(std::string_view bytes) {
  if (output_gone_ || bytes.empty()) return;
  if (caller_socket() >= 0 && !on_socket_) {
    // The drop file has named the line: from now on it is written there.
    line_out_.close();
    line_out_.open(caller_socket());
    on_socket_ = true;
  }
  line_written(line_out_.write(bytes.data(), bytes.size(), write_time_out_us_));
}

void PosixHost::line_written(posix::WriteEnd end) {
  switch (end) {
    case WriteEnd::done:
      return;
    case WriteEnd::stalled:
      // As long as the wait it leads to would let him be idle: the caller
      // is gone, and the door ends at its next look at the line.
      line_stalled_ = true;
      g_line_stalled = 1;
      output_gone_ = true;
      return;
    case WriteEnd::gone:
      output_gone_ = true;
      return;
  }
}

void PosixHost::take_from_line(std::string_view bytes) {
  if (caller_socket() < 0) {
    keys_.from_caller(bytes);
    return;
  }
  keys_.from_caller(telnet().from_line(bytes));
  // A client that broke the protocol so is treated as a caller who is gone.
  if (telnet().failed()) input_ended_ = true;
  std::string& answers = telnet().wire();
  write_line(answers);
  answers.clear();
}

void PosixHost::finish_call() {
  const int sock = caller_socket();
  if (sock < 0) {
    flush();
    return;
  }
  // What is still to be sent gets a short time to leave; a caller who
  // stopped reading cannot hold the end of the door.
  constexpr int64_t kLastBytesUs = 1'000'000;
  if (out_used_ != 0) {
    const std::string_view bytes(out_.get(), out_used_);
    console_.screen(bytes);
    telnet().to_line(bytes);
    out_used_ = 0;
  }
  std::string& wire = telnet().wire();
  if (!output_gone_ && !wire.empty()) send_until(sock, wire, monotonic_us() + kLastBytesUs);
  wire.clear();
  if (hang_up_at_end()) end_call_on_socket();
}

void PosixHost::set_write_time_out(int64_t us) {
  write_time_out_us_ = us;
}

void PosixHost::read_terminal() {
  char buf[4096];
  ssize_t n = ::read(line_in(), buf, sizeof buf);
  if (n > 0) {
    take_from_line(std::string_view(buf, static_cast<size_t>(n)));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    input_ended_ = true;
  }
}

void PosixHost::drain_terminal() {
  // After a hang-up on the line a read no longer blocks: it brings what was
  // typed before, then the end.
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(line_in(), buf, sizeof buf);
    if (n > 0) {
      take_from_line(std::string_view(buf, static_cast<size_t>(n)));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  input_ended_ = true;
}

void PosixHost::check_hangup() {
  if (g_hangup || line_stalled_) end_process(0);
}

void PosixHost::caller_gone_check() {
  // No caller can ever type again: the kit's end for a caller who is gone.
  if (input_ended_ && keys_.empty()) end_process(0);
}

int64_t PosixHost::wait_input(int64_t deadline_us, bool sleeping, int64_t now_us) {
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
    fds[n++] = {line_in(), static_cast<short>(sleeping ? POLLRDHUP : POLLIN | POLLRDHUP), 0};
  }
  if (console_.listen_fd() >= 0 && (!console_.attached() || !sleeping)) {
    listen_at = n;
    fds[n++] = {console_.listen_fd(), POLLIN, 0};
  }
  if (console_.attached()) {
    console_at = n;
    short events = POLLIN;
    if (console_.wants_write()) events |= POLLOUT;
    fds[n++] = {console_.console_fd(), events, 0};
  }

  clock_fresh_ = false;
  struct timespec ts {};
  struct timespec* timeout = nullptr;
  if (deadline_us != std::numeric_limits<int64_t>::max()) {
    // A deadline of 0 or less has passed whatever the clock says.
    int64_t left = deadline_us <= 0 ? 0 : deadline_us - (now_us >= 0 ? now_us : monotonic_us());
    if (left < 0) left = 0;
    ts.tv_sec = static_cast<time_t>(left / 1000000);
    ts.tv_nsec = static_cast<long>((left % 1000000) * 1000);
    timeout = &ts;
  }
  int r = ::ppoll(fds, static_cast<nfds_t>(n), timeout, nullptr);
  int64_t after = -1;
  if (term_at >= 0) after = line_looked_us_ = monotonic_us();
  // Nothing came: the read after the poll is when the wait ended.
  if (r <= 0) return after;
  if (wake_at >= 0 && (fds[wake_at].revents & POLLIN)) drain_wake();
  if (term_at >= 0) {
    short rev = fds[term_at].revents;
    if (!sleeping && (rev & POLLIN)) {
      read_terminal();
    } else if (rev & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) {
      drain_terminal();
    }
  }
  if (console_at >= 0) console_.ready(fds[console_at].revents);
  if (listen_at >= 0 && (fds[listen_at].revents & POLLIN)) console_.accept_pending();
  clock_fresh_ = false;
  return -1;
}

int PosixHost::next_key(int64_t deadline_us) {
  flush();
  for (;;) {
    check_hangup();
    if (!keys_.empty()) return keys_.pop();
    caller_gone_check();
    if (break_pending()) return -1;
    // A wait with no deadline needs no clock.
    const int64_t now = deadline_us == std::numeric_limits<int64_t>::max() ? -1 : monotonic_us();
    const bool passed = now >= 0 && deadline_us <= now;
    wait_input(passed ? 0 : deadline_us, /*sleeping=*/false, now);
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
  keys_.put_back(keys);
}

void PosixHost::drop_console_keys() {
  // Frames that came in meanwhile belong to the prompt that is over.
  wait_input(0);
  keys_.drop_console_keys(monotonic_us());
}

bool PosixHost::input_ended() {
  return line_stalled_ || (input_ended_ && keys_.empty());
}

bool PosixHost::hangup_pending() {
  // A line that stopped taking output has lost the caller as surely.
  return g_hangup != 0 || line_stalled_;
}

// --- clocks and breaks ------------------------------------------------------

int64_t PosixHost::monotonic_us() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  clock_us_ = timespec_us(ts);
  clock_fresh_ = true;
  return clock_us_;
}

WallTime PosixHost::wall_now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return wall_time(ts.tv_sec, static_cast<int>(ts.tv_nsec / 10000000), Zone::local);
}

bool PosixHost::sleep_until(int64_t deadline_us) {
  flush();
  // One clock read for the pause: a nap that ran to its end has reached the
  // deadline, and a wait reads the clock as it ends. A read the caller took
  // just now to work out the deadline, with nothing slow since, serves as
  // the start when it shows the deadline passed or allows a nap (the nap's
  // deadline is absolute, so a read a moment old cannot lengthen it); a
  // poll's timeout is always worked out from a read of its own.
  int64_t now = clock_fresh_ && (clock_us_ >= deadline_us || may_nap(clock_us_, deadline_us))
                    ? clock_us_
                    : monotonic_us();
  for (;;) {
    check_hangup();
    caller_gone_check();
    if (break_pending()) return false;
    if (now >= deadline_us) return true;
    if (may_nap(now, deadline_us)) {
      now = nap_until(deadline_us) ? deadline_us : monotonic_us();
    } else {
      now = wait_input(deadline_us, /*sleeping=*/true, now);
      if (now < 0) now = monotonic_us();
    }
  }
}

bool PosixHost::may_nap(int64_t now_us, int64_t deadline_us) const {
  // A short pause with no console attached has nothing to watch but the
  // signals (which cut a nap short) and the line, which was looked at a
  // moment ago. A console attaching meanwhile is greeted at the next wait
  // that polls.
  return deadline_us - now_us <= kNapUs && !console_.attached() &&
         now_us - line_looked_us_ < kLineLookUs;
}

bool PosixHost::nap_until(int64_t deadline_us) {
  struct timespec ts {};
  ts.tv_sec = static_cast<time_t>(deadline_us / 1000000);
  ts.tv_nsec = static_cast<long>((deadline_us % 1000000) * 1000);
  // EINTR: a signal (hang-up, break, a child) ends the nap; the caller's
  // loop looks at what it brought. 0: the clock has reached the deadline.
  clock_fresh_ = false;
  return ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == 0;
}

bool PosixHost::break_pending() {
  return g_break || console_.break_requested();
}

void PosixHost::clear_break() {
  g_break = 0;
  console_.clear_break();
}

// --- the local console ------------------------------------------------------

void PosixHost::console_listen(const std::string& node_dir) {
  console_.listen(node_dir);
}

void PosixHost::console_status_bar(std::string_view line80) {
  console_.status_bar(line80);
}

void PosixHost::console_tone(int hz, int ms) {
  console_.tone(hz, ms);
}

void PosixHost::console_cursor(Cursor shape) {
  console_.cursor(shape);
}

void PosixHost::console_clear() {
  console_.clear();
}

void PosixHost::console_page(bool ringing) {
  console_.page(ringing);
}

void PosixHost::console_info(std::string_view text) {
  console_.info(text);
}

void PosixHost::end_process(int code) {
  if (!g_ending) {
    g_ending = true;
    finish_call();
    console_.close();
    restore_terminal();
  }
  delete_exit_files();
  std::exit(exit_status_for(code));
}

}  // namespace host
