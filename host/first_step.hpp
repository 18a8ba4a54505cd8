// The doors' first step, before anything else of the program runs (the C++
// run time's static set-up included): the keys' signals are set aside and
// the caller's terminal leaves the mode in which a key raises one. A
// Ctrl-\ or Ctrl-C the caller sends from the first moment would otherwise end
// the door before it has put tnt.bin in place, and on a board that decides by
// hangup.bin the module the last caller left would then decide this call.
//
// Each door's main file includes this header once: it puts first_step in
// the program's .preinit_array, which the C library runs before the static
// constructors and main. The host (PosixHost) takes the terminal's mode as
// the step found it and puts that back on every way out.
#pragma once

namespace host {

// Ignores SIGINT, SIGQUIT and SIGTSTP and, on a terminal, saves its mode and
// makes it raw at once. Uses nothing that needs the static set-up.
void first_step(int argc, char** argv, char** envp);

}  // namespace host

// The program's entry (first_step.cpp itself, in the host's library, has
// none: a program that does not include this takes no first step).
#ifndef TW_HOST_FIRST_STEP_ITSELF
[[gnu::used, gnu::section(".preinit_array")]] static void (*const tw_door_first_step)(
    int, char**, char**) = &host::first_step;
#endif
