/*
 * Clears one run's counters and console texts; loaded settings stay.
 */
#include "core/globals.hpp"

namespace core {

void reset_run_state() {
  password_attempts = 0;
  page_count = 0;
  messages_sent = 0;
  console_doing_text.clear();
  console_page_text.clear();
  console_info_sent.clear();
  // While false, keep_pass_record() returns early.
  caller_let_in = false;
}

}  // namespace core
