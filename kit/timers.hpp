// The door kit's timing services.
#pragma once

#include <cstdint>

namespace kit {

// Waits on the emulated 55 ms tick; a Ctrl-Break ends it at once.
void delay_ms(uint16_t ms);
// Ends the process (code 0) when the caller is known to be gone.
void check_carrier();
// Ends the process (code 0) when the caller's time is used up.
void time_check();

}  // namespace kit
