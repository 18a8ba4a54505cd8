#include "host/crypto.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/files.hpp"

namespace host::crypto {
namespace {

// An encrypted file: magic, version, nonce, then the ciphertext with its tag.
// XChaCha20-Poly1305 with the magic and version as associated data, so a
// changed header fails like a changed body.
constexpr std::string_view kMagic = "TW2KENC1";
constexpr unsigned char kVersion = 1;
constexpr size_t kHeader = 8 + 1;
constexpr size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr size_t kKey = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;

// A key file is two text lines: "TW2KKEY1", then the key as 64 hex digits.
constexpr std::string_view kKeyMagic = "TW2KKEY1";

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
}

void set(Error* error, Error value) {
  if (error) *error = value;
}

std::string header() {
  std::string h(kMagic);
  h += static_cast<char>(kVersion);
  return h;
}

}  // namespace

std::optional<std::string> read_key_file(std::string_view path, Error* error) {
  set(error, Error::none);
  auto raw = read_file(path);
  if (!raw) {
    set(error, Error::unreadable);
    return std::nullopt;
  }
  std::string text = from_dos_text(*raw);
  std::string_view rest = text;
  if (rest.substr(0, kKeyMagic.size()) != kKeyMagic || rest.size() < kKeyMagic.size() + 1 ||
      rest[kKeyMagic.size()] != '\n') {
    set(error, Error::bad_key_file);
    return std::nullopt;
  }
  rest.remove_prefix(kKeyMagic.size() + 1);
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == ' ')) rest.remove_suffix(1);
  std::string key(kKey, '\0');
  size_t len = 0;
  const char* end = nullptr;
  ensure_sodium();
  if (rest.size() != kKey * 2 ||
      sodium_hex2bin(reinterpret_cast<unsigned char*>(key.data()), key.size(), rest.data(),
                     rest.size(), nullptr, &len, &end) != 0 ||
      len != kKey) {
    sodium_memzero(key.data(), key.size());
    set(error, Error::bad_key_file);
    return std::nullopt;
  }
  sodium_memzero(raw->data(), raw->size());
  sodium_memzero(text.data(), text.size());
  return key;
}

bool make_key_file(std::string_view path) {
  ensure_sodium();
  std::string name = resolve(path);
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  unsigned char key[kKey];
  crypto_aead_xchacha20poly1305_ietf_keygen(key);
  char hex[kKey * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, key, sizeof key);
  std::string text = std::string(kKeyMagic) + "\n" + hex + "\n";
  sodium_memzero(key, sizeof key);
  sodium_memzero(hex, sizeof hex);
  bool ok = ::fchmod(fd, 0600) == 0;
  std::string_view left = text;
  while (ok && !left.empty()) {
    ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      left.remove_prefix(static_cast<size_t>(n));
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  sodium_memzero(text.data(), text.size());
  if (!ok) ::unlink(name.c_str());
  return ok;
}

bool is_encrypted(std::string_view data) {
  return data.substr(0, kMagic.size()) == kMagic;
}

std::string encrypt(std::string_view plain, std::string_view key) {
  ensure_sodium();
  if (key.size() != kKey) return {};
  std::string out = header();
  out.resize(kHeader + kNonce + plain.size() + kTag);
  auto* nonce = reinterpret_cast<unsigned char*>(out.data() + kHeader);
  randombytes_buf(nonce, kNonce);
  unsigned long long clen = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      reinterpret_cast<unsigned char*>(out.data() + kHeader + kNonce), &clen,
      reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
      reinterpret_cast<const unsigned char*>(out.data()), kHeader, nullptr, nonce,
      reinterpret_cast<const unsigned char*>(key.data()));
  out.resize(kHeader + kNonce + clen);
  return out;
}

std::optional<std::string> decrypt(std::string_view data, std::string_view key, Error* error) {
  set(error, Error::none);
  ensure_sodium();
  if (key.size() != kKey) {
    set(error, Error::bad_key_file);
    return std::nullopt;
  }
  if (!is_encrypted(data)) {
    set(error, Error::not_encrypted);
    return std::nullopt;
  }
  if (data.size() < kHeader + kNonce + kTag ||
      static_cast<unsigned char>(data[kMagic.size()]) != kVersion) {
    set(error, Error::damaged_or_wrong_key);
    return std::nullopt;
  }
  size_t clen = data.size() - kHeader - kNonce;
  std::string plain(clen - kTag, '\0');
  unsigned long long plen = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(plain.data()), &plen, nullptr,
          reinterpret_cast<const unsigned char*>(data.data() + kHeader + kNonce), clen,
          reinterpret_cast<const unsigned char*>(data.data()), kHeader,
          reinterpret_cast<const unsigned char*>(data.data() + kHeader),
          reinterpret_cast<const unsigned char*>(key.data())) != 0) {
    set(error, Error::damaged_or_wrong_key);
    return std::nullopt;
  }
  plain.resize(plen);
  return plain;
}

}  // namespace host::crypto
