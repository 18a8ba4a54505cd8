// What the screen benchmarks share: a sample screen of a given size and a
// pseudo-terminal whose far end is read as fast as it fills, so the door's
// writes never wait on a reader.
#pragma once

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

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

}  // namespace bench
