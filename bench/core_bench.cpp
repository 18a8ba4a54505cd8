// The door core's hot paths: a configuration read of the last DATA.CFG line
// (plain and encrypted), a log entry, and show_screen of a 20 KB screen to a
// pseudo-terminal beside cat of the same file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "bench/screen_sink.hpp"
#include "core/config.hpp"
#include "core/globals.hpp"
#include "core/log.hpp"
#include "core/screens.hpp"
#include "core/test_home.hpp"
#include "host/crypto.hpp"
#include "host/fake_host.hpp"
#include "host/posix_host.hpp"
#include "kit/drop_file.hpp"
#include "kit/output.hpp"

namespace {

namespace fs = std::filesystem;

using core::testing::slurp;
using core::testing::write;

// A home directory as the installer leaves it: DATA.CFG's 45 lines and the
// distribution's tail, copied to the node copy 1.CFG.
struct Home : core::testing::Home {
  explicit Home(const fs::path& scratch) {
    lay_out(scratch);
    append_cfg_tail(TW_SOURCE_DIR);
  }
};

void BM_ReadCfgIntLastLine(benchmark::State& state) {
  host::FakeHost fake;
  Home h(fake.temp_dir());
  if (state.range(0)) {
    host::crypto::make_key_file((h.home / "twiosys.002").string());
    auto key = host::crypto::read_key_file((h.home / "twiosys.002").string());
    write(h.home / "1.CFG", host::crypto::encrypt(slurp(h.home / "1.CFG"), *key, "DATA.CFG"));
    core::load_node_key();
    core::use_encryption = 1;
  }
  for (auto _ : state) benchmark::DoNotOptimize(core::read_cfg_int("1.CFG", 43, 10000));
  state.SetLabel(state.range(0) ? "encrypted" : "plain");
}
BENCHMARK(BM_ReadCfgIntLastLine)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_LogEvent(benchmark::State& state) {
  host::FakeHost fake;
  Home h(fake.temp_dir());
  for (auto _ : state) core::log_event("bad password attempt");
}
BENCHMARK(BM_LogEvent)->Unit(benchmark::kMicrosecond);

void BM_ShowScreenToPty(benchmark::State& state) {
  static host::PosixHost* posix = new host::PosixHost();  // lives for the program
  (void)posix;
  host::FakeHost scratch;  // a temporary directory
  Home h(scratch.temp_dir());
  write(h.home / "BIG.ASC", bench::sample_screen(20 * 1024));
  host::install(posix);
  kit::drop_info.term_flags = 3;
  bench::DrainedPty pty;
  fflush(stdout);
  int saved = dup(1);
  dup2(pty.slave, 1);
  for (auto _ : state) core::show_screen(core::home_dir, "BIG.ASC");
  host::flush();
  dup2(saved, 1);
  close(saved);
  host::install(&scratch);
  state.SetBytesProcessed(state.iterations() * 20 * 1024);
}
BENCHMARK(BM_ShowScreenToPty)->Unit(benchmark::kMicrosecond)->UseRealTime();

// cat of the same file, 100 copies per run so the start of cat is shared.
void BM_CatToPty(benchmark::State& state) {
  host::FakeHost scratch;
  Home h(scratch.temp_dir());
  const std::string file = (h.home / "BIG.ASC").string();
  write(file, bench::sample_screen(20 * 1024));
  bench::DrainedPty pty;
  constexpr int kCopies = 100;
  const std::vector<std::string> files(kCopies, file);
  for (auto _ : state) bench::cat_cpu_ms(pty.slave, files);
  state.SetBytesProcessed(state.iterations() * kCopies * 20 * 1024);
}
BENCHMARK(BM_CatToPty)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
