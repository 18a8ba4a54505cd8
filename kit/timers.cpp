#include "kit/timers.hpp"

#include <algorithm>

#include "host/host.hpp"
#include "kit/drop_file.hpp"
#include "kit/output.hpp"

namespace kit {

void delay_ms(uint16_t ms) {
  unsigned m = std::min<unsigned>(ms, 30000);
  unsigned t = m > 10 ? m - 10 : 0;
  int64_t budget = t / 55;
  // The wait ends when more than `budget` ticks have passed: at the start of
  // tick start + budget + 1. A Ctrl-Break cuts it short (the break handler
  // has run by then). What was written goes out first, so the pause starts
  // from the clock read here.
  host::flush();
  int64_t start = host::tick_count();
  host::sleep_until(host::tick_start_us(start + budget + 1));
}

void check_carrier() {
  if (drop_info.carrier_watch == 0) return;
  if (host::input_ended()) host::end_process(0);
}

void time_check() {
  if (viewer_is_sysop()) return;
  if (drop_info.exemptions.find('T') != std::string::npos) return;
  int64_t used = host::monotonic_seconds() - drop_info.start_time;
  if (used > drop_info.time_left) {
    send_text("\001_\n\001r\001hTime's up.\n");
    host::end_process(0);
  }
}

}  // namespace kit
