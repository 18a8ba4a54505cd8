#include "host/line_writer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/posix_signals.hpp"

namespace host::posix {

namespace {

int64_t monotonic_now_us() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Waits until the descriptor has room, a signal wakes the door or the time
// is up. False when the time is up, also when the poll's last look found room
// as it ran out: a terminal whose reader has stopped still finds room for a
// few KB inside the kernel now and then without waking a waiting writer, and
// taking that as the caller's progress would start his time again, block
// after block.
bool wait_for_room(int fd, int64_t deadline_us) {
  int64_t left = deadline_us - monotonic_now_us();
  if (left <= 0) return false;
  struct pollfd fds[2] = {{fd, POLLOUT, 0}, {g_wake[0], POLLIN, 0}};
  const nfds_t n = g_wake[0] >= 0 ? 2 : 1;
  struct timespec ts {
    static_cast<time_t>(left / 1000000), static_cast<long>((left % 1000000) * 1000)
  };
  const int r = ::ppoll(fds, n, &ts, nullptr);
  if (r == 0 || monotonic_now_us() >= deadline_us) return false;
  // The wake pipe stands for the signals (a hang-up above all); what each
  // signal means is in its flag, which the door's next look at it sees.
  if (r > 0 && n == 2 && (fds[1].revents & POLLIN)) drain_wake();
  return true;
}

}  // namespace

WriteEnd write_bounded(int fd, const char* data, size_t size, int64_t stall_us, bool socket) {
  size_t done = 0;
  // The allowed time runs from the first write that finds no room after the
  // last one that took bytes.
  int64_t deadline_us = -1;
  while (done < size) {
    if (g_hangup) return WriteEnd::gone;
    ssize_t n = socket ? ::send(fd, data + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL)
                       : ::write(fd, data + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      deadline_us = -1;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (deadline_us < 0) deadline_us = monotonic_now_us() + stall_us;
      if (!wait_for_room(fd, deadline_us)) return WriteEnd::stalled;
    } else {
      return WriteEnd::gone;
    }
  }
  return WriteEnd::done;
}

void LineWriter::open(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    open(fd, st);
    return;
  }
  close();
  fd_ = target_ = fd;  // closed: each write fails, the caller is gone
}

void LineWriter::open(int fd, const struct stat& st) {
  close();
  fd_ = target_ = fd;
  if (S_ISSOCK(st.st_mode)) {
    socket_ = true;
    return;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK) || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) return;
  // A description of its own: O_NONBLOCK on the shared one would reach the
  // BBS and the programs the door runs.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  int own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat own_st {};
  if (own >= 0 && ::fstat(own, &own_st) == 0 && own_st.st_dev == st.st_dev &&
      own_st.st_ino == st.st_ino && own_st.st_rdev == st.st_rdev) {
    target_ = own;
    own_ = true;
    return;
  }
  if (own >= 0) ::close(own);
  toggle_ = true;
}

void LineWriter::close() {
  if (own_) ::close(target_);
  fd_ = target_ = -1;
  own_ = socket_ = toggle_ = false;
}

WriteEnd LineWriter::write(const char* data, size_t size, int64_t stall_us) {
  if (!toggle_ && !socket_ && size != 0 && !g_hangup) {
    // Mostly the line takes all at once; what it does not take goes the
    // long way, from where the write stopped.
    const ssize_t n = ::write(target_, data, size);
    if (n == static_cast<ssize_t>(size)) return WriteEnd::done;
    const size_t done = n > 0 ? static_cast<size_t>(n) : 0;
    return write_bounded(target_, data + done, size - done, stall_us, false);
  }
  if (!toggle_) return write_bounded(target_, data, size, stall_us, socket_);
  const int flags = ::fcntl(fd_, F_GETFL);
  ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  WriteEnd end = write_bounded(fd_, data, size, stall_us, false);
  ::fcntl(fd_, F_SETFL, flags);
  return end;
}

}  // namespace host::posix
