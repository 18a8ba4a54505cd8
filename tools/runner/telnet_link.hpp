// The telnet side of one call to the local BBS: the options a BBS asks for
// (it echoes, suppresses go-ahead, both directions binary), the caller's
// bytes with the protocol taken out, and the door's bytes made safe for the
// line. The protocol itself is libtelnet's; this only keeps the bytes.
#pragma once

#include <string>
#include <string_view>

#include "tools/runner/line_buffer.hpp"

struct telnet_t;
union telnet_event_t;

namespace twrun {

class TelnetLink {
 public:
  // Queues the BBS's opening requests: WILL ECHO, WILL SGA, DO SGA, WILL
  // BINARY, DO BINARY.
  TelnetLink();
  ~TelnetLink();
  TelnetLink(const TelnetLink&) = delete;
  TelnetLink& operator=(const TelnetLink&) = delete;

  // Bytes from the caller's line; returns what he typed, without telnet
  // commands (an escaped 0xFF comes back as one 0xFF). Answers to his
  // negotiation are queued in outgoing(). Compression from the caller
  // (COMPRESS2), which this side never agrees to, ends the link: what
  // follows it is never inflated into keys.
  std::string from_caller(std::string_view line_bytes);
  // Door output for the caller: a 0xFF byte is doubled, as the line needs.
  void to_caller(std::string_view door_bytes);

  // Bytes waiting to be written to the caller's socket; the writer
  // consumes what it sent.
  LineBuffer& outgoing() { return out_; }

  // Whether the caller has agreed to binary in each direction.
  bool binary_to_caller() const { return binary_out_; }
  bool binary_from_caller() const { return binary_in_; }
  // A protocol error the library could not recover from, or compression
  // the caller started unasked: the call should end. why() says which.
  bool failed() const { return failed_; }
  const char* why() const { return why_; }

 private:
  static void on_event(telnet_t* t, telnet_event_t* ev, void* self);

  telnet_t* telnet_ = nullptr;
  LineBuffer out_;
  std::string in_;
  const char* why_ = "";
  bool binary_out_ = false;
  bool binary_in_ = false;
  bool failed_ = false;
};

}  // namespace twrun
