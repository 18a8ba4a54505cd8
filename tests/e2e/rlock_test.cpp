// rlock, the sysop's encryption tool, as the sysop runs it: keys, round
// trips, and every failure named by its exit code without output left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/harness/pty_session.hpp"

namespace {

namespace fs = std::filesystem;
using harness::PtySession;
using harness::read_file;

struct Result {
  int code;
  std::string output;
};

class Rlock : public testing::Test {
 protected:
  void SetUp() override {
    rlock_ = harness::program_path("rlock");
    dir_ = fs::temp_directory_path() / ("rlock_test." + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  Result rlock(std::vector<std::string> args) {
    args.insert(args.begin(), rlock_);
    PtySession s({.argv = args, .env = {}, .cwd = dir_.string()});
    auto e = s.wait_exit();
    EXPECT_TRUE(e.ended);
    return {e.code, s.transcript()};
  }

  std::string p(const char* name) const { return (dir_ / name).string(); }
  void write(const char* name, const std::string& bytes) {
    std::ofstream(p(name), std::ios::binary) << bytes;
  }

  std::string rlock_;
  fs::path dir_;
};

// Configuration text with what a real file may hold: CR LF, a NUL, high bytes.
const std::string kPlain = std::string("C:\r\n/sbbs/exec\r\nsecret pass\r\n\0\xdb\xb0\x1a", 34) +
                           std::string(3000, 'x') + "\r\n";

TEST_F(Rlock, KeyFileAndRoundTrip) {
  ASSERT_EQ(rlock({"/g", "key"}).code, 0);
  struct stat st;
  ASSERT_EQ(stat(p("key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  write("DATA.CFG", kPlain);
  ASSERT_EQ(rlock({"/e", "DATA.CFG", "enc", "/Kkey"}).code, 0);
  auto enc = read_file(p("enc"));
  ASSERT_TRUE(enc);
  EXPECT_EQ(enc->find("secret pass"), std::string::npos) << "the plain text shows through";
  ASSERT_EQ(stat(p("enc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_EQ(rlock({"/d", "enc", "dec", "/Kkey"}).code, 0);
  EXPECT_EQ(read_file(p("dec")), kPlain);

  // In place, as the sysop encrypts DATA.CFG itself; a second encryption of
  // the same text differs (a fresh nonce every time).
  ASSERT_EQ(rlock({"/e", "DATA.CFG", "DATA.CFG", "/Kkey"}).code, 0);
  auto again = read_file(p("DATA.CFG"));
  ASSERT_TRUE(again);
  EXPECT_NE(*again, kPlain);
  EXPECT_NE(*again, *enc);
  ASSERT_EQ(rlock({"/d", "DATA.CFG", "DATA.CFG", "/Kkey"}).code, 0);
  EXPECT_EQ(read_file(p("DATA.CFG")), kPlain);
}

TEST_F(Rlock, FailuresSayWhatFailedAndWriteNothing) {
  ASSERT_EQ(rlock({"/g", "key"}).code, 0);
  ASSERT_EQ(rlock({"/g", "other"}).code, 0);
  write("plain", kPlain);
  ASSERT_EQ(rlock({"/e", "plain", "enc", "/Kkey"}).code, 0);
  std::string enc = *read_file(p("enc"));
  std::string damaged = enc;
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x01);
  write("damaged", damaged);
  write("truncated", enc.substr(0, enc.size() - 10));
  write("notakey", "this is not a key file\n");
  const std::string old_out = "what was there before\n";

  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {
      {{"/d", "enc", "out", "/Kother"}, 4},      // wrong key
      {{"/d", "damaged", "out", "/Kkey"}, 4},    // one bit flipped
      {{"/d", "truncated", "out", "/Kkey"}, 4},  // cut short
      {{"/d", "plain", "out", "/Kkey"}, 4},      // not encrypted at all
      {{"/e", "enc", "out", "/Kkey"}, 6},        // encrypted already
      {{"/d", "missing", "out", "/Kkey"}, 2},
      {{"/e", "missing", "out", "/Kkey"}, 2},
      {{"/d", "enc", "out", "/Kmissing"}, 3},
      {{"/d", "enc", "out", "/Knotakey"}, 3},
      {{"/d", "enc", "out"}, 1},
      {{"/x", "enc", "out", "/Kkey"}, 1},
      {{}, 1},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE("rlock " + line);
    write("out", old_out);
    Result r = rlock(c.args);
    EXPECT_EQ(r.code, c.code) << r.output;
    EXPECT_NE(r.output.find("rlock"), std::string::npos) << "no message for the sysop";
    // Never garbage, never half a file: the old output stays as it was.
    EXPECT_EQ(read_file(p("out")), old_out);
  }

  // A new key never replaces one that exists: that would lose every file
  // encrypted with it.
  std::string key = *read_file(p("key"));
  EXPECT_EQ(rlock({"/g", "key"}).code, 5);
  EXPECT_EQ(read_file(p("key")), key);
}

TEST_F(Rlock, HelpText) {
  Result r = rlock({"/?"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.output.find("rlock /e IN OUT /KKEYFILE"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("rlock /g KEYFILE"), std::string::npos);
}

}  // namespace
