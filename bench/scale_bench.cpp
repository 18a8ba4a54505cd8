// Costs that should stay flat as the board grows, each at three sizes so the
// growth shows: users.dat at start-up, saving a message in the message
// folder, drawing a lightbar menu and a left or right key in it, the node
// list and a node message to all nodes, and a 1 MB screen beside cat.
//
// Costs are CPU time of the calling thread (CLOCK_THREAD_CPUTIME_ID, which
// counts the kernel's work for it too), medians of several runs; memory is
// the growth of the process's peak resident size during the first run, so
// the sizes run from small to large. The door's files are given time stamps
// a minute old, as a sysop's files have, before they are read.
// Run by hand: build/bench/scale_bench [section ...] (users, folder, menu,
// nodes, screen; all by default).
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/screen_sink.hpp"
#include "core/globals.hpp"
#include "core/screens.hpp"
#include "core/test_home.hpp"
#include "gate/gate.hpp"
#include "host/fake_host.hpp"
#include "host/files.hpp"
#include "host/locks.hpp"
#include "host/posix_host.hpp"
#include "kit/drop_file.hpp"
#include "kit/messages.hpp"
#include "kit/nodes.hpp"
#include "kit/output.hpp"
#include "menu/menu.hpp"
#include "services/messages.hpp"
#include "tools/lib/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using core::testing::write;

double thread_ms() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

long peak_kb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

struct Cost {
  double ms = 0;       // median CPU time of one run
  double grew_mb = 0;  // peak memory growth during the first run
};

// Runs `prepare` (not measured) and `body` `runs` times.
Cost measure(int runs, const std::function<void()>& prepare, const std::function<void()>& body) {
  std::vector<double> t;
  Cost c;
  for (int i = 0; i < runs; ++i) {
    prepare();
    const long before = peak_kb();
    const double start = thread_ms();
    body();
    t.push_back(thread_ms() - start);
    if (i == 0) c.grew_mb = (peak_kb() - before) / 1024.0;
  }
  std::sort(t.begin(), t.end());
  c.ms = t[t.size() / 2];
  return c;
}

// Time stamps a minute old on every file under `dir`.
void age(const fs::path& dir) {
  timespec old[2];
  clock_gettime(CLOCK_REALTIME, &old[0]);
  old[0].tv_sec -= 60;
  old[1] = old[0];
  for (const auto& e : fs::recursive_directory_iterator(dir))
    utimensat(AT_FDCWD, e.path().c_str(), old, 0);
  utimensat(AT_FDCWD, dir.c_str(), old, 0);
}

struct Home : core::testing::Home {
  explicit Home(const fs::path& scratch) { lay_out(scratch); }
};

// users.dat of n names, the count as large as the reader allows, a caller
// who is not on the list: the start-up's look-up reads the whole count.
void users() {
  std::printf("users.dat look-up at start-up (caller not listed; count min(n, 20000)):\n");
  for (long n : {10L, 10000L, 1000000L}) {
    host::FakeHost fake;
    Home h(fake.temp_dir());
    std::string names;
    char line[32];
    for (long i = 1; i <= n; ++i) {
      std::snprintf(line, sizeof line, "Caller %07ld\r\n", i);
      names += line;
    }
    write(h.home / "users.dat", names);
    write(h.home / "usercnt.dat", std::to_string(std::min(n, 20000L)));
    age(h.root);
    core::user_name = "Joe Caller";
    bool listed = true;
    Cost c = measure(
        5, [] {}, [&] { listed = gate::listed_in_users(); });
    std::printf("  %8ld names: %8.3f ms, peak memory +%.1f MB%s\n", n, c.ms, c.grew_mb,
                listed ? " (found?)" : "");
  }
}

// A message saved in a folder of n message files: compose "/s", save "y".
void folder() {
  std::printf("saving a message in the message folder:\n");
  for (long n : {10L, 1000L, 100000L}) {
    host::FakeHost fake;
    Home h(fake.temp_dir());
    h.write_screens({"GMAIL.ASC", "SENTMES.ASC", "ABORTMES.ASC", "NOBUG.ASC"});
    fs::create_directories(h.msgs);
    for (long i = 1; i <= n; ++i) {
      int fd = ::open((h.msgs / (std::to_string(i) + ".msg")).c_str(), O_WRONLY | O_CREAT, 0644);
      ::close(fd);
    }
    age(h.root);
    Cost c = measure(
        3,
        [&] {
          core::messages_sent = 0;
          fake.type("/s\ry\r ");
        },
        [] { services::send_sysop_message(); });
    if (std::getenv("SCALE_BENCH_SHOW")) std::printf("%s\n", fake.take_output().c_str());
    fake.take_output();
    std::printf("  %8ld files: %8.3f ms\n", n, c.ms);
  }
}

