// The line readers' scans over arbitrary file bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/config.hpp"
#include "host/files.hpp"

// The first three bytes choose the line and the limit, and the rest is the file scanned.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int line = 1 + data[0] % 64;
  // Two bytes, high one first, give a limit from 0 to 11999: 0x2E 0xE1 is 12001, so the limit is
  // 1.
  const int limit = (data[1] << 8 | data[2]) % 12000;
  const std::string file(reinterpret_cast<const char*>(data + 3), size - 3);

  host::TextReader s;
  s.open_memory(file);
  core::LineScan str = core::scan_string_line(s, line, limit);
  if (str.status == core::LineScan::ok) {
    if (str.text.size() > static_cast<size_t>(limit)) std::abort();
    if (str.text.find('\n') != std::string::npos) std::abort();
  } else if (str.code != "gl1" && str.code != "gl2") {
    std::abort();
  }
  if (str.text.size() > static_cast<size_t>(limit) + 1 || str.last_passed.size() > 256)
    std::abort();

  host::TextReader n;
  n.open_memory(file);
  core::LineScan num = core::scan_int_line(n, line, limit);
  if (num.status == core::LineScan::ok && num.number > limit) std::abort();
  if (num.status != core::LineScan::ok && num.code != "igl2") std::abort();
  int16_t value = core::scan_value(num);
  // A negative number passes every limit and may be clamped by scan_value, so only values from 0
  // up must come back unchanged.
  if (num.status == core::LineScan::ok && num.number >= 0 && value != num.number) std::abort();
  return 0;
}
