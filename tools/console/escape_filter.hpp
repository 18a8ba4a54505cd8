// What of the caller's screen may reach the sysop's own terminal. The screen
// copy holds what the caller typed and the door echoed, so a caller could
// otherwise set the sysop's window title, write his clipboard (OSC 52), make
// his terminal answer a status request into the sysop's keyboard, or reset
// it. Only the sequences a BBS terminal draws with pass: colours, cursor
// moves and positioning, save and restore of the cursor, erasing, inserting
// and deleting characters and lines, line wrap and the cursor's visibility.
// Everything else is dropped whole: other CSI sequences, OSC, DCS, SOS, PM
// and APC strings with their contents, and the other ESC sequences.
#pragma once

#include <string>
#include <string_view>

namespace twconsole {

// A stream filter over CP437 bytes (before the translation to UTF-8). Bytes
// outside escape sequences pass unchanged. Holds a sequence split between
// two calls, so the result does not depend on how the stream is cut.
class EscapeFilter {
 public:
  std::string feed(std::string_view bytes);

 private:
  enum class State { text, escape, csi, string, string_escape, skip_final };
  // An ESC seen inside a string, or a byte after ESC: decides what follows.
  void after_escape(unsigned char c, std::string& out);
  void end_csi(unsigned char final, std::string& out);

  State state_ = State::text;
  bool string_ends_on_bel_ = false;
  bool csi_bad_ = false;
  std::string csi_;  // parameters and intermediates of the CSI being read
};

// The filter over a whole piece of output; an unfinished sequence at its end
// is dropped.
std::string filter_escapes(std::string_view bytes);

}  // namespace twconsole
