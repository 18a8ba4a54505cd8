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
    dir_ = fs::temp_directory_path() / ("local_bbs_test." + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& name, const std::string& bytes) {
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
  std::string others(4 * 15, '\x55');
  write("NODE.DAB", others);
  const std::string dab = (dir_ / "NODE.DAB").string();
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
