// The key queue: the caller's bytes and the local console's keys in one
// line, as DOS's keyboard buffer held both.
#pragma once

#include <cstddef>
#include <deque>
#include <string_view>

namespace host {

class KeyQueue {
 public:
  // Bytes as one read from the caller's line brought them. A telnet caller's
  // Enter arrives as CR LF or CR NUL: the LF or NUL belongs to that Enter and
  // is dropped, also when it comes in the next read. A LF of its own stays.
  void from_caller(std::string_view bytes);
  // Keys typed at the local console, taken as they are.
  void from_console(std::string_view keys);

  bool empty() const { return keys_.empty(); }
  size_t size() const { return keys_.size(); }
  // The oldest key (0..255); the queue must not be empty.
  int pop();

 private:
  std::deque<unsigned char> keys_;
  bool after_cr_ = false;  // the caller's last byte was a CR
};

}  // namespace host
