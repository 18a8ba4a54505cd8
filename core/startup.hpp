// The start-up steps both doors share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace core {

// The start-up both doors run before their own steps: the BBS's environment
// (SBBSNNUM and SBBSNODE; missing, error.ans is shown and the door ends),
// node_dir, the local console's socket, the drop file, home_dir from
// HOMEDIR.DAT, the node's configuration copy, the encryption switch, the
// first log entry with its header, and the door globals. The gate door
// (`gate`) first removes its node's pass record and holds the caller with
// tnt.bin (begin_gate_run, hold_hangup_module); the new-user door leaves the
// decision alone.
void start_door(bool gate);

// home_dir from HOMEDIR.DAT in the current directory, or nothing when it
// cannot be read: for the look before the start-up's checks.
std::optional<std::string> quiet_home_dir();

// The node directory from SBBSNODE: "\" read as "/", a trailing "/" added
// when it is missing.
std::string node_dir_from(std::string_view value);

// Reads the door globals every door needs once home_dir, the node's
// configuration copy and the drop file are in place, in this order: the drive
// command, the carrier check, the caller's security level, the minimum level,
// the logging display, the user number, the start time, the time limit, the
// password case rule, the menu directory and the user name. A bad line ends
// the door with the reader's error screen.
void read_door_globals();

}  // namespace core
