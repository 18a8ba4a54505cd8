// twconsole: the sysop's local console of one node. Attaches to the door
// running there, shows what the caller sees (CP437 drawn as UTF-8) with the
// door's status bar on the bottom row, and types at the node's keyboard.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/console_client.hpp"
#include "host/files.hpp"
#include "tools/console/console_view.hpp"
#include "tools/console/escape_filter.hpp"
#include "tools/lib/cp437.hpp"

namespace {

const char kUsage[] =
    "usage: twconsole NODE_DIRECTORY\n"
    "Attaches to the Threshwyn 2000 door running on that node: shows the caller's\n"
    "screen and the status bar, and types at the node's local keyboard (the door\n"
    "takes Ctrl-T chat, Ctrl-V validate and Ctrl-B throw off from here as well).\n"
    "\n"
    "  Ctrl-C   Ctrl-Break at the door\n"
    "  Ctrl-]   leave the console; the door and the caller go on\n";

volatile sig_atomic_t g_resized = 0;
void on_winch(int) {
  g_resized = 1;
}

struct termios g_saved;
bool g_raw = false;

void write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(1, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

int terminal_rows() {
  struct winsize ws {};
  if (::ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 1) return ws.ws_row;
  return 25;
}

void enter_raw() {
  if (!::isatty(0) || ::tcgetattr(0, &g_saved) != 0) return;
  struct termios raw = g_saved;
  cfmakeraw(&raw);
  if (::tcsetattr(0, TCSADRAIN, &raw) == 0) g_raw = true;
}

void leave(int rows) {
  write_all("\x1b[r\x1b[0m\x1b[?25h\x1b[0 q\x1b[" + std::to_string(rows) + ";1H\r\n");
  if (g_raw) ::tcsetattr(0, TCSADRAIN, &g_saved);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kUsage, argc == 2 ? stdout : stderr);
    return argc == 2 ? 0 : 2;
  }
  const std::string node_dir = argv[1];
  host::ConsoleClient console;
  const std::string socket_path = host::join(node_dir, "twlocal.sock");
  if (::access(socket_path.c_str(), F_OK) != 0 || !console.connect(node_dir, 3000)) {
    std::fprintf(stderr,
                 "twconsole: no door answered on %s/twlocal.sock (no caller on the node, "
                 "or another console is attached)\n",
                 node_dir.c_str());
    return 1;
  }

  struct sigaction sa {};
  sa.sa_handler = on_winch;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGWINCH, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  enter_raw();
  int rows = terminal_rows();
  std::string status;
  twconsole::EscapeFilter escapes;
  twlib::Cp437Filter filter;
  twconsole::LocalKeys keys;
  write_all("\x1b[2J\x1b[H" + twconsole::reserve_status_row(rows));

  const char* why = "the door has ended";
  bool first = true;
  for (;;) {
    if (g_resized) {
      g_resized = 0;
      rows = terminal_rows();
      write_all(twconsole::reserve_status_row(rows) + twconsole::draw_status_bar(status, rows));
    }
    struct pollfd fds[2] = {{0, POLLIN, 0}, {console.fd(), POLLIN, 0}};
    // An Escape alone goes to the door once the keyboard is quiet for a moment.
    int r = ::poll(fds, 2, first ? 0 : keys.holding() ? 100 : -1);
    first = false;
    if (r < 0 && errno != EINTR) break;
    if (r == 0) {
      std::string held = keys.flush();
      if (!held.empty() && !console.send_keys(held)) break;
    }
    if (r > 0 && (fds[0].revents & (POLLIN | POLLHUP))) {
      char buf[1024];
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n <= 0) {
        why = "end of the console's input";
        break;
      }
      auto typed = keys.feed(std::string_view(buf, static_cast<size_t>(n)));
      if (!typed.keys.empty() && !console.send_keys(typed.keys)) break;
      for (int i = 0; i < typed.breaks; ++i) console.send_break();
      if (typed.detach) {
        why = "left the console";
        break;
      }
    }
    // Events the client already holds (read with its greeting) come first.
    {
      while (auto e = console.next_event(0)) {
        switch (e->kind) {
          case host::ConsoleEvent::screen: {
            std::string shown = filter.feed(escapes.feed(e->bytes));
            write_all(shown);
            // A clear reaches the bottom row too.
            if (shown.find("\x1b[2J") != std::string::npos)
              write_all(twconsole::draw_status_bar(status, rows));
            break;
          }
          case host::ConsoleEvent::status_bar:
            status = e->bytes;
            write_all(twconsole::draw_status_bar(status, rows));
            break;
          case host::ConsoleEvent::tone:
            write_all("\a");  // a terminal has no speaker of its own pitch
            break;
          case host::ConsoleEvent::cursor:
            write_all(twconsole::cursor_sequence(e->shape));
            break;
          case host::ConsoleEvent::page:
            break;
          case host::ConsoleEvent::clear:
            write_all("\x1b[2J\x1b[H" + twconsole::draw_status_bar(status, rows));
            break;
        }
      }
      if (!console.connected()) break;
    }
  }
  leave(rows);
  std::fprintf(stderr, "twconsole: %s.\n", why);
  return 0;
}
