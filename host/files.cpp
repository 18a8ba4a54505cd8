#include "host/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "host/host.hpp"
#include "host/locks.hpp"

namespace host {
namespace {

constexpr size_t kBlock = 64 * 1024;
// The first read of a file read whole or as text: most of the door's files
// fit, and need no stat to size the buffer.
constexpr size_t kFirstRead = 8 * 1024;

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

// Reads up to `size` bytes, retrying interrupted reads. -1 on error.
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

// Whether the caller has hung up: a long read or copy stops at its next
// block, and the door ends at its next wait.
bool hung_up() {
  Host* h = current_or_null();
  return h && h->hangup_pending();
}

// File systems whose files other machines change: the notices here tell only
// of this machine's changes. Cluster file systems on a shared disk count too.
bool network_file_system(const struct statfs& fs) {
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

// Whether the file system of `fd`, whose device is `dev`, is a network one.
// A device keeps its file system while it is mounted, so each is asked once
// for the run; a failed ask is not kept (unknown: the careful answer).
bool network_file_system(int fd, dev_t dev) {
  static std::unordered_map<dev_t, bool> known;
  if (auto hit = known.find(dev); hit != known.end()) return hit->second;
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return true;
  const bool network = network_file_system(fs);
  if (known.size() < 64) known.emplace(dev, network);
  return network;
}

// The names of one directory, found without regard to case: every name in
// one buffer and, beside it, the same with its ASCII letters lower-cased;
// and an index of them in order of the lower-cased name, then of the name
// itself, both by unsigned byte order. The variants of a name are then side
// by side, the first by byte order first, and a folder of many names takes
// a few allocations, not one or more for each name.
class Names {
  struct Entry {
    uint64_t head;      // the first eight bytes of the lower-cased name, in order
    uint32_t at, size;  // where the name is in both buffers, and its length
  };
  // The name's first eight lower-cased bytes as one number that orders as
  // they do (a name holds no NUL, so a shorter one orders first).
  static uint64_t head_of(std::string_view folded) {
    uint64_t head = 0;
    for (size_t i = 0; i < 8; ++i)
      head = head << 8 | (i < folded.size() ? static_cast<unsigned char>(folded[i]) : 0u);
    return head;
  }
  // A name asked for, with its lower-cased form.
  struct Key {
    uint64_t head;
    std::string_view folded, name;
  };
  static Key key_of(std::string_view name, const std::string& folded) {
    return Key{head_of(folded), folded, name};
  }
  // The index's order: the lower-cased name, then the name.
  bool before(const Entry& e, uint64_t head, std::string_view folded, std::string_view name) const {
    if (e.head != head) return e.head < head;
    const int c = folded_at(e).compare(folded);
    return c != 0 ? c < 0 : name_at(e) < name;
  }
  struct Before {
    const Names* names;
    bool operator()(const Entry& e, const Key& k) const {
      return names->before(e, k.head, k.folded, k.name);
    }
  };

 public:
  void add(std::string_view name) {
    const std::string folded = lower_ascii(name);
    auto at = std::lower_bound(index_.begin(), index_.end(), key_of(name, folded), Before{this});
    if (at != index_.end() && name_at(*at) == name) return;
    index_.insert(at, append(name));
  }
  void remove(std::string_view name) {
    const std::string folded = lower_ascii(name);
    auto at = std::lower_bound(index_.begin(), index_.end(), key_of(name, folded), Before{this});
    if (at == index_.end() || name_at(*at) != name) return;
    index_.erase(at);
    removed_ += name.size();
    // A folder whose names come and go (a message to every node) keeps
    // its buffers no larger than twice what they hold.
    if (removed_ > 4096 && removed_ > names_.size() / 2) compact();
  }
  // Names read in bulk (a directory's entries), ordered once at the end;
  // `bytes` is about how much they will take.
  // Called once per block of entries: each buffer at least doubles when it
  // must grow, so a folder read in many blocks is not copied whole at each.
  void reserve(size_t bytes, size_t count) {
    grow(names_, bytes);
    grow(folded_, bytes);
    grow(index_, count);
  }
  void append_unordered(std::string_view name) { index_.push_back(append(name)); }
  void order() {
    std::sort(index_.begin(), index_.end(), [&](const Entry& a, const Entry& b) {
      return before(a, b.head, folded_at(b), name_at(b));
    });
    index_.erase(
        std::unique(index_.begin(), index_.end(),
                    [&](const Entry& a, const Entry& b) { return name_at(a) == name_at(b); }),
        index_.end());
  }
  // The exact name when it is there, else the first variant by byte order.
  std::optional<std::string> find(std::string_view name) const {
    const std::string folded = lower_ascii(name);
    const Key key = key_of(name, folded);
    auto first =
        std::lower_bound(index_.begin(), index_.end(), key, [&](const Entry& e, const Key& k) {
          return e.head != k.head ? e.head < k.head : folded_at(e) < k.folded;
        });
    if (first == index_.end() || folded_at(*first) != folded) return std::nullopt;
    auto exact = std::lower_bound(first, index_.end(), key, Before{this});
    if (exact != index_.end() && name_at(*exact) == name) return std::string(name);
    return std::string(name_at(*first));
  }

 private:
  std::string_view name_at(const Entry& e) const {
    return std::string_view(names_.data() + e.at, e.size);
  }
  std::string_view folded_at(const Entry& e) const {
    return std::string_view(folded_.data() + e.at, e.size);
  }
  Entry append(std::string_view name) {
    const size_t at = names_.size();
    names_.append(name);
    folded_.append(name);
    char* out = folded_.data() + at;
    for (size_t i = 0; i < name.size(); ++i) out[i] = lower_ascii(out[i]);
    return Entry{head_of(std::string_view(out, name.size())), static_cast<uint32_t>(at),
                 static_cast<uint32_t>(name.size())};
  }
  template <typename Buffer>
  static void grow(Buffer& buffer, size_t more) {
    const size_t need = buffer.size() + more;
    if (need > buffer.capacity()) buffer.reserve(std::max(need, 2 * buffer.capacity()));
  }
  void compact() {
    std::string names, folded;
    names.reserve(names_.size() - removed_);
    folded.reserve(names_.size() - removed_);
    for (Entry& e : index_) {
      const auto at = static_cast<uint32_t>(names.size());
      names.append(name_at(e));
      folded.append(folded_at(e));
      e.at = at;
    }
    names_ = std::move(names);
    folded_ = std::move(folded);
    removed_ = 0;
  }
  std::string names_, folded_;
  std::vector<Entry> index_;
  size_t removed_ = 0;
};

// Directory listings, kept while the directory is unchanged. A listing is
// trusted only when the directory's time stamp was already two seconds old
// when it was read, so that a change made within the time stamp's
// granularity can never hide behind an equal stamp. A listing kept current
// by a watch (DirectoryWatch) is trusted whatever its stamps.
struct Listing {
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime {};
  bool trusted = false;
  int watch = -1;        // the change notices that keep it current, or -1
  int wd = -1;           // this directory's watch among them
  bool for_run = false;  // kept current for the whole run (watch_for_run)
  bool lost = false;     // the notices no longer tell every change
  Names names;

  void add(std::string_view name) { names.add(name); }
  void remove(std::string_view name) { names.remove(name); }
  // The exact name when it is listed, else the first variant by byte order.
  std::optional<std::string> find(std::string_view name) const { return names.find(name); }
};

std::unordered_map<std::string, Listing>& listings() {
  static std::unordered_map<std::string, Listing> cache;
  return cache;
}

bool same_stamp(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Every entry of the open directory `fd`, whose stat is `st`; false when it
// cannot be read.
bool read_listing_of(int fd, const struct stat& st, Listing& listing) {
  // Read by blocks of entries straight from the descriptor: a directory
  // stream would ask for its stat first, and `st` tells all that is needed.
  alignas(struct dirent64) char buf[32 * 1024];
  ssize_t n;
  while ((n = ::getdents64(fd, buf, sizeof buf)) > 0) {
    // An entry takes at least 24 bytes of the block, its name fewer.
    listing.names.reserve(static_cast<size_t>(n) / 2, static_cast<size_t>(n) / 24);
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
      listing.names.append_unordered(e->d_name);
      at += e->d_reclen;
    }
  }
  // A listing cut short by an error would hide names: none is kept.
  if (n < 0) return false;
  listing.names.order();
  listing.dev = st.st_dev;
  listing.ino = st.st_ino;
  listing.mtime = st.st_mtim;
  return true;
}

bool read_listing(const std::string& where, const struct stat& st, Listing& listing) {
  const int fd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = read_listing_of(fd, st, listing);
  ::close(fd);
  return ok;
}

// Keeps no more than a few listings; those kept current by a watch stay.
void make_room_for_listing() {
  auto& cache = listings();
  if (cache.size() <= 64) return;
  std::erase_if(cache, [](const auto& entry) { return entry.second.watch < 0; });
}

// The temporary files this process renamed over their targets (full names
// as made), until a notice of the move is taken: each is gone by then.
std::vector<std::string>& own_renames() {
  static std::vector<std::string> names;
  return names;
}

bool took_own_rename(const std::string& name) {
  auto& names = own_renames();
  auto at = std::find(names.begin(), names.end(), name);
  if (at == names.end()) return false;
  names.erase(at);
  return true;
}

// Applies the change notices queued on `fd` to the listings they keep
// current. A listing whose notices no longer tell every change (the queue
// overflowed, the directory itself went) is marked lost: it must be read
// again.
void drain_notices(int fd) {
  auto& cache = listings();
  auto lose_all = [&] {
    for (auto& entry : cache)
      if (entry.second.watch == fd) entry.second.lost = true;
  };
  constexpr size_t kLargestNotice = sizeof(struct inotify_event) + NAME_MAX + 1;
  alignas(struct inotify_event) char buf[16 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0 || errno != EAGAIN) lose_all();  // EAGAIN: none queued
      return;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof *e + e->len);
      if (e->mask & IN_Q_OVERFLOW) {
        lose_all();
        continue;
      }
      // One directory asked for under several names (a link to it, a
      // relative name) has one watch: its notices go to each listing of it.
      // A watch given up has none.
      for (auto& [where, listing] : cache) {
        if (listing.watch != fd || listing.wd != e->wd || listing.lost) continue;
        if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
          listing.lost = true;
        } else if (e->len > 0) {
          std::string name = e->name;  // padded with NULs
          if (e->mask & (IN_CREATE | IN_MOVED_TO)) listing.add(name);
          if (e->mask & IN_DELETE) listing.remove(name);
          // Two names swapped in one step (RENAME_EXCHANGE) are told as two
          // moves, each name moved from and to, just as two renames in turn
          // are: a name moved from is taken out only when it is gone.
          // A temporary file the door itself renamed over its target is
          // known to be gone without a look.
          if (e->mask & IN_MOVED_FROM) {
            const std::string full = join(where, name);
            if (took_own_rename(full) || !exists(full)) listing.remove(name);
          }
        }
      }
    }
    // The kernel gives as many notices as fit: room left for the largest
    // means there were no more.
    if (sizeof buf - static_cast<size_t>(n) >= kLargestNotice) return;
  }
}

