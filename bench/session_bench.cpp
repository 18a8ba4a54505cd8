// The gate door's cost for one caller: CPU time and peak memory of a whole
// session from start-up to the main menu, against the CPU time of `cat` of
// the screens the session shows. CPU time is what the kernel charges the
// child process (getrusage through wait4).
//
// The start-up has fixed pauses: the opening animation draws 168 squares,
// each written on its own after a pause, and waits 1000, 300 and 1500 ms
// around it. Sleeping costs no CPU, but every wake-up from a pause is
// charged to the process in the kernel (timer, scheduler, return to user
// space), whatever the program does. Those wake-ups are the pauses' cost,
// not the door's work, so the bench measures them on their own and takes
// them off: a pacer writes the same pieces as the animation, once with the
// same pauses and once with none. The difference between the two runs is
// the cost of the pauses alone (the pacer's own start and its writes are in
// both runs and cancel); the door's CPU minus that is what the goal counts.
// Medians of the rounds, so a busy machine's stray slow run does not decide.
// Run by hand: build/bench/session_bench [runs] (7 by default).
//
// SESSION_BENCH_WRAP puts a profiler in front of the door, e.g.
//   SESSION_BENCH_WRAP="strace -f -c -o /tmp/st.txt" build/bench/session_bench 1
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

// The session runs against the same sandbox BBS as the end-to-end tests.
#include "tools/lib/pty_spawn.hpp"
#include "tools/lib/sandbox.hpp"

