// Temporary files of an atomic replace carry their owner's mark, so the
// owner's next run can remove what a kill left between write and rename,
// without ever touching another owner's or a live writer's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "host/fake_host.hpp"
#include "host/files.hpp"
#include "host/locks.hpp"
#include "host/test_processes.hpp"

namespace host {
namespace {

namespace fs = std::filesystem;

class TempFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fake.temp_dir().string();
    target = join(dir, "hangup.bin");
    ASSERT_TRUE(write_file(target, "old"));
    set_temp_owner("n3");
  }
  void TearDown() override { set_temp_owner(""); }
  std::string beside(const std::string& suffix) { return join(dir, ".hangup.bin." + suffix); }
  // A temporary file as a killed writer leaves it: written, never renamed,
  // and no longer locked by anyone.
  void leave(const std::string& suffix) { ASSERT_TRUE(write_file(beside(suffix), "half")); }
  // The names made in the directory while `body` runs.
  template <class F>
  std::vector<std::string> made_while(F&& body) {
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(watch, dir.c_str(), IN_CREATE);
    body();
    std::vector<std::string> names;
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;)
      for (ssize_t at = 0; at < n;) {
        auto* ev = reinterpret_cast<inotify_event*>(buf + at);
        if (ev->len) names.emplace_back(ev->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    ::close(watch);
    return names;
  }
  FakeHost fake;
  std::string dir, target;
};

TEST_F(TempFiles, TheTemporaryFileIsNamedAfterItsOwner) {
  EXPECT_EQ(made_while([&] { EXPECT_TRUE(replace_file(target, "new")); }),
            std::vector<std::string>{".hangup.bin.n3"});
  EXPECT_EQ(read_file(target), "new");
  EXPECT_FALSE(fs::exists(beside("n3")));
}

// Only this owner's leftover goes: another node's, and one of an older door
// that marked no owner, stay for their own runs or the sysop.
TEST_F(TempFiles, StartUpRemovesOnlyTheOwnersLeftover) {
  leave("n3");
  leave("n4");
  leave("n33");
  leave("Xy12Ab");
  remove_own_temp(target);
  EXPECT_FALSE(fs::exists(beside("n3")));
  for (const char* other : {"n4", "n33", "Xy12Ab"}) EXPECT_TRUE(fs::exists(beside(other))) << other;
  EXPECT_EQ(read_file(target), "old");
}

// A file under the owner's name that a live writer holds (another board
// whose node has the same number, sharing the directory) is neither removed
// nor written: the replace takes a name of its own beside it.
TEST_F(TempFiles, ALiveWritersFileIsNeverRemoved) {
  leave("n3");
  const int live = ::open(beside("n3").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_TRUE(lock_range(live, 0, 0, true));
  remove_own_temp(target);
  EXPECT_TRUE(fs::exists(beside("n3")));
  EXPECT_TRUE(replace_file(target, "new"));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(read_file(beside("n3")), "half");
  ::close(live);
}

// A leftover under the owner's name is taken out of the way by the next
// replace of the same file; a name that is no regular file is left alone.
TEST_F(TempFiles, TheNextReplaceTakesTheLeftoversPlace) {
  leave("n3");
  EXPECT_TRUE(replace_file(target, "new"));
  EXPECT_FALSE(fs::exists(beside("n3")));
  EXPECT_EQ(read_file(target), "new");

  fs::create_symlink(join(dir, "elsewhere"), beside("n3"));
  ASSERT_TRUE(write_file(join(dir, "elsewhere"), "kept"));
  remove_own_temp(target);
  EXPECT_TRUE(replace_file(target, "newer"));
  EXPECT_EQ(read_file(target), "newer");
  EXPECT_TRUE(fs::is_symlink(beside("n3")));
  EXPECT_EQ(read_file(join(dir, "elsewhere")), "kept");
}

// The clean-up of several files of a directory the look-up has listed
// answers from the listing while it is current, which another process's
// leftover made since must not hide: the directory kept current by its
// notices (changed just now, as a node directory is at a logon) and one
// listed with settled stamps alike. A target asked in another case than the
// disk's has its leftover under the name on disk.
TEST_F(TempFiles, AListedDirectorySeesALeftoverMadeSinceItsLastLook) {
  for (const bool settled : {false, true}) {
    SCOPED_TRACE(settled ? "listed with settled stamps" : "kept current by notices");
    const std::string home = join(dir, settled ? "settled" : "fresh");
    ASSERT_TRUE(make_directory(home));
    ASSERT_TRUE(write_file(join(home, "users.dat"), "Joe\r\n"));
    if (settled) {
      const struct timespec old[2] = {{std::time(nullptr) - 10, 0}, {std::time(nullptr) - 10, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, home.c_str(), old, 0), 0);
    }
    // A name missing in every case lists the directory.
    EXPECT_EQ(resolve(join(home, "NEWUSRS.DAT")), join(home, "NEWUSRS.DAT"));
    remove_own_temps(home, {"USERS.DAT", "NEWUSRS.DAT"});
    EXPECT_EQ(list_files(home), std::vector<std::string>{"users.dat"});

    // Left by a writer of this owner that was killed, in another process.
    testing::at_once(1, [&](int) {
      for (const char* name : {".users.dat.n3", ".NEWUSRS.DAT.n3", ".users.dat.n4"}) {
        const int fd = ::open(join(home, name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0 || ::write(fd, "half", 4) != 4) return 1;
        ::close(fd);
      }
      return 0;
    });
    remove_own_temps(home, {"USERS.DAT", "NEWUSRS.DAT"});
    EXPECT_EQ(list_files(home), (std::vector<std::string>{".users.dat.n4", "users.dat"}));
    EXPECT_EQ(read_file(join(home, "users.dat")), "Joe\r\n");
  }
}

}  // namespace
}  // namespace host
