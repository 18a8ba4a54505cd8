// CPU that one host::sleep_until costs on the real PosixHost, against a plain
// nanosleep of the same length. A child door process on an 80x24
// pseudo-terminal sleeps 10 ms, five rounds of 40 times in each case, and
// reports its own user and system time (getrusage) per sleep:
//   plain             nanosleep alone, the price of waking at all
//   plain+write       a square written with write(2) before each nanosleep
//   sleep             sleep_until with no console socket
//   listening         sleep_until with the node's console socket open
//   listening+write   the same with a square written before each sleep, as
//                     the intro draws its squares
//   attached          sleep_until with a console attached
//   attached+write    the same with a square written before each sleep
// Each case runs five rounds; the line shows the cheapest round and the
// median, as other work on the machine only ever adds to a round.
// Run by hand: build/bench/host_wait_bench [sleeps per round].
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/console_client.hpp"
#include "host/posix_host.hpp"

namespace {

constexpr int64_t kSleepUs = 10'000;

double cpu_us() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
}

constexpr const char kSquare[] = "\033[0;35;47m\376\033[0m";

// Five rounds of `sleeps` calls of the body; reports the cheapest round and
// the median, in microseconds of CPU per call.
template <typename Body>
void measure(int fd, const char* name, int sleeps, Body body) {
  double rounds[5];
  for (double& r : rounds) {
    double before = cpu_us();
    for (int i = 0; i < sleeps; ++i) body();
    r = (cpu_us() - before) / sleeps;
  }
  std::sort(std::begin(rounds), std::end(rounds));
  char line[128];
  int n = std::snprintf(line, sizeof line, "%-16s %7.2f us CPU per sleep (median %.2f)\n", name,
                        rounds[0], rounds[2]);
  if (write(fd, line, static_cast<size_t>(n)) < 0) _exit(1);
}

void nap() {
  timespec ts{0, kSleepUs * 1000};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

// The door's side: runs every case and writes one line per case to `out`.
[[noreturn]] void door(int sleeps, const std::string& node_dir, int out, int attached) {
  measure(out, "plain", sleeps, nap);
  measure(out, "plain+write", sleeps, [] {
    if (write(1, kSquare, sizeof kSquare - 1) < 0) _exit(1);
    nap();
  });
  host::PosixHost posix;
  auto sleep_once = [&] { host::sleep_until(posix.monotonic_us() + kSleepUs); };
  auto write_and_sleep = [&] {
    host::write_binary(kSquare);
    sleep_once();
  };
  measure(out, "sleep", sleeps, sleep_once);
  posix.console_listen(node_dir);
  measure(out, "listening", sleeps, sleep_once);
  measure(out, "listening+write", sleeps, write_and_sleep);
  // Tell the parent to attach, and take the console in a key wait.
  if (write(out, "attach\n", 7) < 0) _exit(1);
  int64_t give_up = posix.monotonic_us() + 5'000'000;
  while (!posix.console_attached() && posix.monotonic_us() < give_up)
    posix.next_key(posix.monotonic_us() + 10'000);
  char ok = posix.console_attached() ? '1' : '0';
  if (write(attached, &ok, 1) < 0) _exit(1);
  measure(out, "attached", sleeps, sleep_once);
  measure(out, "attached+write", sleeps, write_and_sleep);
  posix.end_process(0);
}

}  // namespace

int main(int argc, char** argv) {
  const int sleeps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  char tmpl[] = "/tmp/twwaitbench.XXXXXX";
  const std::string node_dir = mkdtemp(tmpl);
  int results[2], attached[2];
  if (pipe(results) != 0 || pipe(attached) != 0) return 1;

  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = 80;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return 1;
  if (pid == 0) {
    close(results[0]);
    close(attached[0]);
    door(sleeps, node_dir, results[1], attached[1]);
  }
  close(results[1]);
  close(attached[1]);

  host::ConsoleClient console;
  std::string lines;
  bool results_open = true;
  while (results_open) {
    pollfd fds[3] = {{master, POLLIN, 0}, {results[0], POLLIN, 0}, {console.fd(), POLLIN, 0}};
    if (poll(fds, console.connected() ? 3 : 2, 1000) < 0) break;
    char buf[4096];
    // The caller's screen and the console's copy are read and thrown away.
    if (fds[0].revents & POLLIN) {
      if (read(master, buf, sizeof buf) <= 0) fds[0].fd = -1;
    }
    if (console.connected() && (fds[2].revents & (POLLIN | POLLHUP))) console.next_event(0);
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      ssize_t n = read(results[0], buf, sizeof buf);
      if (n <= 0) {
        results_open = false;
        continue;
      }
      lines.append(buf, static_cast<size_t>(n));
      for (size_t nl; (nl = lines.find('\n')) != std::string::npos; lines.erase(0, nl + 1)) {
        std::string line = lines.substr(0, nl);
        if (line == "attach") {
          if (!console.connect(node_dir, 5000)) std::fprintf(stderr, "could not attach\n");
          char ok = '0';
          if (read(attached[0], &ok, 1) != 1 || ok != '1')
            std::fprintf(stderr, "the door did not take the console\n");
        } else {
          std::printf("%s\n", line.c_str());
          std::fflush(stdout);
        }
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  rmdir(node_dir.c_str());
  std::printf("(rounds of %d sleeps of %lld ms)\n", sleeps,
              static_cast<long long>(kSleepUs / 1000));
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
