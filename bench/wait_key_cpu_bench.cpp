// CPU used while wait_key waits for a key on a pseudo-terminal: a child door
// process with the real host waits (carrier check on, so it wakes every
// second); the parent types the key after the wait time (TW_WAIT_SECONDS,
// default 60) and reports the child's user and system time over the wait.
#include <benchmark/benchmark.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/globals.hpp"
#include "core/input.hpp"
#include "host/fake_host.hpp"
#include "host/posix_host.hpp"
#include "kit/drop_file.hpp"
#include "kit/output.hpp"

namespace {

namespace fs = std::filesystem;

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}

// The child: a home with wait_key's time-out far beyond the wait, then one
// wait_key under the real host. Writes the CPU seconds it used to `report`.
[[noreturn]] void door(const fs::path& root, int report) {
  fs::create_directories(root / "thwn");
  fs::create_directories(root / "node1");
  std::ofstream(root / "thwn/STRINGS.DAT") << std::string(18, '\n') << "Press a key\n";
  // Integer line 4 (physical line 5), wait_key's time-out: 9999 seconds.
  const std::string cfg = "/s\n/sbbs/exec\n30\n25\n9999\n60\n180\n";
  std::ofstream(root / "thwn/1.CFG") << cfg;
  std::ofstream(root / "node1/xtrn.dat") << "Bench\n";
  core::home_dir = (root / "thwn").string();
  core::node_dir = (root / "node1").string() + "/";
  core::node_cfg_name = "1.CFG";
  core::carrier_check = 1;
  kit::drop_info.carrier_watch = 1;
  kit::channel_open = true;

  host::PosixHost posix;
  core::door_start_time = host::monotonic_seconds();
  core::door_time_limit = 20000;
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  core::wait_key(0);
  getrusage(RUSAGE_SELF, &after);
  double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
               seconds(before.ru_stime);
  (void)!write(report, &cpu, sizeof cpu);
  _exit(0);
}

void BM_WaitKeyCpu(benchmark::State& state) {
  const char* env = std::getenv("TW_WAIT_SECONDS");
  const int wait_s = env ? std::atoi(env) : 60;
  host::FakeHost scratch;  // its temporary directory
  const fs::path root = scratch.temp_dir();
  for (auto _ : state) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return state.SkipWithError("pipe");
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return state.SkipWithError("forkpty");
    if (pid == 0) {
      close(pipefd[0]);
      door(root, pipefd[1]);
    }
    close(pipefd[1]);
    // Drain the prompt, wait, then type the key.
    const auto start = std::chrono::steady_clock::now();
    char buf[4096];
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(wait_s)) {
      fd_set r;
      FD_ZERO(&r);
      FD_SET(master, &r);
      timeval tv{0, 200000};
      if (select(master + 1, &r, nullptr, nullptr, &tv) > 0) (void)!read(master, buf, sizeof buf);
    }
    (void)!write(master, "k", 1);
    double cpu = -1;
    (void)!read(pipefd[0], &cpu, sizeof cpu);
    int status = 0;
    waitpid(pid, &status, 0);
    close(pipefd[0]);
    close(master);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(wall);
    state.counters["cpu_ms"] = cpu * 1e3;
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
  }
}
BENCHMARK(BM_WaitKeyCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
