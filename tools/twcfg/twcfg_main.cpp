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

// One line from the terminal without echo; nothing when there is none.
std::optional<std::string> read_hidden(int fd, const char* prompt) {
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) return std::nullopt;
  termios quiet = saved;
  quiet.c_lflag &= ~tcflag_t(ECHO);
  quiet.c_lflag |= ECHONL;
  if (write(fd, prompt, std::char_traits<char>::length(prompt)) < 0) return std::nullopt;
  if (tcsetattr(fd, TCSAFLUSH, &quiet) != 0) return std::nullopt;
  std::string line;
  bool got = false;
  char c;
  ssize_t n;
  while ((n = read(fd, &c, 1)) == 1) {
    got = true;
    if (c == '\n') break;
    line += c;
  }
  tcsetattr(fd, TCSAFLUSH, &saved);
  if (!got) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<std::string> read_password(const std::string& name) {
  int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string first_prompt = "New " + name + ": ";
  std::string again_prompt = "Type it again: ";
  auto first = read_hidden(fd, first_prompt.c_str());
  auto second = first ? read_hidden(fd, again_prompt.c_str()) : std::nullopt;
  close(fd);
  if (!first || !second || *first != *second) return std::nullopt;
  return first;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return twcfg::run(args, std::cout, std::cerr, read_password);
}
