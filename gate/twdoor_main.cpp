// twdoor: the gate door the BBS runs for every caller at logon.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gate/gate.hpp"
#include "host/first_step.hpp"
#include "host/posix_host.hpp"
#include "services/hooks.hpp"

namespace {

constexpr const char* kUsage =
    "Usage: twdoor            (run by the BBS at logon, without arguments)\n"
    "       twdoor --help | --version\n"
    "\n"
    "Threshwyn 2000's gate door. The BBS starts it for each caller at logon, in\n"
    "the door's home directory, with SBBSNODE and SBBSNNUM in the environment and\n"
    "XTRN.DAT in the node directory; it lets the caller on only with the system\n"
    "password, by level, or when the sysop says so, and leaves that decision for\n"
    "the logon module. Set it up as THWN.DOC, sections 4 and 5, tell; check the\n"
    "set-up with twcfg check. See twdoor(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // Started by the BBS (SBBSNNUM set), the door is the door whatever its
  // command line holds: only a sysop at a shell gets the texts.
  if (argc > 1 && std::getenv("SBBSNNUM") == nullptr) {
    if (std::strcmp(argv[1], "--version") == 0) {
      std::printf("twdoor (Threshwyn 2000) %s\n", TW_VERSION);
      return 0;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  host::PosixHost posix;
  services::install_hooks();
  gate::gate_main();
}
