#include "host/telnet_socket.hpp"

#include <fcntl.h>
#include <libtelnet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <new>

namespace host {
namespace {

// What the BBS keeps on for a telnet caller. A caller who asks again for one
// of these is told yes, as he was before the door; any other option is
// refused.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

// Read by the SIGTERM handler, which ends the call on its way out.
volatile sig_atomic_t g_socket = -1;
volatile sig_atomic_t g_hang_up = 0;
bool g_status_decides = false;

int64_t now_us() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

TelnetFilter::TelnetFilter() {
  telnet_ = telnet_init(kOptions, &TelnetFilter::on_event, 0, this);
  if (!telnet_) throw std::bad_alloc();
}

TelnetFilter::~TelnetFilter() {
  telnet_free(telnet_);
}

std::string TelnetFilter::from_line(std::string_view line_bytes) {
  typed_.clear();
  if (!line_bytes.empty()) telnet_recv(telnet_, line_bytes.data(), line_bytes.size());
  return std::move(typed_);
}

void TelnetFilter::to_line(std::string_view door_bytes) {
  if (!door_bytes.empty()) telnet_send(telnet_, door_bytes.data(), door_bytes.size());
}

void TelnetFilter::on_event(telnet_t*, telnet_event_t* ev, void* self) {
  auto* filter = static_cast<TelnetFilter*>(self);
  switch (ev->type) {
    case TELNET_EV_DATA:
      // After compression began the library inflates the rest of the read:
      // a megabyte of it must not become a gigabyte of keys.
      if (!filter->failed_) filter->typed_.append(ev->data.buffer, ev->data.size);
      break;
    case TELNET_EV_COMPRESS:
      if (ev->compress.state) filter->failed_ = true;
      break;
    case TELNET_EV_SEND:
      filter->wire_.append(ev->data.buffer, ev->data.size);
      break;
    default:
      // Commands, negotiation already answered from the table,
      // sub-negotiations and the library's complaints about a malformed
      // sequence (it starts afresh after one) carry nothing for the door.
      break;
  }
}

int caller_socket() {
  return g_socket;
}

bool use_caller_socket(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
    return false;
  // The door's programs (the tone utility, smbutil, rlock) must not hold
  // the call open past the door's end.
  ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  g_socket = fd;
  return true;
}

bool hang_up_at_end() {
  return g_hang_up != 0;
}

void set_hang_up_at_end(bool hang_up) {
  g_hang_up = hang_up ? 1 : 0;
}

void set_exit_status_decides(bool decides) {
  g_status_decides = decides;
}

bool exit_status_decides() {
  return g_status_decides;
}

int exit_status_for(int code) {
  return g_status_decides && g_hang_up && code == 0 ? kHangUpExitStatus : code;
}

void reset_call_link() {
  g_socket = -1;
  g_hang_up = 0;
  g_status_decides = false;
}

size_t send_until(int fd, std::string_view bytes, int64_t deadline_us) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
    const int64_t left = deadline_us - now_us();
    if (left <= 0) break;
    struct pollfd p {
      fd, POLLOUT, 0
    };
    ::poll(&p, 1, static_cast<int>((left + 999) / 1000));
  }
  return done;
}

void end_call_on_socket() {
  if (g_socket >= 0) ::shutdown(g_socket, SHUT_RDWR);
}

}  // namespace host
