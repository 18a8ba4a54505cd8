// File operations: opening ordinary files, reading and writing them whole,
// replacing them by rename, appending under a lock, copy/del/ren/type, and
// the open streams that twexit reports.
#include "host/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "host/file_internals.hpp"
#include "host/host.hpp"
#include "host/locks.hpp"

namespace host {

namespace {

// File systems whose files other machines change: the notices here tell only
// of this machine's changes. Cluster file systems on a shared disk count too.
bool network_type(const struct statfs& fs) {
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
    case 0x01021997:  // 9P
    case 0x47504653:  // GPFS
    case 0x0BD00BD0:  // Lustre
    case 0x01161970:  // GFS2
    case 0x7461636F:  // OCFS2
      return true;
    default:
      return false;
  }
}

}  // namespace

bool write_fd_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool write_all_and_close(int fd, std::string_view bytes) {
  const bool ok = write_fd_all(fd, bytes);
  return (::close(fd) == 0) && ok;
}

ssize_t read_some(int fd, char* data, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool hung_up() {
  Host* h = current_or_null();
  return h && h->hangup_pending();
}

// A device keeps its file system while it is mounted, so each is asked once
// for the run; a failed ask is not kept (unknown: the careful answer).
bool network_file_system(int fd, dev_t dev) {
  static std::unordered_map<dev_t, bool> known;
  if (auto hit = known.find(dev); hit != known.end()) return hit->second;
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return true;
  const bool network = network_type(fs);
  if (known.size() < 64) known.emplace(dev, network);
  return network;
}

namespace {

// Six letters or digits for a temporary name, different at each call. The
// name need not be secret: the exclusive create refuses a name taken, and
// another is tried.
std::string temp_suffix() {
  static uint64_t state = [] {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    // The clock and where the program was loaded, which differs by process.
    return uint64_t(t.tv_nsec) * 0x9E3779B97F4A7C15ull ^ uint64_t(t.tv_sec) << 20 ^
           reinterpret_cast<uintptr_t>(&state) ^ reinterpret_cast<uintptr_t>(&t) << 12;
  }();
  state += 0x9E3779B97F4A7C15ull;
  uint64_t x = state;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string out(6, '\0');
  for (char& c : out) {
    c = kChars[x % 62];
    x /= 62;
  }
  return out;
}

// Writes bytes into a fresh temporary file beside `target` and renames it
// over the target. The temporary file is removed on every failure.
// This process's mark in the names of its temporary files ("n3" for node
// 3), empty for none.
std::string& temp_owner() {
  static std::string owner;
  return owner;
}

// Whether a temporary file left under our own name is a leftover: a regular
// file that no live writer holds (each keeps a lock on its temporary file
// while it writes it).
bool stale_temp(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lock_range(fd, 0, 0, false);
  ::close(fd);  // and with it the lock just taken
  return stale;
}

class TempBeside {
 public:
  TempBeside(const std::string& target, unsigned mode) : target_(target) {
    // Made with its mode, which the umask narrows as for any file the door
    // creates: it is never readable by more than the target will be.
    std::string stem = dir_of(target) + "/." + base_of(target) + ".";
    const std::string& owner = temp_owner();
    if (!owner.empty()) {
      // The owner's own name first: a leftover of an earlier run that was
      // killed before its rename is taken out of the way.
      std::string name = stem + owner;
      for (int tries = 0; tries < 2 && fd_ < 0; ++tries) {
        fd_ =
            ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
        if (fd_ >= 0)
          name_ = name;
        else if (errno != EEXIST)
          return;
        else if (!stale_temp(name) || ::unlink(name.c_str()) != 0)
          break;
      }
      stem = std::move(name) + ".";
    }
    for (int tries = 0; tries < 100 && fd_ < 0; ++tries) {
      std::string name = stem + temp_suffix();
      fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
      if (fd_ >= 0)
        name_ = std::move(name);
      else if (errno != EEXIST)
        return;
    }
    // Held until the file is closed: a live writer's file is never a leftover.
    if (fd_ >= 0) lock_range(fd_, 0, 0, true);
  }
  ~TempBeside() { abandon(); }
  int fd() const { return fd_; }
  bool commit(bool sync = true) {
    if (fd_ < 0) return false;
    bool ok = !sync || ::fsync(fd_) == 0;
    ok = (::close(fd_) == 0) && ok;
    fd_ = -1;
    if (ok && ::rename(name_.c_str(), target_.c_str()) == 0) {
      auto& renamed = own_renames();
      if (renamed.size() >= 16) renamed.erase(renamed.begin());
      renamed.push_back(std::move(name_));
      name_.clear();
      return true;
    }
    abandon();
    return false;
  }

 private:
  void abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!name_.empty()) ::unlink(name_.c_str());
    name_.clear();
  }
  std::string target_;
  std::string name_;
  int fd_ = -1;
};

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Copies the rest of `from`, whose stat is `st`, to `to`. `stop_on_hangup`:
// the caller's hang-up cuts the copy short (a failed copy).
bool copy_fd(int from, const struct stat& st, int to, bool stop_on_hangup) {
  // Uninitialised: a small file is one read and one write, nothing cleared.
  std::unique_ptr<char[]> buf(new char[kBlock]);
  // A local file system gives a file's bytes up to its end in full: a read
  // that stops short at the size the stat gave has reached the end.
  const bool whole_reads = S_ISREG(st.st_mode) && !network_file_system(from, st.st_dev);
  int64_t copied = 0;
  for (;;) {
    if (stop_on_hangup && copied > 0 && hung_up()) return false;
    ssize_t n = read_some(from, buf.get(), kBlock);
    if (n < 0) return false;
    if (n == 0) return true;
    if (!write_fd_all(to, std::string_view(buf.get(), static_cast<size_t>(n)))) return false;
    copied += n;
    if (whole_reads && copied == st.st_size && static_cast<size_t>(n) < kBlock) return true;
  }
}

