#include "host/locks.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "host/fake_host.hpp"
#include "host/files.hpp"
#include "host/test_processes.hpp"

namespace host {
namespace {

class LocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = join(fake.temp_dir().string(), "NODE.DAB");
    ASSERT_TRUE(write_file(file, std::string(15 * 4, '\0')));
  }
  int open_rw() { return ::open(file.c_str(), O_RDWR | O_CLOEXEC); }
  FakeHost fake;
  std::string file;
};

// Each open file description holds its own locks, even within one process,
// as two nodes would.
TEST_F(LocksTest, RecordLocksConflictOnlyWhereRangesMeet) {
  int a = open_rw(), b = open_rw();
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_TRUE(lock_range(a, 15, 15));
  EXPECT_FALSE(lock_range(b, 15, 15));
  EXPECT_FALSE(lock_range(b, 29, 1));
  EXPECT_FALSE(lock_range(b, 20, 2, false));
  EXPECT_TRUE(lock_range(b, 0, 15));
  EXPECT_TRUE(lock_range(b, 30, 15));
  EXPECT_TRUE(unlock_range(a, 15, 15));
  EXPECT_TRUE(lock_range(b, 15, 15));
  ::close(a);
  ::close(b);
}

TEST_F(LocksTest, SharedReadLocksCoexist) {
  int a = open_rw(), b = open_rw();
  EXPECT_TRUE(lock_range(a, 0, 15, false));
  EXPECT_TRUE(lock_range(b, 0, 15, false));
  EXPECT_FALSE(lock_range(b, 0, 15, true));
  EXPECT_TRUE(unlock_range(a, 0, 15));
  EXPECT_TRUE(lock_range(b, 0, 15, true));
  ::close(a);
  ::close(b);
}

TEST_F(LocksTest, ClosingTheDescriptorReleasesItsLocks) {
  int a = open_rw(), b = open_rw();
  ASSERT_TRUE(lock_range(a, 0, 15));
  ::close(a);
  EXPECT_TRUE(lock_range(b, 0, 15));
  ::close(b);
}

TEST_F(LocksTest, SharingModesOfNopen) {
  struct Case {
    Share holder;
    int holder_flags;
    Share second;
    int second_flags;
    bool second_opens;
  } cases[] = {
      {Share::deny_none, O_RDWR, Share::deny_all, O_RDWR, true},
      {Share::deny_write, O_RDONLY, Share::deny_write, O_RDONLY, true},
      {Share::deny_write, O_RDONLY, Share::deny_all, O_RDWR, false},
      {Share::deny_all, O_RDWR, Share::deny_write, O_RDONLY, false},
      {Share::deny_all, O_WRONLY | O_APPEND, Share::deny_all, O_WRONLY | O_APPEND, false},
      {Share::deny_all, O_RDWR, Share::deny_none, O_RDWR, true},
  };
  for (const auto& c : cases) {
    int first = open_shared(file, c.holder_flags, c.holder);
    ASSERT_GE(first, 0);
    errno = 0;
    int second = open_shared(file, c.second_flags, c.second);
    EXPECT_EQ(second >= 0, c.second_opens)
        << static_cast<int>(c.holder) << " then " << static_cast<int>(c.second);
    if (second < 0) {
      EXPECT_EQ(errno, EACCES);
    }
    if (second >= 0) ::close(second);
    ::close(first);
  }
}

TEST_F(LocksTest, OpenSharedReportsAMissingFileAsSuch) {
  errno = 0;
  EXPECT_EQ(open_shared(join(fake.temp_dir().string(), "none"), O_RDONLY, Share::deny_write), -1);
  EXPECT_EQ(errno, ENOENT);
  int fd = open_shared(join(fake.temp_dir().string(), "node1.msg"), O_WRONLY | O_CREAT | O_APPEND,
                       Share::deny_all);
  EXPECT_GE(fd, 0);
  ::close(fd);
}

// A second process waits for the lock and then sees the whole update.
TEST_F(LocksTest, ExclusiveLockSerialisesReadModifyWrite) {
  const std::string count = join(fake.temp_dir().string(), "usercnt.dat");
  ASSERT_TRUE(write_file(count, "0\r\n"));
  constexpr int kProcs = 20;
  testing::at_once(kProcs, [&](int) {
    ExclusiveLock lock(count);
    if (!lock.held()) return 2;
    auto text = read_file(count);
    int n = text ? std::atoi(text->c_str()) : -100;
    usleep(1000);  // widens the window a lost update would need
    if (!write_file(count, std::to_string(n + 1) + "\r\n")) return 3;
    return 0;
  });
  EXPECT_EQ(read_file(count), std::to_string(kProcs) + "\r\n");
}

