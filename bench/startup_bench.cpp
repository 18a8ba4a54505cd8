// The gate door's start-up, from exec to the main menu, for a caller who
// already has the password. Measured in one run:
//
// - The door's own work: its CPU time with the fixed pauses of the intro
//   (168 squares drawn with a pause after each, then 1000, 300 and 1500 ms)
//   taken out by virtual time. The virtual clock (vclock_shim.c) returns
//   every short wait at once and moves the door's clock on instead, so no
//   wake-up is charged and every deadline still comes out as in real time.
//   A door linked against the shared C library loads it with LD_PRELOAD; a
//   door linked whole is measured as twdoor_vclock, the same door linked
//   the same way with the clock linked in.
// - The floor: a minimal program (startup_floor), linked as the doors are,
//   that makes the door's file reads and writes (the node's copy of the
//   configuration, the log, the node record, the hang-up module, the pass
//   record: whatever the door touched) and the same writes to the terminal,
//   count and bytes, replayed from a record the shim makes. door / floor is
//   the main figure; `cat` of the screens the start-up shows is beside it.
// - Door, cat and floor run back to back in every round, on one core, and
//   each round gives a ratio; the medians of the per-round ratios are the
//   figures, so the machine's load drifting between rounds cancels.
// - The system calls the door makes before it first waits for a key at the
//   menu (one run under strace, real time), and the floor's before its wait.
// - The real start-up with its pauses (CPU and wall time), beside it.
//
// CPU time is what the kernel charges the child (getrusage through wait4).
// Run by hand: build/bench/startup_bench [rounds] (21 by default);
// STARTUP_BENCH_TRACE=FILE keeps the strace record of the traced run;
// STARTUP_BENCH_REC=FILE writes the floor's record there (a new file);
// STARTUP_BENCH_WRAP="valgrind --tool=callgrind ..." runs the virtual-time
// start-up once under that command (a profiler), then the floor, and stops
// there (give the profiler's output file a %p for two files);
// STARTUP_BENCH_VS=DOOR runs another build of the virtual-time door (a copy
// of twdoor_vclock, or of twdoor for a door that loads the shim) in every
// round as well and prints its figures beside, with the median of the
// per-round ratios between the two doors.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// The session runs against the same sandbox BBS as the end-to-end tests.
#include "tools/lib/pty_spawn.hpp"
#include "tools/lib/sandbox.hpp"

namespace {

struct Usage {
  double cpu_ms = 0;
  double wall_ms = 0;
  long maxrss_kb = 0;
  bool ok = false;
  long minflt = 0;  // pages faulted in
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

// The direct child of `pid`, for a program started under a tracer.
pid_t child_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t c = 0;
  return (in >> c) ? c : pid;
}

// Runs the program on an 80x24 pseudo-terminal, reads its output until
// `until` appears (or it ends), then hangs it up and collects its usage.
Usage run(const twlib::PtyOptions& opts, const std::string& until, bool traced = false) {
  const auto start = std::chrono::steady_clock::now();
  twlib::PtyChild child = twlib::pty_spawn(opts);
  std::string seen;
  bool found = until.empty();
  double wall = 0;
  auto deadline = start + std::chrono::seconds(30);
  while (!found && std::chrono::steady_clock::now() < deadline) {
    pollfd p{child.master, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    char buf[4096];
    ssize_t n = read(child.master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
    // Only the tail can complete the marker.
    if (seen.size() > 2 * until.size() + 8192) seen.erase(0, seen.size() - until.size() - 4096);
    found = seen.find(until) != std::string::npos;
  }
  wall =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!until.empty()) kill(traced ? child_of(child.pid) : child.pid, SIGHUP);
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
  return {ms(ru.ru_utime) + ms(ru.ru_stime), wall, ru.ru_maxrss, found, ru.ru_minflt};
}

// Pins this process, and so every child, to one core: the last one allowed,
// or STARTUP_BENCH_CPU.
int pin() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
  int cpu = -1;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &set)) cpu = i;
  if (const char* s = std::getenv("STARTUP_BENCH_CPU")) cpu = std::atoi(s);
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

