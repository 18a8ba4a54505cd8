// What the parts of the POSIX host share: the flags its signal handlers set,
// the pipe that wakes its waits, and the terminal hand-over and writes that
// must give way to a hang-up. Only host/posix_*.cpp include this.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>

namespace host::posix {

extern volatile sig_atomic_t g_hangup;
extern volatile sig_atomic_t g_child_pgid;  // the process group of a running child
// Written by the signal handlers; a wait polls its read end.
extern int g_wake[2];

// Empties the wake pipe after a wait it ended.
void drain_wake();

// Makes a process group the terminal's foreground group, so the keys that
// raise signals (Ctrl-C, Ctrl-\, Ctrl-Z) reach that group only.
void give_terminal(pid_t pgrp);

// Writes all bytes to a descriptor of the caller's line or a child's input.
// False when the other side is gone (EPIPE, EIO) or the caller has hung up:
// a SIGHUP that comes while the write blocks, because the other side stopped
// reading, jumps out of it, so no write can hold the door.
bool write_all_or_hangup(int fd, const char* data, size_t size);

}  // namespace host::posix
