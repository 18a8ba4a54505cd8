#include "core/globals.hpp"

namespace core {

void reset_run_state() {
  current_menu = "main";
  menu_command = 0;
  password_attempts = 0;
  page_count = 0;
  messages_sent = 0;
  caller_let_in = false;
}

}  // namespace core
