// The sysop's console under load, run by hand (build/bench/console_load):
//
//   idle   ten gate doors wait at their main menus on a sandbox BBS, and the
//          board-wide twconsole watches them with no events for 60 s
//          (--seconds): the CPU the console and the doors used in that time.
//   stall  two doors answer lightbar moves as fast as they can: one with no
//          console, one whose console connected and never reads again. The
//          time per move of each, over --moves moves (default 3000, which is
//          more output than the door keeps for a console).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/lib/pty_spawn.hpp"
#include "tools/lib/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kDoor = TW_BINARY_DIR "/gate/twdoor";
const std::string kConsole = TW_BINARY_DIR "/tools/twconsole";

// User plus system time of a process so far, in milliseconds.
double cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) {
      stime = std::stol(f);
      break;
    }
  }
  return (utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Reads what a terminal has until `text` has come (or the time is up).
bool read_until(int fd, std::string& seen, const std::string& text, int timeout_ms) {
  auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[8192];
  while (seen.find(text) == std::string::npos) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
    if (left <= 0) return false;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, static_cast<size_t>(n));
  }
  return true;
}

void drain(int fd) {
  char buf[8192];
  pollfd p = {fd, POLLIN, 0};
  while (poll(&p, 1, 0) > 0 && read(fd, buf, sizeof buf) > 0) {
  }
}

struct Door {
  twlib::PtyChild child;
  std::string seen;
};

// A gate door on node n of the sandbox, brought to its main menu.
bool start_door(twlib::Sandbox& box, int n, Door& d) {
  box.drop.node_number = n;
  box.drop.user_number = n + 1;
  box.drop.user_name = box.drop.real_name = "Caller " + std::to_string(n);
  box.write_node();
  d.child = twlib::pty_spawn({.argv = {kDoor}, .env = box.door_env(), .cwd = box.home_dir()});
  if (!read_until(d.child.master, d.seen, "Press any key", 20000)) return false;
  (void)!write(d.child.master, " ", 1);
  return read_until(d.child.master, d.seen, "Main Menu", 20000);
}

void lay_out(twlib::Sandbox& box, int nodes) {
  box.drop.node_count = nodes;
  box.nodes.assign(static_cast<size_t>(nodes), twlib::NodeRecord{3, 0, 0, 0, 0, 0, 0, 0});
  box.users = {"Sysop"};
  // No time-out at the menu within the measurement (physical line 4).
  box.cfg.set_line(4, "9999");
  for (int n = 1; n <= nodes; ++n) box.users.push_back("Caller " + std::to_string(n));
  box.write_all();
}

