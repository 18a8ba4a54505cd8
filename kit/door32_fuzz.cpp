// DOOR32.SYS takes any bytes: whatever a BBS (or a damaged disk) left in it,
// the reader either names the line it cannot use or gives values in their
// ranges, and the drop-file lines made from them are the 22 the readers take.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kit/door32.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  kit::Door32Parse p = kit::parse_door32(bytes);
  if (!p.error.empty()) return 0;
  const kit::Door32& d = p.door32;
  if (d.comm_type < 0 || d.comm_type > 2) __builtin_trap();
  if (d.telnet() != (d.socket >= 0)) __builtin_trap();
  if (d.level < 0 || d.level > 255 || d.node_number < 0 || d.node_number > 255) __builtin_trap();
  const kit::DropInfo info = kit::drop_info_from_door32(d, "/bbs/node1/");
  if (info.name.size() > 25 || !info.ctrl_dir.empty() || !info.data_dir.empty()) __builtin_trap();
  const std::string lines = kit::xtrn_lines_from_door32(d);
  size_t ends = 0;
  for (size_t at = lines.find("\r\n"); at != std::string::npos; at = lines.find("\r\n", at + 2))
    ++ends;
  if (ends != 22) __builtin_trap();
  return 0;
}
