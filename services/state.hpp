// The services' state for one run of the door.
#pragma once

#include <cstdint>

namespace services {

// The caller was shown the password in this run / his name was recorded.
inline bool sys_pw_given = false;
inline bool sys_pw_recorded = false;
// Wrong validation passwords in this run; the second one hangs up.
inline int16_t bad_validation_attempts = 0;
// Pages and node messages the caller made in this run, held to DATA.CFG's
// limits for a run.
inline int16_t page_count = 0;
inline int16_t messages_sent = 0;

// What a run starts with: no password given or recorded, no wrong
// validation password, no page and no message sent. The gate's start-up and the tests' fixtures
// call it.
void reset_run_state();

}  // namespace services
