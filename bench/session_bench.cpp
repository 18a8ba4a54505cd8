// The gate door's cost for one caller: CPU time and peak memory of a whole
// session from start-up to the main menu, against the CPU time of `cat` of
// the screens the session shows. CPU time is what the kernel charges the
// child process (getrusage through wait4), so the door's fixed pauses, which
// sleep, do not count. Run by hand: build/bench/session_bench [runs].
//
// The opening animation is drawn as the caller should see it: 168 squares,
// each written on its own after a pause. Waking that often has a price of
// its own in the kernel, whatever the program does, so the bench also runs
// that pacing alone (the same writes and pauses, nothing else) and reports
// the door's work beyond it.
//
// SESSION_BENCH_WRAP puts a profiler in front of the door, e.g.
//   SESSION_BENCH_WRAP="strace -f -c -o /tmp/st.txt" build/bench/session_bench 1
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

// The bench build links only the door's libraries; the sandbox writer and
// the pseudo-terminal start of the test harness are compiled in here, so the
// session runs against the same sandbox BBS as the end-to-end tests.
#include "tests/harness/pty_spawn.cpp"
#include "tests/harness/sandbox.cpp"

namespace {

struct Usage {
  double cpu_ms = 0;
  long maxrss_kb = 0;
  bool ok = false;
};

double cpu_ms(const rusage& ru) {
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
         (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

// Runs the program on an 80x24 pseudo-terminal, reads its output until
// `until` appears (or it ends), then hangs up and collects its usage.
Usage run(const harness::PtyOptions& opts, const std::string& until) {
  harness::PtyChild child = harness::pty_spawn(opts);
  std::string seen;
  bool found = until.empty();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!found && std::chrono::steady_clock::now() < deadline) {
    pollfd p{child.master, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    char buf[4096];
    ssize_t n = read(child.master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
    found = seen.find(until) != std::string::npos;
  }
  if (!until.empty()) kill(child.pid, SIGHUP);
  // Drain what is left so the child never blocks on a full terminal.
  for (;;) {
    pollfd p{child.master, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) break;
    char buf[4096];
    if (read(child.master, buf, sizeof buf) <= 0) break;
  }
  close(child.master);
  int status = 0;
  rusage ru{};
  wait4(child.pid, &status, 0, &ru);
  return {cpu_ms(ru), ru.ru_maxrss, found};
}

void sleep_ms(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

// The start-up's pacing without the door: the intro's pauses and squares,
// the pause after it, then the menu marker.
[[noreturn]] void pace_only() {
  const struct {
    const char* piece;
    int ms;
  } rows[] = {{"\033[0;35;47m\376\033[0m", 10},
              {"\033[0;1;35;47m\376\033[0m", 15},
              {"\033[0;1;47m\376\033[0m", 25},
              {"\033[0;1;32;47m\376\033[0m", 30}};
  sleep_ms(1000);
  for (const auto& r : rows) {
    for (int i = 0; i < 42; ++i) {
      if (write(1, r.piece, std::strlen(r.piece)) < 0) _exit(1);
      sleep_ms(r.ms);
    }
  }
  sleep_ms(300);
  sleep_ms(1500);
  if (write(1, "\033[7;7H", 6) < 0) _exit(1);
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--pace") pace_only();
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string door = std::string(TW_BINARY_DIR) + "/gate/twdoor";
  if (access(door.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "session_bench: build twdoor first (%s)\n", door.c_str());
    return 1;
  }
  harness::Sandbox sb;
  sb.write_all();
  // A caller who already has the password: start-up goes straight to the menu.
  sb.write_file(sb.home_dir() + "/usercnt.dat", "1\r\n");
  sb.write_file(sb.home_dir() + "/users.dat", sb.drop.user_name + "\r\n");

  harness::PtyOptions d;
  d.argv = {door};
  if (const char* wrap = std::getenv("SESSION_BENCH_WRAP"))
    d.argv = {"/bin/sh", "-c", std::string(wrap) + " " + door};
  d.env = sb.door_env();
  d.cwd = sb.home_dir();
  // The main menu's first item drawn selected: the session has reached the menu.
  const std::string menu_ready = "\033[7;7H";

  harness::PtyOptions c;
  c.argv = {"/bin/cat", sb.home_dir() + "/MIX.ASC", sb.home_dir() + "/MENU/main.asc"};
  c.env = {{"PATH", "/usr/bin:/bin"}};

  harness::PtyOptions pace;
  pace.argv = {"/proc/self/exe", "--pace"};
  pace.env = {{"PATH", "/usr/bin:/bin"}};

  double door_total = 0, cat_total = 0, pace_total = 0;
  long door_rss = 0;
  for (int i = 0; i < runs; ++i) {
    Usage u = run(d, menu_ready);
    if (!u.ok) {
      std::fprintf(stderr, "session_bench: run %d never reached the main menu\n", i + 1);
      return 1;
    }
    door_total += u.cpu_ms;
    door_rss = std::max(door_rss, u.maxrss_kb);
    std::printf("run %d: door %.2f ms CPU, peak %ld KB\n", i + 1, u.cpu_ms, u.maxrss_kb);
  }
  for (int i = 0; i < runs; ++i) pace_total += run(pace, menu_ready).cpu_ms;
  const int cat_runs = runs * 10;
  for (int i = 0; i < cat_runs; ++i) cat_total += run(c, "").cpu_ms;
  const double door_ms = door_total / runs, cat_ms = cat_total / cat_runs;
  std::printf("door, start to main menu: %.2f ms CPU (mean of %d)\n", door_ms, runs);
  std::printf("cat of the same screens:  %.2f ms CPU (mean of %d)\n", cat_ms, cat_runs);
  const double pace_ms = pace_total / runs;
  std::printf("the animation's pacing alone: %.2f ms CPU (mean of %d)\n", pace_ms, runs);
  std::printf("ratio to cat: %.2fx; beyond the pacing: %.2fx (goal: within 3x)\n",
              cat_ms > 0 ? door_ms / cat_ms : 0.0, cat_ms > 0 ? (door_ms - pace_ms) / cat_ms : 0.0);
  std::printf("door peak memory: %.2f MB (goal: under 8 MB)\n", door_rss / 1024.0);
  return 0;
}
