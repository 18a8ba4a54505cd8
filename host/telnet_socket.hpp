// The caller's TCP connection, when the BBS hands the door the socket itself
// (its "socket" I/O method, the descriptor named in DOOR32.SYS) instead of
// standard input and output: telnet on that socket, and what the door does
// with the call as it ends.
//
// The decision the door leaves is kept here too, because only the host can
// act on it at the very end: a gate run starts with "hang up" and only a
// let-through path turns it into "let in". A door on a socket ends a call
// left at "hang up" itself (what is still to be sent goes out within a short
// time, then the connection is shut down for every holder); a door on
// standard input and output with no module of the BBS to act on the decision
// says it by its exit status.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct telnet_t;
union telnet_event_t;

namespace host {

// The door's side of telnet on an inherited connection. The BBS negotiated
// the session before the door started: this side asks for nothing, answers
// what the caller asks (the options a BBS keeps on: it echoes, suppresses
// go-ahead, binary both ways; everything else refused), and takes commands
// and sub-negotiations out of his bytes.
class TelnetFilter {
 public:
  TelnetFilter();
  ~TelnetFilter();
  TelnetFilter(const TelnetFilter&) = delete;
  TelnetFilter& operator=(const TelnetFilter&) = delete;

  // Bytes read from the line: returns what the caller typed (a doubled 0xFF
  // as one 0xFF). Answers to his requests are appended to wire().
  std::string from_line(std::string_view line_bytes);
  // Door bytes for the line, appended to wire() with every 0xFF doubled.
  void to_line(std::string_view door_bytes);
  // Bytes for the socket, in order; the writer empties it.
  std::string& wire() { return wire_; }
  // The caller's client began compressing what it sends, which nobody agreed
  // to: nothing it sends from then on is taken, and the call is over.
  bool failed() const { return failed_; }

 private:
  static void on_event(telnet_t* t, telnet_event_t* ev, void* self);

  telnet_t* telnet_ = nullptr;
  std::string wire_;
  std::string typed_;
  bool failed_ = false;
};

// The caller's connection when the door runs as a socket door; -1 on
// standard input and output. Set once the drop file has named it.
int caller_socket();
// Takes `fd` as the caller's connection: false (and nothing changed) when it
// is not an open stream socket. The descriptor is closed on exec from now on;
// a child program gets it as its standard input and output instead.
bool use_caller_socket(int fd);

// The decision as it stands: true while the call is to end in "hang up".
bool hang_up_at_end();
void set_hang_up_at_end(bool hang_up);

// No module of the BBS acts on the decision and the door cannot end the call
// itself (a board of another BBS package that runs the door on standard
// input and output): the exit status says it.
void set_exit_status_decides(bool decides);
bool exit_status_decides();
// The exit status that tells such a BBS to hang up.
inline constexpr int kHangUpExitStatus = 2;
// The status a door ending with `code` leaves: kHangUpExitStatus for a normal
// end at "hang up" when the status decides, `code` otherwise.
int exit_status_for(int code);

// The link as a fresh run has it: standard input and output, no decision
// (the tests' fixtures).
void reset_call_link();

// Writes `bytes` to a socket until they are gone, the deadline (monotonic
// microseconds) passes or the line fails; never blocks past the deadline.
// Returns how many bytes went.
size_t send_until(int fd, std::string_view bytes, int64_t deadline_us);
// Ends the call on the connection for every holder of it (shutdown, both
// directions). Safe in a signal handler.
void end_call_on_socket();

}  // namespace host
