// The frames spoken on the local console's socket ("twlocal.sock" in the node
// directory). A frame is one type byte, a 16-bit big-endian payload length and
// the payload. docs/console.md describes each frame.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host::console_proto {

constexpr const char* kSocketName = "twlocal.sock";
constexpr std::string_view kHello = "TW2KCON1";
constexpr size_t kMaxPayload = 0xffff;

enum Type : unsigned char {
  // door -> console
  hello = 'V',       // kHello, first frame after the door accepts the console
  busy = 'Q',        // another console is attached; the door closes this one
  status_bar = 'S',  // the 80-byte status bar line
  tone = 'T',        // frequency in Hz, duration in ms: two 32-bit big-endian values
  cursor = 'C',      // one byte: 0 hidden, 1 normal, 2 solid
  clear = 'L',       // the local screen is cleared (no payload)
  screen = 'O',      // a copy of bytes the caller was sent
  page = 'P',        // one byte: 1 a page rings for the sysop, 0 it is over
  info = 'I',        // the caller for the overview: KEY=VALUE lines (docs/console.md)
  // console -> door
  keys = 'K',  // local keys, into the key queue
  brk = 'B',   // Ctrl-Break (no payload)
};

// One frame. Payloads over kMaxPayload are for the caller to split.
std::string frame(Type type, std::string_view payload = {});
std::string tone_payload(int hz, int ms);
bool parse_tone(std::string_view payload, int* hz, int* ms);

// Takes one whole frame from the front of `buffer`; nothing while the frame
// is still incomplete.
struct Frame {
  unsigned char type;
  std::string payload;
};
std::optional<Frame> take_frame(std::string& buffer);

// The keys of a `K` frame as the door's key queue takes them: the local
// keyboard's extended keys, which the console sends as ESC "[" and a final
// letter, become what the PC keyboard gave for them, a zero byte and the
// key's scan code. A caller's ESC sequences never pass through here, so the
// door can tell the local cursor keys from the bytes a caller typed.
std::string local_keys(std::string_view payload);

}  // namespace host::console_proto

namespace host::console_proto {

// Binds or connects a Unix stream socket to a path of any length: a path
// longer than a socket address holds is reached through its directory's
// descriptor. 0, or -1 with errno.
int bind_path(int fd, const std::string& path);
int connect_path(int fd, const std::string& path);

}  // namespace host::console_proto
