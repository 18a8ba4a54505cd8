// Encryption at rest for the node's configuration copy and rlock: libsodium
// authenticated encryption in our own file format with a magic header.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host::crypto {

// Why a decryption failed.
enum class Error { none, unreadable, not_encrypted, damaged_or_wrong_key, bad_key_file };

// Reads a key file made by make_key_file.
std::optional<std::string> read_key_file(std::string_view path, Error* error = nullptr);
// Makes a new random key file with mode 0600. False when it cannot be written
// or already exists.
bool make_key_file(std::string_view path);

// True when the bytes begin with our magic header.
bool is_encrypted(std::string_view data);
// The format version of an encrypted file: 1 (not bound to a name, not
// padded) or 2 (bound and padded); 0 when the bytes are not ours.
int format_version(std::string_view data);

// The role an encrypted file is bound to by default: the base name of its
// path in upper case ("/bbs/tw/data.cfg" is "DATA.CFG"). Roles are compared
// without regard to case, as DOS names are.
std::string role_of(std::string_view path);

// Encrypts in the current version. The file is bound to `role` (the name of
// the file it is, such as "DATA.CFG"), so it decrypts only under that role,
// and the plain text is padded to a multiple of 256 bytes so the size does not
// tell how long a password is. The key is one that read_key_file returned (32
// bytes); any other key gives an empty result. Every call uses a fresh nonce.
std::string encrypt(std::string_view plain, std::string_view key, std::string_view role);
// A wrong key, a file bound to another role, a damaged or truncated file all
// fail alike; never partial output. Version-1 files carry no role and
// decrypt under any.
std::optional<std::string> decrypt(std::string_view data, std::string_view key,
                                   std::string_view role, Error* error = nullptr);

}  // namespace host::crypto