int idle(int seconds) {
  constexpr int kDoors = 10;
  twlib::Sandbox box;
  lay_out(box, kDoors);
  std::vector<Door> doors(kDoors);
  for (int n = 1; n <= kDoors; ++n) {
    if (!start_door(box, n, doors[static_cast<size_t>(n - 1)])) {
      std::fprintf(stderr, "node %d's door did not reach its menu\n", n);
      return 1;
    }
  }
  twlib::PtyChild console = twlib::pty_spawn(
      {.argv = {kConsole, box.root()}, .env = {{"TERM", "xterm"}}, .rows = 25, .cols = 80});
  std::string shown;
  if (!read_until(console.master, shown, "Caller 10", 10000)) {
    std::fprintf(stderr, "the console did not show node 10\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (auto& d : doors) drain(d.child.master);
  drain(console.master);

  double console_before = cpu_ms(console.pid);
  std::vector<double> door_before;
  for (auto& d : doors) door_before.push_back(cpu_ms(d.child.pid));
  auto start = Clock::now();
  // Nothing happens: the terminals' output is read as it comes, if any.
  size_t bytes = 0;
  int gone = 0;
  std::vector<pollfd> p = {{console.master, POLLIN, 0}};
  for (auto& d : doors) p.push_back({d.child.master, POLLIN, 0});
  while (Clock::now() - start < std::chrono::seconds(seconds)) {
    if (poll(p.data(), p.size(), 1000) <= 0) continue;
    char buf[4096];
    for (auto& q : p) {
      if (!q.revents) continue;
      ssize_t n = read(q.fd, buf, sizeof buf);
      if (n > 0) {
        bytes += static_cast<size_t>(n);
      } else {
        q.fd = -1;  // that program has ended
        ++gone;
      }
    }
  }
  double console_cpu = cpu_ms(console.pid) - console_before;
  double doors_cpu = 0;
  for (size_t i = 0; i < doors.size(); ++i)
    doors_cpu += cpu_ms(doors[i].child.pid) - door_before[i];
  std::printf("idle: %d s, %d doors at their menus, twconsole on the whole board\n", seconds,
              kDoors);
  std::printf("  twconsole CPU: %.0f ms (%.4f%% of one core)\n", console_cpu,
              console_cpu / (seconds * 10.0));
  std::printf("  (twconsole's CPU since it started: %.0f ms, drawing the board)\n",
              cpu_ms(console.pid));
  std::printf("  the %d doors' CPU together: %.0f ms\n", kDoors, doors_cpu);
  std::printf("  terminal output meanwhile: %zu bytes; programs that ended: %d\n", bytes, gone);
  kill(console.pid, SIGTERM);
  for (auto& d : doors) kill(-d.child.pid, SIGHUP);
  while (wait(nullptr) > 0) {
  }
  return 0;
}

// Moves the lightbar down and up `moves` times, each move waited for;
// returns the mean time per move in microseconds.
double moves_us(Door& d, int moves) {
  const std::string bar_end = "\033[0;1;37;44m";
  auto start = Clock::now();
  for (int i = 0; i < moves; ++i) {
    d.seen.clear();
    const char* key = i % 2 == 0 ? "\033[B" : "\033[A";
    (void)!write(d.child.master, key, 3);
    if (!read_until(d.child.master, d.seen, bar_end, 5000) ||
        !read_until(d.child.master, d.seen.erase(0, d.seen.find(bar_end)), "\033[0m", 5000))
      return -1;
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / moves;
}

int stall(int moves) {
  twlib::Sandbox box;
  lay_out(box, 2);
  Door plain, watched;
  if (!start_door(box, 1, plain) || !start_door(box, 2, watched)) {
    std::fprintf(stderr, "a door did not reach its menu\n");
    return 1;
  }
  // A console that connects to node 2 and never reads.
  int stalled = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::string path = box.node_dir(2) + "/twlocal.sock";
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
  if (connect(stalled, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    std::perror("connect to node 2's console socket");
    return 1;
  }
  double a = moves_us(plain, moves);
  double b = moves_us(watched, moves);
  // Whether the door dropped the console that fell behind.
  // Whether the door dropped the console that fell behind: what it holds,
  // then the end.
  bool dropped = false;
  char buf[65536];
  for (ssize_t n; (n = recv(stalled, buf, sizeof buf, MSG_DONTWAIT)) != 0;) {
    if (n < 0) break;
  }
  dropped = recv(stalled, buf, 1, MSG_DONTWAIT) == 0;
  std::printf("stall: %d lightbar moves each, every move waited for\n", moves);
  std::printf("  door with no console:         %.0f us per move\n", a);
  std::printf("  door with a stalled console:  %.0f us per move\n", b);
  std::printf("  the stalled console was %s\n",
              dropped ? "dropped by the door (it fell too far behind)" : "still attached");
  close(stalled);
  for (Door* d : {&plain, &watched}) kill(-d->child.pid, SIGHUP);
  while (wait(nullptr) > 0) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60, moves = 3000;
  std::string what = "all";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else if (a == "--moves" && i + 1 < argc) {
      moves = std::atoi(argv[++i]);
    } else if (a == "idle" || a == "stall") {
      what = a;
    } else {
      std::fprintf(stderr, "usage: console_load [idle|stall] [--seconds N] [--moves N]\n");
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  int rc = 0;
  if (what != "stall") rc |= idle(seconds);
  if (what != "idle") rc |= stall(moves);
  return rc;
}
