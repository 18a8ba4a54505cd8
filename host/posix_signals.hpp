// What the parts of the POSIX host share: the flags its signal handlers set,
// the pipe that wakes its waits, and the terminal hand-over. Only
// host/posix_*.cpp and the writer of the caller's line include this.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>

namespace host::posix {

extern volatile sig_atomic_t g_hangup;
extern volatile sig_atomic_t g_child_pgid;  // the process group of a running child
// Written by the signal handlers; a wait polls its read end.
extern int g_wake[2];

// What the doors' first step (first_step.cpp) found and did: the terminal's
// mode as the BBS left it, and whether the step made it raw. Zero until the
// step runs; PosixHost takes it from there.
struct FirstStep {
  bool ran;
  bool have_termios;
  bool raw;
  struct termios saved;
};
extern FirstStep g_first_step;

// The door's raw mode, made from the mode the BBS left: no echo, no line
// editing, no signals from keys, no CR-to-LF mapping, no output processing.
struct termios raw_mode(const struct termios& from);

// Sets a terminal's mode as tcsetattr does (`when`: TCSANOW, TCSADRAIN or
// TCSAFLUSH), in one call to the kernel.
int set_mode(int fd, int when, const struct termios& mode);

// Empties the wake pipe after a wait it ended.
void drain_wake();

// Makes a process group the terminal's foreground group, so the keys that
// raise signals (Ctrl-C, Ctrl-\, Ctrl-Z) reach that group only.
void give_terminal(pid_t pgrp);

}  // namespace host::posix
