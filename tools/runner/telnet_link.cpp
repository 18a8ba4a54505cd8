#include "tools/runner/telnet_link.hpp"

#include <libtelnet.h>

#include <stdexcept>

namespace twrun {
namespace {

// What this side offers and asks for; libtelnet refuses every other option
// and answers the caller's requests from this table.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

TelnetLink::TelnetLink() {
  // Passing this as user data ties the session to the object's address, and on_event casts it
  // back.
  telnet_ = telnet_init(kOptions, &TelnetLink::on_event, 0, this);
  if (!telnet_) throw std::runtime_error("libtelnet: cannot start a session");
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
}

TelnetLink::~TelnetLink() {
  if (telnet_) telnet_free(telnet_);
}

std::string TelnetLink::from_caller(std::string_view line_bytes) {
  // The move below leaves in_ in an unspecified state, so each call must start by emptying it.
  in_.clear();
  // The library keeps its parse state between calls, so a command split across two reads is still
  // recognised.
  if (!line_bytes.empty()) telnet_recv(telnet_, line_bytes.data(), line_bytes.size());
  return std::move(in_);
}

void TelnetLink::to_caller(std::string_view door_bytes) {
  // The escaped bytes arrive as SEND events, so they queue behind any negotiation already in out_.
  if (!door_bytes.empty()) telnet_send(telnet_, door_bytes.data(), door_bytes.size());
}

void TelnetLink::on_event(telnet_t*, telnet_event_t* ev, void* self) {
  auto* link = static_cast<TelnetLink*>(self);
  switch (ev->type) {
    case TELNET_EV_DATA:
      // Nothing after a failure is the caller's typing (after COMPRESS2,
      // the library inflates the rest of the read).
      if (!link->failed_) link->in_.append(ev->data.buffer, ev->data.size);
      break;
    case TELNET_EV_COMPRESS:
      // Never negotiated (this side asks for no COMPRESS2): a caller who
      // sends compressed input anyway is refused, before a megabyte of it
      // can become a gigabyte of keys.
      if (ev->compress.state && !link->failed_) {
        link->failed_ = true;
        link->why_ = "compressed input that was never agreed to";
      }
      break;
    case TELNET_EV_SEND:
      link->out_.append(std::string_view(ev->data.buffer, ev->data.size));
      break;
    case TELNET_EV_DO:
      if (ev->neg.telopt == TELNET_TELOPT_BINARY) link->binary_out_ = true;
      break;
    case TELNET_EV_DONT:
      if (ev->neg.telopt == TELNET_TELOPT_BINARY) link->binary_out_ = false;
      break;
    case TELNET_EV_WILL:
      if (ev->neg.telopt == TELNET_TELOPT_BINARY) link->binary_in_ = true;
      break;
    case TELNET_EV_WONT:
      if (ev->neg.telopt == TELNET_TELOPT_BINARY) link->binary_in_ = false;
      break;
    case TELNET_EV_ERROR:
      if (!link->failed_) link->why_ = "a telnet error";
      link->failed_ = true;
      break;
    default:
      break;
  }
}

}  // namespace twrun