// A lightbar menu of n items in two columns.
void menus() {
  std::printf("lightbar menu (draw; one left or right key):\n");
  for (int n : {11, 50, 100}) {
    host::FakeHost fake;
    Home h(fake.temp_dir());
    fs::create_directories(h.menus);
    core::menu_dir = h.menus.string();
    std::string xy = "\033[0;36m\r\n\033[1;37;44m\r\n";
    std::string cmd = std::to_string(n) + "\r\n";
    for (int k = 1; k <= n; ++k) {
      const int half = (n + 1) / 2;
      const int col = k <= half ? 5 : 42, row = 1 + (k <= half ? k : k - half) % 23;
      xy += std::to_string(col) + " " + std::to_string(row) + "\r\n";
      xy += "Menu item number " + std::to_string(k) + "~\r\n";
      cmd += "0 %NO_PW% *CHECK_V_STAT\r\n";
    }
    write(h.menus / "big.xy", xy);
    write(h.menus / "big.cmd", cmd);
    write(h.menus / "big.asc", "\x01l[big.asc]");
    age(h.root);
    Cost draw = measure(
        5, [&] { fake.type("\r"); }, [] { menu::lightbar_menu("big"); });
    constexpr int kKeys = 40;
    std::string keys;
    for (int i = 0; i < kKeys / 2; ++i) keys += "\033[C\033[D";
    Cost moved = measure(
        5, [&] { fake.type(keys + "\r"); }, [] { menu::lightbar_menu("big"); });
    fake.take_output();
    std::printf("  %4d items: draw %7.3f ms, a left or right key %7.4f ms\n", n, draw.ms,
                (moved.ms - draw.ms) / kKeys);
  }
}

// The kind of file system a folder is on: making files costs several times
// more on a disk's than in memory, so every figure says where it was taken
// (the board's folders are where $TMPDIR says, /tmp by default).
std::string file_system_of(const std::string& dir) {
  struct statfs fs {};
  if (statfs(dir.c_str(), &fs) != 0) return "unknown file system";
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:
      return "ext4";
    case 0x01021994:
      return "tmpfs";
    case 0x58465342:
      return "xfs";
    case 0x9123683E:
      return "btrfs";
    default: {
      char hex[32];
      std::snprintf(hex, sizeof hex, "file system 0x%lx", static_cast<unsigned long>(fs.f_type));
      return hex;
    }
  }
}

