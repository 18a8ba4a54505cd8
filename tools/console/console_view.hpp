// What twconsole draws and sends, as pure functions of its input: the sysop's
// keys turned into what the door receives, and the status bar line.
#pragma once

#include <string>
#include <string_view>

#include "host/host.hpp"

namespace twconsole {

constexpr char kBreakKey = 0x03;   // Ctrl-C: Ctrl-Break at the door
constexpr char kDetachKey = 0x1d;  // Ctrl-]: leave the console, the door runs on

// The sysop's keyboard: passes keys through, turns the extended-key forms of
// modern terminals (ESC O A, ESC [1~, ...) into the ANSI sequences a caller's
// terminal sends, and picks out the console's own keys. Holds a sequence
// split between two reads.
class LocalKeys {
 public:
  struct Result {
    std::string keys;  // for the door's key queue
    int breaks = 0;    // Ctrl-Break requests
    bool detach = false;
  };
  Result feed(std::string_view bytes);
  // Keys held back as the start of a sequence (an Escape alone, when the
  // input then goes quiet).
  std::string flush();
  bool holding() const { return !pending_.empty(); }

 private:
  std::string pending_;
};

// The status bar on the terminal's last row, in reverse video, leaving the
// cursor where the door's screen had it. `line80` is CP437.
std::string draw_status_bar(std::string_view line80, int rows);
// The local cursor shape as a terminal sequence.
std::string cursor_sequence(host::Cursor shape);

}  // namespace twconsole
