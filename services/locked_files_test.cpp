// Shared files whose lock another program keeps: the update is skipped and
// logged, the caller sees what he would see otherwise, and the next try
// (once the lock is free) writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/globals.hpp"
#include "host/locks.hpp"
#include "services/messages.hpp"
#include "services/state.hpp"
#include "services/sys_pw.hpp"
#include "services/test_home.hpp"

namespace services {
namespace {

namespace fs = std::filesystem;
namespace cfg = core::cfg;

using testing::count_of;
using testing::slurp;
using testing::write;

// A read lock another program takes on a file it can read: a descriptor of
// its own, so the door's lock conflicts with it as with another process's.
class ReadLock {
 public:
  explicit ReadLock(const fs::path& path) {
    if (!fs::exists(path)) write(path, "");
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    held_ = fd_ >= 0 && host::lock_range(fd_, 0, 0, false);
  }
  ~ReadLock() { release(); }
  bool held() const { return held_; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool held_ = false;
};

class LockedFiles : public testing::HomeTest {
 protected:
  std::string skip_entry(const fs::path& path) {
    return "file locked by another program, update skipped [" + path.string() + "]";
  }
};

// The lists' lock, or the list itself, held by another program: the caller
// is shown the password as always and told of no failure; neither list file
// is written, the skip is logged, and the next ask once the lock is free
// records him.
TEST_F(LockedFiles, PasswordListSkippedThenRecordedOnTheNextAsk) {
  for (const char* held_file : {"users.lck", "users.dat"}) {
    SCOPED_TRACE(held_file);
    reset_run_state();
    host::begin_lock_waits(host::FakeHost::kFakeLockWaitUs, host::FakeHost::kFakeLockWaitAgainUs);
    write(home / "users.dat", "Someone\r\n");
    write(home / "usercnt.dat", "1");
    ReadLock lock(home / held_file);
    ASSERT_TRUE(lock.held());
    fake.take_output();
    fake.type(" ");
    get_sys_pw();
    EXPECT_NE(fake.out.find("[THEPASS.ASC]"), std::string::npos);
    EXPECT_EQ(fake.out.find("could not"), std::string::npos);
    EXPECT_EQ(file("users.dat"), "Someone\r\n");
    EXPECT_EQ(file("usercnt.dat"), "1");
    EXPECT_EQ(count_of(log_text(), skip_entry(home / "users.dat")), 1);

    lock.release();
    fake.type(" ");
    get_sys_pw();
    EXPECT_EQ(file("users.dat"), "Someone\r\nJoe Caller\r\n");
    EXPECT_EQ(file("usercnt.dat"), "2");
    fs::remove_all(logs);
    fs::create_directories(logs);
  }
}

// The notice of a message left by file, and the telegram of one imported by
// mail: the message itself is kept and the caller sees it sent; the locked
// file is left as it was and the skip logged.
TEST_F(LockedFiles, MessageNoticeAndTelegramSkipped) {
  struct Case {
    int delivery;
    fs::path held;
  };
  for (const Case& c : {Case{0, home / "newmsg.txt"}, Case{1, root / "data/msgs/0001.msg"}}) {
    SCOPED_TRACE(c.held.string());
    host::begin_lock_waits(host::FakeHost::kFakeLockWaitUs, host::FakeHost::kFakeLockWaitAgainUs);
    core::messages_sent = 0;
    set_int(cfg::message_delivery, c.delivery);
    write(c.held, "older\r\n");
    ReadLock lock(c.held);
    ASSERT_TRUE(lock.held());
    fake.take_output();
    fake.type("hello\r/s\ry\r ");
    send_sysop_message();
    EXPECT_NE(fake.out.find("[SENTMES.ASC]"), std::string::npos);
    EXPECT_EQ(core::messages_sent, 1);
    EXPECT_EQ(slurp(c.held), "older\r\n");
    EXPECT_EQ(count_of(log_text(), skip_entry(c.held)), 1);
    // Kept: a file for the sysop's reader, or the mail base's import.
    EXPECT_EQ(exists(msgs / "1.msg"), c.delivery == 0);
    fs::remove(msgs / "1.msg");
  }
}

}  // namespace
}  // namespace services