// The floor of a message to all nodes: what any program must do for it, by
// plain system calls. For each node but the first, its message file made
// and locked, the message written; its record read, read again locked,
// flagged, written back and unlocked.
void message_floor(const fs::path& msgs, int dab, int n, const std::string& text) {
  for (int k = 2; k <= n; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "n%03d.msg", k);
    int fd = ::open((msgs / name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ::fcntl(fd, F_OFD_SETLK, &whole);
    if (::write(fd, text.data(), text.size()) < 0) std::abort();
    ::close(fd);
    const off_t at = (k - 1) * 15;
    unsigned char record[15];
    if (::pread(dab, record, sizeof record, at) != 15) std::abort();
    struct flock one {};
    one.l_type = F_WRLCK;
    one.l_whence = SEEK_SET;
    one.l_start = at;
    one.l_len = 15;
    ::fcntl(dab, F_OFD_SETLK, &one);
    if (::pread(dab, record, sizeof record, at) != 15) std::abort();
    record[8] |= 0x08;
    if (::pwrite(dab, record, sizeof record, at) != 15) std::abort();
    one.l_type = F_UNLCK;
    ::fcntl(dab, F_OFD_SETLK, &one);
  }
}

// NODE.DAB of n nodes, all in use, NAME.DAT of their users; the caller on
// node 1 lists them and sends a message to all of them, in rounds taken in
// turn with the floor of the same work.
void nodes() {
  std::printf("node list and a message to all nodes (node message files new):\n");
  {
    twlib::Sandbox where;
    std::printf("  (the board on %s, %s)\n", file_system_of(where.root()).c_str(),
                where.root().c_str());
  }
  for (int n : {4, 250}) {
    host::FakeHost fake;
    twlib::Sandbox box;
    box.users.clear();
    box.nodes.clear();
    for (int i = 1; i <= n; ++i) {
      box.users.push_back("User " + std::to_string(i));
      box.nodes.push_back({3, 0, 0, static_cast<uint16_t>(i), 0, 0, 0, 0});
    }
    box.write_bbs();
    kit::drop_info.ctrl_dir = box.ctrl_dir() + "/";
    kit::drop_info.data_dir = box.data_dir() + "/";
    kit::drop_info.node_count = static_cast<uint8_t>(n);
    kit::drop_info.node_number = 1;
    kit::drop_info.name = "User 1";
    kit::drop_info.level = 50;
    kit::drop_info.time_left = 3600;
    kit::drop_info.start_time = host::monotonic_seconds();
    kit::node_file.open_shared(box.ctrl_dir() + "/NODE.DAB", host::kReadWrite,
                               host::Share::deny_none);
    age(box.root());
    Cost list = measure(
        5, [] {}, [] { kit::node_list(true); });
    const fs::path msgs = fs::path(box.data_dir()) / "msgs";
    auto clear = [&] {
      for (const auto& e : fs::directory_iterator(msgs)) fs::remove(e.path());
      box.write_bbs();
    };
    std::string text;
    std::vector<double> all, floor;
    for (int round = 0; round < 5; ++round) {
      clear();
      fake.type("AHello all\r");
      double start = thread_ms();
      kit::send_message();
      all.push_back(thread_ms() - start);
      if (round == 0) {
        if (std::getenv("SCALE_BENCH_SHOW")) std::printf("%s\n", fake.take_output().c_str());
        text = host::read_file((msgs / "n002.msg").string()).value_or("");
      }
      clear();
      start = thread_ms();
      message_floor(msgs, kit::node_file.fd(), n, text);
      floor.push_back(thread_ms() - start);
    }
    fake.take_output();
    clear();
    fake.type("AHello all\r");
    kit::send_message();
    long sent = 0;
    for (const auto& e : fs::directory_iterator(msgs)) sent += e.is_regular_file();
    kit::node_file.close();
    std::sort(all.begin(), all.end());
    std::sort(floor.begin(), floor.end());
    std::printf(
        "  %4d nodes: node list %7.3f ms, message to all %7.3f ms (%ld files; the floor of "
        "that %.3f ms)\n",
        n, list.ms, all[all.size() / 2], sent, floor[floor.size() / 2]);
  }
}

void screen() {
  std::printf(
      "show_screen to a pseudo-terminal beside cat of the same file, neither's process start "
      "counted:\n");
  static host::PosixHost* posix = new host::PosixHost();  // lives for the program
  for (size_t size : {size_t{20} << 10, size_t{1} << 20}) {
    host::FakeHost scratch;
    Home h(scratch.temp_dir());
    write(h.home / "BIG.ASC", bench::sample_screen(size));
    age(h.root);
    const std::string file = (h.home / "BIG.ASC").string();
    host::install(posix);
    kit::drop_info.term_flags = 3;
    bench::DrainedPty pty;
    std::fflush(stdout);
    int saved = dup(1);
    dup2(pty.slave, 1);
    Cost door = measure(
        7, [] {},
        [] {
          core::show_screen(core::home_dir, "BIG.ASC");
          host::flush();
        });
    dup2(saved, 1);
    close(saved);
    host::install(&scratch);
    // show_screen runs inside this process, so its figure holds no process
    // start; cat's is taken without its own: in each round, its CPU time for
    // the file less its CPU time for an empty one.
    std::vector<double> cat;
    for (int i = 0; i < 15; ++i) {
      const double empty = bench::cat_cpu_ms(pty.slave, {"/dev/null"});
      cat.push_back(bench::cat_cpu_ms(pty.slave, {file}) - empty);
    }
    std::sort(cat.begin(), cat.end());
    const double c = std::max(cat[cat.size() / 2], 1e-3);
    std::printf("  %7zu bytes: show_screen %7.3f ms, cat without its start %7.3f ms, ratio %.2fx\n",
                size, door.ms, c, door.ms / c);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> want(argv + 1, argv + argc);
  auto run = [&](const char* name, void (*f)()) {
    if (want.empty() || std::find(want.begin(), want.end(), name) != want.end()) f();
  };
  run("users", users);
  run("folder", folder);
  run("menu", menus);
  run("nodes", nodes);
  run("screen", screen);
  return 0;
}
