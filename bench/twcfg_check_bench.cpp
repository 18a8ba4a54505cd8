// twcfg check of a whole installation (the distribution's tree, as the
// installer lays it out), plain and with DATA.CFG encrypted: in-process, and
// as the sysop runs it, the program started and waited for.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>

#include "host/crypto.hpp"
#include "tools/lib/sandbox.hpp"
#include "tools/twcfg/twcfg.hpp"

// Each benchmark lays out its own sandbox tree before its state loop starts, so building the tree
// is not timed. The argument picks the layout: 0 leaves it plain, 1 encrypts it. The last
// iteration's result goes into the label, so a tree that fails the check still gives timings, but
// marked ones.
extern char** environ;

namespace {

// The sandbox's tree with the secrets private; encrypted when asked.
void lay_out(twlib::Sandbox& sb, bool encrypted) {
  sb.write_all();
  const std::string home = sb.home_dir();
  if (encrypted) {
    const std::string key_path = home + "/twiosys.002";
    host::crypto::make_key_file(key_path);
    // The key is read back from the file just made, so data.cfg is encrypted under the same key
    // that stays in the tree.
    auto key = host::crypto::read_key_file(key_path);
    sb.write_file(home + "/data.cfg", host::crypto::encrypt(sb.cfg.bytes(), *key, "DATA.CFG"));
    sb.write_file(home + "/USECRYPT.DAT", "1\r\n");
    chmod(key_path.c_str(), 0600);
  }
  // Comes after the encrypted branch, so the mode lands on the data.cfg that branch may have
  // rewritten.
  chmod((home + "/data.cfg").c_str(), 0600);
  chmod((home + "/THEPASS.ASC").c_str(), 0600);
}

void BM_CheckInProcess(benchmark::State& state) {
  twlib::Sandbox sb;
  lay_out(sb, state.range(0) != 0);
  size_t problems = 0;
  for (auto _ : state) {
    twcfg::Report r = twcfg::check(sb.home_dir());
    problems = r.problems.size();
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(std::string(state.range(0) ? "encrypted" : "plain") +
                 (problems ? ", problems found (the tree is not good)" : ""));
}
BENCHMARK(BM_CheckInProcess)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CheckProgram(benchmark::State& state) {
  twlib::Sandbox sb;
  lay_out(sb, state.range(0) != 0);
  const std::string program = TW_BINARY_DIR "/tools/twcfg/twcfg";
  const std::string home = sb.home_dir();
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  int status = 0;
  for (auto _ : state) {
    const char* argv[] = {"twcfg", "-C", home.c_str(), "check", nullptr};
    pid_t pid = 0;
    // posix_spawn returns an error number rather than setting errno, and takes the path as given
    // without searching PATH. Only standard output is silenced; standard error is inherited.
    if (posix_spawn(&pid, program.c_str(), &quiet, nullptr, const_cast<char**>(argv), environ) !=
        0) {
      state.SkipWithError("twcfg is not built");
      break;
    }
    // Waiting inside the loop makes the wall time span the program's start, check and exit, and
    // reaps each child before the next one starts.
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&quiet);
  state.SetLabel(std::string(state.range(0) ? "encrypted" : "plain") +
                 (WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : ", check did not pass"));
}
BENCHMARK(BM_CheckProgram)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
