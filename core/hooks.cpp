#include "core/hooks.hpp"

#include "core/exit.hpp"
#include "core/hangup.hpp"

namespace core {

void sysop_chat() {
  if (hooks.sysop_chat) hooks.sysop_chat();
}

void validate_user() {
  if (hooks.validate_user) hooks.validate_user();
}

void status_bar(int exit_mode) {
  if (hooks.status_bar) hooks.status_bar(exit_mode);
}

void request_hangup() {
  if (hooks.request_hangup) hooks.request_hangup();
  // Without the services (or if their hang-up returned), the BBS must still
  // hang up: put the hang-up module in place before leaving.
  install_hangup_tnt();
  twexit();
}

}  // namespace core
