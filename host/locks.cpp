#include "host/locks.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "host/files.hpp"
#include "host/host.hpp"

namespace host {
namespace {

// Files whose lock was given up in this run, and the bound of a wait.
std::set<std::string> g_given_up;
int64_t g_wait_us = kLockWaitUs;
int64_t g_again_us = kLockWaitAgainUs;

int64_t real_clock_us() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void on_slice_end(int) {}

// A look at the host between two slices of a lock wait: a hang-up, or a
// caller whose line has closed, ends the door here.
void look_at_host() {
  if (Host* h = current_or_null()) h->sleep_until(h->monotonic_us() + 1);
}

// Takes or releases a lock without waiting.
int set_lock(int fd, short type, long start, long length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  int r;
  do r = ::fcntl(fd, F_OFD_SETLK, &fl);
  while (r != 0 && errno == EINTR);
  return r;
}

}  // namespace

bool lock_whole_file(int fd, bool exclusive, const std::string& path) {
  const short type = exclusive ? F_WRLCK : F_RDLCK;
  if (set_lock(fd, type, 0, 0) == 0) return true;
  if (errno != EAGAIN && errno != EACCES) return false;
  // A refusal is told by EAGAIN, whichever of the two the kernel gave.
  errno = EAGAIN;
  const bool again = g_given_up.count(path) != 0;
  note_wait();
  // The kernel's blocking wait hands the lock over the moment another node
  // lets it go. The interval timer cuts it into slices on the real clock,
  // and between slices the host is looked at and the time is counted.
  struct sigaction slice_end {
  }, old_action;
  slice_end.sa_handler = on_slice_end;
  sigemptyset(&slice_end.sa_mask);
  slice_end.sa_flags = 0;  // not restarted: the wait must return
  ::sigaction(SIGALRM, &slice_end, &old_action);
  struct itimerval slices {
  }, old_timer;
  slices.it_interval.tv_usec = slices.it_value.tv_usec = 100'000;
  const int64_t bound = again ? g_again_us : g_wait_us;
  if (bound < slices.it_value.tv_usec) slices.it_interval.tv_usec = slices.it_value.tv_usec = bound;
  ::setitimer(ITIMER_REAL, &slices, &old_timer);
  const int64_t give_up = real_clock_us() + bound;
  bool held = false;
  int err = EAGAIN;
  for (;;) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLKW, &fl) == 0) {
      held = true;
      break;
    }
    if (errno != EINTR) {
      err = errno;
      break;
    }
    look_at_host();
    if (real_clock_us() >= give_up) break;
  }
  ::setitimer(ITIMER_REAL, &old_timer, nullptr);
  ::sigaction(SIGALRM, &old_action, nullptr);
  if (held) return true;
  if (err == EAGAIN) g_given_up.insert(path);
  errno = err;
  return false;
}

void begin_lock_waits(int64_t wait_us, int64_t again_us) {
  g_given_up.clear();
  g_wait_us = wait_us;
  g_again_us = again_us;
}

bool lock_range(int fd, long start, long length, bool exclusive) {
  return set_lock(fd, exclusive ? F_WRLCK : F_RDLCK, start, length) == 0;
}

bool unlock_range(int fd, long start, long length) {
  return set_lock(fd, F_UNLCK, start, length) == 0;
}

int open_shared(std::string_view path, int flags, Share share, unsigned mode) {
  return open_shared_resolved(resolve(path), flags, share, mode);
}

int open_shared_resolved(const std::string& resolved, int flags, Share share, unsigned mode) {
  // The BBS's shared files are ordinary files: a FIFO in place of one would
  // hold the door in its open or its reads.
  int fd = open_regular(resolved.c_str(), flags, mode);
  if (fd < 0 || share == Share::deny_none) return fd;
  int access = flags & O_ACCMODE;
  // A read lock needs a readable descriptor and a write lock a writable one;
  // where the access does not allow the mode's lock, take the other kind.
  short type = share == Share::deny_all ? F_WRLCK : F_RDLCK;
  if (type == F_WRLCK && access == O_RDONLY) type = F_RDLCK;
  if (type == F_RDLCK && access == O_WRONLY) type = F_WRLCK;
  if (set_lock(fd, type, 0, 0) != 0) {
    int err = errno;
    ::close(fd);
    errno = (err == EAGAIN || err == EACCES) ? EACCES : err;
    return -1;
  }
  return fd;
}

ExclusiveLock::ExclusiveLock(std::string_view path, bool create) {
  std::string resolved = resolve(path);
  int fd = ::open(resolved.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && create)
    fd = ::open(resolved.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) return;
  if (!lock_whole_file(fd, true, resolved)) {
    refused_ = errno == EAGAIN;
    ::close(fd);
    return;
  }
  fd_ = fd;
}

ExclusiveLock::~ExclusiveLock() {
  // Closing the last descriptor of the open file description releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace host
