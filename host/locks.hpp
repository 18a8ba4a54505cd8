// Locks shared with the other nodes and with the BBS: Linux open-file-
// description locks (F_OFD_SETLK), the family the BBS uses on 64-bit Linux.
#pragma once

#include <cstdint>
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
int open_shared(std::string_view path, int flags, Share share, unsigned mode = 0640);
// The same for a name resolve() gave already.
int open_shared_resolved(const std::string& resolved, int flags, Share share, unsigned mode = 0640);

// A whole-file lock that another process may hold for a while: waits for it
// at most kLockWaitUs of real time, looking at the host between slices of
// the wait, so a hang-up ends it. True only when the lock is held; false
// means the file must not be written, since another process may be in the
// middle of its own update. A lock still refused at the end of the wait
// costs that wait once: later waits for the same file in this run last at
// most kLockWaitAgainUs, time enough for another node's update of a shared
// file, so a local user who holds a read lock on one can delay a door by a
// few seconds, never hold it. Uses the interval timer (SIGALRM) while it
// waits.
bool lock_whole_file(int fd, bool exclusive, const std::string& path);
inline constexpr int64_t kLockWaitUs = 3'000'000;
inline constexpr int64_t kLockWaitAgainUs = 500'000;

// Starts the lock waits of a run afresh: no file given up yet, and the two
// bounds of a wait (the doors' are the constants above; the fake host sets
// short ones, so its tests meet a held lock without the real wait).
void begin_lock_waits(int64_t wait_us = kLockWaitUs, int64_t again_us = kLockWaitAgainUs);

// An exclusive whole-file lock held for a read-modify-write of shared files;
// waits for it as lock_whole_file does. Lock a file that is never replaced
// by rename (the lock belongs to the inode). A missing file is created empty
// unless `create` is false; held() is false when the file cannot be opened
// for writing or its lock was given up, refused() only in the second case:
// another process kept the lock, and the update it guards is skipped.
// Released by the destructor.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(std::string_view path, bool create = true);
  ~ExclusiveLock();
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
  bool held() const { return fd_ >= 0; }
  bool refused() const { return refused_; }

 private:
  int fd_ = -1;
  bool refused_ = false;
};

}  // namespace host
