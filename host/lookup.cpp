// Door file names resolved as DOS would, without regard to case, and the
// listings of directories kept for that while they are unchanged or watched.
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <functional>
#include <unordered_map>

#include "host/file_internals.hpp"
#include "host/files.hpp"

namespace host {

namespace {

// The names of one directory, found without regard to case: every name in
// one buffer and, beside it, the same with its ASCII letters lower-cased;
// and an index of them, which for a folder of more than a few names is in
// order of the lower-cased name, then of the name itself, both by unsigned
// byte order. The variants of a name are then side by side, the first by
// byte order first; a few names are searched in turn. A folder of many
// names takes a few allocations, not one or more for each name.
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
    if (!ordered_) {
      if (exact_at(name) != index_.end()) return;
      index_.push_back(append(name));
      if (index_.size() > kFewNames) sort_index();
      return;
    }
    const std::string folded = lower_ascii(name);
    auto at = std::lower_bound(index_.begin(), index_.end(), key_of(name, folded), Before{this});
    if (at != index_.end() && name_at(*at) == name) return;
    index_.insert(at, append(name));
  }
  void remove(std::string_view name) {
    if (!ordered_) {
      auto at = exact_at(name);
      if (at == index_.end()) return;
      // The order of a few names is none: the last takes the place.
      *at = index_.back();
      index_.pop_back();
      removed_ += name.size();
      return;
    }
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
  // A directory lists each name once; a few names are searched in turn,
  // which costs less than ordering them.
  void order() {
    if (index_.size() > kFewNames) sort_index();
  }
  // The exact name when it is there, else the first variant by byte order.
  std::optional<std::string> find(std::string_view name) const {
    const std::string folded = lower_ascii(name);
    const Key key = key_of(name, folded);
    if (!ordered_) {
      const Entry* first = nullptr;
      for (const Entry& e : index_) {
        if (e.head != key.head || e.size != name.size() || folded_at(e) != folded) continue;
        if (name_at(e) == name) return std::string(name);
        if (!first || name_at(e) < name_at(*first)) first = &e;
      }
      if (!first) return std::nullopt;
      return std::string(name_at(*first));
    }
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
  // Up to this many names are kept in the directory's order and searched in
  // turn; more are ordered for a binary search.
  static constexpr size_t kFewNames = 128;
  void sort_index() {
    std::sort(index_.begin(), index_.end(), [&](const Entry& a, const Entry& b) {
      return before(a, b.head, folded_at(b), name_at(b));
    });
    index_.erase(
        std::unique(index_.begin(), index_.end(),
                    [&](const Entry& a, const Entry& b) { return name_at(a) == name_at(b); }),
        index_.end());
    ordered_ = true;
  }
  std::vector<Entry>::iterator exact_at(std::string_view name) {
    return std::find_if(index_.begin(), index_.end(), [&](const Entry& e) {
      return e.size == name.size() && name_at(e) == name;
    });
  }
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
  bool ordered_ = false;  // the index in the order above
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
  // A local file system gives as many entries as fit: a block with room
  // left for the largest entry was the last. Elsewhere only an empty read
  // tells the end.
  constexpr size_t kLargestEntry = offsetof(struct dirent64, d_name) + NAME_MAX + 1 + 8;
  bool whole_reads = false, asked = false;
  ssize_t n;
  while ((n = ::getdents64(fd, buf, sizeof buf)) > 0) {
    // An entry takes at least 24 bytes of the block, its name fewer.
    listing.names.reserve(static_cast<size_t>(n) / 2, static_cast<size_t>(n) / 24);
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
      listing.names.append_unordered(e->d_name);
      at += e->d_reclen;
    }
    if (sizeof buf - static_cast<size_t>(n) < kLargestEntry) continue;
    if (!asked) {
      whole_reads = !network_file_system(fd, st.st_dev);
      asked = true;
    }
    if (whole_reads) break;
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

}  // namespace

std::vector<std::string>& own_renames() {
  static std::vector<std::string> names;
  return names;
}

namespace {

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

// Whether a run-long listing went since the run's notices were last taken:
// some of those queued may be of its watch.
bool run_listing_dropped = false;

void drop_listing(std::unordered_map<std::string, Listing>::iterator it) {
  // A DirectoryWatch closes its own descriptor; a run-long watch is ended
  // here, so that no notice of it is taken for a later one, unless the same
  // directory's listing under another name still needs it.
  const Listing& listing = it->second;
  if (listing.for_run) {
    if (!watch_in_use(listing.watch, listing.wd, &listing))
      ::inotify_rm_watch(listing.watch, listing.wd);
    run_listing_dropped = true;
  }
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
bool watch_open_for_run(const std::string& where, int dfd, const struct stat& now);

bool watch_for_run(const std::string& where, const struct stat& st) {
  if (run_notices() < 0 || st.st_size > kRunWatchDirSize) return false;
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
  struct stat now;
  const bool made = ::fstat(dfd, &now) == 0 && watch_open_for_run(where, dfd, now);
  ::close(dfd);
  return made;
}

// watch_for_run() of the directory open as `dfd`, whose fstat is `now`.
bool watch_open_for_run(const std::string& where, int dfd, const struct stat& now) {
  const int fd = run_notices();
  if (fd < 0 || now.st_size > kRunWatchDirSize) return false;
  // Other machines' changes to a network file system give no notice here.
  if (network_file_system(dfd, now.st_dev)) return false;
  // The notices still queued are taken first where a watch was given up:
  // none of it may be taken for the new one. Watches whose directories
  // went make room, which their notices tell when the room is wanted.
  auto& cache = listings();
  auto live_watches = [&] {
    int live = 0;
    for (auto it = cache.begin(); it != cache.end();) {
      auto here = it++;
      if (!here->second.for_run) continue;
      if (here->second.lost)
        drop_listing(here);
      else
        ++live;
    }
    return live;
  };
  if (run_listing_dropped) {
    run_listing_dropped = false;
    drain_notices(fd);
  }
  if (live_watches() >= kRunWatches) {
    drain_notices(fd);
    if (live_watches() >= kRunWatches) return false;
  }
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

// The listing of `where`, whose stat is `st`, when it shows the directory
// as it is now: kept current by a watch, or read with settled stamps that
// are still the directory's. Null when there is none such.
const Listing* current_listing(const std::string& where, const struct stat& st) {
  if (const Listing* watched = watched_listing(where, &st)) return watched;
  auto& cache = listings();
  auto it = cache.find(where);
  if (it == cache.end() || !it->second.trusted || it->second.dev != st.st_dev ||
      it->second.ino != st.st_ino || !same_stamp(it->second.mtime, st.st_mtim))
    return nullptr;
  return &it->second;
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
  auto& cache = listings();
  auto it = cache.find(where);
  struct stat st;
  // A directory not listed yet is opened at once, to be listed: the stat of
  // the descriptor is its look.
  struct Opened {
    int fd = -1;
    ~Opened() {
      if (fd >= 0) ::close(fd);
    }
  } opened;
  if (known) {
    st = *known;
  } else if (it == cache.end() &&
             (opened.fd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) >= 0) {
    if (::fstat(opened.fd, &st) != 0) return std::nullopt;
  } else if (::stat(where.c_str(), &st) != 0) {
    return std::nullopt;
  }
  if (!S_ISDIR(st.st_mode)) return std::nullopt;
  if (it != cache.end()) {
    if (const Listing* current = current_listing(where, st)) return current->find(name);
    it = cache.find(where);
  }
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const bool settled = now.tv_sec - st.st_mtim.tv_sec >= 2;
  // Listed before and no longer to be trusted, or changed just now: a
  // directory that changes while the door works in it is watched from
  // now on, rather than searched again for every name.
  if ((it != cache.end() || !settled) &&
      (opened.fd >= 0 ? watch_open_for_run(where, opened.fd, st) : watch_for_run(where, st)))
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
  if (!(opened.fd >= 0 ? read_listing_of(opened.fd, st, listing)
                       : read_listing(where, st, listing)))
    return std::nullopt;
  listing.trusted = settled;
  make_room_for_listing();
  it = cache.insert_or_assign(where, std::move(listing)).first;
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

}  // namespace

namespace {

void remember_resolved(const std::string& asked, const std::string& found) {
  auto& known = resolved_names();
  if (known.size() >= 256) known.clear();
  known.insert_or_assign(asked, found);
}

// A path's components, and the path as the component walk builds it (one
// separator between components, none at the end), whose first k components
// are a prefix of it: the walk asks for these prefixes, and looks most of
// them up only by a view of them. A path in that form already, as most
// are, is not copied.
class Components {
 public:
  Components(const Components&) = delete;
  Components& operator=(const Components&) = delete;
  explicit Components(std::string_view path) {
    size_t body_end = path.size();
    while (body_end > 1 && path[body_end - 1] == '/') --body_end;
    root_ = !path.empty() && path[0] == '/' ? 1 : 0;
    ends_.reserve(8);
    ends_.push_back(root_);
    bool as_walked = true;
    for (size_t i = root_; i < body_end;) {
      const size_t end = std::min(path.find('/', i), body_end);
      if (end > i) {
        ends_.push_back(end);
      } else {
        as_walked = false;  // a doubled separator
      }
      i = end + 1;
    }
    if (as_walked) {
      walk_ = path.substr(0, ends_.back());
      return;
    }
    own_.assign(path.substr(0, root_));
    for (size_t k = 1; k < ends_.size(); ++k) {
      // The component ends at ends_[k] in `path`; it starts after the
      // separator before it.
      const size_t from = path.rfind('/', ends_[k] - 1) + 1;
      if (own_.size() > root_) own_ += '/';
      own_.append(path.substr(from, ends_[k] - from));
      ends_[k] = own_.size();
    }
    walk_ = own_;
  }
  size_t size() const { return ends_.size() - 1; }
  std::string_view root() const { return walk_.substr(0, root_); }
  // The first k components as the walk builds them.
  std::string_view prefix(size_t k) const { return walk_.substr(0, ends_[k]); }
  // Component k, from 0.
  std::string_view part(size_t k) const {
    const size_t from = k == 0 ? root_ : ends_[k] + 1;
    return walk_.substr(from, ends_[k + 1] - from);
  }

 private:
  size_t root_ = 0;
  std::vector<size_t> ends_;
  std::string own_;
  std::string_view walk_;
};

// Whether `variant`, remembered for the first `count` components of `c`, is
// still what the walk would choose there: at each component where it
// differs from the name as given, the exact name is still missing in the
// directory above. `missed` was just looked for and missing.
bool still_chosen(std::string_view variant, const Components& c, size_t count,
                  std::string_view missed) {
  size_t dir_end = c.root().size();  // the variant's directory so far
  size_t k = 0;
  for (size_t i = dir_end; i <= variant.size() && k < count;) {
    const size_t end = std::min(variant.find('/', i), variant.size());
    if (end > i) {
      if (variant.substr(i, end - i) != c.part(k)) {
        const std::string exact = append_component(variant.substr(0, dir_end), c.part(k));
        if (exact != missed && exists(exact)) return false;
      }
      dir_end = end;
      ++k;
    }
    i = end + 1;
  }
  return true;
}

// A name of a view, for the system calls.
const char* c_name(std::string& buffer, std::string_view name) {
  buffer.assign(name);
  return buffer.c_str();
}

}  // namespace

// resolve() of a name whose exact form lstat has just missed. Each
// component is matched in turn, the exact name first; but the walk starts at
// the deepest leading directory that exists as given (looked for from the
// name up: mostly the name's own directory, one look) or that was resolved
// earlier and is still missing as given, since a walk from the root would
// keep or find the same. Each leading directory found under another case
// is remembered for the names asked in it later.
std::string resolve_missing(const std::string& given, bool trust_remembered) {
  if (given.empty()) return given;
  auto& known = resolved_names();
  const Components c(given);
  const size_t n = c.size();
  if (auto hit = known.find(given); hit != known.end()) {
    if ((trust_remembered || exists(hit->second)) && still_chosen(hit->second, c, n, given))
      return hit->second;
    known.erase(hit);
  }

  size_t start = 0;
  std::string out(c.root());
  std::string name;  // a prefix asked for, as the system calls take it
  struct stat st;
  bool have_stat = false;
  for (size_t k = n; k > 0; --k) {
    const std::string_view p = c.prefix(k);
    if (k == n && p == given) continue;  // just missed
    if (::lstat(c_name(name, p), &st) == 0) {
      start = k;
      out.assign(p);
      have_stat = !S_ISLNK(st.st_mode) || ::stat(name.c_str(), &st) == 0;
      break;
    }
    if (errno != ENOENT || k == n) continue;
    if (auto hit = known.find(p); hit != known.end()) {
      if (::stat(hit->second.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
          still_chosen(hit->second, c, k, p)) {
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
    const std::string_view part = c.part(k);
    std::string next = append_component(out, part);
    // The first step from a directory as given asks for a name just missed.
    const bool missed = k == start && next == c.prefix(k + 1);
    if (found && part != "." && part != ".." && (missed || !exists(next))) {
      const struct stat* dir_stat = k == start && have_stat ? &st : nullptr;
      if (auto variant = find_case_variant(out.empty() ? "." : out, part, dir_stat)) {
        next = append_component(out, *variant);
      } else {
        found = false;
      }
    }
    if (found && k + 1 < n && next != c.prefix(k + 1))
      remember_resolved(std::string(c.prefix(k + 1)), next);
    out = std::move(next);
  }
  // Keep a trailing separator the caller gave ("dir/").
  if (given.size() > 1 && given.back() == '/' && out.back() != '/') out += '/';
  if (found && out != given) remember_resolved(given, out);
  return out;
}

namespace {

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
  const Components c(parent);
  if (!still_chosen(hit->second, c, c.size(), parent)) {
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

// resolve_seen(); `trust_remembered` as for resolve_missing.
std::string resolve_seen(std::string_view path, struct stat& st, bool& seen,
                         bool trust_remembered) {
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
  return resolve_missing(given, trust_remembered);
}

}  // namespace

std::string resolve_seen(std::string_view path, struct stat& st, bool& seen) {
  return resolve_seen(path, st, seen, false);
}

std::optional<FileStamp> named_stamp(std::string_view path, const std::string& opened) {
  if (path != opened) {
    // A name remembered for the whole path needs no look of its own: the
    // stat of it that follows shows it still there.
    struct stat st;
    bool seen;
    if (resolve_seen(path, st, seen, /*trust_remembered=*/true) != opened) return std::nullopt;
    if (seen) return S_ISREG(st.st_mode) ? std::optional(stamp_of(st)) : std::nullopt;
  }
  return file_stamp(opened);
}

std::string resolve(std::string_view path) {
  struct stat st;
  bool seen;
  return resolve_seen(path, st, seen);
}

// Opens a name that must exist (`flags` without O_CREAT): the exact name
// first, since most names are already right; a case variant only when the
// exact name is missing, which the failed open has just shown, and no second
// open when there is none. `opened` gets the name opened.
int open_existing(std::string_view path, int flags, std::string& opened, struct stat* st) {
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

bool kept_current_for_run(std::string_view dir) {
  auto it = listings().find(listing_key(dir));
  return it != listings().end() && it->second.for_run && !it->second.lost;
}

bool with_current_listing(std::string_view dir, const std::function<void(const ListedName&)>& use) {
  const std::string where = listing_key(dir);
  // Nothing listed: nothing to ask the directory for.
  auto& cache = listings();
  if (where == "." || cache.find(where) == cache.end()) return false;
  struct stat st;
  if (::stat(where.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const Listing* current = current_listing(where, st);
  if (!current) return false;
  use([current](std::string_view name) { return current->find(name); });
  return true;
}

bool dir_exists(std::string_view path) {
  struct stat st;
  return stat_resolved(path, st) && S_ISDIR(st.st_mode);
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

}  // namespace host
