#include "host/exit_files.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace host {
namespace {

constexpr size_t kMaxPath = 4096;

// Fixed storage, so the signal path never touches the heap. An entry's path
// is written while it is unused and only then marked used. The marks lie
// apart from the paths, so a look at them touches one page, not one a path.
char g_paths[kMaxExitFiles][kMaxPath];
volatile sig_atomic_t g_used[kMaxExitFiles];

bool same(size_t i, std::string_view path) {
  return g_used[i] && std::strlen(g_paths[i]) == path.size() &&
         std::memcmp(g_paths[i], path.data(), path.size()) == 0;
}

}  // namespace

bool delete_on_exit(std::string_view path) {
  if (path.empty() || path.size() >= kMaxPath) return false;
  for (size_t i = 0; i < kMaxExitFiles; ++i)
    if (same(i, path)) return true;
  for (size_t i = 0; i < kMaxExitFiles; ++i) {
    if (g_used[i]) continue;
    std::memcpy(g_paths[i], path.data(), path.size());
    g_paths[i][path.size()] = '\0';
    g_used[i] = 1;
    return true;
  }
  return false;
}

void keep_on_exit(std::string_view path) {
  for (size_t i = 0; i < kMaxExitFiles; ++i)
    if (same(i, path)) g_used[i] = 0;
}

void delete_exit_files() noexcept {
  for (size_t i = 0; i < kMaxExitFiles; ++i) {
    if (!g_used[i]) continue;
    ::unlink(g_paths[i]);
    g_used[i] = 0;
  }
}

}  // namespace host