// The one set of notices the run-long watches share, or -1 when none can
// be had.
int run_notices() {
  static const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  return fd;
}

// Whether a listing other than `except` is kept current by watch `wd` on `fd`.
bool watch_in_use(int fd, int wd, const Listing* except) {
  for (const auto& entry : listings())
    if (&entry.second != except && entry.second.watch == fd && entry.second.wd == wd) return true;
  return false;
}

void drop_listing(std::unordered_map<std::string, Listing>::iterator it) {
  // A DirectoryWatch closes its own descriptor; a run-long watch is ended
  // here, so that no notice of it is taken for a later one, unless the same
  // directory's listing under another name still needs it.
  const Listing& listing = it->second;
  if (listing.for_run && !watch_in_use(listing.watch, listing.wd, &listing))
    ::inotify_rm_watch(listing.watch, listing.wd);
  listings().erase(it);
}

// The listing of `where` when a watch keeps it current; null otherwise. A
// watch that can no longer tell every change is dropped with its listing.
// The directory's own move or removal is told by the watch; `st`, when
// given, is its stat, which must still show the watched directory. A
// run-long watch is always held to a stat: a directory above it may have
// been moved at any time in the run, which its notices do not tell.
Listing* watched_listing(const std::string& where, const struct stat* st = nullptr) {
  auto& cache = listings();
  auto it = cache.find(where);
  if (it == cache.end() || it->second.watch < 0) return nullptr;
  struct stat now;
  if (!st && it->second.for_run) {
    if (::stat(where.c_str(), &now) != 0) now.st_ino = 0;
    st = &now;
  }
  drain_notices(it->second.watch);
  const bool same = !st || (it->second.dev == st->st_dev && it->second.ino == st->st_ino);
  if (same && !it->second.lost) return &it->second;
  drop_listing(it);
  return nullptr;
}

