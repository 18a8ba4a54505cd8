// twdoor: the gate door the BBS runs for every caller at logon.
#include "core/shell_options.hpp"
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
    "the logon module. THWN.DOC, sections 4 and 5, tells how to set it up, and\n"
    "twcfg check checks the set-up. See twdoor(1).\n";

}  // namespace

int main(int argc, char** argv) {
  if (core::answered_at_shell(argc, argv, "twdoor", kUsage)) return 0;
  host::PosixHost posix;
  services::install_hooks();
  gate::gate_main();
}
