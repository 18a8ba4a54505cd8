// What the screen benchmarks share: a sample screen of a given size and a
// pseudo-terminal whose far end is read as fast as it fills, so the door's
// writes never wait on a reader.
#pragma once

#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// A screen of `size` bytes or a little more: colour codes, CP437 blocks and
// line ends.
inline std::string sample_screen(size_t size) {
  std::string s;
  const char* colours = "rgybmcw";
  for (int row = 0; s.size() < size; ++row) {
    s += "\x01h\x01";
    s += colours[row % 7];
    for (int i = 0; i < 70; ++i) s += static_cast<char>(0xB0 + (i + row) % 4);
    s += "\x01n\x01\x85"
         "end\r\n";
  }
  return s;
}

// A pseudo-terminal in raw mode whose far end is read as fast as it fills.
struct DrainedPty {
  int master = -1, slave = -1;
  std::atomic<bool> stop{false};
  std::thread drain;
  DrainedPty() {
    openpty(&master, &slave, nullptr, nullptr, nullptr);
    termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    drain = std::thread([this] {
      char buf[65536];
      while (!stop) {
        if (read(master, buf, sizeof buf) <= 0) break;
      }
    });
  }
  ~DrainedPty() {
    stop = true;
    close(slave);
    drain.join();
    close(master);
  }
  DrainedPty(const DrainedPty&) = delete;
  DrainedPty& operator=(const DrainedPty&) = delete;
};

// Runs cat of the files with its output on `out` and returns the CPU time the
// kernel charged it, its start included, in milliseconds.
inline double cat_cpu_ms(int out, const std::vector<std::string>& files) {
  std::vector<std::string> words = {"cat"};
  words.insert(words.end(), files.begin(), files.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out, 1);
  pid_t pid;
  int status;
  rusage ru{};
  if (posix_spawnp(&pid, "cat", &fa, nullptr, argv.data(), environ) == 0)
    wait4(pid, &status, 0, &ru);
  posix_spawn_file_actions_destroy(&fa);
  return ru.ru_utime.tv_sec * 1e3 + ru.ru_utime.tv_usec / 1e3 + ru.ru_stime.tv_sec * 1e3 +
         ru.ru_stime.tv_usec / 1e3;
}

}  // namespace bench
