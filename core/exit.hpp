// The ways out of a door and the error beep.
#pragma once

namespace core {

// Every way out of the gate door ends here: closes the open files, deletes
// the node's configuration copy, exit code 0. Runs hooks.twexit when set.
[[noreturn]] void twexit();
// The gate door's own form (what twexit runs when no hook replaces it).
[[noreturn]] void gate_twexit();
// The new-user door's short form.
[[noreturn]] void short_twexit();
// 2000 Hz for 150 ms on the local speaker.
void error_beep();
// Leaves without a hang-up: log, EXITING.ASC, the caller let in (gate door
// only), 3500 ms, twexit.
[[noreturn]] void exit_without_hangup();
// Ctrl-B: returns 0 when booting is switched off, else hangs up.
int boot_user();

}  // namespace core