bool is_watched(const std::string& where) {
  return watched_listing(where) != nullptr;
}

// Directories larger than this (in the file system's own measure: ext4 and
// xfs give the bytes their entries take, about 2000 names here) are searched
// by asking for case variants rather than by listing them.
constexpr off_t kProbeDirSize = 64 * 1024;
constexpr int kProbeLetters = 6;  // at most 64 variants asked for
// A watched directory is listed once; one larger than this (some 30,000
// names) is searched name by name as before, to keep the door small.
constexpr off_t kWatchDirSize = 1024 * 1024;
constexpr uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                              IN_MOVE_SELF | IN_ONLYDIR;
// How many directories one run keeps watched at once: the node's and the
// door's own and a few more; and how large they may be (a few hundred
// names: a larger one, such as a message folder, is searched name by name
// when it changed, which costs less than holding its listing).
constexpr int kRunWatches = 8;
constexpr off_t kRunWatchDirSize = 8 * 1024;

// Starts keeping the listing of `where` (whose stat is `st`) current for
// the rest of the run, for a directory whose listing went stale: one that
// the door, the BBS or another node changes while the door looks names up
// in it (the node directory, where the door's console socket is made; the
// door's own, where its node copy is). False where no watch is to be had:
// a network file system, a large directory (searched name by name), no
// notices.
bool watch_for_run(const std::string& where, const struct stat& st) {
  const int fd = run_notices();
  if (fd < 0 || st.st_size > kRunWatchDirSize) return false;
  // The watch, the stat and the listing are all of the directory opened
  // here, the watch put on it through its descriptor: a directory above
  // replaced meanwhile could otherwise leave the notices of one directory
  // keeping the listing of another. A later look's stat of the name tells
  // of any such change. A watch put on the name would save the walk of
  // /proc, but even put before the open it is not as safe: the directory
  // itself replaced after the watch tells the watched one, yet one above it
  // replaced between the watch and the open tells it nothing, and the open
  // then lists another directory than the one watched, which every later
  // stat of the name confirms.
  const int dfd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return false;
  const bool made = [&] {
    struct stat now;
    if (::fstat(dfd, &now) != 0) return false;
    // Other machines' changes to a network file system give no notice here.
    if (network_file_system(dfd, now.st_dev)) return false;
    // The notices still queued are taken first: none of a watch given up may
    // be taken for the new one. Watches whose directories went make room.
    static bool watched_before = false;
    if (watched_before) drain_notices(fd);
    watched_before = true;
    auto& cache = listings();
    int live = 0;
    for (auto it = cache.begin(); it != cache.end();) {
      auto here = it++;
      if (!here->second.for_run) continue;
      if (here->second.lost)
        drop_listing(here);
      else
        ++live;
    }
    if (live >= kRunWatches) return false;
    // The watch comes first: a change made while the directory is read is
    // then both listed and told, and telling it again changes nothing.
    const std::string opened = "/proc/self/fd/" + std::to_string(dfd);
    const int wd = ::inotify_add_watch(fd, opened.c_str(), kChanges);
    if (wd < 0) return false;
    // The stat taken before the watch serves the listing: only the
    // directory's identity is kept from it, and a watched listing is trusted
    // whatever its stamps.
    Listing listing;
    if (!read_listing_of(dfd, now, listing)) {
      if (!watch_in_use(fd, wd, nullptr)) ::inotify_rm_watch(fd, wd);
      return false;
    }
    listing.trusted = true;
    listing.watch = fd;
    listing.wd = wd;
    listing.for_run = true;
    make_room_for_listing();
    listings().insert_or_assign(where, std::move(listing));
    return true;
  }();
  ::close(dfd);
  return made;
}