TEST_F(LocksTest, ExclusiveLockCreatesOnlyWhenAsked) {
  const std::string missing = join(fake.temp_dir().string(), "newucnt.dat");
  {
    ExclusiveLock lock(missing, false);
    EXPECT_FALSE(lock.held());
    EXPECT_FALSE(file_exists(missing));
  }
  {
    ExclusiveLock lock(missing);
    EXPECT_TRUE(lock.held());
    EXPECT_TRUE(file_exists(missing));
    int other = ::open(missing.c_str(), O_RDWR);
    EXPECT_FALSE(lock_range(other, 0, 0));
    ::close(other);
  }
  int other = ::open(missing.c_str(), O_RDWR);
  EXPECT_TRUE(lock_range(other, 0, 0));
  ::close(other);
}

int64_t real_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A lock that another process keeps (a local user can take a read lock on
// any file he can read) delays the door by one bounded wait per file and
// run, and nothing is written under it: an append is refused with EAGAIN,
// a later wait for the same file is the short one, and an unlocked append
// (the log's) never waits at all.
TEST_F(LocksTest, ALockKeptFromUsCostsOneBoundedWaitAndWritesNothing) {
  constexpr int64_t kWaitUs = 300'000, kAgainUs = 40'000;
  begin_lock_waits(kWaitUs, kAgainUs);
  const std::string log = join(fake.temp_dir().string(), "users.dat");
  ASSERT_TRUE(write_file(log, "old\r\n"));
  int reader = ::open(log.c_str(), O_RDONLY);
  ASSERT_TRUE(lock_range(reader, 0, 0, false));

  int64_t start = real_ms();
  errno = 0;
  EXPECT_FALSE(append_file(log, "new\r\n"));
  EXPECT_EQ(errno, EAGAIN);
  const int64_t waited = real_ms() - start;
  EXPECT_GE(waited, kWaitUs / 1000 - 10);
  EXPECT_LT(waited, kWaitUs / 1000 + 400);
  EXPECT_EQ(read_file(log), "old\r\n");

  start = real_ms();
  {
    ExclusiveLock again(log);
    EXPECT_FALSE(again.held());
    EXPECT_TRUE(again.refused());
  }
  EXPECT_FALSE(append_file(log, "new\r\n"));
  EXPECT_TRUE(append_unlocked(log, "entry\r\n"));
  const int64_t again = real_ms() - start;
  EXPECT_GE(again, 2 * (kAgainUs / 1000) - 10);
  EXPECT_LT(again, 2 * (kAgainUs / 1000) + 150) << "a second wait for the same file is short";
  EXPECT_EQ(read_file(log), "old\r\nentry\r\n");

  // Released, it is taken at once again.
  ::close(reader);
  {
    ExclusiveLock free_now(log);
    EXPECT_TRUE(free_now.held());
    EXPECT_FALSE(free_now.refused());
  }
  EXPECT_TRUE(append_file(log, "new\r\n"));
  EXPECT_EQ(read_file(log), "old\r\nentry\r\nnew\r\n");
}

// A lock file that cannot be opened is no lock refused: the caller tells a
// failure from another program's lock.
TEST_F(LocksTest, AnUnopenableLockFileIsNotARefusal) {
  ExclusiveLock lock(join(fake.temp_dir().string(), "no/such/dir.lck"));
  EXPECT_FALSE(lock.held());
  EXPECT_FALSE(lock.refused());
}

// Another node that holds the lock for a moment is waited for, and the lock
// is ours as soon as it lets go.
TEST_F(LocksTest, ALockHeldForAMomentIsWaitedFor) {
  const std::string count = join(fake.temp_dir().string(), "usercnt.dat");
  ASSERT_TRUE(write_file(count, "0\r\n"));
  int other = ::open(count.c_str(), O_RDWR);
  ASSERT_TRUE(lock_range(other, 0, 0));
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::poll(nullptr, 0, 300);
    ::_exit(0);  // the lock goes with the last descriptor of its description
  }
  ::close(other);
  begin_lock_waits(kLockWaitUs);
  int64_t start = real_ms();
  {
    ExclusiveLock lock(count);
    EXPECT_TRUE(lock.held());
  }
  EXPECT_GE(real_ms() - start, 250);
  EXPECT_LT(real_ms() - start, 1000);
  ::waitpid(holder, nullptr, 0);
}

}  // namespace
}  // namespace host
