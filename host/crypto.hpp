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
// The key is one that read_key_file returned (32 bytes); any other key gives
// an empty result. Every call uses a fresh random nonce.
std::string encrypt(std::string_view plain, std::string_view key);
// A wrong key, a damaged or truncated file all fail; never partial output.
std::optional<std::string> decrypt(std::string_view data, std::string_view key,
                                   Error* error = nullptr);

}  // namespace host::crypto