namespace {

struct Usage {
  double cpu_ms = 0;
  long maxrss_kb = 0;
  bool ok = false;
};

double ms(const timeval& t) {
  return t.tv_sec * 1e3 + t.tv_usec / 1e3;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs the program on an 80x24 pseudo-terminal, reads its output until
// `until` appears (or it ends), then hangs up and collects its usage.
Usage run(const twlib::PtyOptions& opts, const std::string& until) {
  twlib::PtyChild child = twlib::pty_spawn(opts);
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
  return {ms(ru.ru_utime) + ms(ru.ru_stime), ru.ru_maxrss, found};
}

void sleep_ms(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

// The start-up's pacing without the door: the intro's squares and pauses,
// the pause after it, then the menu's marker. With `pauses` false the same
// bytes go out in the same writes without a single sleep.
[[noreturn]] void pace_only(bool pauses, const std::string& marker) {
  const struct {
    const char* piece;
    int ms;
  } rows[] = {{"\033[0;35;47m\376\033[0m", 10},
              {"\033[0;1;35;47m\376\033[0m", 15},
              {"\033[0;1;47m\376\033[0m", 25},
              {"\033[0;1;32;47m\376\033[0m", 30}};
  auto pause_for = [pauses](int n) {
    if (pauses) sleep_ms(n);
  };
  pause_for(1000);
  for (const auto& r : rows) {
    for (int i = 0; i < 42; ++i) {
      if (write(1, r.piece, std::strlen(r.piece)) < 0) _exit(1);
      pause_for(r.ms);
    }
  }
  pause_for(300);
  pause_for(1500);
  if (write(1, marker.data(), marker.size()) < 0) _exit(1);
  for (;;) pause();
}

// The main menu's first item drawn selected (after every item has been drawn
// once): the bytes come from the layout, whatever it is.
std::string first_item_selected(const twlib::Sandbox& sb) {
  const std::string xy = sb.read(sb.home_dir() + "/MENU/main.xy").value_or("");
  std::vector<std::string> lines;
  for (size_t i = 0; i <= xy.size() && lines.size() < 4;) {
    size_t j = xy.find('\n', i);
    if (j == std::string::npos) j = xy.size();
    std::string l = xy.substr(i, j - i);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
    i = j + 1;
  }
  lines.resize(4);
  int col = 0, row = 0;
  std::sscanf(lines[2].c_str(), "%d %d", &col, &row);
  const std::string text = lines[3].empty() ? "" : lines[3].substr(0, lines[3].size() - 1);
  return "\033[" + std::to_string(row) + ";" + std::to_string(col) + "H" +
         lines[1].substr(0, lines[1].find(' ')) + text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--pace") pace_only(true, argv[2]);
  if (argc > 2 && std::string(argv[1]) == "--pace-without-pauses") pace_only(false, argv[2]);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::string door = std::string(TW_BINARY_DIR) + "/gate/twdoor";
  if (access(door.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "session_bench: build twdoor first (%s)\n", door.c_str());
    return 1;
  }
  twlib::Sandbox sb;
  sb.write_all();
  // A caller who already has the password: start-up goes straight to the menu.
  sb.write_file(sb.home_dir() + "/usercnt.dat", "1\r\n");
  sb.write_file(sb.home_dir() + "/users.dat", sb.drop.user_name + "\r\n");

  twlib::PtyOptions d;
  d.argv = {door};
  if (const char* wrap = std::getenv("SESSION_BENCH_WRAP"))
    d.argv = {"/bin/sh", "-c", std::string(wrap) + " " + door};
  d.env = sb.door_env();
  d.cwd = sb.home_dir();
  // The session has reached the main menu.
  const std::string menu_ready = first_item_selected(sb);

  twlib::PtyOptions c;
  c.argv = {"/bin/cat", sb.home_dir() + "/MIX.ASC", sb.home_dir() + "/MENU/main.asc"};
  c.env = {{"PATH", "/usr/bin:/bin"}};

  twlib::PtyOptions pace;
  pace.argv = {"/proc/self/exe", "--pace", menu_ready};
  pace.env = {{"PATH", "/usr/bin:/bin"}};
  twlib::PtyOptions unpaced = pace;
  unpaced.argv = {"/proc/self/exe", "--pace-without-pauses", menu_ready};

  // Each round runs the door, the paced and the unpaced pacer back to back,
  // so the three see the same load on the machine, and takes the door's work
  // as its CPU less that round's cost of the pauses.
  std::vector<double> door_cpu, pause_cpu, work_cpu, cat_cpu;
  long door_rss = 0;
  for (int i = 0; i < runs; ++i) {
    Usage u = run(d, menu_ready);
    if (!u.ok) {
      std::fprintf(stderr, "session_bench: run %d never reached the main menu\n", i + 1);
      return 1;
    }
    const double pauses = run(pace, menu_ready).cpu_ms - run(unpaced, menu_ready).cpu_ms;
    door_cpu.push_back(u.cpu_ms);
    pause_cpu.push_back(pauses);
    work_cpu.push_back(u.cpu_ms - pauses);
    door_rss = std::max(door_rss, u.maxrss_kb);
    std::printf("run %d: door %.2f ms CPU, pauses %.2f, peak %ld KB\n", i + 1, u.cpu_ms, pauses,
                u.maxrss_kb);
  }
  const int cat_runs = runs * 10;
  for (int i = 0; i < cat_runs; ++i) cat_cpu.push_back(run(c, "").cpu_ms);

  const double door_ms = median(door_cpu), cat_ms = median(cat_cpu);
  const double work_ms = median(work_cpu);
  std::printf("door, start to main menu:   %.2f ms CPU (median of %d)\n", door_ms, runs);
  std::printf("cost of the fixed pauses:   %.2f ms CPU\n", median(pause_cpu));
  std::printf("door without the pauses:    %.2f ms CPU\n", work_ms);
  std::printf("cat of the same screens:    %.2f ms CPU (median of %d)\n", cat_ms, cat_runs);
  std::printf("ratio to cat: %.2fx without the pauses (goal: within 3x); %.2fx with them\n",
              cat_ms > 0 ? work_ms / cat_ms : 0.0, cat_ms > 0 ? door_ms / cat_ms : 0.0);
  std::printf("door peak memory: %.2f MB (goal: under 8 MB)\n", door_rss / 1024.0);
  return 0;
}
