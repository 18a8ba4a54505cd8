#include "host/console_client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "host/console_protocol.hpp"
#include "host/files.hpp"

namespace host {
namespace {

namespace proto = console_proto;

// The monotonic clock keeps deadlines right when the system time is changed.
int64_t now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Stops at 0, because poll takes a negative timeout as waiting without limit.
int remaining(int64_t end) {
  int64_t left = end - now_ms();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

ConsoleClient::~ConsoleClient() {
  close();
}

// Buffered bytes go too, so a new connection cannot begin with half a frame of the old one. The
// status bar and screen text seen so far are kept.
void ConsoleClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  in_.clear();
}

bool ConsoleClient::connect(const std::string& node_dir, int timeout_ms) {
  close();
  const std::string path = join(node_dir, proto::kSocketName);
  const int64_t end = now_ms() + timeout_ms;
  for (;;) {
    // Each try gets a new socket, since the state of one after a failed connect is not specified.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (proto::connect_path(fd, path) == 0) {
      fd_ = fd;
      break;
    }
    ::close(fd);
    // Tested after the try, so even a timeout of 0 makes one attempt.
    if (remaining(end) == 0) return false;
    ::poll(nullptr, 0, 20);  // the door has not opened its socket yet
  }
  // The greeting comes when the door next looks at its socket.
  for (;;) {
    if (auto f = proto::take_frame(in_)) {
      // The first frame has to be the exact greeting. Bytes that arrived behind it stay in in_ for
      // next_event.
      if (f->type == proto::hello && f->payload == proto::kHello) return true;
      close();
      return false;
    }
    struct pollfd p {
      fd_, POLLIN, 0
    };
    int r = ::poll(&p, 1, remaining(end));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      close();
      return false;
    }
    char buf[4096];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) {
      close();
      return false;
    }
    in_.append(buf, static_cast<size_t>(n));
  }
}

bool ConsoleClient::send_frame(const std::string& frame) {
  if (fd_ < 0) return false;
  std::string_view left = frame;
  while (!left.empty()) {
    // send may take only part of the frame, so the loop goes on with the rest. MSG_NOSIGNAL turns
    // a vanished door into an error return instead of a SIGPIPE that would end the program.
    ssize_t n = ::send(fd_, left.data(), left.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close();
      return false;
    }
    left.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Long input is split into frames of at most kMaxPayload bytes. On false, earlier parts may
// already have been sent; empty input sends nothing and succeeds.
bool ConsoleClient::send_keys(std::string_view keys) {
  while (!keys.empty()) {
    std::string_view part = keys.substr(0, proto::kMaxPayload);
    if (!send_frame(proto::frame(proto::keys, part))) return false;
    keys.remove_prefix(part.size());
  }
  return true;
}

bool ConsoleClient::send_key(Key key) {
  // The order has to follow the Key enum: left is 3 and picks 'D'.
  static const char finals[] = {'A', 'B', 'C', 'D', 'H', 'F'};
  return send_keys(std::string("\x1b[") + finals[static_cast<int>(key)]);
}

bool ConsoleClient::send_break() {
  return send_frame(proto::frame(proto::brk));
}

std::optional<ConsoleEvent> ConsoleClient::next_event(int timeout_ms) {
  const int64_t end = now_ms() + timeout_ms;
  for (;;) {
    while (auto f = proto::take_frame(in_)) {
      ConsoleEvent e;
      switch (f->type) {
        case proto::status_bar:
          e.kind = ConsoleEvent::status_bar;
          e.bytes = f->payload;
          status_bar_ = f->payload;
          return e;
        case proto::tone:
          e.kind = ConsoleEvent::tone;
          if (!proto::parse_tone(f->payload, &e.hz, &e.ms)) continue;
          return e;
        case proto::cursor:
          e.kind = ConsoleEvent::cursor;
          if (f->payload.size() != 1 || static_cast<unsigned char>(f->payload[0]) > 2) continue;
          e.shape = static_cast<Cursor>(f->payload[0]);
          return e;
        case proto::clear:
          e.kind = ConsoleEvent::clear;
          return e;
        case proto::page:
          if (f->payload.size() != 1) continue;
          e.kind = ConsoleEvent::page;
          e.ringing = f->payload[0] == 1;
          page_ringing_ = e.ringing;
          return e;
        case proto::info:
          e.kind = ConsoleEvent::info;
          e.bytes = f->payload;
          info_ = f->payload;
          return e;
        case proto::screen:
          e.kind = ConsoleEvent::screen;
          e.bytes = f->payload;
          screen_ += f->payload;
          return e;
        default:
          continue;  // a frame of a later version
      }
    }
    if (fd_ < 0) return std::nullopt;
    struct pollfd p {
      fd_, POLLIN, 0
    };
    int r = ::poll(&p, 1, remaining(end));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buf[16384];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd_);
      fd_ = -1;
      continue;  // hand out what is still buffered
    }
    in_.append(buf, static_cast<size_t>(n));
  }
}

// Events of other kinds are consumed on the way, but their effect on the stored state remains.
std::optional<ConsoleEvent> ConsoleClient::wait_for(ConsoleEvent::Kind kind, int timeout_ms) {
  const int64_t end = now_ms() + timeout_ms;
  while (auto e = next_event(remaining(end))) {
    if (e->kind == kind) return e;
  }
  return std::nullopt;
}

bool ConsoleClient::wait_for_screen(std::string_view text, int timeout_ms) {
  const int64_t end = now_ms() + timeout_ms;
  // The whole screen text since the client was created is searched, so text seen earlier matches
  // without waiting.
  while (screen_.find(text) == std::string::npos) {
    if (!next_event(remaining(end))) return screen_.find(text) != std::string::npos;
  }
  return true;
}

}  // namespace host
