/*
 * Checks the pass-record verdict and the node-record writer against real files. The fixture gives
 * each test an empty directory; a test writes the file's exact bytes there, calls the function and
 * compares its result or the bytes read back.
 */
#include "tools/runner/local_bbs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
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

TEST_F(LocalBbsFiles, OnlyAPassRecordOfThisCallLetsTheCallerIn) {
  // Taken before any record is written, so that a file written below counts as one of this call.
  const int64_t start = time(nullptr);
  EXPECT_FALSE(check_pass_record(dir_, 3, 4, start).let_in);  // none at all
  struct Case {
    std::string record;
    bool let_in;
    const char* why;
  } cases[] = {
      {"Threshwyn 2000 pass\nnode=3\nuser=4\ntime=" + std::to_string(start) + "\n", true,
       "a pass record of this call"},
      {"Threshwyn 2000 pass\r\nnode=3\r\nuser=4\r\ntime=" + std::to_string(start + 5) + "\r\n",
       true, "a pass record of this call"},
      {"Threshwyn 2000 pass\nnode=2\nuser=4\ntime=" + std::to_string(start) + "\n", false,
       "a pass record of another node"},
      {"Threshwyn 2000 pass\nnode=3\nuser=5\ntime=" + std::to_string(start) + "\n", false,
       "a pass record of another user"},
      {"Threshwyn 2000 pass\nnode=3\nuser=4\ntime=" + std::to_string(start - 60) + "\n", false,
       "a pass record of an earlier call"},
      {"Threshwyn 2000 pass\nnode=3\nuser=4\n", false, "a pass record of an earlier call"},
      {"pass\nnode=3\nuser=4\ntime=" + std::to_string(start) + "\n", false,
       "a damaged pass record"},
      {"Threshwyn 2000 pass\nnode=3x\nuser=4\ntime=" + std::to_string(start) + "\n", false,
       "a pass record of another node"},
  };
  for (const Case& c : cases) {
    write("twpass.dat", c.record);
    PassCheck got = check_pass_record(dir_, 3, 4, start);
    EXPECT_EQ(got.let_in, c.let_in) << c.record;
    EXPECT_EQ(got.why, c.why) << c.record;
  }
  // A record whose file is older than the call, whatever it says.
  write("twpass.dat", "Threshwyn 2000 pass\nnode=3\nuser=4\ntime=" + std::to_string(start) + "\n");
  // Access and modification time both go back 100 seconds while the text still says time=start, so
  // only the file's own age can cause the refusal.
  timespec old[2] = {{start - 100, 0}, {start - 100, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / "twpass.dat").c_str(), old, 0), 0);
  EXPECT_FALSE(check_pass_record(dir_, 3, 4, start).let_in);
}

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

}  // namespace
}  // namespace twrun
