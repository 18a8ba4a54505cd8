/*
 * Checks the tool mostly by calling rlock::run in process, with a fixture that gives each test a
 * new directory holding a plain DATA.CFG and keeps the text of both streams. The tests make their
 * keys with /g, so they do not depend on one another; the one for the first format reads stored
 * files instead. The last test starts the built program through the shell, to see that main passes
 * the codes on. The build has to define RLOCK_TESTDATA and RLOCK_PROGRAM.
 */
#include "tools/rlock/rlock.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/crypto.hpp"

namespace rlock {
namespace {

namespace fs = std::filesystem;

class RlockTest : public ::testing::Test {
 protected:
  fs::path dir;
  // What the latest rl() call printed; the next call overwrites both.
  std::string out, err;

  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "rlocktest.XXXXXX").string();
    // mkdtemp writes the real name over the X's in tmpl, so dir can be set only after this.
    ASSERT_TRUE(mkdtemp(tmpl.data()));
    dir = tmpl;
    // The first test searches the encrypted bytes for the word "secret" from this text.
    write("DATA.CFG", "C:\r\n/sbbs/exec\r\nsecret password\r\n");
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string p(const std::string& name) { return (dir / name).string(); }
  void write(const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next rl() reads it.
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }
  std::string slurp(const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  int rl(std::vector<std::string> args) {
    std::ostringstream o, e;
    int code = run(args, o, e);
    out = o.str();
    err = e.str();
    return code;
  }
  // Gives the permission bits without the file type. A file that is not there gives 0, so a
  // comparison with 0600 fails for it as well.
  unsigned mode(const std::string& name) {
    struct stat st;
    return stat(p(name).c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }
};

TEST_F(RlockTest, EncryptsAndDecryptsWithAKeyFile) {
  const std::string plain = slurp("DATA.CFG");
  ASSERT_EQ(rl({"/g", p("twiosys.002")}), kOk);
  EXPECT_EQ(mode("twiosys.002"), 0600u);
  ASSERT_EQ(rl({"/e", p("DATA.CFG"), p("enc"), "/K" + p("twiosys.002")}), kOk) << err;
  const std::string enc = slurp("enc");
  EXPECT_TRUE(host::crypto::is_encrypted(enc));
  EXPECT_EQ(enc.find("secret"), std::string::npos);
  EXPECT_EQ(mode("enc"), 0600u);
  // Upper-case /D and lower-case /k show that the case of an option letter does not matter. No /R
  // is needed, because "enc" was OUT when encrypting and is IN now, which gives the same bound
  // name.
  ASSERT_EQ(rl({"/D", p("enc"), p("back"), "/k" + p("twiosys.002")}), kOk) << err;
  EXPECT_EQ(slurp("back"), plain);

  // In place, with the key given as a separate word.
  ASSERT_EQ(rl({"-e", p("DATA.CFG"), p("DATA.CFG"), "/K", p("twiosys.002")}), kOk);
  EXPECT_TRUE(host::crypto::is_encrypted(slurp("DATA.CFG")));
  ASSERT_EQ(rl({"/d", p("DATA.CFG"), p("DATA.CFG"), "/K" + p("twiosys.002")}), kOk);
  EXPECT_EQ(slurp("DATA.CFG"), plain);
}

TEST_F(RlockTest, HelpAndUsage) {
  for (const char* h : {"/?", "-h", "--help"}) {
    EXPECT_EQ(rl({h}), kOk);
    EXPECT_NE(out.find("rlock /e IN OUT /KKEYFILE"), std::string::npos);
    EXPECT_NE(out.find("Exit codes"), std::string::npos);
  }
  EXPECT_EQ(rl({}), kUsage);
  EXPECT_NE(out.find("rlock /g KEYFILE"), std::string::npos);
  // An unknown option is refused before the other words are looked at, so "a" and "b" need not
  // exist.
  EXPECT_EQ(rl({"/x", "a", "b"}), kUsage);
  EXPECT_EQ(rl({"/e", p("DATA.CFG"), p("out")}), kUsage);
  // /Kkey stands in the place of OUT and is taken as a file name, which leaves no key.
  EXPECT_EQ(rl({"/e", p("DATA.CFG"), "/Kkey"}), kUsage);
  EXPECT_EQ(rl({"/g"}), kUsage);
}

TEST_F(RlockTest, FailuresNameWhatFailedAndWriteNothing) {
  ASSERT_EQ(rl({"/g", p("key")}), kOk);
  ASSERT_EQ(rl({"/g", p("other")}), kOk);
  ASSERT_EQ(rl({"/e", p("DATA.CFG"), p("enc"), "/K" + p("key")}), kOk);
  std::string damaged = slurp("enc");
  // Flips the lowest bit of the third byte from the end: one changed bit has to be enough for
  // decryption to fail.
  damaged[damaged.size() - 3] ^= 1;
  write("damaged", damaged);
  write("notakey", "just text\n");

  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
  };
  // Each case spoils one thing and leaves the rest valid, so the code can be traced to that one
  // cause. In the last case everything works up to the write, which fails because the directory
  // "no" does not exist.
  const std::vector<Case> cases = {
      {"missing input", {"/e", p("none"), p("out"), "/K" + p("key")}, kInputUnreadable},
      {"missing key file", {"/e", p("DATA.CFG"), p("out"), "/K" + p("nokey")}, kKeyBad},
      {"not a key file", {"/d", p("enc"), p("out"), "/K" + p("notakey")}, kKeyBad},
      {"wrong key", {"/d", p("enc"), p("out"), "/K" + p("other")}, kWrongKey},
      {"damaged file", {"/d", p("damaged"), p("out"), "/K" + p("key")}, kWrongKey},
      {"decrypting a plain file", {"/d", p("DATA.CFG"), p("out"), "/K" + p("key")}, kWrongKey},
      {"encrypting twice", {"/e", p("enc"), p("out"), "/K" + p("key")}, kAlreadyEncrypted},
      {"output directory missing",
       {"/e", p("DATA.CFG"), p("no/out"), "/K" + p("key")},
       kOutputFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rl(c.args), c.code);
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(fs::exists(dir / "out")) << "no output on a failure";
  }
  // Runs after all the cases, so a temporary file left behind by any of them shows up here if its
  // name contains ".tmp".
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos);
}

TEST_F(RlockTest, AnEncryptedFileIsBoundToItsName) {
  ASSERT_EQ(rl({"/g", p("key")}), kOk);
  const std::string plain = slurp("DATA.CFG");
  ASSERT_EQ(rl({"/e", p("DATA.CFG"), p("DATA.CFG"), "/K" + p("key")}), kOk) << err;
  // The encrypted DATA.CFG put in the place of another file is refused.
  write("STRINGS.DAT", slurp("DATA.CFG"));
  EXPECT_EQ(rl({"/d", p("STRINGS.DAT"), p("out"), "/K" + p("key")}), kWrongKey);
  EXPECT_NE(err.find("as STRINGS.DAT"), std::string::npos) << err;
  EXPECT_NE(err.find("/R"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(dir / "out"));
  // Named with /R it decrypts; the name ignores case, as DOS names do.
  ASSERT_EQ(rl({"/d", p("STRINGS.DAT"), p("out"), "/K" + p("key"), "/rdata.cfg"}), kOk) << err;
  EXPECT_EQ(slurp("out"), plain);
  // By default this copy would be tried as DATA.CFG.BAK, so it needs /R too, this time with the
  // name as a separate word.
  write("data.cfg.bak", slurp("DATA.CFG"));
  EXPECT_EQ(rl({"/d", p("data.cfg.bak"), p("out2"), "/K" + p("key"), "/R", "DATA.CFG"}), kOk);

  // Encrypted under another name for DATA.CFG, then moved into place.
  ASSERT_EQ(rl({"/e", p("out"), p("new.enc"), "/K" + p("key"), "/RDATA.CFG"}), kOk);
  // Without /R the name tried is NEW.ENC, but the file was bound to DATA.CFG.
  EXPECT_EQ(rl({"/d", p("new.enc"), p("x"), "/K" + p("key")}), kWrongKey);
  // After the move the lower-case name gives the bound name DATA.CFG by itself, so /R is no longer
  // needed.
  fs::rename(dir / "new.enc", dir / "data.cfg");
  EXPECT_EQ(rl({"/d", p("data.cfg"), p("x"), "/K" + p("key")}), kOk) << err;
  EXPECT_EQ(slurp("x"), plain);

  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  // These must fail while the arguments are being read, so y is not created. In the "empty" case
  // /R is the last word and has no value after it.
  const std::vector<Case> bad = {
      {"a directory", {"/e", p("out"), p("y"), "/K" + p("key"), "/Rsub/DATA.CFG"}},
      {"empty", {"/e", p("out"), p("y"), "/K" + p("key"), "/R"}},
      {"twice", {"/e", p("out"), p("y"), "/K" + p("key"), "/RA", "/RB"}},
  };
  for (const Case& c : bad) {
    EXPECT_EQ(rl(c.args), kUsage) << c.what;
    EXPECT_FALSE(fs::exists(dir / "y")) << c.what;
  }
}

TEST_F(RlockTest, SizeDoesNotTellThePasswordsLength) {
  ASSERT_EQ(rl({"/g", p("key")}), kOk);
  write("short.cfg", "C:\r\n/sbbs/exec\r\npw\r\n");
  write("long.cfg", "C:\r\n/sbbs/exec\r\na far longer system password\r\n");
  ASSERT_EQ(rl({"/e", p("short.cfg"), p("short.cfg"), "/K" + p("key")}), kOk);
  ASSERT_EQ(rl({"/e", p("long.cfg"), p("long.cfg"), "/K" + p("key")}), kOk);
  // The plain texts are 20 and 46 bytes long. Both are below 256, so padding brings them to the
  // same length.
  EXPECT_EQ(fs::file_size(dir / "short.cfg"), fs::file_size(dir / "long.cfg"));
}

TEST_F(RlockTest, FilesOfTheFirstVersionStillDecrypt) {
  const std::string data = RLOCK_TESTDATA;
  // The stored files are only read; the output goes to the test's own directory.
  ASSERT_EQ(rl({"/d", data + "/v1.cfg", p("old"), "/K" + data + "/v1.key"}), kOk) << err;
  std::ifstream in(data + "/v1.plain", std::ios::binary);
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(slurp("old"), want.str());
  // Encrypted again, it is written in the current form, bound to its name.
  ASSERT_EQ(rl({"/e", p("old"), p("old"), "/K" + data + "/v1.key"}), kOk);
  EXPECT_EQ(host::crypto::format_version(slurp("old")), 2);
}

TEST_F(RlockTest, NewKeyNeverOverwritesAnOldOne) {
  ASSERT_EQ(rl({"/g", p("key")}), kOk);
  const std::string key = slurp("key");
  EXPECT_EQ(rl({"/g", p("key")}), kOutputFailed);
  // Compares the bytes as well as the code: a refusal that had already emptied the file would show
  // here.
  EXPECT_EQ(slurp("key"), key);
}

TEST_F(RlockTest, TheProgramReturnsTheCodes) {
  const std::string prog = RLOCK_PROGRAM;
  // std::system returns a wait status, not an exit code, so it has to be unpacked. A command that
  // did not exit normally gives -1, which equals none of the expected codes. The words reach the
  // shell unquoted, so the paths must not contain spaces.
  auto sh = [](const std::string& cmd) {
    int status = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // Numbers are used here and not the Exit names, so a renumbered enum fails this test.
  EXPECT_EQ(sh(prog + " /g " + p("key")), 0);
  EXPECT_EQ(sh(prog + " /e " + p("DATA.CFG") + " " + p("enc") + " /K" + p("key")), 0);
  EXPECT_EQ(sh(prog + " /d " + p("enc") + " " + p("enc2") + " /K" + p("missing")), 3);
  EXPECT_EQ(sh(prog), 1);
}

}  // namespace
}  // namespace rlock
