#include "host/console_server.hpp"

#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/console_protocol.hpp"
#include "host/files.hpp"

namespace host {
namespace {

namespace proto = console_proto;

// A console that falls this far behind is dropped rather than waited for.
constexpr size_t kConsoleBacklog = 256 * 1024;
constexpr std::string_view kClearScreen = "\x1b[2J";

// Where the last clear in `bytes` starts, or npos. Screens are dense with
// escapes but seldom hold a 'J', so the search goes from 'J' to 'J'.
size_t last_clear(std::string_view bytes) {
  const size_t n = kClearScreen.size();
  size_t end = bytes.size();
  while (end >= n) {
    const void* j = ::memrchr(bytes.data() + n - 1, 'J', end - (n - 1));
    if (!j) break;
    const size_t at = static_cast<size_t>(static_cast<const char*>(j) - bytes.data()) + 1 - n;
    if (bytes.substr(at, n) == kClearScreen) return at;
    end = at + n - 1;
  }
  return std::string_view::npos;
}

// The socket to remove when a signal ends the process.
const char* volatile g_socket_path = nullptr;

}  // namespace

ConsoleServer::ConsoleServer(KeyQueue& keys) : keys_(keys) {}

void ConsoleServer::listen(const std::string& node_dir) {
  close();
  // Absolute, so the door can still remove it after changing directory.
  std::string path = absolute_path(join(node_dir, proto::kSocketName));
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  mode_t old = ::umask(0177);
  int bound = proto::bind_path(fd, path);
  if (bound != 0 && errno == ENOENT) {
    // The node directory as given is missing: it may be there under
    // another case.
    std::string real = absolute_path(join(resolve(node_dir), proto::kSocketName));
    if (real != path) {
      path = std::move(real);
      bound = proto::bind_path(fd, path);
    } else {
      errno = ENOENT;
    }
  }
  if (bound != 0 && errno == EADDRINUSE) {
    // The name is taken. A socket left by a door that did not end cleanly
    // goes; anything else under the name is the sysop's and is left alone
    // (no console for this run).
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && ::unlink(path.c_str()) == 0)
      bound = proto::bind_path(fd, path);
  }
  ::umask(old);
  if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 4) != 0) {
    if (bound == 0) ::unlink(path.c_str());
    ::close(fd);
    return;
  }
  listen_fd_ = fd;
  socket_path_ = path;
  g_socket_path = socket_path_.c_str();
}

void ConsoleServer::close() {
  drop();
  if (listen_fd_ < 0) return;
  ::close(listen_fd_);
  listen_fd_ = -1;
  g_socket_path = nullptr;
  ::unlink(socket_path_.c_str());
}

void ConsoleServer::unlink_socket_from_signal() {
  if (const char* p = g_socket_path) ::unlink(p);
}

void ConsoleServer::accept_pending() {
  if (listen_fd_ < 0) return;
  for (;;) {
    int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // Only the door's own user may attach: the console can type for the
    // sysop and sees everything the caller sees.
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
      ::close(c);
      continue;
    }
    attach(c);
  }
}

bool ConsoleServer::attach(int c) {
  if (fd_ >= 0) {
    std::string busy = proto::frame(proto::busy);
    ssize_t r = ::send(c, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)r;
    ::close(c);
    return false;
  }
  int size = static_cast<int>(kConsoleBacklog);
  ::setsockopt(c, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  fd_ = c;
  in_.clear();
  out_.clear();
  send(proto::hello, proto::kHello);
  if (!last_status_.empty()) send(proto::status_bar, last_status_);
  if (cursor_set_) {
    char shape = static_cast<char>(last_cursor_);
    send(proto::cursor, std::string_view(&shape, 1));
  }
  // A console that attaches while a page rings hears it.
  if (page_ringing_) send(proto::page, "\x01");
  if (!last_info_.empty()) send(proto::info, last_info_);
  // What the caller has on his screen now, so the sysop sees it too.
  cut_replay();
  const std::string_view replay(replay_.get(), replay_size_);
  for (size_t at = 0; at < replay.size() && fd_ >= 0; at += proto::kMaxPayload)
    send(proto::screen, replay.substr(at, proto::kMaxPayload));
  return true;
}

void ConsoleServer::ready(short revents) {
  if (fd_ < 0) return;
  if (revents & POLLOUT) flush();
  if (fd_ >= 0 && (revents & (POLLIN | POLLHUP | POLLERR))) read();
}

void ConsoleServer::read() {
  char buf[4096];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    drop();
    return;
  }
  take_input(std::string_view(buf, static_cast<size_t>(n)));
}

