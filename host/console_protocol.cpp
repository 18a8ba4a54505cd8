/*
 * Packs console messages into frames for a Unix stream socket and unpacks them again. A frame is a
 * type byte, a two-byte length with the high byte first, and the payload; frame writes that header
 * and take_frame reads it, so the two have to change together. Tone payloads use the same byte
 * order for their numbers. bind_path and connect_path share one helper for paths too long for a
 * socket address, and local_keys translates typed sequences into local key codes.
 */
#include "host/console_protocol.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host::console_proto {
namespace {

// High byte first, whatever the machine's own order: 440 becomes 00 00 01 B8.
void put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

// The caller has to supply at least four bytes. The unsigned cast keeps bytes above 127 from
// spreading their sign over the higher bits.
uint32_t get32(std::string_view in) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(in[i]);
  return v;
}

// A socket address holds only a short path. A longer one is reached through an open descriptor of
// its directory, as /proc/self/fd/N/name, whose length does not depend on the directory's depth.
// Returns what op returns, or -1 with errno set.
template <typename Op>
int with_address(const std::string& path, Op op) {
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  if (path.size() < sizeof addr.sun_path) {
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return op(addr);
  }
  size_t slash = path.rfind('/');
  // A slash at position 0 is kept, so "/x" gives the directory "/" and not an empty name.
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  int dfd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return -1;
  std::string via = "/proc/self/fd/" + std::to_string(dfd) + "/" + base;
  int r = -1;
  if (via.size() < sizeof addr.sun_path) {
    std::memcpy(addr.sun_path, via.c_str(), via.size() + 1);
    r = op(addr);
  } else {
    errno = ENAMETOOLONG;
  }
  // Closing the directory may change errno, and callers need the value left by op. The descriptor
  // stays open until then because the path runs through it.
  int saved = errno;
  ::close(dfd);
  errno = saved;
  return r;
}

}  // namespace

int bind_path(int fd, const std::string& path) {
  return with_address(path, [fd](const sockaddr_un& a) {
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  });
}

int connect_path(int fd, const std::string& path) {
  return with_address(path, [fd](const sockaddr_un& a) {
    int r;
    do r = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    while (r != 0 && errno == EINTR);
    return r;
  });
}

std::string frame(Type type, std::string_view payload) {
  // A longer payload is cut, not refused, so a sender with more data has to split it first, as
  // send_keys does.
  if (payload.size() > kMaxPayload) payload = payload.substr(0, kMaxPayload);
  std::string out;
  out.reserve(3 + payload.size());
  out += static_cast<char>(type);
  // A payload of 300 bytes is written as 01 2C.
  out += static_cast<char>((payload.size() >> 8) & 0xff);
  out += static_cast<char>(payload.size() & 0xff);
  out.append(payload);
  return out;
}

// Negative values become 0, since parse_tone refuses numbers above 0x7fffffff.
std::string tone_payload(int hz, int ms) {
  std::string out;
  put32(out, static_cast<uint32_t>(hz < 0 ? 0 : hz));
  put32(out, static_cast<uint32_t>(ms < 0 ? 0 : ms));
  return out;
}

// The outputs are written only after both numbers have passed, so a refused payload leaves them
// unchanged.
bool parse_tone(std::string_view payload, int* hz, int* ms) {
  if (payload.size() != 8) return false;
  uint32_t h = get32(payload), m = get32(payload.substr(4));
  if (h > 0x7fffffff || m > 0x7fffffff) return false;
  *hz = static_cast<int>(h);
  *ms = static_cast<int>(m);
  return true;
}

// An incomplete frame leaves the buffer untouched, so the caller can append more bytes and try
// again. A length of 0 gives a frame with an empty payload.
std::optional<Frame> take_frame(std::string& buffer) {
  if (buffer.size() < 3) return std::nullopt;
  size_t len = (static_cast<size_t>(static_cast<unsigned char>(buffer[1])) << 8) |
               static_cast<unsigned char>(buffer[2]);
  if (buffer.size() < 3 + len) return std::nullopt;
  Frame f{static_cast<unsigned char>(buffer[0]), buffer.substr(3, len)};
  buffer.erase(0, 3 + len);
  return f;
}

// ESC [ A, three bytes, becomes the two bytes 00 48, the form of an extended key. Unknown
// sequences and those cut off by the end of the payload pass through unchanged.
std::string local_keys(std::string_view payload) {
  std::string out;
  out.reserve(payload.size());
  for (size_t i = 0; i < payload.size(); ++i) {
    if (payload[i] == '\x1b' && i + 2 < payload.size() && payload[i + 1] == '[') {
      char scan = 0;
      switch (payload[i + 2]) {
        case 'A':
          scan = 0x48;
          break;  // up
        case 'B':
          scan = 0x50;
          break;  // down
        case 'C':
          scan = 0x4D;
          break;  // right
        case 'D':
          scan = 0x4B;
          break;  // left
        case 'H':
          scan = 0x47;
          break;  // home
        case 'F':
          scan = 0x4F;
          break;  // end
        default:
          break;
      }
      if (scan != 0) {
        out.push_back('\0');
        out.push_back(scan);
        // Together with the loop's own step this skips all three bytes of the sequence.
        i += 2;
        continue;
      }
    }
    out.push_back(payload[i]);
  }
  return out;
}

}  // namespace host::console_proto
