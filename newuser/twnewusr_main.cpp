// twnewusr: the new-user door the BBS runs for a new caller.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/exit.hpp"
#include "core/globals.hpp"
#include "core/hooks.hpp"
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
  // Started by the BBS (SBBSNNUM set), the door is the door whatever its
  // command line holds: only a sysop at a shell gets the texts.
  if (argc > 1 && std::getenv("SBBSNNUM") == nullptr) {
    if (std::strcmp(argv[1], "--version") == 0) {
      std::printf("twnewusr (Threshwyn 2000) %s\n", TW_VERSION);
      return 0;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  host::PosixHost posix;
  services::install_hooks();
  core::hooks.twexit = [] { core::short_twexit(); };
  core::pause_indent = 32;
  newuser::newuser_main();
}