// The system calls of a strace record up to the first wait that would block
// for long (the menu's key wait), by name.
std::map<std::string, int> syscalls_before_menu(const std::string& trace) {
  std::map<std::string, int> count;
  std::ifstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    const size_t paren = line.find('(');
    if (paren == std::string::npos || paren == 0 ||
        !std::isalpha(static_cast<unsigned char>(line[0])))
      continue;
    const std::string name = line.substr(0, paren);
    if (name == "pause") break;  // the floor's wait
    if (name == "ppoll" || name == "poll") {
      // ppoll(fds, n, timeout, ...) and poll(fds, n, ms): the timeout follows n.
      const size_t fds_end = line.find("}], ");
      const size_t n_end = fds_end == std::string::npos ? fds_end : line.find(", ", fds_end + 4);
      if (n_end != std::string::npos) {
        const char* t = line.c_str() + n_end + 2;
        const bool blocks_long =
            name == "ppoll" ? (std::strncmp(t, "NULL", 4) == 0 ||
                               (std::strncmp(t, "{tv_sec=", 8) == 0 && std::atol(t + 8) >= 5))
                            : (std::atol(t) < 0 || std::atol(t) >= 5000);
        if (blocks_long) break;
      }
    }
    ++count[name];
    ++count[""];
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  const int real_runs = 3;
  const std::string bin = TW_BINARY_DIR;
  const std::string door = bin + "/gate/twdoor";
#ifdef TW_DOOR_LINKED_WHOLE
  const std::string shim = bin + "/bench/twdoor_vclock";
#else
  const std::string shim = bin + "/bench/libtw_vclock.so";
#endif
  const std::string floor = bin + "/bench/startup_floor";
  for (const auto& p : {door, shim, floor}) {
    if (access(p.c_str(), R_OK) != 0) {
      std::fprintf(stderr, "startup_bench: build %s first\n", p.c_str());
      return 1;
    }
  }
  const int cpu = pin();

  twlib::Sandbox sb;
  sb.write_all();
  // A caller who already has the password: start-up goes straight to the menu.
  sb.write_file(sb.home_dir() + "/usercnt.dat", "1\r\n");
  sb.write_file(sb.home_dir() + "/users.dat", sb.drop.user_name + "\r\n");
  const std::string menu_ready = sb.main_menu_first_item();
  // A board's files were written long before a caller comes: stamps a
  // minute old, as the door's checks of its kept files see them there.
  {
    timespec old[2];
    clock_gettime(CLOCK_REALTIME, &old[0]);
    old[0].tv_sec -= 60;
    old[1] = old[0];
    for (const auto& e : std::filesystem::recursive_directory_iterator(sb.root()))
      utimensat(AT_FDCWD, e.path().c_str(), old, AT_SYMLINK_NOFOLLOW);
  }
  const std::string record = std::getenv("STARTUP_BENCH_REC") ? std::getenv("STARTUP_BENCH_REC")
                                                              : sb.home_dir() + "/../startup.rec";
  const std::string trace = sb.home_dir() + "/../startup.strace";

  twlib::PtyOptions real;
  real.argv = {door};
  real.env = sb.door_env();
  real.cwd = sb.home_dir();
  twlib::PtyOptions virt = real;
#ifdef TW_DOOR_LINKED_WHOLE
  virt.argv = {shim};
#else
  virt.env["LD_PRELOAD"] = shim;
#endif
  twlib::PtyOptions recording = virt;
  recording.env["VCLOCK_LOG"] = record;

  twlib::PtyOptions cat;
  cat.argv = {"/bin/cat", sb.home_dir() + "/MIX.ASC", sb.home_dir() + "/MENU/main.asc"};
  cat.env = {{"PATH", "/usr/bin:/bin"}};
  cat.cwd = sb.home_dir();
  twlib::PtyOptions minimal;
  minimal.argv = {floor, record};
  minimal.env = {{"PATH", "/usr/bin:/bin"}};
  minimal.cwd = sb.home_dir();

  // The record is of a start-up like every later one: the first run of a
  // fresh sandbox installs the hang-up module, which later runs find done.
  if (!run(virt, menu_ready).ok || !run(recording, menu_ready).ok) {
    std::fprintf(stderr, "startup_bench: the door never reached the main menu\n");
    return 1;
  }
  // What the record holds: the writes to the terminal (count and bytes) and
  // the files written, which the floor makes too.
  int writes = 0, file_writes = 0;
  size_t bytes = 0;
  {
    std::ifstream in(record, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t at = 0; at < all.size();) {
      size_t nl = all.find('\n', at);
      if (nl == std::string::npos) break;
      const char kind = all[at];
      size_t payload = 0;
      if (kind == 'w' || kind == 'f' || kind == 'p') {
        // The size is the line's last number.
        payload = std::strtoul(all.c_str() + all.rfind(' ', nl) + 1, nullptr, 10);
        if (kind == 'w') {
          ++writes;
          bytes += payload;
        } else {
          ++file_writes;
        }
      }
      at = nl + 1 + payload;
    }
  }

  if (const char* wrap = std::getenv("STARTUP_BENCH_WRAP")) {
    twlib::PtyOptions wrapped = virt;
    std::istringstream words(wrap);
    wrapped.argv.clear();
    for (std::string w; words >> w;) wrapped.argv.push_back(w);
    wrapped.argv.push_back(virt.argv[0]);
    const bool ok = run(wrapped, menu_ready, true).ok;
    std::printf("start-up under %s: %s\n", wrap, ok ? "reached the main menu" : "failed");
    // The floor under the same command, on the same sandbox.
    twlib::PtyOptions floor_wrapped = minimal;
    floor_wrapped.argv = wrapped.argv;
    floor_wrapped.argv.back() = floor;
    floor_wrapped.argv.push_back(record);
    const bool floor_ok = run(floor_wrapped, menu_ready, true).ok;
    std::printf("floor under %s: %s\n", wrap, floor_ok ? "reached the main menu" : "failed");
    return ok && floor_ok ? 0 : 1;
  }

  // A second build to compare, run in the same rounds.
  const char* vs_door = std::getenv("STARTUP_BENCH_VS");
  twlib::PtyOptions vs = virt;
  if (vs_door) vs.argv = {vs_door};
  std::vector<double> vs_cpu, vs_ratio, vs_to_door;
  long vs_rss = 0;

  auto run_vs = [&] {
    Usage v = run(vs, menu_ready);
    vs_cpu.push_back(v.cpu_ms);
    vs_rss = std::max(vs_rss, v.maxrss_kb);
    return v.ok;
  };

  std::vector<double> door_cpu, cat_cpu, floor_cpu, door_ratio, floor_ratio, door_floor;
  // (The kernel's split of so short a run into user and system time is a
  // guess from clock ticks, so only the sum is shown.)
  std::vector<double> door_flt, floor_flt;
  long rss = 0;
  for (int i = 0; i < rounds; ++i) {
    // What ran just before a door changes its cost, so the two doors take
    // turns at going first.
    if (vs_door && i % 2 == 0 && !run_vs()) {
      std::fprintf(stderr, "startup_bench: %s never reached the main menu\n", vs_door);
      return 1;
    }
    Usage d = run(virt, menu_ready);
    if (vs_door && i % 2 == 1 && !run_vs()) {
      std::fprintf(stderr, "startup_bench: %s never reached the main menu\n", vs_door);
      return 1;
    }
    Usage c = run(cat, "");
    Usage f = run(minimal, menu_ready);
    if (!d.ok || !f.ok) {
      std::fprintf(stderr, "startup_bench: round %d: the %s never reached the main menu\n", i + 1,
                   d.ok ? "floor" : "door");
      return 1;
    }
    rss = std::max(rss, d.maxrss_kb);
    door_cpu.push_back(d.cpu_ms);
    cat_cpu.push_back(c.cpu_ms);
    floor_cpu.push_back(f.cpu_ms);
    door_flt.push_back(static_cast<double>(d.minflt));
    floor_flt.push_back(static_cast<double>(f.minflt));
    if (c.cpu_ms > 0) {
      door_ratio.push_back(d.cpu_ms / c.cpu_ms);
      floor_ratio.push_back(f.cpu_ms / c.cpu_ms);
      if (vs_door) vs_ratio.push_back(vs_cpu.back() / c.cpu_ms);
    }
    if (f.cpu_ms > 0) door_floor.push_back(d.cpu_ms / f.cpu_ms);
    if (vs_door && d.cpu_ms > 0) vs_to_door.push_back(vs_cpu.back() / d.cpu_ms);
  }
  if (vs_door) {
    std::printf("compared, %d rounds: %s\n", rounds, vs_door);
    std::printf("  its CPU: %.3f ms, / cat: %.2fx, / this door: %.3fx, peak memory %.2f MB\n",
                median(vs_cpu), median(vs_ratio), median(vs_to_door), vs_rss / 1024.0);
  }

  // One traced run in real time for the system calls, and one in virtual
  // time, where the intro's fixed pauses make none (as in the floor, which
  // has no pauses) and every poll for a hang-up between them still counts.
  twlib::PtyOptions traced = real;
  traced.argv = {"/usr/bin/strace", "-o", trace, door};
  std::map<std::string, int> calls, virt_calls;
  if (access("/usr/bin/strace", X_OK) == 0 && run(traced, menu_ready, true).ok)
    calls = syscalls_before_menu(trace);
  twlib::PtyOptions virt_traced = virt;
  virt_traced.argv.insert(virt_traced.argv.begin(), {"/usr/bin/strace", "-o", trace + ".virtual"});
#ifndef TW_DOOR_LINKED_WHOLE
  // strace would load the shim itself: hand it to the door alone.
  virt_traced.env.erase("LD_PRELOAD");
  virt_traced.argv.insert(virt_traced.argv.begin() + 3, {"-E", "LD_PRELOAD=" + shim});
#endif
  if (!calls.empty() && run(virt_traced, menu_ready, true).ok)
    virt_calls = syscalls_before_menu(trace + ".virtual");
  std::map<std::string, int> floor_calls;
  twlib::PtyOptions floor_traced = minimal;
  floor_traced.argv = {"/usr/bin/strace", "-o", trace + ".floor", floor, record};
  if (!calls.empty() && run(floor_traced, menu_ready, true).ok)
    floor_calls = syscalls_before_menu(trace + ".floor");
  // STARTUP_BENCH_TRACE=FILE keeps the trace for a look.
  if (const char* keep = std::getenv("STARTUP_BENCH_TRACE")) {
    std::ifstream from(trace, std::ios::binary);
    std::ofstream(keep, std::ios::binary) << from.rdbuf();
  }

  std::vector<double> real_cpu, real_wall;
  for (int i = 0; i < real_runs; ++i) {
    Usage u = run(real, menu_ready);
    if (!u.ok) {
      std::fprintf(stderr, "startup_bench: a real start-up never reached the main menu\n");
      return 1;
    }
    real_cpu.push_back(u.cpu_ms);
    real_wall.push_back(u.wall_ms);
  }

  std::printf("start-up to the main menu, %d rounds on cpu %d, medians:\n", rounds, cpu);
  std::printf("  door, pauses in virtual time: %7.3f ms CPU\n", median(door_cpu));
  std::printf("  cat of the same screens:      %7.3f ms CPU\n", median(cat_cpu));
  std::printf("  floor (same files, %d+%d writes, %zu bytes out): %7.3f ms CPU\n", writes,
              file_writes, bytes, median(floor_cpu));
  std::printf("  door / floor: %.2fx   (goal: at most 1.3x)\n", median(door_floor));
  std::printf("  door / cat:   %.2fx\n", median(door_ratio));
  std::printf("  floor / cat:  %.2fx\n", median(floor_ratio));
  std::printf("  pages faulted in: door %.0f, floor %.0f\n", median(door_flt), median(floor_flt));
  std::printf("  door peak memory: %.2f MB\n", rss / 1024.0);
  if (!calls.empty()) {
    if (!virt_calls.empty())
      std::printf(
          "  system calls before the menu, pauses in virtual time: %d (goal: at most 300)\n",
          virt_calls[""]);
    std::printf("  system calls before the menu, real time: %d (", calls[""]);
    const char* shown[] = {"newfstatat", "statx", "fstat", "openat", "getdents64",
                           "fsync",      "read",  "write", "ppoll",  "clock_nanosleep"};
    bool first = true;
    for (const char* n : shown) {
      if (!calls.count(n)) continue;
      std::printf("%s%s %d", first ? "" : ", ", n, calls[n]);
      first = false;
    }
    std::printf(")\n");
    std::printf("  floor's system calls before its wait: %d\n", floor_calls[""]);
  } else {
    std::printf("  system calls: strace not available\n");
  }
  std::printf("real start-up with its pauses (median of %d): %.2f ms CPU, %.0f ms wall\n",
              real_runs, median(real_cpu), median(real_wall));
  return 0;
}
