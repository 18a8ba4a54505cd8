#include "core/globals.hpp"

#include "core/console_info.hpp"
#include "core/hangup.hpp"

namespace core {

void reset_run_state() {
  console_doing_text.clear();
  console_page_text.clear();
  console_info_sent.clear();
  caller_let_in = false;
}

}  // namespace core
