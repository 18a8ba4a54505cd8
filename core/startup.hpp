// The start-up steps both doors share.
#pragma once

namespace core {

// Reads the door globals every door needs once home_dir, the node's
// configuration copy and the drop file are in place, in this order: the drive
// command, the carrier check, the caller's security level, the minimum level,
// the logging display, the user number, the start time, the time limit, the
// password case rule, the menu directory and the user name. A bad line ends
// the door with the reader's error screen.
void read_door_globals();

}  // namespace core
