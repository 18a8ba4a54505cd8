#define TW_HOST_FIRST_STEP_ITSELF
#include "host/first_step.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "host/posix_signals.hpp"

namespace host {

namespace {

// The doors answer --help and --version to a sysop at a shell (any argument
// and no SBBSNNUM, which the BBS always sets); his terminal is left alone.
bool asks_for_texts(int argc, char** envp) {
  if (argc <= 1) return false;
  for (char** e = envp; e && *e; ++e)
    if (std::strncmp(*e, "SBBSNNUM=", 9) == 0) return false;
  return true;
}

}  // namespace

void first_step(int argc, char**, char** envp) {
  if (asks_for_texts(argc, envp)) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  const int keys_signals[] = {SIGINT, SIGQUIT, SIGTSTP};
  for (int sig : keys_signals) ::sigaction(sig, &ignore, nullptr);

  posix::FirstStep& step = posix::g_first_step;
  // Once: a second look would take the raw mode for the BBS's.
  if (step.ran) return;
  step.ran = true;
  // A descriptor that is no terminal fails the read of its mode.
  if (::tcgetattr(0, &step.saved) != 0) return;
  step.have_termios = true;
  // Now, not once the output drains: nothing of the door's is queued yet.
  // SIGTTOU is blocked for a door started in a background group.
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &ttou, &old);
  const struct termios raw = posix::raw_mode(step.saved);
  step.raw = posix::set_mode(0, TCSANOW, raw) == 0;
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace host
