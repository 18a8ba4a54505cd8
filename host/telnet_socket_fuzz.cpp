// The telnet filter takes any bytes a caller's client sends, in reads of any
// size: it never gives back more than it was given, and door bytes it sends
// come back unchanged through a filter of the other side, whatever the
// caller's bytes did to the state of the first.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/telnet_socket.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The first byte chooses the size of the reads.
  const size_t step = size ? (data[0] % 17) + 1 : 1;
  host::TelnetFilter filter;
  size_t typed = 0;
  for (size_t at = 0; at < bytes.size(); at += step) {
    std::string_view piece = bytes.substr(at, step);
    typed += filter.from_line(piece).size();
    if (typed > at + piece.size()) __builtin_trap();
  }
  filter.wire().clear();
  filter.to_line(bytes);
  host::TelnetFilter other;
  if (other.from_line(filter.wire()) != bytes) __builtin_trap();
  return 0;
}
