// twnewusr: the new-user door the BBS runs for a new caller.
#include "core/exit.hpp"
#include "core/globals.hpp"
#include "core/hooks.hpp"
#include "core/shell_options.hpp"
#include "host/first_step.hpp"
#include "host/posix_host.hpp"
#include "newuser/newuser.hpp"
#include "services/hooks.hpp"

namespace {

constexpr const char* kUsage =
    "Usage: twnewusr          (run by the BBS for a new user, without arguments)\n"
    "       twnewusr --help | --version\n"
    "\n"
    "Threshwyn 2000's new-user door. The BBS starts it, like the gate door, in the\n"
    "door's home directory with SBBSNODE, SBBSNNUM and XTRN.DAT; it asks each new\n"
    "caller the three questions of STRINGS.DAT once and keeps the confirmed\n"
    "answers in NEWUSER.NFO. See THWN.DOC, section 6, and twnewusr(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // A --help or --version request is answered here and ends with 0, before a host exists or a hook
  // is installed.
  if (core::answered_at_shell(argc, argv, "twnewusr", kUsage)) return 0;
  host::PosixHost posix;
  services::install_hooks();
  // install_hooks fills the chat, validation, hang-up and status bar hooks but not twexit, so the
  // door sets that one itself, to the short exit. Both steps come before newuser_main so that its
  // code finds the hooks filled.
  core::hooks.twexit = [] { core::short_twexit(); };
  core::pause_indent = 32;
  newuser::newuser_main();
}
