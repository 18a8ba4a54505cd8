// Locks shared with the other nodes and with the BBS: Linux open-file-
// description locks (F_OFD_SETLK), the family the BBS uses on 64-bit Linux.
#pragma once

#include <string>
#include <string_view>

namespace host {

// Locks bytes [start, start + length) of an open descriptor without waiting.
// Returns false when another open file description holds a conflicting lock.
bool lock_range(int fd, long start, long length, bool exclusive = true);
bool unlock_range(int fd, long start, long length);

// The sharing modes of nopen, mapped to whole-file locks taken without
// waiting: deny write is a read lock, deny all a write lock.
enum class Share { deny_none, deny_write, deny_all };

// Opens with open(2) flags and the lock of the sharing mode. Returns the
// descriptor, or -1 with errno; EACCES means another node holds the file.
int open_shared(std::string_view path, int flags, Share share, unsigned mode = 0644);

// An exclusive whole-file lock held for a read-modify-write of shared files;
// waits until it is granted. Lock a file that is never replaced by rename
// (the lock belongs to the inode). A missing file is created empty unless
// `create` is false; held() is false when the file cannot be opened for
// writing. Released by the destructor.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(std::string_view path, bool create = true);
  ~ExclusiveLock();
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace host
