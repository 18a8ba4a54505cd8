#include "host/exit_files.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace host {
namespace {

constexpr size_t kMaxPath = 4096;

// Fixed storage, so the signal path never touches the heap. An entry's path
// is written while it is unused and only then marked used.
struct Entry {
  char path[kMaxPath];
  volatile sig_atomic_t used;
};
Entry g_entries[kMaxExitFiles];

bool same(const Entry& e, std::string_view path) {
  return e.used && std::strlen(e.path) == path.size() &&
         std::memcmp(e.path, path.data(), path.size()) == 0;
}

}  // namespace

bool delete_on_exit(std::string_view path) {
  if (path.empty() || path.size() >= kMaxPath) return false;
  for (const Entry& e : g_entries)
    if (same(e, path)) return true;
  for (Entry& e : g_entries) {
    if (e.used) continue;
    std::memcpy(e.path, path.data(), path.size());
    e.path[path.size()] = '\0';
    e.used = 1;
    return true;
  }
  return false;
}

void keep_on_exit(std::string_view path) {
  for (Entry& e : g_entries)
    if (same(e, path)) e.used = 0;
}

void delete_exit_files() noexcept {
  for (Entry& e : g_entries) {
    if (!e.used) continue;
    ::unlink(e.path);
    e.used = 0;
  }
}

}  // namespace host
