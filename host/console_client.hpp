// The sysop's end of a node's local console: connects to the door's socket,
// sends local keys and Ctrl-Break, and reads what the door shows locally.
// Used by the sysop console program and by the tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/host.hpp"

namespace host {

struct ConsoleEvent {
  enum Kind { status_bar, tone, cursor, clear, screen, page, info };
  Kind kind = screen;
  std::string bytes;  // the status bar line, the screen bytes, the info text
  int hz = 0;         // tone
  int ms = 0;         // tone
  Cursor shape = Cursor::normal;
  bool ringing = false;  // page
};

class ConsoleClient {
 public:
  ConsoleClient() = default;
  ~ConsoleClient();
  ConsoleClient(const ConsoleClient&) = delete;
  ConsoleClient& operator=(const ConsoleClient&) = delete;

  // Connects to "twlocal.sock" in the node directory and waits for the
  // door's greeting, retrying while the door has not opened its socket yet.
  // False when no door answered within the time, or another console is
  // attached.
  bool connect(const std::string& node_dir, int timeout_ms = 5000);
  bool connected() const { return fd_ >= 0; }
  void close();

  // Local keys, as typed at the node's own keyboard.
  bool send_keys(std::string_view keys);
  // The local keyboard's extended keys, sent as the ANSI sequences a caller's
  // terminal sends (ESC [ A, B, C, D, H, F).
  enum class Key { up, down, right, left, home, end };
  bool send_key(Key key);
  bool send_break();

  // The next event, waiting up to the time. Nothing when the time ran out or
  // the door went away (connected() then turns false).
  std::optional<ConsoleEvent> next_event(int timeout_ms);
  // Reads events until one of the kind arrives.
  std::optional<ConsoleEvent> wait_for(ConsoleEvent::Kind kind, int timeout_ms);
  // Reads events until the screen copy seen so far contains the text.
  bool wait_for_screen(std::string_view text, int timeout_ms);

  // What the events read so far have shown.
  const std::string& status_bar() const { return status_bar_; }
  const std::string& screen() const { return screen_; }
  bool page_ringing() const { return page_ringing_; }
  const std::string& info() const { return info_; }
  int fd() const { return fd_; }

 private:
  bool send_frame(const std::string& frame);
  int fd_ = -1;
  std::string in_;
  std::string status_bar_;
  std::string screen_;
  bool page_ringing_ = false;
  std::string info_;
};

}  // namespace host
