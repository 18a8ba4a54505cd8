// What the parts of the host's file code share and nothing outside them
// uses: descriptor reads and writes, the parts of a path, the look-up's
// opens and stats, and the renames the directory watches are told of.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/files.hpp"

struct stat;

namespace host {

inline constexpr size_t kBlock = 64 * 1024;
// The first read of a file read whole or as text: most of the door's files
// fit, and need no stat to size the buffer.
inline constexpr size_t kFirstRead = 8 * 1024;

// --- Descriptors (files.cpp) ---

// Writes all the bytes, retrying interrupted and short writes.
bool write_fd_all(int fd, std::string_view bytes);
// The same, then closes `fd`; false when either failed.
bool write_all_and_close(int fd, std::string_view bytes);
// Reads up to `size` bytes, retrying interrupted reads. -1 on error.
ssize_t read_some(int fd, char* data, size_t size);
// Whether the name as given is there (a link counts, followed or not).
bool exists(const std::string& path);
// Whether the caller has hung up: a long read or copy stops at its next
// block, and the door ends at its next wait.
bool hung_up();
// Whether the file system of `fd`, whose device is `dev`, is a network one.
bool network_file_system(int fd, dev_t dev);
// The stamp a file's stat gives.
FileStamp stamp_of(const struct stat& st);

// --- Paths (paths.cpp) ---

// `name` in `dir` as the component walk builds it, in one allocation.
std::string append_component(std::string_view dir, std::string_view name);
// The directory of a path ("." for a bare name) and its last component.
std::string dir_of(const std::string& path);
std::string base_of(const std::string& path);

// --- The case-insensitive look-up (lookup.cpp) ---

// The temporary files this process renamed over their targets (full names
// as made), until a notice of the move is taken: each is gone by then.
std::vector<std::string>& own_renames();
// resolve() of a name whose exact form lstat has just missed.
// `trust_remembered` lets a name remembered for the whole name go without
// a look of its own: for a caller that opens it at once and asks again
// without trust when the open misses.
std::string resolve_missing(const std::string& given, bool trust_remembered = false);
// resolve(), and the stat of the name it gives where the look that found it
// showed the file itself (no link): `seen` tells whether `st` holds it.
std::string resolve_seen(std::string_view path, struct stat& st, bool& seen);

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

// What a directory's listing says of a name: the exact name when it is
// listed, else its first case variant by byte order; nothing when neither is.
using ListedName = std::function<std::optional<std::string>(std::string_view)>;
// Calls `use` with the listing of `dir` (a directory path resolved already)
// when one is kept that shows the directory as it is now (kept current by
// the system's notices, or listed with settled stamps that are still the
// directory's): one look at the directory tells, and no listing is made.
// False, calling nothing, when there is none such; the caller then looks
// at the names themselves.
bool with_current_listing(std::string_view dir, const std::function<void(const ListedName&)>& use);

// Whether the run's change notices keep the listing of `dir` current (for
// tests): no look at the directory.
bool kept_current_for_run(std::string_view dir);

// Opens a name that must exist (`flags` without O_CREAT): the exact name
// first, a case variant only when the exact name is missing. `opened` gets
// the name opened, `st`, when given, its stat.
int open_existing(std::string_view path, int flags, std::string& opened, struct stat* st = nullptr);
// Opens a name that is made when missing (O_CREAT without O_EXCL), as
// resolve() names it.
int open_or_make(std::string_view path, int flags, unsigned mode, std::string& opened);
// Opens an ordinary file for reading, as open_existing does.
int open_reading(std::string_view path, std::string& opened, struct stat& st);

}  // namespace host
