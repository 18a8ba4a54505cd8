// Writes to the caller's line (a terminal, a pipe or a socket) and to a
// child's input that never block in the write itself: the wait for room is a
// poll() that a hang-up ends at once, and a line that takes nothing for as
// long as the wait after it may last counts as a caller who is gone. The
// door's output and a program's fed input both go through here. Only
// host/posix_*.cpp and the socket link use it.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

namespace host::posix {

enum class WriteEnd {
  done,     // every byte went out
  gone,     // the other side has closed, or the caller hung up (SIGHUP)
  stalled,  // nothing went out for the whole time allowed
};

// Writes all bytes to a descriptor that does not block (opened with
// O_NONBLOCK, or a socket when `socket` is set, sent with MSG_DONTWAIT).
// While the line has no room it waits in poll() for room or for the signals'
// wake pipe; each byte taken starts the allowed time (`stall_us`) again.
WriteEnd write_bounded(int fd, const char* data, size_t size, int64_t stall_us, bool socket);

// The caller's line as the door writes to it.
class LineWriter {
 public:
  LineWriter() = default;
  ~LineWriter() { close(); }
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Writes go to `fd` itself when it is a socket, a regular file or already
  // does not block; to a terminal or a pipe through a description of the
  // same file opened afresh with O_NONBLOCK, so the mode reaches neither the
  // BBS's descriptor nor a child's. Where that open fails, the descriptor is
  // made non-blocking for the time of each write only.
  void open(int fd);
  // The same, with what fstat said of `fd` just now.
  void open(int fd, const struct stat& st);
  void close();
  WriteEnd write(const char* data, size_t size, int64_t stall_us);

 private:
  int fd_ = -1;       // the descriptor given
  int target_ = -1;   // the descriptor written to
  bool own_ = false;  // target_ was opened here
  bool socket_ = false;
  bool toggle_ = false;  // set O_NONBLOCK around each write
};

}  // namespace host::posix
