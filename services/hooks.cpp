// Connects the door core's hot keys and hang-up to the gate services.
#include "core/hooks.hpp"

#include "services/chat.hpp"
#include "services/hangup.hpp"
#include "services/hooks.hpp"
#include "services/status_bar.hpp"
#include "services/validate.hpp"

namespace services {

void install_hooks() {
  core::hooks.sysop_chat = [] { sysop_chat(); };
  core::hooks.validate_user = [] { validate_user(); };
  core::hooks.request_hangup = [] { request_hangup(); };
  core::hooks.status_bar = [](int exit_mode) { status_bar(exit_mode); };
}

}  // namespace services
