// Files that must not outlive the process: deleted on every way out
// (end_process, SIGTERM, a plain exit), whichever code path ends the door.
#pragma once

#include <string_view>

namespace host {

// Adds a file to delete when the process ends. Give an absolute path: the
// door may be in another directory by then. At most kMaxExitFiles files;
// registering the same path twice keeps one entry. False when it cannot be
// kept (list full or path too long).
bool delete_on_exit(std::string_view path);
// Forgets a file registered above (it is not deleted).
void keep_on_exit(std::string_view path);
// Deletes every registered file and forgets it. Async-signal-safe: only
// unlink(2) on storage set up beforehand, so the signal handlers call it.
void delete_exit_files() noexcept;

inline constexpr int kMaxExitFiles = 4;

}  // namespace host
