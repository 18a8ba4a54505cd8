// Files a local user or a damage made hostile, end to end: a DATA.CFG of a
// gigabyte, and a STRINGS.DAT or a screen that is a FIFO with no writer or
// /dev/zero. The door reads none of them whole, shows the page of a file
// that cannot be read, leaves "hang up", and is gone at once after the BBS's
// SIGHUP.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/e2e/gate_session.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using gate_e2e::GateDoor;

// The name the sandbox gave a home file, in whatever case it has.
std::string home_file(harness::Sandbox& box, const std::string& upper) {
  for (const auto& e : fs::directory_iterator(box.home_dir())) {
    std::string name = e.path().filename().string();
    std::string folded = name;
    for (char& c : folded) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (folded == upper) return e.path().string();
  }
  return box.home_dir() + "/" + upper;
}

// Runs first in this program: the peak memory of the children reaped so far
// is then the door's own.
TEST(GateHostileFiles, ADataCfgOfAGigabyteIsNotReadAndHangsUp) {
  GateDoor door;
  door.prepare = [](harness::Sandbox& box) {
    fs::resize_file(home_file(box, "DATA.CFG"), uintmax_t{1} << 30);  // sparse
  };
  const auto started = std::chrono::steady_clock::now();
  door.start();
  ASSERT_TRUE(door.session().wait_for("- cannot be read, terminating program. error 5", 15s))
      << door.session().describe();
  auto st = door.session().wait_exit(10s);
  ASSERT_TRUE(st.ended) << door.session().describe();
  const auto took = std::chrono::steady_clock::now() - started;
  struct rusage children {};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
  EXPECT_FALSE(door.sandbox().exists(door.sandbox().home_dir() + "/1.CFG"));
  // A door is some megabytes (more under the sanitizers); reading the file
  // whole took two gigabytes.
  EXPECT_LT(children.ru_maxrss, 200 * 1024) << "kilobytes at the door's peak";
  EXPECT_LT(took, 10s);
  // After the door's peak is taken: the logon module runs as a child too.
  EXPECT_TRUE(door.decided(false));
  std::printf(
      "door's peak memory %ld KB, ended after %lld ms\n", children.ru_maxrss,
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

TEST(GateHostileFiles, FifosAndDevicesCannotBeReadAndASighupEndsTheDoorAtOnce) {
  struct Case {
    const char* what;
    const char* file;
    bool fifo;  // else /dev/zero
    const char* error;
  } cases[] = {
      {"STRINGS.DAT a FIFO", "STRINGS.DAT", true, "error 1"},
      {"STRINGS.DAT /dev/zero", "STRINGS.DAT", false, "error 1"},
      {"the intro screen a FIFO", "MIX.ASC", true, "error 6"},
      {"the intro screen /dev/zero", "MIX.ASC", false, "error 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GateDoor door;
    door.listed = false;  // the first-time notice's pause reads STRINGS.DAT
    door.prepare = [&](harness::Sandbox& box) {
      const std::string p = home_file(box, c.file);
      fs::remove(p);
      if (c.fifo)
        ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
      else
        fs::create_symlink("/dev/zero", p);
    };
    door.start();
    // The page comes, or the door hangs on the file: then the BBS's SIGHUP
    // must end it within a second all the same.
    const bool page = door.session().wait_for(
        std::string("- cannot be read, terminating program. ") + c.error, 10s);
    const auto hup = std::chrono::steady_clock::now();
    door.session().send_signal(SIGHUP);
    auto st = door.session().wait_exit(1s);
    EXPECT_TRUE(st.ended) << "still running " << 1 << " s after SIGHUP\n"
                          << door.session().describe();
    EXPECT_TRUE(page) << door.session().describe();
    EXPECT_LT(std::chrono::steady_clock::now() - hup, 1100ms);
    EXPECT_TRUE(door.decided(false));
    EXPECT_LT(door.session().transcript().size(), 64u * 1024) << "the file went to the caller";
  }
}

}  // namespace
