/*
 * Zeroes the inline variables shared by each includer of state.hpp.
 */
#include "services/state.hpp"

namespace services {

void reset_run_state() {
  sys_pw_given = false;
  sys_pw_recorded = false;
  bad_validation_attempts = 0;
  page_count = 0;
  messages_sent = 0;
}

}  // namespace services