// The exact name when it exists in `dir`, else the first by byte order of
// its case variants that do, asked for one by one; the empty string when
// none does. Nothing
// when the name has too many letters for that (the caller lists the
// directory instead).
std::optional<std::string> probe_case_variants(const std::string& dir, std::string_view name) {
  std::vector<size_t> letters;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letters.push_back(i);
  }
  if (letters.size() > kProbeLetters) return std::nullopt;
  const std::string lower = lower_ascii(name);
  std::vector<std::string> variants;
  for (unsigned mask = 0; mask < (1u << letters.size()); ++mask) {
    std::string v = lower;
    for (size_t k = 0; k < letters.size(); ++k)
      if (mask & (1u << k)) v[letters[k]] = static_cast<char>(v[letters[k]] - 'a' + 'A');
    variants.push_back(std::move(v));
  }
  std::sort(variants.begin(), variants.end());
  // The exact name first, as a listing answers: a caller may ask for a name
  // that is there, if only as a link to nothing.
  auto exact = std::find(variants.begin(), variants.end(), name);
  if (exact != variants.end()) std::rotate(variants.begin(), exact, exact + 1);
  // Asked for relative to the directory: one name looked up each.
  const int dfd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return std::nullopt;
  std::string found;
  for (const std::string& v : variants) {
    struct stat st;
    if (::fstatat(dfd, v.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      found = v;
      break;
    }
  }
  ::close(dfd);
  return found;
}

// The entry of `dir` whose name equals `name` without regard to case; when
// several do, the exact name if it is one of them, else the first by byte
// order, so the choice never depends on the order of the directory.
// `known`, when given, is the directory's stat made just before.
std::optional<std::string> find_case_variant(const std::string& dir, std::string_view name,
                                             const struct stat* known = nullptr) {
  // The current directory is listed under its own path: the door's home is
  // asked for by both names.
  const std::string where = dir.empty() || dir == "." ? current_dir() : dir;
  struct stat st;
  if (known) {
    st = *known;
  } else if (::stat(where.c_str(), &st) != 0) {
    return std::nullopt;
  }
  if (!S_ISDIR(st.st_mode)) return std::nullopt;
  if (const Listing* watched = watched_listing(where, &st)) return watched->find(name);
  auto& cache = listings();
  auto it = cache.find(where);
  if (it == cache.end() || !it->second.trusted || it->second.dev != st.st_dev ||
      it->second.ino != st.st_ino || !same_stamp(it->second.mtime, st.st_mtim)) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const bool settled = now.tv_sec - st.st_mtim.tv_sec >= 2;
    // Listed before and no longer to be trusted, or changed just now: a
    // directory that changes while the door works in it is watched from
    // now on, rather than searched again for every name.
    if ((it != cache.end() || !settled) && watch_for_run(where, st))
      return cache.at(where).find(name);
    // A directory that changed since it was listed, or a large one (a
    // message folder of many thousand files, which changes with every file
    // made in it): listing it again for each name costs more than asking for
    // each case variant of a name with few letters.
    if (it != cache.end() || st.st_size > kProbeDirSize) {
      if (auto probed = probe_case_variants(where, name)) {
        if (probed->empty()) return std::nullopt;
        return *probed;
      }
    }
    Listing listing;
    if (!read_listing(where, st, listing)) return std::nullopt;
    listing.trusted = settled;
    make_room_for_listing();
    it = cache.insert_or_assign(where, std::move(listing)).first;
  }
  return it->second.find(name);
}

// A directory path as the listings know it: no trailing separator.
std::string listing_key(std::string_view dir) {
  std::string where(dir.empty() ? "." : dir);
  while (where.size() > 1 && where.back() == '/') where.pop_back();
  return where;
}

// Names resolved to a case variant, kept for the run: the BBS writes
// "XTRN.DAT" where the door asks for "xtrn.dat", and every value read from it
// would otherwise search the directory again. Directories are kept the same
// way ("menu" asked, "MENU" on disk), so that each name in one costs a look
// at the name alone. An entry is used only while the exact name is still
// missing and the variant still exists (a directory: still is one).
// Looked up by a piece of a name as well, without making a string of it.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
using NameMap = std::unordered_map<std::string, std::string, NameHash, std::equal_to<>>;

NameMap& resolved_names() {
  static NameMap cache;
  return cache;
}

std::string dir_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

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
  // F_SETFL sets only the status flags: the append flag as asked, and no
  // O_NONBLOCK, which the door's other reads and writes do not expect.
  if (!(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags & O_APPEND);
  return fd;
}

