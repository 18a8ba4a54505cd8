#include "tools/runner/local_bbs.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace twrun {
namespace {

namespace fs = std::filesystem;

class LocalBbsFiles : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("local_bbs_test." + std::to_string(getpid()));
    // A directory left by an earlier process with the same id would otherwise leak stale records
    // into this test.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the whole record is on disk
    // before the function under test opens it.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

TEST_F(LocalBbsFiles, NodeRecordIsSetAndClearedAloneAmongTheOthers) {
  // Four records filled with 0x55, so a stray write into a neighbour shows up. Node 3 owns bytes
  // 30 to 44, as (3 - 1) * 15 = 30.
  std::string others(4 * 15, '\x55');
  write("NODE.DAB", others);
  const std::string dab = (dir_ / "NODE.DAB").string();
  // The two bytes of 0x1234 differ, so a swapped byte order would fail: the record must hold 0x34,
  // then 0x12.
  ASSERT_TRUE(set_node_record(dab, 3, 0x1234));
  std::string got = read("NODE.DAB");
  ASSERT_EQ(got.size(), others.size());
  EXPECT_EQ(got.substr(0, 30), others.substr(0, 30));
  EXPECT_EQ(got.substr(45), others.substr(45));
  // status 3 (in use), errors, action, then the user number little-endian.
  EXPECT_EQ(got.substr(30, 15), std::string("\x03\x00\x00\x34\x12", 5) + std::string(10, '\0'));
  ASSERT_TRUE(set_node_record(dab, 3, 0));
  EXPECT_EQ(read("NODE.DAB").substr(30, 15), std::string(15, '\0'));
  EXPECT_FALSE(set_node_record((dir_ / "missing.dab").string(), 1, 2));
}

// A loopback call: the BBS's side (which the door shares) and the caller's.
struct LoopbackCall {
  int bbs = -1, caller = -1;
  sockaddr_storage peer{};
  LoopbackCall() {
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(ls, 1) != 0 ||
        getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    caller = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    bbs = accept(ls, nullptr, nullptr);
    len = sizeof peer;
    getpeername(bbs, reinterpret_cast<sockaddr*>(&peer), &len);
    close(ls);
  }
  ~LoopbackCall() {
    close(bbs);
    close(caller);
  }
};

void settle() {
  timespec t{0, 20'000'000};
  nanosleep(&t, nullptr);
}

TEST(LineEnd, TellsWhoEndedASocketCall) {
  {
    LoopbackCall c;
    ASSERT_GE(c.bbs, 0);
    EXPECT_EQ(line_end(c.bbs, c.peer), LineEnd::open);
    // The door shuts the call down; the caller's client closes in answer,
    // before or after the BBS looks.
    shutdown(c.bbs, SHUT_RDWR);
    EXPECT_EQ(line_end(c.bbs, c.peer), LineEnd::by_door);
    close(c.caller);
    c.caller = -1;
    settle();
    EXPECT_EQ(line_end(c.bbs, c.peer), LineEnd::by_door);
  }
  {
    // A key the caller sent after the door's end is answered with a reset.
    LoopbackCall c;
    ASSERT_GE(c.bbs, 0);
    shutdown(c.bbs, SHUT_RDWR);
    ASSERT_EQ(write(c.caller, "x", 1), 1);
    settle();
    EXPECT_EQ(line_end(c.bbs, c.peer), LineEnd::by_door);
  }
  {
    // The caller hangs up; the door ends the call in answer, before or after
    // the BBS looks.
    LoopbackCall c;
    ASSERT_GE(c.bbs, 0);
    close(c.caller);
    c.caller = -1;
    settle();
    EXPECT_EQ(line_end(c.bbs, c.peer), LineEnd::by_caller);
    shutdown(c.bbs, SHUT_RDWR);
    settle();
    EXPECT_EQ(line_end(c.bbs, c.peer), LineEnd::by_caller);
  }
}

}  // namespace
}  // namespace twrun
