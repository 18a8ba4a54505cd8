// Starting a program on a new pseudo-terminal: the piece that the test
// sessions and the local runner share.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace twlib {

// What to start and where.
struct PtyOptions {
  std::vector<std::string> argv{};           // argv[0] is the program path
  std::map<std::string, std::string> env{};  // the whole environment, plus PATH
  std::string cwd{};                         // working directory ("" keeps ours)
  int rows = 24;
  int cols = 80;
  // The terminal is raw before the program starts, as a BBS starts a door:
  // no key the caller sends raises a signal, whatever the program has done
  // by then. Otherwise it starts in the terminal's usual cooked mode.
  bool raw = false;
};

// A started child: its pid and the master side of its terminal.
struct PtyChild {
  pid_t pid = -1;
  int master = -1;
};

// Starts the program on a new pseudo-terminal of rows x cols with exactly the
// given environment (PATH is added from ours when it is not given). The child
// is a session leader with the terminal as its controlling terminal. Throws
// std::runtime_error when the terminal cannot be made or the program cannot
// be started (the exec failure is reported back, not left as a dead child).
PtyChild pty_spawn(const PtyOptions& options);

// Opens a descriptor that becomes readable when the process ends (a pidfd),
// or -1 where the kernel has none.
int open_process_fd(pid_t pid);

}  // namespace twlib