std::unordered_set<File*>& registry() {
  static std::unordered_set<File*> files;
  return files;
}

}  // namespace

int open_regular(const char* path, int flags, unsigned mode, struct stat* st) {
  const int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return -1;
  struct stat own;
  struct stat& s = st ? *st : own;
  int err = 0;
  if (::fstat(fd, &s) != 0)
    err = errno;
  else if (!S_ISREG(s.st_mode))
    err = S_ISDIR(s.st_mode) ? EISDIR : EINVAL;
  if (err != 0) {
    ::close(fd);
    errno = err;
    return -1;
  }
  // O_NONBLOCK changes nothing in the reads and writes of an ordinary file
  // of a local file system, so it stays there. A file system served by a
  // program (FUSE) or another machine is told the flag with every read, and
  // its server may honour it: there it is cleared (F_SETFL sets only the
  // status flags, the append flag as asked).
  if (!(flags & O_NONBLOCK) && network_file_system(fd, s.st_dev))
    ::fcntl(fd, F_SETFL, flags & O_APPEND);
  return fd;
}

std::optional<std::string> read_file(std::string_view path, size_t max_size) {
  std::string opened;
  struct stat st;
  int fd = open_reading(path, opened, st);
  if (fd < 0) return std::nullopt;
  if (static_cast<uint64_t>(st.st_size) > max_size) {
    ::close(fd);
    errno = EFBIG;
    return std::nullopt;
  }
  // The stat sizes the buffer, so that the whole file comes in one read and
  // the end is seen at the next. A file that grows meanwhile is read on up
  // to the cap, and is refused past it.
  const size_t cap = max_size == kNoCap ? max_size : max_size + 1;
  std::string out(std::min(static_cast<size_t>(st.st_size) + 1, cap), '\0');
  size_t used = 0;
  for (;;) {
    if (out.size() == used) {
      if (used >= cap) {
        ::close(fd);
        errno = EFBIG;
        return std::nullopt;
      }
      out.resize(std::min(std::max<size_t>(used * 2, kFirstRead), cap));
    }
    ssize_t n = read_some(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  if (used > max_size) {
    errno = EFBIG;
    return std::nullopt;
  }
  out.resize(used);
  return out;
}

FileStamp stamp_of(const struct stat& st) {
  FileStamp s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  s.ctime_ns = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  return s;
}

std::optional<FileStamp> file_stamp(std::string_view path) {
  struct stat st;
  if (::stat(std::string(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return stamp_of(st);
}

std::optional<StampedFile> read_stamped(std::string_view path, size_t max_size) {
  // The clock before the stamps: a write after this moment stamps a time
  // no earlier than it.
  struct timespec now;
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  const int64_t now_ns = int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
  StampedFile f;
  struct stat st;
  int fd = open_reading(path, f.opened, st);
  if (fd < 0) return std::nullopt;
  if (static_cast<uint64_t>(st.st_size) > max_size) {
    ::close(fd);
    errno = EFBIG;
    return std::nullopt;
  }
  f.stamp = stamp_of(st);
  const size_t size = static_cast<size_t>(st.st_size);
  f.bytes.resize(size + 1);
  // A local file system gives a file's bytes up to its end in full: a read
  // that stops short at the size the stat gave has reached the end, and
  // needs no further read to show it. Elsewhere (a network file system, or
  // one served by a program) only an empty read tells the end.
  const bool whole_reads = !network_file_system(fd, st.st_dev);
  size_t used = 0;
  for (;;) {
    if (used == f.bytes.size()) {
      // Grown since the stat: on to the cap, and no further.
      if (used > max_size) {
        ::close(fd);
        errno = EFBIG;
        return std::nullopt;
      }
      f.bytes.resize(std::min(f.bytes.size() * 2, max_size == kNoCap ? max_size : max_size + 1));
    }
    const size_t asked = f.bytes.size() - used;
    ssize_t n = read_some(fd, f.bytes.data() + used, asked);
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
    if (whole_reads && used == size && static_cast<size_t>(n) < asked) break;
  }
  f.bytes.resize(used);
  f.settled = used == size && stamp_settled(f.stamp, now_ns, whole_reads);
  ::close(fd);
  return f;
}

bool stamp_settled(const FileStamp& stamp, int64_t now_ns, bool local) {
  const int64_t last = std::max(stamp.mtime_ns, stamp.ctime_ns);
  if (now_ns - last >= int64_t{2} * 1000000000) return true;
  // The kernel stamps a change at least by its coarse clock; a file system
  // that keeps finer than milliseconds shows it in the change time, which
  // the kernel alone sets.
  const bool fine = stamp.ctime_ns % 1000000 != 0;
  return local && fine && now_ns > last;
}

bool write_file(std::string_view path, std::string_view bytes, unsigned mode) {
  std::string opened;
  int fd = open_or_make(path, O_WRONLY | O_CREAT | O_TRUNC, mode, opened);
  if (fd < 0) return false;
  return write_all_and_close(fd, bytes);
}

bool replace_file(std::string_view path, std::string_view bytes, unsigned mode, bool sync) {
  TempBeside temp(resolve(path), mode);
  if (temp.fd() < 0 || !write_fd_all(temp.fd(), bytes)) return false;
  return temp.commit(sync);
}

void set_temp_owner(std::string_view owner) {
  temp_owner() = owner;
}

namespace {

// The leftover beside `target`, looked for by its name.
void remove_own_temp_probed(std::string_view target) {
  const std::string real = resolve(target);
  const std::string name = dir_of(real) + "/." + base_of(real) + "." + temp_owner();
  if (stale_temp(name)) ::unlink(name.c_str());
}

}  // namespace

void remove_own_temp(std::string_view target) {
  if (temp_owner().empty()) return;
  const std::string given(target);
  const std::string base = base_of(given);
  if (base.empty() || base == "." || base == "..") return remove_own_temp_probed(given);
  remove_own_temps(dir_of(given), {base});
}

void remove_own_temps(std::string_view dir, std::initializer_list<std::string_view> names) {
  const std::string& owner = temp_owner();
  if (owner.empty()) return;
  // A listing of the directory that shows it as it is now tells at once
  // which leftovers are there, mostly none, with no look at each name.
  std::vector<std::string> leftovers;
  const bool known = with_current_listing(dir, [&](const ListedName& listed) {
    for (std::string_view name : names) {
      std::string temp = "." + listed(name).value_or(std::string(name)) + "." + owner;
      if (listed(temp) == temp) leftovers.push_back(join(dir, temp));
    }
  });
  if (!known) {
    for (std::string_view name : names) remove_own_temp_probed(join(dir, name));
    return;
  }
  for (const std::string& name : leftovers)
    if (stale_temp(name)) ::unlink(name.c_str());
}

bool append_file(std::string_view path, std::string_view bytes, unsigned mode,
                 const std::function<bool()>& while_locked) {
  std::string real;
  const int fd = open_or_make(path, O_WRONLY | O_CREAT | O_APPEND, mode, real);
  if (fd < 0) return false;
  // The lock keeps appenders on network file systems, where O_APPEND is not
  // atomic, from mixing their bytes. A lock another process keeps past the
  // bounded wait leaves the file as it is: its holder may be rewriting it.
  if (!lock_whole_file(fd, true, real) || (while_locked && !while_locked())) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return false;
  }
  return write_all_and_close(fd, bytes);
}

bool append_unlocked(std::string_view path, std::string_view bytes, unsigned mode) {
  std::string real;
  const int fd = open_or_make(path, O_WRONLY | O_CREAT | O_APPEND, mode, real);
  if (fd < 0) return false;
  return write_all_and_close(fd, bytes);
}

bool append_unlocked_there(std::string_view path, std::string_view bytes, bool& opened) {
  const int fd = open_regular(std::string(path).c_str(), O_WRONLY | O_APPEND);
  opened = fd >= 0;
  if (fd < 0) return false;
  return write_all_and_close(fd, bytes);
}

bool copy_file(std::string_view from, std::string_view to, bool atomic, unsigned mode) {
  std::string source;
  struct stat st;
  int in = open_reading(from, source, st);
  if (in < 0) return false;
  // The look that resolves the target tells, mostly, what it is.
  struct stat there;
  bool seen;
  std::string target = resolve_seen(to, there, seen);
  // Copying a file onto itself would truncate it before it is read.
  if ((seen || ::stat(target.c_str(), &there) == 0) && same_file(st, there)) {
    ::close(in);
    return false;
  }
  bool ok;
  if (atomic) {
    TempBeside temp(target, mode);
    // An atomic copy puts a hang-up module in place, which decides the call:
    // it is never cut short, so tnt.bin always lands whole.
    ok = temp.fd() >= 0 && copy_fd(in, st, temp.fd(), false) && temp.commit();
  } else {
    int out = open_regular(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ok = out >= 0 && copy_fd(in, st, out, true);
    if (out >= 0) ok = (::close(out) == 0) && ok;
  }
  ::close(in);
  return ok;
}

bool remove_file(std::string_view path) {
  // The exact name first; a case variant only when it is missing.
  const std::string given(path);
  if (::unlink(given.c_str()) == 0) return true;
  if (errno != ENOENT || given.empty()) return false;
  const std::string real = resolve_missing(given);
  if (real == given) {
    errno = ENOENT;
    return false;
  }
  return ::unlink(real.c_str()) == 0;
}

bool rename_file(std::string_view from, std::string_view to) {
  std::string source = resolve(from);
  std::string target = resolve(to);
  // As "ren" did, never replace an existing file.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: link and unlink keep the same guarantee.
  if (::link(source.c_str(), target.c_str()) != 0) return false;
  return ::unlink(source.c_str()) == 0;
}

bool type_file(std::string_view path) {
  std::string opened;
  struct stat st;
  int fd = open_reading(path, opened, st);
  if (fd < 0) return false;
  if (static_cast<uint64_t>(st.st_size) > kScreenCap) {
    ::close(fd);
    errno = EFBIG;
    return false;
  }
  std::unique_ptr<char[]> buf(new char[kBlock]);
  bool ok = true;
  size_t left = kScreenCap;
  while (left > 0 && !hung_up()) {
    ssize_t n = read_some(fd, buf.get(), std::min(kBlock, left));
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    left -= static_cast<size_t>(n);
    write_binary(std::string_view(buf.get(), static_cast<size_t>(n)));
  }
  ::close(fd);
  return ok;
}

bool make_directory(std::string_view path, unsigned mode) {
  return ::mkdir(resolve(path).c_str(), static_cast<mode_t>(mode)) == 0;
}

bool for_each_file(std::string_view dir, const std::function<void(std::string_view)>& visit) {
  DIR* d = nullptr;
  const bool opened =
      exact_first(dir.empty() ? std::string(".") : std::string(dir), [&](const std::string& at) {
        d = ::opendir(at.c_str());
        return d != nullptr;
      });
  if (!opened) return false;
  const int dfd = ::dirfd(d);
  while (struct dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    // The entry's type when the file system gives it; a link (followed, as
    // for a stat) or an unknown type is asked for.
    bool regular = e->d_type == DT_REG;
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      struct stat st;
      regular = ::fstatat(dfd, name, &st, 0) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) visit(name);
  }
  ::closedir(d);
  return true;
}

long count_files(std::string_view dir) {
  long n = 0;
  if (!for_each_file(dir, [&](std::string_view) { ++n; })) return 0;
  return n;
}

std::vector<std::string> list_files(std::string_view dir) {
  std::vector<std::string> names;
  for_each_file(dir, [&](std::string_view name) { names.emplace_back(name); });
  std::sort(names.begin(), names.end());
  return names;
}

// --- File and the registry of open streams ------------------------------------------

static_assert(kReadOnly == O_RDONLY && kWriteOnly == O_WRONLY && kReadWrite == O_RDWR &&
              kAccessMode == O_ACCMODE && kCreate == O_CREAT && kExclusive == O_EXCL &&
              kTruncate == O_TRUNC && kAppend == O_APPEND);

File::File(File&& other) noexcept
    : fd_(other.fd_), counted_(other.counted_), path_(std::move(other.path_)) {
  if (fd_ >= 0 && counted_) {
    registry().erase(&other);
    registry().insert(this);
  }
  other.fd_ = -1;
  other.counted_ = false;
}

File& File::operator=(File&& other) noexcept {
  if (this == &other) return *this;
  close();
  fd_ = other.fd_;
  counted_ = other.counted_;
  path_ = std::move(other.path_);
  if (fd_ >= 0 && counted_) {
    registry().erase(&other);
    registry().insert(this);
  }
  other.fd_ = -1;
  other.counted_ = false;
  return *this;
}

bool File::open(std::string_view path, int flags, unsigned mode) {
  close();
  std::string resolved;
  int fd;
  if (!(flags & O_CREAT)) {
    fd = open_existing(path, flags, resolved);
  } else if (!(flags & O_EXCL)) {
    fd = open_or_make(path, flags, mode, resolved);
  } else {
    // A case variant counts as taken: the name is resolved first.
    resolved = resolve(path);
    fd = ::open(resolved.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  }
  if (fd < 0) return false;
  take(fd, std::move(resolved), true);
  return true;
}

bool File::create_new(std::string_view path, unsigned mode) {
  return open(path, O_WRONLY | O_CREAT | O_EXCL, mode);
}

bool File::open_shared(std::string_view path, int flags, Share share, unsigned mode) {
  if (flags & O_CREAT) return open_shared_resolved(resolve(path), flags, share, mode);
  // A file that must exist: the exact name first, a case variant only when
  // the exact name is missing.
  return exact_first(std::string(path), [&](const std::string& at) {
    return open_shared_resolved(at, flags, share, mode);
  });
}

bool File::open_shared_resolved(std::string resolved, int flags, Share share, unsigned mode) {
  close();
  int fd = host::open_shared_resolved(resolved, flags, share, mode);
  if (fd < 0) return false;
  take(fd, std::move(resolved), false);
  return true;
}

void File::adopt(int fd, std::string path) {
  close();
  take(fd, std::move(path), true);
}

void File::take(int fd, std::string path, bool counted) {
  fd_ = fd;
  path_ = std::move(path);
  counted_ = counted && fd_ >= 0;
  if (counted_) registry().insert(this);
}

bool File::write_all(std::string_view bytes) {
  return fd_ >= 0 && write_fd_all(fd_, bytes);
}

long File::read_at(int64_t offset, char* data, size_t size) const {
  if (fd_ < 0) return -1;
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd_, data + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<long>(got);
}

bool File::write_at(int64_t offset, std::string_view bytes) const {
  if (fd_ < 0) return false;
  size_t put = 0;
  while (put < bytes.size()) {
    ssize_t n =
        ::pwrite(fd_, bytes.data() + put, bytes.size() - put, static_cast<off_t>(offset + put));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    put += static_cast<size_t>(n);
  }
  return true;
}

int64_t File::size() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

bool File::close() {
  if (fd_ < 0) return true;
  if (counted_) registry().erase(this);
  counted_ = false;
  int r = ::close(fd_);
  fd_ = -1;
  return r == 0;
}

int open_stream_count() {
  return static_cast<int>(registry().size());
}

int close_all_streams() {
  std::vector<File*> open(registry().begin(), registry().end());
  int count = 0;
  bool failed = false;
  for (File* f : open) {
    if (!f->close()) failed = true;
    ++count;
  }
  return failed ? -1 : count;
}

}  // namespace host
