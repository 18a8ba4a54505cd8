// The host's costs that every screen and setting read pays: name resolution,
// the DOS text reader, one log append, decrypting a configuration copy, and
// text-mode output of a screen.
// Run by hand: build/bench/host_files_bench.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "host/crypto.hpp"
#include "host/fake_host.hpp"
#include "host/files.hpp"

namespace {

// A home directory of 80 screens and a DATA.CFG of 60 lines, with a time
// stamp old enough for its listing to be remembered.
struct Home {
  Home() {
    char tmpl[] = "/tmp/twbench.XXXXXX";
    dir = mkdtemp(tmpl);
    for (int i = 0; i < 80; ++i)
      host::write_file(host::join(dir, "SCREEN" + std::to_string(i) + ".ASC"), "x");
    std::string cfg;
    for (int i = 0; i < 60; ++i) cfg += "setting line " + std::to_string(i) + "\r\n";
    host::write_file(host::join(dir, "data.cfg"), cfg);
    host::write_file(host::join(dir, "3.CFG"), cfg);
    struct timespec old[2] = {{std::time(nullptr) - 60, 0}, {std::time(nullptr) - 60, 0}};
    utimensat(AT_FDCWD, dir.c_str(), old, 0);
  }
  ~Home() { std::system(("rm -rf " + dir).c_str()); }
  std::string dir;
};

Home& home() {
  static Home h;
  return h;
}

void BM_ResolveExact(benchmark::State& state) {
  std::string path = host::join(home().dir, "3.CFG");
  for (auto _ : state) benchmark::DoNotOptimize(host::resolve(path));
}
BENCHMARK(BM_ResolveExact);

void BM_ResolveCaseVariant(benchmark::State& state) {
  std::string path = host::join(home().dir, "DATA.CFG");
  for (auto _ : state) benchmark::DoNotOptimize(host::resolve(path));
}
BENCHMARK(BM_ResolveCaseVariant);

void BM_LastLineOfDataCfg(benchmark::State& state) {
  std::string path = host::join(home().dir, "3.CFG");
  for (auto _ : state) {
    host::TextReader r(path);
    std::optional<std::string> line, last;
    while ((line = r.get_line(255))) last = std::move(line);
    benchmark::DoNotOptimize(last);
  }
}
BENCHMARK(BM_LastLineOfDataCfg);

void BM_LastLineOfEncryptedDataCfg(benchmark::State& state) {
  std::string key(32, 'k');
  auto plain = host::read_file(host::join(home().dir, "3.CFG"));
  std::string path = host::join(home().dir, "3.ENC");
  host::write_file(path, host::crypto::encrypt(*plain, key, "DATA.CFG"));
  for (auto _ : state) {
    auto sealed = host::read_file(path);
    host::TextReader r;
    r.open_memory(*host::crypto::decrypt(*sealed, key, "DATA.CFG"));
    std::optional<std::string> line, last;
    while ((line = r.get_line(255))) last = std::move(line);
    benchmark::DoNotOptimize(last);
  }
}
BENCHMARK(BM_LastLineOfEncryptedDataCfg);

void BM_AppendLogEntry(benchmark::State& state) {
  std::string path = host::join(home().dir, "12222026.LOG");
  for (auto _ : state) host::append_file(path, "14:30:00.00 password correct\r\n");
}
BENCHMARK(BM_AppendLogEntry);

void BM_TextReaderThroughput(benchmark::State& state) {
  std::string path = host::join(home().dir, "BIG.TXT");
  std::string text;
  while (text.size() < (4 << 20)) text += "a line of a text file shown to the caller\r\n";
  host::write_file(path, text);
  for (auto _ : state) {
    host::TextReader r(path);
    size_t n = 0;
    while (auto line = r.get_line(500)) n += line->size();
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TextReaderThroughput);

// The same text taken a byte at a time and in runs, as a screen is shown.
void BM_TextReaderBytes(benchmark::State& state) {
  std::string path = host::join(home().dir, "BIG.TXT");
  std::string text;
  while (text.size() < (4 << 20)) text += "a line of a text file shown to the caller\r\n";
  host::write_file(path, text);
  for (auto _ : state) {
    host::TextReader r(path);
    size_t n = 0;
    if (state.range(0) == 0) {
      while (r.get() >= 0) ++n;
    } else {
      std::string buf(static_cast<size_t>(state.range(0)), '\0');
      while (size_t got = r.read(buf.data(), buf.size())) n += got;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
// 0: get() per byte; otherwise read() with a buffer of that size.
BENCHMARK(BM_TextReaderBytes)->Arg(0)->Arg(4096);

// A 20 KB screen of 80-column lines through the text mode, into the fake
// host's buffer, so only the LF to CR LF pass is measured.
void BM_WriteTextScreen(benchmark::State& state) {
  std::string screen;
  while (screen.size() < 20 * 1024) screen += "\x1b[1;34m" + std::string(72, '\xdb') + "\n";
  host::FakeHost fake;
  for (auto _ : state) {
    host::write_text(screen);
    fake.out.clear();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * screen.size()));
}
BENCHMARK(BM_WriteTextScreen);

}  // namespace

BENCHMARK_MAIN();
