// Time to the main menu of the gate door while another program keeps a read
// lock on a shared file (as any member of the BBS's group can): none, the
// day's log, NODE.DAB, and the lists' lock file (which the start-up never
// takes, so it shows what a lock costs only where it is met).
//
// Run by hand, never by the tests:
//   build/bench/held_lock [--rounds 3] [--door PATH]   (another build's twdoor)
// Prints one line per case and round: the seconds from the door's start to
// its main menu on an 80x24 pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "tools/lib/pty_spawn.hpp"
#include "tools/lib/sandbox.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string days_log(const twlib::Sandbox& sb) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return sb.home_dir() + "/LOGS/" + std::to_string(tm.tm_mon + 1) + std::to_string(tm.tm_mday) +
         std::to_string(tm.tm_year + 1900) + ".LOG";
}

// Seconds to the main menu with a read lock on `which` of the sandbox (""
// for none); negative when the menu never came within 30 s.
double to_menu(const std::string& door, const std::string& which) {
  twlib::Sandbox sb;
  sb.write_all();
  sb.write_file(sb.home_dir() + "/usercnt.dat", "1\r\n");
  sb.write_file(sb.home_dir() + "/users.dat", sb.drop.user_name + "\r\n");
  int held = -1;
  if (!which.empty()) {
    const std::string path = which == "log"        ? days_log(sb)
                             : which == "NODE.DAB" ? sb.ctrl_dir() + "/NODE.DAB"
                                                   : sb.home_dir() + "/" + which;
    if (!sb.exists(path)) sb.write_file(path, "");
    held = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    if (held < 0 || ::fcntl(held, F_OFD_SETLK, &fl) != 0) std::perror(path.c_str());
  }
  twlib::PtyOptions opts;
  opts.argv = {door};
  opts.env = sb.door_env();
  opts.cwd = sb.home_dir();
  const std::string menu = sb.main_menu_first_item();
  const auto start = Clock::now();
  twlib::PtyChild child = twlib::pty_spawn(opts);
  std::string seen;
  double seconds = -1;
  const auto end = start + std::chrono::seconds(30);
  while (Clock::now() < end) {
    struct pollfd p {
      child.master, POLLIN, 0
    };
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(child.master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
    if (seen.find(menu) != std::string::npos) {
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
      break;
    }
  }
  ::close(child.master);  // the caller hangs up
  ::kill(child.pid, SIGHUP);
  ::waitpid(child.pid, nullptr, 0);
  if (held >= 0) ::close(held);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  std::string door = std::string(TW_BINARY_DIR) + "/gate/twdoor";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--door") == 0 && i + 1 < argc) {
      door = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--door PATH]\n", argv[0]);
      return 2;
    }
  }
  for (const char* which : {"", "log", "NODE.DAB", "users.lck"})
    for (int r = 0; r < rounds; ++r)
      std::printf("read lock on %-10s round %d: %.2f s to the menu\n", *which ? which : "nothing",
                  r + 1, to_menu(door, which));
  return 0;
}
