// The door's end of the local console: the listening socket "twlocal.sock"
// in the node directory and the one console attached to it. It never blocks
// the door: what a console does not take at once waits in a bounded backlog,
// and a console that falls further behind is dropped. The host polls its
// descriptors and calls it when they are ready.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "host/host.hpp"
#include "host/key_queue.hpp"

namespace host {

class ConsoleServer {
 public:
  // Local keys from the console go into `keys`.
  explicit ConsoleServer(KeyQueue& keys);
  ~ConsoleServer() { close(); }
  ConsoleServer(const ConsoleServer&) = delete;
  ConsoleServer& operator=(const ConsoleServer&) = delete;

  // Listens in the node directory (mode 0600), in place of any socket it
  // listened on before. A socket left by a door that did not end cleanly is
  // replaced; anything else under the name is the sysop's and is left
  // alone, and the run has no console.
  void listen(const std::string& node_dir);
  // Drops the console, stops listening and removes the socket.
  void close();
  // Removes the socket of the server listening now. Async-signal-safe: for
  // the handler of a signal that ends the process.
  static void unlink_socket_from_signal();

  // Takes a connected, non-blocking stream socket as the console and greets
  // it with the state so far. While another console is attached the new one
  // is told so and closed; false then.
  bool attach(int fd);
  bool attached() const { return fd_ >= 0; }

  // For the host's poll: the listening socket and the console (-1 when
  // none), and whether bytes wait for the console to take them.
  int listen_fd() const { return listen_fd_; }
  int console_fd() const { return fd_; }
  bool wants_write() const { return !out_.empty(); }
  // The poll found the listening socket readable: attaches the consoles of
  // the door's own user that are waiting.
  void accept_pending();
  // The poll's events for the console's socket.
  void ready(short revents);

  // A break the console asked for, until cleared.
  bool break_requested() const { return break_; }
  void clear_break() { break_ = false; }

  // What the door shows locally. The screen copy, status bar and cursor are
  // kept for a console that attaches later.
  void screen(std::string_view bytes) {
    // Nobody watches and the copy has room: the bytes are only kept.
    if (fd_ < 0 && bytes.size() <= kReplayRoom - replay_size_) {
      keep_for_replay(bytes);
      return;
    }
    screen_shown(bytes);
  }
  void status_bar(std::string_view line80);
  void tone(int hz, int ms);
  void cursor(Cursor shape);
  void clear();
  // A page rings for the sysop (true) or is over; told again to a console
  // that attaches while it rings.
  void page(bool ringing);
  // The caller as the overview shows him; told again on attach.
  void info(std::string_view text);

 private:
  void read();
  void take_input(std::string_view bytes);
  void gone();
  void drop();
  void send(unsigned char type, std::string_view payload);
  void flush();
  // How much of the caller's screen a console that attaches is shown first.
  static constexpr size_t kReplayLimit = 64 * 1024;
  // The screen copy takes what is written as it comes and is cut to what a
  // console would be shown only when it attaches or outgrows this room.
  static constexpr size_t kReplayRoom = kReplayLimit + 16 * 1024;
  void keep_for_replay(std::string_view bytes) {
    std::memcpy(replay_.get() + replay_size_, bytes.data(), bytes.size());
    replay_size_ += bytes.size();
  }
  // screen() the long way: a copy to cut first, or a console to send to.
  void screen_shown(std::string_view bytes);
  // Cuts the screen copy to what an attaching console is shown.
  void cut_replay();
  void drop_replay_front(size_t n);

  KeyQueue& keys_;
  int listen_fd_ = -1;
  int fd_ = -1;
  bool break_ = false;
  std::string socket_path_;
  std::string in_;
  std::string out_;
  std::string last_status_;
  // The caller's screen for a console attaching: its last clear and what
  // followed, possibly with some of what went before.
  std::unique_ptr<char[]> replay_{new char[kReplayRoom]};
  size_t replay_size_ = 0;
  Cursor last_cursor_ = Cursor::normal;
  bool cursor_set_ = false;
  bool page_ringing_ = false;
  std::string last_info_;
};

}  // namespace host
