// The POSIX host's child programs: the sysop's commands through the shell,
// outside programs with an argument vector and redirections, and the
// interactive shell, each in a process group of its own that ends with the
// door when the caller hangs up.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/line_writer.hpp"
#include "host/posix_host.hpp"
#include "host/posix_signals.hpp"

namespace host {

using namespace posix;

int PosixHost::wait_child(pid_t pid) {
  clock_fresh_ = false;  // the program takes its time
  // SIGCHLD and SIGHUP both write to the wake pipe, so neither can slip in
  // between the look at the child and the wait.
  int status = 0;
  for (;;) {
    if (g_hangup) end_with_child(pid);
    pid_t r = ::waitpid(pid, &status, WNOHANG | WUNTRACED);
    if (r == pid && WIFSTOPPED(status)) {
      // A stopped program would hold the node with the door waiting for it:
      // it goes on, with the rest of its group.
      ::kill(-pid, SIGCONT);
      continue;
    }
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
  // SIGCONT wakes a stopped one so that it sees the other two. The BBS's
  // SIGTERM that follows a hang-up waits until the group has been dealt with.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &term, nullptr);
  ::kill(-pgid, SIGHUP);
  ::kill(-pgid, SIGTERM);
  ::kill(-pgid, SIGCONT);
  const int64_t give_up = monotonic_us() + kChildGraceUs;
  bool child_ended = false;
  for (;;) {
    if (!child_ended) {
      pid_t r = ::waitpid(pgid, nullptr, WNOHANG);
      child_ended = r == pgid || (r < 0 && errno != EINTR);
    }
    // Done once the direct child has ended and nothing of its group is left
    // (what it started may ignore both signals and outlive it).
    if (child_ended && ::kill(-pgid, 0) != 0) break;
    int64_t left = give_up - monotonic_us();
    if (left <= 0) break;
    if (!child_ended && g_wake[0] >= 0) {
      // SIGCHLD writes to the wake pipe when the child ends.
      struct pollfd p {
        g_wake[0], POLLIN, 0
      };
      ::poll(&p, 1, static_cast<int>(left / 1000) + 1);
      drain_wake();
    } else {
      // Others in the group are no children of ours: look again shortly.
      ::poll(nullptr, 0, static_cast<int>(std::min<int64_t>(left / 1000, 20)) + 1);
    }
  }
  // What is left of the group is not left holding the caller's line.
  if (::kill(-pgid, 0) == 0) ::kill(-pgid, SIGKILL);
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
  // A caller who is gone has no use for the program.
  check_hangup();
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
  if (hand_over_terminal) hand_over_terminal_mode();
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
    // A socket door's programs reach the caller as a door on standard
    // input and output does: the connection is their 0 and 1.
    const int line = caller_socket();
    if (in_pipe[0] >= 0) {
      ::dup2(in_pipe[0], 0);
    } else if (line >= 0) {
      ::dup2(line, 0);
    }
    if (null_fd >= 0) {
      ::dup2(null_fd, 1);
    } else if (line >= 0) {
      ::dup2(line, 1);
    }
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
        const int flags = ::fcntl(in_pipe[1], F_GETFL);
        ::fcntl(in_pipe[1], F_SETFL, flags | O_NONBLOCK);
        write_bounded(in_pipe[1], redirect.stdin_data.data(), redirect.stdin_data.size(),
                      write_time_out_us_, false);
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

}  // namespace host
