/*
 * Puts the per-run counters and flags back to their start values; drop_info, node_file,
 * current_colour and channel_open are not assigned here.
 */
#include "kit/state.hpp"

#include "kit/keys.hpp"
#include "kit/output.hpp"

namespace kit {

void reset_run_state() {
  line_count = 0;
  screen_cleared = false;
  output_aborted = false;
  minutes_warned = 0;
  last_node_messaged = 0;
  node_lock_refused = false;
  in_message = false;
  reset_lines();
  forget_pending_keys();
}

}  // namespace kit
