#include "host/locks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "host/files.hpp"

namespace host {
namespace {

int set_lock(int fd, short type, long start, long length, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  int r;
  do r = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
  while (r != 0 && errno == EINTR);
  return r;
}

}  // namespace

bool lock_range(int fd, long start, long length, bool exclusive) {
  return set_lock(fd, exclusive ? F_WRLCK : F_RDLCK, start, length, false) == 0;
}

bool unlock_range(int fd, long start, long length) {
  return set_lock(fd, F_UNLCK, start, length, false) == 0;
}

int open_shared(std::string_view path, int flags, Share share, unsigned mode) {
  int fd = ::open(resolve(path).c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0 || share == Share::deny_none) return fd;
  int access = flags & O_ACCMODE;
  // A read lock needs a readable descriptor and a write lock a writable one;
  // where the access does not allow the mode's lock, take the other kind.
  short type = share == Share::deny_all ? F_WRLCK : F_RDLCK;
  if (type == F_WRLCK && access == O_RDONLY) type = F_RDLCK;
  if (type == F_RDLCK && access == O_WRONLY) type = F_WRLCK;
  if (set_lock(fd, type, 0, 0, false) != 0) {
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
    fd = ::open(resolved.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (set_lock(fd, F_WRLCK, 0, 0, true) != 0) {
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
