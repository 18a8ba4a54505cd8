// The door globals: process-wide values set by the start-up and read
// everywhere in both doors. The kit's own state is in kit/state.hpp, the
// services' in services/state.hpp; the gate run's decision state in
// core/hangup.hpp and what the console was told in core/console_info.hpp,
// beside the code that sets them.
#pragma once

#include <cstdint>
#include <string>

#include "kit/state.hpp"

namespace core {

inline std::string home_dir;  // first line of HOMEDIR.DAT
// SBBSNODE, ends in "/": the one the kit reads the drop file from.
using kit::node_dir;
inline int16_t node_number = 0;    // drop-file integer line 7
inline std::string node_cfg_name;  // "%d.CFG"
inline int16_t use_encryption = 0;
inline std::string drive_command;  // DATA.CFG string line 1 (never run on the host)
inline int16_t security_level = 0;
inline int16_t min_security_level = 0;
inline std::string user_name;
inline int32_t user_number = 0;  // drop-file integer line 16, up to 65535
inline int16_t display_logging = 0;
inline int16_t case_sensitive_passwords = 0;
inline std::string menu_dir;
inline int64_t door_start_time = 0;  // monotonic seconds
// Seconds. Until the start-up reads it, the largest value: a pause shown
// before then (an error page of the start-up) is not cut short by it.
inline int16_t door_time_limit = INT16_MAX;
inline int16_t carrier_check = 0;

// What a run starts with: nothing told to the console (core/console_info.hpp),
// no caller let in (core/hangup.hpp). The start-up and the tests' fixtures
// call it.
void reset_run_state();

// Blanks before the pause prompt when an indent is asked for: 30 in the
// gate door, 32 in the new-user door.
inline int pause_indent = 30;

}  // namespace core
