// A file held by another node, for the end-to-end tests.
#pragma once

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "host/locks.hpp"

namespace e2e {

// Holds a file the way another node does (sharing denied to all) until a
// door has tried to open it `attempts` times, then lets go.
class HeldFile {
 public:
  HeldFile(const std::string& path, int attempts) : path_(path) {
    fd_ = host::open_shared(path, O_RDWR, host::Share::deny_all);
    watch_ = inotify_init1(IN_CLOEXEC);
    // Opens and closes alternate, so no two events in a row are alike and
    // none are merged.
    if (watch_ >= 0) inotify_add_watch(watch_, path.c_str(), IN_OPEN | IN_CLOSE);
    thread_ = std::thread([this, attempts] {
      alignas(inotify_event) char buf[4096];
      while (opens_ < attempts) {
        ssize_t n = read(watch_, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
          auto* ev = reinterpret_cast<inotify_event*>(buf + at);
          if (ev->mask & IN_OPEN) ++opens_;
          at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
      }
      close(fd_);
    });
  }
  ~HeldFile() {
    if (thread_.joinable()) {
      // A door that never came: wake the reader with an open of our own.
      opens_ = 1 << 20;
      close(open(path_.c_str(), O_RDONLY));
      thread_.join();
    }
    close(watch_);
  }
  bool held() const { return fd_ >= 0 && watch_ >= 0; }
  void join() { thread_.join(); }

 private:
  std::string path_;
  int fd_ = -1;
  int watch_ = -1;
  std::atomic<int> opens_{0};
  std::thread thread_;
};

}  // namespace e2e