std::string dos_path(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

namespace {

// `name` in `dir` as the component walk builds it, in one allocation.
std::string append_component(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out += dir;
  if (dir != "/") out += '/';
  out += name;
  return out;
}

}  // namespace

std::string join(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  return append_component(dir, name);
}

namespace {

void remember_resolved(const std::string& asked, const std::string& found) {
  auto& known = resolved_names();
  if (known.size() >= 256) known.clear();
  known.insert_or_assign(asked, found);
}

// Whether `variant`, remembered for the first components of a name (`parts`
// from the root `root`), is still what the walk would choose there: at each
// component where it differs from the name as given, the exact name is still
// missing in the directory above. `missed` was just looked for and missing.
bool still_chosen(const std::string& variant, const std::string& root,
                  const std::vector<std::string>& parts, const std::string& missed) {
  std::string dir = root;
  size_t k = 0;
  for (size_t i = root.size(); i <= variant.size() && k < parts.size();) {
    size_t end = std::min(variant.find('/', i), variant.size());
    if (end > i) {
      const std::string part = variant.substr(i, end - i);
      if (part != parts[k]) {
        const std::string exact = append_component(dir, parts[k]);
        if (exact != missed && exists(exact)) return false;
      }
      dir = append_component(dir, part);
      ++k;
    }
    i = end + 1;
  }
  return true;
}

// resolve() of a name whose exact form lstat has just missed. Each
// component is matched in turn, the exact name first; but the walk starts at
// the deepest leading directory that exists as given (looked for from the
// name up: mostly the name's own directory, one look) or that was resolved
// earlier and is still missing as given, since a walk from the root would
// keep or find the same. Each leading directory found under another case
// is remembered for the names asked in it later.
// `trust_remembered` lets a name remembered for the whole name go without
// a look of its own: for a caller that opens it at once and asks again
// without trust when the open misses.
std::string resolve_missing(const std::string& given, bool trust_remembered = false) {
  if (given.empty()) return given;
  auto& known = resolved_names();
  size_t body_end = given.size();
  while (body_end > 1 && given[body_end - 1] == '/') --body_end;
  std::vector<std::string> parts;
  parts.reserve(static_cast<size_t>(std::count(given.begin(), given.end(), '/')) + 1);
  for (size_t i = 0; i < body_end;) {
    size_t end = std::min(given.find('/', i), body_end);
    if (end > i) parts.push_back(given.substr(i, end - i));
    i = end + 1;
  }
  // The first k components as the walk builds them.
  const std::string root = given[0] == '/' ? "/" : "";
  std::vector<std::string> prefix;
  prefix.reserve(parts.size() + 1);
  prefix.push_back(root);
  for (const std::string& part : parts) prefix.push_back(append_component(prefix.back(), part));
  const size_t n = parts.size();
  if (auto hit = known.find(given); hit != known.end()) {
    if ((trust_remembered || exists(hit->second)) && still_chosen(hit->second, root, parts, given))
      return hit->second;
    known.erase(hit);
  }

  size_t start = 0;
  std::string out = root;
  struct stat st;
  bool have_stat = false;
  for (size_t k = n; k > 0; --k) {
    const std::string& p = prefix[k];
    if (k == n && p == given) continue;  // just missed
    if (::lstat(p.c_str(), &st) == 0) {
      start = k;
      out = p;
      have_stat = !S_ISLNK(st.st_mode) || ::stat(p.c_str(), &st) == 0;
      break;
    }
    if (errno != ENOENT || k == n) continue;
    if (auto hit = known.find(p); hit != known.end()) {
      if (::stat(hit->second.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
          still_chosen(hit->second, root, {parts.begin(), parts.begin() + k}, p)) {
        start = k;
        out = hit->second;
        have_stat = true;
        break;
      }
      known.erase(hit);
    }
  }

  bool found = true;  // every component so far exists
  for (size_t k = start; k < n; ++k) {
    const std::string& part = parts[k];
    std::string next = append_component(out, part);
    // The first step from a directory as given asks for a name just missed.
    const bool missed = k == start && next == prefix[k + 1];
    if (found && part != "." && part != ".." && (missed || !exists(next))) {
      const struct stat* dir_stat = k == start && have_stat ? &st : nullptr;
      if (auto variant = find_case_variant(out.empty() ? "." : out, part, dir_stat)) {
        next = append_component(out, *variant);
      } else {
        found = false;
      }
    }
    if (found && k + 1 < n && next != prefix[k + 1]) remember_resolved(prefix[k + 1], next);
    out = std::move(next);
  }
  // Keep a trailing separator the caller gave ("dir/").
  if (given.size() > 1 && given.back() == '/' && out.back() != '/') out += '/';
  if (found && out != given) remember_resolved(given, out);
  return out;
}

// A name in a folder that an earlier look found under another case
// ("menu/main.xy" asked, "MENU" on disk): the folder found, when the folder
// as asked is still missing, which shows the name as asked missing too, and
// the folder found is still the one a walk would choose. The name is then
// looked for in that folder at once, without asking for it as given and
// walking up to the folder again.
struct InFolder {
  std::string folder;     // the folder found
  std::string candidate;  // the name under it as given
  std::string base;       // the name's last component
};

std::optional<InFolder> in_remembered_folder(const std::string& given) {
  auto& known = resolved_names();
  if (known.empty() || given.back() == '/') return std::nullopt;
  const size_t slash = given.rfind('/');
  if (slash == std::string::npos || slash == 0) return std::nullopt;
  const std::string_view base = std::string_view(given).substr(slash + 1);
  if (base == "." || base == "..") return std::nullopt;
  auto hit = known.find(std::string_view(given).substr(0, slash));
  if (hit == known.end() || hit->second == hit->first) return std::nullopt;
  const std::string& parent = hit->first;
  struct stat st;
  if (::lstat(parent.c_str(), &st) == 0 || errno != ENOENT) return std::nullopt;
  std::vector<std::string> parts;
  for (size_t i = 0; i < parent.size();) {
    size_t end = std::min(parent.find('/', i), parent.size());
    if (end > i) parts.push_back(parent.substr(i, end - i));
    i = end + 1;
  }
  const std::string root = given[0] == '/' ? "/" : "";
  if (!still_chosen(hit->second, root, parts, parent)) {
    known.erase(hit);
    return std::nullopt;
  }
  InFolder in{hit->second, append_component(hit->second, base), std::string(base)};
  return in;
}

// resolve() of `given`, a name in a remembered folder whose candidate was
// just found missing: its case variant there, or the candidate itself when
// it has none; the whole walk when the folder is no longer a directory.
std::string resolve_in_folder(const InFolder& in, const std::string& given) {
  struct stat st;
  if (::stat(in.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return resolve_missing(given);
  if (auto variant = find_case_variant(in.folder, in.base, &st))
    return append_component(in.folder, *variant);
  return in.candidate;
}

}  // namespace

namespace {

// resolve(), and the stat of the name it gives where the look that found it
// showed the file itself (no link): `seen` tells whether `st` holds it.
std::string resolve_seen(std::string_view path, struct stat& st, bool& seen) {
  seen = false;
  std::string given(path);
  if (given.empty()) return given;
  auto found = [&](const std::string& name) {
    if (::lstat(name.c_str(), &st) != 0) return false;
    seen = !S_ISLNK(st.st_mode);
    return true;
  };
  if (auto in = in_remembered_folder(given)) {
    if (found(in->candidate)) return in->candidate;
    return resolve_in_folder(*in, given);
  }
  if (found(given)) return given;
  return resolve_missing(given);
}

}  // namespace

std::string resolve(std::string_view path) {
  struct stat st;
  bool seen;
  return resolve_seen(path, st, seen);
}

namespace {

// `op` on the name as given and, only when that name is missing, on the
// case variant resolve() would give: the exact name first, as a look-up
// does. False, with errno ENOENT, when neither is there.
template <typename Op>
bool exact_first(const std::string& given, Op op) {
  if (op(given)) return true;
  if (errno != ENOENT || given.empty()) return false;
  const std::string real = resolve_missing(given);
  if (real == given) {
    errno = ENOENT;
    return false;
  }
  return op(real);
}

}  // namespace

namespace {

// Opens a name that must exist (`flags` without O_CREAT): the exact name
// first, since most names are already right; a case variant only when the
// exact name is missing, which the failed open has just shown, and no second
// open when there is none. `opened` gets the name opened.
int open_existing(std::string_view path, int flags, std::string& opened,
                  struct stat* st = nullptr) {
  opened = std::string(path);
  if (opened.empty()) {
    errno = ENOENT;
    return -1;
  }
  if (auto in = in_remembered_folder(opened)) {
    int fd = open_regular(in->candidate.c_str(), flags, 0, st);
    if (fd >= 0 || errno != ENOENT) {
      opened = in->candidate;
      return fd;
    }
    std::string real = resolve_in_folder(*in, opened);
    if (real == in->candidate || real == opened) {
      errno = ENOENT;
      return -1;
    }
    opened = std::move(real);
    return open_regular(opened.c_str(), flags, 0, st);
  }
  const std::string given = opened;
  int fd = open_regular(given.c_str(), flags, 0, st);
  if (fd >= 0 || errno != ENOENT) return fd;
  // The open of the variant is its look; one that misses is asked for again.
  std::string tried;
  for (bool trust : {true, false}) {
    std::string real = resolve_missing(given, trust);
    if (real == given || real == tried) break;
    fd = open_regular(real.c_str(), flags, 0, st);
    opened = real;
    if (fd >= 0 || errno != ENOENT) return fd;
    tried = std::move(real);
  }
  opened = given;
  errno = ENOENT;
  return -1;
}

// Opens a name that is made when missing (O_CREAT without O_EXCL): an
// existing exact name is opened at once; otherwise the name is resolved as
// resolve() does and opened with `flags` (a case variant that exists is the
// file, else the name is made as given).
int open_or_make(std::string_view path, int flags, unsigned mode, std::string& opened) {
  opened = std::string(path);
  int fd = open_regular(opened.c_str(), flags & ~O_CREAT);
  if (fd >= 0 || errno != ENOENT) return fd;
  opened = resolve(opened);
  return open_regular(opened.c_str(), flags, mode);
}

// Opens an ordinary file for reading, as open_existing does. `opened` gets
// the name opened, `st` its stat.
int open_reading(std::string_view path, std::string& opened, struct stat& st) {
  return open_existing(path, O_RDONLY, opened, &st);
}

}  // namespace

namespace {

// The stat of the resolved name, following a link: the exact name first,
// without resolving, since most names are already right.
bool stat_resolved(std::string_view path, struct stat& st) {
  const std::string given(path);
  if (given.empty()) return false;
  if (auto in = in_remembered_folder(given)) {
    if (::lstat(in->candidate.c_str(), &st) == 0)
      return !S_ISLNK(st.st_mode) || ::stat(in->candidate.c_str(), &st) == 0;
    const std::string real = resolve_in_folder(*in, given);
    return real != in->candidate && real != given && ::stat(real.c_str(), &st) == 0;
  }
  if (::lstat(given.c_str(), &st) == 0)
    return !S_ISLNK(st.st_mode) || ::stat(given.c_str(), &st) == 0;
  const std::string real = resolve_missing(given);
  return real != given && ::stat(real.c_str(), &st) == 0;
}

}  // namespace

bool file_exists(std::string_view path) {
  struct stat st;
  return stat_resolved(path, st) && !S_ISDIR(st.st_mode);
}

std::optional<std::string> find_in(std::string_view dir, std::string_view name) {
  const std::string where = listing_key(dir);
  // A watched listing knows the exact name too, without a look at the disk.
  if (const Listing* watched = watched_listing(where)) {
    if (auto found = watched->find(name)) return join(where, *found);
    return std::nullopt;
  }
  const std::string exact = join(where, name);
  if (exists(exact)) return exact;
  if (auto variant = find_case_variant(where, name)) return join(where, *variant);
  return std::nullopt;
}

bool dir_exists(std::string_view path) {
  struct stat st;
  return stat_resolved(path, st) && S_ISDIR(st.st_mode);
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

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

namespace {

FileStamp stamp_of(const struct stat& st) {
  FileStamp s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  s.ctime_ns = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  return s;
}

}  // namespace

std::optional<FileStamp> file_stamp(std::string_view path) {
  struct stat st;
  if (::stat(std::string(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return stamp_of(st);
}

DirectoryWatch::DirectoryWatch(std::string_view dir) {
  const std::string where = listing_key(dir);
  // A run-long watch gives way: this one's notices are its owner's to hold.
  if (auto it = listings().find(where); it != listings().end() && it->second.for_run)
    drop_listing(it);
  if (is_watched(where)) return;  // an outer watch keeps it current already
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  const int dfd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Other machines' changes to a network file system give no notice here.
  const bool watchable = dfd >= 0 && ::fstat(dfd, &st) == 0 && st.st_size <= kWatchDirSize &&
                         !network_file_system(dfd, st.st_dev);
  if (dfd >= 0) ::close(dfd);
  // The watch comes first: a change made while the directory is read is
  // then both listed and told, and telling it again changes nothing.
  Listing listing;
  const int wd = watchable ? ::inotify_add_watch(fd, where.c_str(), kChanges) : -1;
  if (wd < 0 || ::stat(where.c_str(), &st) != 0 || !read_listing(where, st, listing)) {
    ::close(fd);
    return;
  }
  listing.trusted = true;
  listing.watch = fd;
  listing.wd = wd;
  make_room_for_listing();
  listings().insert_or_assign(where, std::move(listing));
  dir_ = where;
  fd_ = fd;
}

DirectoryWatch::~DirectoryWatch() {
  if (fd_ < 0) return;
  // Without its notices the listing is as good as its stamps, which the
  // door's own changes have moved on: it goes.
  auto& cache = listings();
  if (auto it = cache.find(dir_); it != cache.end() && it->second.watch == fd_) cache.erase(it);
  ::close(fd_);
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

std::string from_dos_text(std::string_view raw) {
  // A Ctrl-Z ends the text; every CR goes. The bytes between go over in runs.
  if (const size_t end = raw.find('\x1a'); end != std::string_view::npos) raw = raw.substr(0, end);
  std::string out;
  out.reserve(raw.size());
  while (!raw.empty()) {
    const auto* cr = static_cast<const char*>(std::memchr(raw.data(), '\r', raw.size()));
    const size_t run = cr ? static_cast<size_t>(cr - raw.data()) : raw.size();
    out.append(raw.data(), run);
    raw.remove_prefix(cr ? run + 1 : run);
  }
  return out;
}

std::string to_dos_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
  while (!text.empty()) {
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      out.append(text);
      break;
    }
    out.append(text.substr(0, nl));
    out += "\r\n";
    text.remove_prefix(nl + 1);
  }
  return out;
}

bool write_file(std::string_view path, std::string_view bytes, unsigned mode) {
  std::string opened;
  int fd = open_or_make(path, O_WRONLY | O_CREAT | O_TRUNC, mode, opened);
  if (fd < 0) return false;
  bool ok = write_fd_all(fd, bytes);
  return (::close(fd) == 0) && ok;
}

bool replace_file(std::string_view path, std::string_view bytes, unsigned mode, bool sync) {
  TempBeside temp(resolve(path), mode);
  if (temp.fd() < 0 || !write_fd_all(temp.fd(), bytes)) return false;
  return temp.commit(sync);
}

void set_temp_owner(std::string_view owner) {
  temp_owner() = owner;
}

void remove_own_temp(std::string_view target) {
  if (temp_owner().empty()) return;
  const std::string real = resolve(target);
  const std::string name = dir_of(real) + "/." + base_of(real) + "." + temp_owner();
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
  bool ok = write_fd_all(fd, bytes);
  return (::close(fd) == 0) && ok;
}

bool append_unlocked(std::string_view path, std::string_view bytes, unsigned mode) {
  std::string real;
  const int fd = open_or_make(path, O_WRONLY | O_CREAT | O_APPEND, mode, real);
  if (fd < 0) return false;
  bool ok = write_fd_all(fd, bytes);
  return (::close(fd) == 0) && ok;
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

std::string current_dir() {
  // Asked each time: a program may change directory by other means than
  // change_dir, and a directory above may be renamed at any time.
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) {
      buf.resize(std::strlen(buf.c_str()));
      return buf;
    }
    if (errno != ERANGE) return ".";
    buf.resize(buf.size() * 2);
  }
}

bool change_dir(std::string_view path) {
  return exact_first(std::string(path),
                     [](const std::string& at) { return ::chdir(at.c_str()) == 0; });
}

std::string absolute_path(std::string_view path) {
  // An absolute path needs no current directory.
  if (!path.empty() && path[0] == '/') return absolute_path(path, "/");
  return absolute_path(path, current_dir());
}

std::string absolute_path(std::string_view path, std::string_view base) {
  std::string full = (!path.empty() && path[0] == '/') ? std::string(path) : join(base, path);
  std::vector<std::string_view> parts;
  const std::string_view all(full);
  size_t i = 0;
  while (i <= all.size()) {
    size_t end = all.find('/', i);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view part = all.substr(i, end - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = end + 1;
  }
  if (parts.empty()) return "/";
  std::string out;
  out.reserve(full.size() + 1);
  for (const std::string_view p : parts) {
    out += '/';
    out += p;
  }
  return out;
}

// --- TextReader ---------------------------------------------------------------

TextReader::~TextReader() {
  close();
}

bool TextReader::open(std::string_view path, size_t cap) {
  close();
  std::string opened;
  struct stat st;
  fd_ = open_reading(path, opened, st);
  if (fd_ < 0) return false;
  if (static_cast<uint64_t>(st.st_size) > cap) {
    close();
    errno = EFBIG;
    return false;
  }
  left_ = cap;
  // The first block is read now, sized by the stat: a small file (most are)
  // is one read; a larger one goes on in blocks.
  const size_t size = static_cast<size_t>(st.st_size);
  block_ = size < kBlock ? std::max<size_t>(512, size + 1) : kBlock;
  if (!fill()) {
    size_ = 0;
    eof_ = true;
  }
  return true;
}

void TextReader::open_memory(std::string bytes) {
  close();
  memory_bytes_ = std::move(bytes);
  data_ = memory_bytes_.data();
  size_ = memory_bytes_.size();
  pos_ = 0;
  memory_ = true;
}

void TextReader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  memory_ = false;
  eof_ = false;
  memory_bytes_.clear();
  data_ = nullptr;
  size_ = 0;
  pos_ = 0;
  block_ = 0;
  left_ = 0;
}

char* TextReader::block(size_t size) {
  // Read into as it is: no byte of it is looked at before a read fills it.
  if (block_size_ < size) {
    block_buf_.reset(new char[size]);
    block_size_ = size;
  }
  data_ = block_buf_.get();
  return block_buf_.get();
}

bool TextReader::fill() {
  if (eof_ || fd_ < 0) return false;
  // The cap ends the stream where it falls, and so does a hang-up of the
  // caller between blocks: what is left of the file is of no more use.
  const size_t want = std::min(block_ ? block_ : kBlock, left_);
  ssize_t n = want == 0 || (pos_ > 0 && hung_up()) ? 0 : read_some(fd_, block(want), want);
  if (n > 0) left_ -= static_cast<size_t>(n);
  if (n <= 0) {
    // A read error ends the stream as the end of the file would.
    size_ = 0;
    pos_ = 0;
    eof_ = true;
    return false;
  }
  size_ = static_cast<size_t>(n);
  pos_ = 0;
  return true;
}

int TextReader::get() {
  for (;;) {
    if (eof_) return -1;
    if (pos_ >= size_) {
      if (memory_ || !fill()) {
        eof_ = true;
        return -1;
      }
    }
    unsigned char c = static_cast<unsigned char>(data_[pos_++]);
    if (c == '\r') continue;
    if (c == 0x1a) {
      eof_ = true;
      return -1;
    }
    return c;
  }
}

size_t TextReader::read(char* buf, size_t n) {
  size_t got = 0;
  while (got < n && !eof_) {
    if (pos_ >= size_ && (memory_ || !fill())) {
      eof_ = true;
      break;
    }
    const char* from = data_ + pos_;
    const size_t window = std::min(size_ - pos_, n - got);
    // The bytes up to the first CR or Ctrl-Z go over in one piece.
    const auto* cr = static_cast<const char*>(std::memchr(from, '\r', window));
    const size_t plain = cr ? static_cast<size_t>(cr - from) : window;
    const auto* ctrl_z = static_cast<const char*>(std::memchr(from, 0x1a, plain));
    const size_t run = ctrl_z ? static_cast<size_t>(ctrl_z - from) : plain;
    std::memcpy(buf + got, from, run);
    got += run;
    pos_ += run;
    if (ctrl_z) {
      ++pos_;
      eof_ = true;
    } else if (cr) {
      ++pos_;  // dropped
    }
  }
  return got;
}

std::optional<std::string> TextReader::get_line(size_t max, bool* ended_line) {
  if (ended_line) *ended_line = false;
  if (max == 0) max = 1;  // every call makes progress
  std::string line;
  bool any = false;
  for (;;) {
    // A run of ordinary bytes is taken from the buffer in one piece.
    if (!eof_ && pos_ < size_) {
      size_t limit = std::min(size_, pos_ + (max - line.size()));
      size_t run = pos_;
      while (run < limit && data_[run] != '\n' && data_[run] != '\r' && data_[run] != '\x1a') ++run;
      if (run > pos_) {
        line.append(data_ + pos_, run - pos_);
        pos_ = run;
        any = true;
        if (line.size() >= max) break;
        continue;
      }
    }
    int c = get();
    if (c < 0) return any ? std::optional<std::string>(line) : std::nullopt;
    any = true;
    if (c == '\n') {
      if (ended_line) *ended_line = true;
      return line;
    }
    line += static_cast<char>(c);
    if (line.size() >= max) break;
  }
  // A line of exactly `max` bytes still ends here: take its line end.
  for (;;) {
    if (eof_) break;
    if (pos_ >= size_ && (memory_ || !fill())) {
      eof_ = true;
      break;
    }
    char next = data_[pos_];
    if (next == '\r') {
      ++pos_;
      continue;
    }
    if (next == '\n') {
      ++pos_;
      if (ended_line) *ended_line = true;
    }
    break;
  }
  return line;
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
