#include "host/crypto.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "host/fake_host.hpp"
#include "host/files.hpp"

namespace host::crypto {
namespace {

class CryptoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_path = join(fake.temp_dir().string(), "twiosys.002");
    ASSERT_TRUE(make_key_file(key_path));
    auto k = read_key_file(key_path);
    ASSERT_TRUE(k);
    key = *k;
  }
  FakeHost fake;
  std::string key_path;
  std::string key;
};

TEST_F(CryptoTest, KeyFileIsPrivateAndNeverOverwritten) {
  struct stat st;
  ASSERT_EQ(::stat(key_path.c_str(), &st), 0);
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
  std::string plain(
      "Threshwyn\r\n\x00\x1a\xff"
      "DATA.CFG line\r\n",
      28);
  std::string sealed = encrypt(plain, key);
  EXPECT_TRUE(is_encrypted(sealed));
  EXPECT_EQ(sealed.find("Threshwyn"), std::string::npos);
  EXPECT_NE(encrypt(plain, key), sealed);  // fresh nonce each time
  Error err = Error::unreadable;
  EXPECT_EQ(decrypt(sealed, key, &err), plain);
  EXPECT_EQ(err, Error::none);
  EXPECT_EQ(decrypt(encrypt("", key), key), "");
}

TEST_F(CryptoTest, WrongKeyDamageAndTruncationAreErrors) {
  std::string sealed = encrypt("system password line\r\n", key);
  std::string other_path = join(fake.temp_dir().string(), "other.key");
  ASSERT_TRUE(make_key_file(other_path));
  Error err = Error::none;
  EXPECT_EQ(decrypt(sealed, *read_key_file(other_path), &err), std::nullopt);
  EXPECT_EQ(err, Error::damaged_or_wrong_key);

  for (size_t at : {size_t{8}, size_t{9}, size_t{20}, sealed.size() - 1}) {
    std::string bad = sealed;
    bad[at] ^= 0x01;
    err = Error::none;
    EXPECT_EQ(decrypt(bad, key, &err), std::nullopt) << "byte " << at;
    EXPECT_EQ(err, Error::damaged_or_wrong_key) << "byte " << at;
  }
  for (size_t len : {size_t{8}, size_t{9}, size_t{40}, sealed.size() - 1}) {
    err = Error::none;
    EXPECT_EQ(decrypt(sealed.substr(0, len), key, &err), std::nullopt) << "length " << len;
    EXPECT_EQ(err, Error::damaged_or_wrong_key);
  }
  err = Error::none;
  EXPECT_EQ(decrypt("plain DATA.CFG\r\n", key, &err), std::nullopt);
  EXPECT_EQ(err, Error::not_encrypted);
  EXPECT_EQ(decrypt(sealed, "short", &err), std::nullopt);
  EXPECT_EQ(err, Error::bad_key_file);
  EXPECT_EQ(encrypt("x", "short"), "");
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
  for (const auto& c : cases) {
    std::string p = join(fake.temp_dir().string(), "bad.key");
    ASSERT_TRUE(write_file(p, c.text));
    Error err = Error::none;
    EXPECT_EQ(read_key_file(p, &err), std::nullopt) << c.name;
    EXPECT_EQ(err, Error::bad_key_file) << c.name;
  }
  Error err = Error::none;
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
