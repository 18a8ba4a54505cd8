#include "host/crypto.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/files.hpp"

namespace host::crypto {
namespace {

// An encrypted file: magic, version, nonce, then the ciphertext with its tag,
// XChaCha20-Poly1305. The associated data is the magic and version, so a
// changed header fails like a changed body; from version 2 on it also holds
// the file's role (its name in upper case), and the plain text is padded to a
// multiple of kBlock bytes (ISO/IEC 7816-4: 0x80, then zeros) before sealing.
constexpr std::string_view kMagic = "TW2KENC1";
constexpr unsigned char kVersionPlain = 1;
constexpr unsigned char kVersion = 2;
constexpr size_t kHeader = 8 + 1;
constexpr size_t kBlock = 256;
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

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

// The associated data of a file of `version`: its header, then (version 2)
// the role.
std::string associated(std::string_view header, unsigned char version, std::string_view role) {
  std::string ad(header);
  if (version >= 2) ad += upper(role);
  return ad;
}

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* bytes(std::string& s) {
  return reinterpret_cast<unsigned char*>(s.data());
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

int format_version(std::string_view data) {
  if (!is_encrypted(data) || data.size() < kHeader) return 0;
  return static_cast<unsigned char>(data[kMagic.size()]);
}

std::string role_of(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return upper(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string encrypt(std::string_view plain, std::string_view key, std::string_view role) {
  ensure_sodium();
  if (key.size() != kKey) return {};
  // Room for the padding: at least one byte, up to the next whole block.
  const size_t room = (plain.size() / kBlock + 1) * kBlock;
  std::string padded(room, '\0');
  std::copy(plain.begin(), plain.end(), padded.begin());
  size_t padded_len = 0;
  if (sodium_pad(&padded_len, bytes(padded), plain.size(), kBlock, padded.size()) != 0) {
    sodium_memzero(padded.data(), padded.size());
    return {};
  }
  std::string out(kMagic);
  out += static_cast<char>(kVersion);
  const std::string ad = associated(out, kVersion, role);
  out.resize(kHeader + kNonce + padded_len + kTag);
  auto* nonce = bytes(out) + kHeader;
  randombytes_buf(nonce, kNonce);
  unsigned long long clen = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(bytes(out) + kHeader + kNonce, &clen, bytes(padded),
                                             padded_len, bytes(ad), ad.size(), nullptr, nonce,
                                             bytes(key));
  sodium_memzero(padded.data(), padded.size());
  out.resize(kHeader + kNonce + clen);
  return out;
}

std::optional<std::string> decrypt(std::string_view data, std::string_view key,
                                   std::string_view role, Error* error) {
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
  const int version = format_version(data);
  if (data.size() < kHeader + kNonce + kTag || (version != kVersionPlain && version != kVersion)) {
    set(error, Error::damaged_or_wrong_key);
    return std::nullopt;
  }
  const std::string ad =
      associated(data.substr(0, kHeader), static_cast<unsigned char>(version), role);
  const size_t clen = data.size() - kHeader - kNonce;
  std::string plain(clen - kTag, '\0');
  unsigned long long plen = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          bytes(plain), &plen, nullptr, bytes(data) + kHeader + kNonce, clen, bytes(ad), ad.size(),
          bytes(data) + kHeader, bytes(key)) != 0) {
    set(error, Error::damaged_or_wrong_key);
    return std::nullopt;
  }
  size_t len = static_cast<size_t>(plen);
  if (version >= 2) {
    // Sealed by us, so the padding is sound; a file that holds none was not
    // made by this code and is refused like a damaged one.
    size_t unpadded = 0;
    if (plen == 0 || sodium_unpad(&unpadded, bytes(plain), len, kBlock) != 0) {
      sodium_memzero(plain.data(), plain.size());
      set(error, Error::damaged_or_wrong_key);
      return std::nullopt;
    }
    sodium_memzero(plain.data() + unpadded, len - unpadded);
    len = unpadded;
  }
  plain.resize(len);
  return plain;
}

}  // namespace host::crypto
