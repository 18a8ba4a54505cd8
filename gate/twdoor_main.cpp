// twdoor: the gate door the BBS runs for every caller at logon.
#include "gate/gate.hpp"
#include "host/posix_host.hpp"
#include "services/hooks.hpp"

int main() {
  host::PosixHost posix;
  services::install_hooks();
  gate::gate_main();
}
