// twcfg: the door's settings by name (see twcfg.hpp and twcfg(1)).
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tools/twcfg/twcfg.hpp"

namespace {

// One line from the terminal, which echoes nothing at that moment; nothing
// at its end.
std::optional<std::string> read_line(int fd, const std::string& prompt) {
  if (write(fd, prompt.data(), prompt.size()) < 0) return std::nullopt;
  std::string line;
  bool got = false;
  char c;
  while (read(fd, &c, 1) == 1) {
    got = true;
    if (c == '\n') break;
    line += c;
  }
  if (!got) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The password typed twice without echo. Echo goes off before the first
// prompt is written and comes back after the second line, so nothing typed
// after a prompt is ever shown or thrown away.
std::optional<std::string> read_password(const std::string& name) {
  int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) {
    close(fd);
    return std::nullopt;
  }
  termios quiet = saved;
  quiet.c_lflag &= ~tcflag_t(ECHO);
  quiet.c_lflag |= ECHONL;
  std::optional<std::string> first, second;
  if (tcsetattr(fd, TCSAFLUSH, &quiet) == 0) {
    first = read_line(fd, "New " + name + ": ");
    if (first) second = read_line(fd, "Type it again: ");
    tcsetattr(fd, TCSANOW, &saved);
  }
  close(fd);
  if (!first || !second || *first != *second) return std::nullopt;
  return first;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return twcfg::run(args, std::cout, std::cerr, read_password);
}
