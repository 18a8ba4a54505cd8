/*
 * Exercises key files, encryption and decryption through real files in a temporary directory. The
 * fixture makes a fresh key file for each test and reads it back, and the tests seal text with
 * that key, then open it unchanged, damaged, cut short, under another role or with another key.
 * Failures are checked by the Error they report as well as by the missing result. Files sealed in
 * the older format come from the source tree, since encrypt makes only the current one.
 */
#include "host/crypto.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "host/fake_host.hpp"
#include "host/files.hpp"

namespace host::crypto {
namespace {

class CryptoTest : public ::testing::Test {
 protected:
  // GoogleTest skips the test body when an ASSERT fails here, so a test can rely on `key` holding
  // what the file gave.
  void SetUp() override {
    key_path = join(fake.temp_dir().string(), "twiosys.002");
    ASSERT_TRUE(make_key_file(key_path));
    auto k = read_key_file(key_path);
    ASSERT_TRUE(k);
    key = *k;
  }
  // Owns the temporary directory and removes it when the fixture goes, so key files made by one
  // test never meet those of the next.
  FakeHost fake;
  std::string key_path;
  std::string key;
};

TEST_F(CryptoTest, KeyFileIsPrivateAndNeverOverwritten) {
  struct stat st;
  ASSERT_EQ(::stat(key_path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto before = read_file(key_path);
  EXPECT_FALSE(make_key_file(key_path));
  EXPECT_EQ(read_file(key_path), before);
  EXPECT_EQ(key.size(), 32u);
  // A second key differs.
  std::string other_path = join(fake.temp_dir().string(), "other.key");
  ASSERT_TRUE(make_key_file(other_path));
  EXPECT_NE(read_key_file(other_path), key);
}

TEST_F(CryptoTest, RoundTripAnyBytes) {
  // The length is given because the text holds a NUL, where a plain C string would end after 11
  // bytes. The literal is split after \xff because the D that follows is a hex digit and would be
  // taken into the escape.
  std::string plain(
      "Threshwyn\r\n\x00\x1a\xff"
      "DATA.CFG line\r\n",
      28);
  std::string sealed = encrypt(plain, key, "DATA.CFG");
  EXPECT_TRUE(is_encrypted(sealed));
  EXPECT_EQ(format_version(sealed), 2);
  EXPECT_EQ(sealed.find("Threshwyn"), std::string::npos);
  EXPECT_NE(encrypt(plain, key, "DATA.CFG"), sealed);  // fresh nonce each time
  // Starts as a failure so that the check below shows that success writes `none`.
  Error err = Error::unreadable;
  EXPECT_EQ(decrypt(sealed, key, "DATA.CFG", &err), plain);
  EXPECT_EQ(err, Error::none);
  EXPECT_EQ(decrypt(sealed, key, "data.cfg"), plain) << "roles ignore case, as DOS names do";
  // An empty text must come back as an empty string, not as nullopt, which means failure.
  EXPECT_EQ(decrypt(encrypt("", key, "DATA.CFG"), key, "DATA.CFG"), "");
  // Plain text that ends like padding comes back whole.
  const std::string tricky = std::string("pw\x80", 3) + std::string(3, '\0');
  // All six bytes must return: taking the text's own 0x80 and zeros for padding would leave only
  // "pw".
  EXPECT_EQ(decrypt(encrypt(tricky, key, "DATA.CFG"), key, "DATA.CFG"), tricky);
}

TEST_F(CryptoTest, AFileDecryptsOnlyAsTheFileItIs) {
  const std::string sealed = encrypt("system password line\r\n", key, "DATA.CFG");
  // An empty role is no wildcard, and the last two show that roles are compared whole: neither a
  // prefix nor a trailing space is forgiven.
  for (const char* other : {"STRINGS.DAT", "3.CFG", "", "DATA.CF", "DATA.CFG "}) {
    Error err = Error::none;
    EXPECT_EQ(decrypt(sealed, key, other, &err), std::nullopt) << other;
    EXPECT_EQ(err, Error::damaged_or_wrong_key) << other;
  }
}

TEST_F(CryptoTest, TheSizeDoesNotTellThePasswordsLength) {
  // Header 9, nonce 24, tag 16, then the text padded to whole 256-byte blocks
  // (always at least one byte of padding).
  struct Case {
    size_t plain, sealed;
  } cases[] = {{0, 49 + 256}, {1, 49 + 256}, {255, 49 + 256}, {256, 49 + 512}, {700, 49 + 768}};
  // A text of 255 bytes and one of padding just fill a block, giving 49 + 256 = 305; with 256
  // bytes the padding needs a second block, giving 561.
  for (const Case& c : cases) {
    const std::string plain(c.plain, 'p');
    const std::string sealed = encrypt(plain, key, "DATA.CFG");
    EXPECT_EQ(sealed.size(), c.sealed) << c.plain;
    EXPECT_EQ(decrypt(sealed, key, "DATA.CFG"), plain) << c.plain;
  }
  // These lines take 44 bytes. With the short password the text is 48 bytes and with the long one
  // 75, so both fit one block and seal to 305.
  const std::string head = "C:\r\n/sbbs/exec\r\n30\r\n25\r\n25\r\n60\r\n180\r\n1\r\n36\r\n";
  EXPECT_EQ(encrypt(head + "pw\r\n", key, "DATA.CFG").size(),
            encrypt(head + "a much longer system password\r\n", key, "DATA.CFG").size());
}

TEST_F(CryptoTest, VersionOneFilesStillDecrypt) {
  // Made by rlock before files were bound to a name and padded.
  const std::string dir = std::string(TW_SOURCE_DIR) + "/tools/rlock/testdata/";
  auto old_key = read_key_file(dir + "v1.key");
  auto sealed = read_file(dir + "v1.cfg");
  auto plain = read_file(dir + "v1.plain");
  ASSERT_TRUE(old_key && sealed && plain);
  EXPECT_EQ(format_version(*sealed), 1);
  EXPECT_EQ(decrypt(*sealed, *old_key, "DATA.CFG"), *plain);
  EXPECT_EQ(decrypt(*sealed, *old_key, "V1.CFG"), *plain) << "version 1 carries no role";
  // The fixture's key is a new random one: version 1 goes without a role, not without the right
  // key.
  EXPECT_EQ(decrypt(*sealed, key, "DATA.CFG"), std::nullopt);
  std::string bad = *sealed;
  bad[bad.size() - 1] ^= 0x01;
  EXPECT_EQ(decrypt(bad, *old_key, "DATA.CFG"), std::nullopt);
  // Marking a new file as version 1, to escape its role, breaks it.
  std::string downgraded = encrypt(*plain, *old_key, "DATA.CFG");
  // Byte 8, the last of the nine header bytes, holds the version. If changing it were accepted,
  // the file would open under any role.
  downgraded[8] = 1;
  EXPECT_EQ(decrypt(downgraded, *old_key, "DATA.CFG"), std::nullopt);
}

TEST_F(CryptoTest, WrongKeyDamageAndTruncationAreErrors) {
  std::string sealed = encrypt("system password line\r\n", key, "DATA.CFG");
  std::string other_path = join(fake.temp_dir().string(), "other.key");
  ASSERT_TRUE(make_key_file(other_path));
  Error err = Error::none;
  EXPECT_EQ(decrypt(sealed, *read_key_file(other_path), "DATA.CFG", &err), std::nullopt);
  EXPECT_EQ(err, Error::damaged_or_wrong_key);

  // Byte 8 is the version, 9 and 20 lie in the nonce (bytes 9 to 32), 60 is past it in the sealed
  // part, and the last byte closes the file. Each pass flips one bit in a new copy, so the damage
  // does not add up.
  for (size_t at : {size_t{8}, size_t{9}, size_t{20}, size_t{60}, sealed.size() - 1}) {
    std::string bad = sealed;
    bad[at] ^= 0x01;
    err = Error::none;
    EXPECT_EQ(decrypt(bad, key, "DATA.CFG", &err), std::nullopt) << "byte " << at;
    EXPECT_EQ(err, Error::damaged_or_wrong_key) << "byte " << at;
  }
  // Cuts the file before the version byte, right after the header, within the 49 bytes of
  // overhead, and one byte short of whole. Even the first eight bytes count as ours, so the error
  // is damage, not `not_encrypted`.
  for (size_t len : {size_t{8}, size_t{9}, size_t{40}, sealed.size() - 1}) {
    err = Error::none;
    EXPECT_EQ(decrypt(sealed.substr(0, len), key, "DATA.CFG", &err), std::nullopt)
        << "length " << len;
    EXPECT_EQ(err, Error::damaged_or_wrong_key);
  }
  err = Error::none;
  EXPECT_EQ(decrypt("plain DATA.CFG\r\n", key, "DATA.CFG", &err), std::nullopt);
  EXPECT_EQ(err, Error::not_encrypted);
  // `err` still holds `not_encrypted` from the call above, so the next check shows that this call
  // sets it anew.
  EXPECT_EQ(decrypt(sealed, "short", "DATA.CFG", &err), std::nullopt);
  EXPECT_EQ(err, Error::bad_key_file);
  // encrypt has no Error to fill; an empty result can only mean refusal, as even an empty text
  // seals to 305 bytes.
  EXPECT_EQ(encrypt("x", "short", "DATA.CFG"), "");
}

TEST(CryptoRole, IsTheBaseNameInUpperCase) {
  EXPECT_EQ(role_of("/bbs/tw/data.cfg"), "DATA.CFG");
  EXPECT_EQ(role_of("DATA.CFG"), "DATA.CFG");
  // A backslash separates folders as a slash does.
  EXPECT_EQ(role_of("C:\\TW\\3.cfg"), "3.CFG");
  EXPECT_EQ(role_of("enc"), "ENC");
}

TEST_F(CryptoTest, BadKeyFiles) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"no magic", std::string(64, 'a') + "\n"},
      {"short key", "TW2KKEY1\n" + std::string(62, 'a') + "\n"},
      {"not hex", "TW2KKEY1\n" + std::string(64, 'g') + "\n"},
      {"long key", "TW2KKEY1\n" + std::string(66, 'a') + "\n"},
  };
  // A good file has the magic line and 64 hex digits, which are 32 bytes; 62 digits make 31 bytes
  // and 66 make 33. write_file truncates, so the one name serves each case.
  for (const auto& c : cases) {
    std::string p = join(fake.temp_dir().string(), "bad.key");
    ASSERT_TRUE(write_file(p, c.text));
    Error err = Error::none;
    EXPECT_EQ(read_key_file(p, &err), std::nullopt) << c.name;
    EXPECT_EQ(err, Error::bad_key_file) << c.name;
  }
  Error err = Error::none;
  // A file that cannot be opened is told apart from one whose contents are wrong.
  EXPECT_EQ(read_key_file(join(fake.temp_dir().string(), "missing.key"), &err), std::nullopt);
  EXPECT_EQ(err, Error::unreadable);
  // A key file saved by a DOS editor (CR LF) still reads.
  auto text = read_file(key_path);
  std::string p = join(fake.temp_dir().string(), "dos.key");
  ASSERT_TRUE(write_file(p, to_dos_text(*text)));
  EXPECT_EQ(read_key_file(p), key);
}

}  // namespace
}  // namespace host::crypto
