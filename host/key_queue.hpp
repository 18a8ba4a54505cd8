// The key queue: the caller's bytes and the local console's keys in one
// line, as DOS's keyboard buffer held both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>

namespace host {

class KeyQueue {
 public:
  // How long the sysop's console must be quiet before its keys count again
  // after drop_console_keys.
  static constexpr int64_t kConsoleQuietUs = 2'000'000;

  // Bytes as one read from the caller's line brought them. A telnet caller's
  // Enter arrives as CR LF or CR NUL: the LF or NUL belongs to that Enter and
  // is dropped, also when it comes in the next read. A LF of its own stays.
  void from_caller(std::string_view bytes);
  // Keys typed at the local console, taken as they are; `now_us` is when
  // they arrived (monotonic), for the quiet rule of drop_console_keys.
  void from_console(std::string_view keys, int64_t now_us);
  // Keys the door itself puts back (looked at past the one it wanted): taken
  // as console keys, never dropped for arriving late.
  void put_back(std::string_view keys);
  // The sysop's prompt is over: his keys still waiting are dropped, and so
  // are those he goes on typing, until the console has been quiet for
  // kConsoleQuietUs. The caller's keys stay.
  void drop_console_keys(int64_t now_us);

  bool empty() const { return keys_.empty(); }
  size_t size() const { return keys_.size(); }
  // The oldest key (0..255); the queue must not be empty.
  int pop();

 private:
  struct Key {
    unsigned char byte;
    bool console;
  };
  std::deque<Key> keys_;
  bool after_cr_ = false;  // the caller's last byte was a CR
  bool muted_ = false;     // console keys are dropped until a quiet spell
  int64_t last_console_us_ = 0;
};

}  // namespace host
