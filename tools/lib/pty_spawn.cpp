/*
 * Starts a program on a new pseudo-terminal and turns a failed start into an exception. pty_spawn
 * prepares the strings and a status pipe, forks, and then waits on the pipe: end of file means
 * that exec closed it, while an int is the child's errno. On success the caller owns both the pid,
 * which it must reap, and the master descriptor. open_process_fd gives a way to wait for such a
 * pid alongside other descriptors.
 */
#include "tools/lib/pty_spawn.hpp"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace twlib {

PtyChild pty_spawn(const PtyOptions& options) {
  if (options.argv.empty()) throw std::runtime_error("pty_spawn: empty argument vector");

  // Everything the child needs is built before the fork: after it only
  // async-signal-safe calls are made.
  std::vector<std::string> env_strings;
  bool has_path = false;
  for (const auto& [k, v] : options.env) {
    env_strings.push_back(k + "=" + v);
    if (k == "PATH") has_path = true;
  }
  if (!has_path) {
    const char* path = getenv("PATH");
    env_strings.push_back(std::string("PATH=") + (path ? path : "/usr/bin:/bin"));
  }
  std::vector<char*> envp;
  // These pointers lead into env_strings, so it must not change from here until the exec.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = options.argv;
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  // A pipe closed on exec tells us whether the exec worked.
  int status_pipe[2];
  if (pipe2(status_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pty_spawn: pipe: ") + strerror(errno));
  // Tests run with no standard input: the pipe may have taken descriptor 0,
  // which the child's terminal must have. Keep it above 2.
  for (int& fd : status_pipe) {
    if (fd > 2) continue;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    // A failed duplicate leaves -1 here, which the test after the loop catches.
    fd = moved;
  }
  if (status_pipe[0] < 0 || status_pipe[1] < 0)
    throw std::runtime_error(std::string("pty_spawn: pipe: ") + strerror(errno));

  struct winsize ws {};
  ws.ws_row = static_cast<unsigned short>(options.rows);
  ws.ws_col = static_cast<unsigned short>(options.cols);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    // Saved first, because close may change errno.
    int e = errno;
    close(status_pipe[0]);
    close(status_pipe[1]);
    throw std::runtime_error(std::string("pty_spawn: forkpty: ") + strerror(e));
  }
  if (pid == 0) {
    close(status_pipe[0]);
    // The window size again on the slave, for kernels that ignore forkpty's.
    ioctl(STDIN_FILENO, TIOCSWINSZ, &ws);
    if (options.raw) {
      struct termios t;
      if (tcgetattr(STDIN_FILENO, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(STDIN_FILENO, TCSANOW, &t);
      }
    }
    // Ignored signals and the signal mask survive an exec, so both are reset for the program to
    // start with the defaults.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int err = 0;
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
      err = errno;
    } else {
      if (strchr(argv[0], '/'))
        execve(argv[0], argv.data(), envp.data());
      else
        execvpe(argv[0], argv.data(), envp.data());
      err = errno;
    }
    ssize_t w = write(status_pipe[1], &err, sizeof err);
    (void)w;
    // Unlike exit, this does not run exit handlers or flush stdio buffers copied from the parent.
    _exit(127);
  }
  // The parent's write end must go before the read, or the pipe would never reach end of file
  // after a successful exec.
  close(status_pipe[1]);
  int child_err = 0;
  ssize_t n;
  do {
    n = read(status_pipe[0], &child_err, sizeof child_err);
  } while (n < 0 && errno == EINTR);
  close(status_pipe[0]);
  if (n == static_cast<ssize_t>(sizeof child_err)) {
    // The child is about to exit with 127, so this wait is short and leaves no zombie.
    waitpid(pid, nullptr, 0);
    close(master);
    throw std::runtime_error("pty_spawn: cannot start " + options.argv[0] +
                             (options.cwd.empty() ? "" : " in " + options.cwd) + ": " +
                             strerror(child_err));
  }
  // Programs this process executes later do not inherit the master.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  return PtyChild{pid, master};
}

int open_process_fd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = syscall(SYS_pidfd_open, pid, 0);
  return fd < 0 ? -1 : static_cast<int>(fd);
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace twlib
