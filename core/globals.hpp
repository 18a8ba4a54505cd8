// The door globals: process-wide values set by the start-up and read
// everywhere in both doors. The kit's own state is in kit/state.hpp, the
// services' in services/state.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/files.hpp"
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
inline int16_t password_attempts = 0;
inline int16_t page_count = 0;
inline int16_t messages_sent = 0;
// What the console's overview was told last of the caller
// (core/console_info.hpp): what he is doing, his page's reason, the frame.
inline std::string console_doing_text;
inline std::string console_page_text;
inline std::string console_info_sent;

// What a run starts with: the main menu, no command chosen, no password
// tried, no page and no message sent, nothing told to the console. The start-up and the tests'
// fixtures call it.
void reset_run_state();

// Set by the gate door's first start-up step: only a gate run lets a caller
// in, naming the run by its start on the wall clock (epoch seconds).
inline bool gate_run = false;
inline int64_t gate_run_start = 0;
// The drop file this run was started with, as the pass record names it: its
// name in the node directory and its modification time (epoch seconds). The
// BBS writes it anew for each launch of the door, so a record naming it
// belongs to this launch only. Empty name: not read as an ordinary file.
inline std::string drop_file_name;
inline int64_t drop_file_mtime = 0;
// The pass record was written: only then does the end of the run keep it.
inline bool caller_let_in = false;
// The hangup.bin that step put tnt.bin over (its resolved path), empty when
// it put none.
inline std::string hangup_held;
// When that step found tnt.bin's bytes there already: the stamps of both files
// as it read them, which any later change to either must change.
inline std::optional<host::FileStamp> hangup_held_stamp, tnt_held_stamp;

// Blanks before the pause prompt when an indent is asked for: 30 in the
// gate door, 32 in the new-user door.
inline int pause_indent = 30;

}  // namespace core