void ConsoleServer::take_input(std::string_view bytes) {
  in_.append(bytes);
  while (auto f = proto::take_frame(in_)) {
    if (f->type == proto::keys) {
      struct timespec ts {};
      ::clock_gettime(CLOCK_MONOTONIC, &ts);
      keys_.from_console(proto::local_keys(f->payload),
                         int64_t{ts.tv_sec} * 1'000'000 + ts.tv_nsec / 1000);
    } else if (f->type == proto::brk) {
      break_ = true;
    }
  }
}

void ConsoleServer::gone() {
  // What the sysop typed before the console went is still his.
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0)
    take_input(std::string_view(buf, static_cast<size_t>(n)));
  drop();
}

void ConsoleServer::drop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  in_.clear();
  out_.clear();
}

void ConsoleServer::flush() {
  while (fd_ >= 0 && !out_.empty()) {
    ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      out_.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;  // the rest waits for the socket to drain (or for the drop)
    } else {
      gone();  // EPIPE, ECONNRESET
    }
  }
}

void ConsoleServer::send(unsigned char type, std::string_view payload) {
  if (fd_ < 0) return;
  out_ += proto::frame(static_cast<proto::Type>(type), payload);
  if (out_.size() > kConsoleBacklog) {
    drop();  // it stopped reading; the door does not wait for it
    return;
  }
  flush();
}

void ConsoleServer::cut_replay() {
  // What followed the last clear, at most its last kReplayLimit bytes.
  size_t from = last_clear(std::string_view(replay_.get(), replay_size_));
  if (from == std::string_view::npos) from = 0;
  if (replay_size_ > kReplayLimit) from = std::max(from, replay_size_ - kReplayLimit);
  drop_replay_front(from);
}

void ConsoleServer::drop_replay_front(size_t n) {
  if (n == 0) return;
  std::memmove(replay_.get(), replay_.get() + n, replay_size_ - n);
  replay_size_ -= n;
}

void ConsoleServer::screen_shown(std::string_view bytes) {
  // Of a write longer than the replay only its tail can count.
  if (bytes.size() >= kReplayLimit) {
    std::memcpy(replay_.get(), bytes.data() + bytes.size() - kReplayLimit, kReplayLimit);
    replay_size_ = kReplayLimit;
  } else {
    if (replay_size_ + bytes.size() > kReplayRoom) {
      cut_replay();
      // Still too long: of the copy only what the last kReplayLimit bytes
      // keep of it can count.
      if (replay_size_ + bytes.size() > kReplayRoom)
        drop_replay_front(replay_size_ + bytes.size() - kReplayLimit);
    }
    keep_for_replay(bytes);
  }
  if (fd_ < 0) return;  // no console to send it to
  for (size_t at = 0; at < bytes.size(); at += proto::kMaxPayload)
    send(proto::screen, bytes.substr(at, proto::kMaxPayload));
}

void ConsoleServer::status_bar(std::string_view line80) {
  last_status_ = std::string(line80);
  send(proto::status_bar, line80);
}

void ConsoleServer::tone(int hz, int ms) {
  send(proto::tone, proto::tone_payload(hz, ms));
}

void ConsoleServer::cursor(Cursor shape) {
  last_cursor_ = shape;
  cursor_set_ = true;
  char b = static_cast<char>(shape);
  send(proto::cursor, std::string_view(&b, 1));
}

void ConsoleServer::clear() {
  send(proto::clear, {});
}

void ConsoleServer::info(std::string_view text) {
  last_info_ = std::string(text.substr(0, proto::kMaxPayload));
  send(proto::info, last_info_);
}

void ConsoleServer::page(bool ringing) {
  if (ringing == page_ringing_) return;
  page_ringing_ = ringing;
  send(proto::page, ringing ? "\x01" : std::string_view("\x00", 1));
}

}  // namespace host
