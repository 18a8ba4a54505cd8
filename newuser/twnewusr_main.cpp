// twnewusr: the new-user door the BBS runs for a new caller.
#include "core/exit.hpp"
#include "core/globals.hpp"
#include "core/hooks.hpp"
#include "host/posix_host.hpp"
#include "newuser/newuser.hpp"
#include "services/hooks.hpp"

int main() {
  host::PosixHost posix;
  services::install_hooks();
  core::hooks.twexit = [] { core::short_twexit(); };
  core::pause_indent = 32;
  newuser::newuser_main();
}
