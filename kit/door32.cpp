/*
 * Turns DOOR32.SYS into a session the kit can run on. load_door32 finds and reads the file,
 * parse_door32 makes a record or an error message of its bytes, and two converters recast the
 * record as a DropInfo and as numbered XTRN.DAT lines. A wrong comm type or telnet socket is
 * refused, while the other numbers are clamped, so the later casts to narrower fields lose
 * nothing. load_door32 uses the global node_dir, which must be set before the call, and leaves the
 * file's stamp in door32_read.
 */
#include "kit/door32.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "host/files.hpp"
#include "host/host.hpp"
#include "host/telnet_socket.hpp"
#include "kit/drop_file.hpp"
#include "kit/output.hpp"

namespace kit {
namespace {

// More than any DOOR32.SYS holds; a larger file is not one.
constexpr size_t kDoor32Limit = 4096;
constexpr size_t kLineLimit = 80;

std::vector<std::string> lines_of(std::string_view bytes) {
  std::string text = host::from_dos_text(bytes);
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size() && lines.size() < 11) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    // A line over 80 characters keeps its first 80; the rest is skipped, because the next search
    // starts after the line feed.
    std::string line = text.substr(at, std::min(nl - at, kLineLimit));
    // Blanks around a value are the writer's, not the value's.
    line.erase(0, std::min(line.find_first_not_of(" \t"), line.size()));
    // trim_field cuts at the first tab, so leading tabs must be gone by now, or a value with a tab
    // before it would come out empty.
    lines.push_back(trim_field(line));
    at = nl + 1;
  }
  // A short file is filled up with empty lines, so parse_door32 can index 0 to 10 unchecked.
  lines.resize(11);
  return lines;
}

// A decimal number, all of the line; nothing for any other text.
std::optional<int64_t> whole_number(const std::string& s) {
  // Twelve characters at most keep v far below the int64_t limit.
  if (s.empty() || s.size() > 12) return std::nullopt;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return s[0] == '-' ? -v : v;
}

// A number as the leading digits give it (0 for none), held to [lo, hi].
int64_t number_in(const std::string& s, int64_t lo, int64_t hi) {
  int64_t v = 0;
  size_t i = s.empty() || s[0] != '-' ? 0 : 1;
  // Stopping once v passes hi keeps a long run of digits from overflowing: with hi 255,
  // 123456789012345678 stops at 1234 and is clamped to 255.
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9' && v <= hi; ++i) v = v * 10 + (s[i] - '0');
  if (!s.empty() && s[0] == '-') v = -v;
  return std::clamp(v, lo, hi);
}

std::string name_of(const Door32& d) {
  return trim_field(std::string_view(d.alias.empty() ? d.real_name : d.alias).substr(0, 25));
}

[[noreturn]] void fatal(const std::string& message) {
  write_stdout(message);
  host::end_process(1);
}

}  // namespace

Door32Parse parse_door32(std::string_view bytes) {
  Door32Parse result;
  Door32& d = result.door32;
  const std::vector<std::string> l = lines_of(bytes);
  const std::optional<int64_t> comm = whole_number(l[0]);
  if (!comm || *comm < 0 || *comm > 2) {
    result.error = "DOOR32.SYS line 1: comm type \"" + l[0] +
                   "\" is not 0 (local), 1 (serial) or 2 (telnet)\r\n";
    return result;
  }
  d.comm_type = static_cast<int>(*comm);
  if (d.telnet()) {
    const std::optional<int64_t> fd = whole_number(l[1]);
    if (!fd || *fd < 0 || *fd > 65535) {
      result.error = "DOOR32.SYS line 2: socket \"" + l[1] + "\" is not a descriptor number\r\n";
      return result;
    }
    d.socket = static_cast<int>(*fd);
  }
  d.baud = number_in(l[2], 0, 999999999);
  d.bbs = l[3];
  d.user_number = number_in(l[4], 0, 65535);
  d.real_name = l[5];
  d.alias = l[6];
  d.level = number_in(l[7], 0, 255);
  d.minutes_left = number_in(l[8], 0, 65535);
  d.emulation = static_cast<int>(number_in(l[9], 0, 4));
  d.node_number = number_in(l[10], 0, 255);
  return result;
}

DropInfo drop_info_from_door32(const Door32& d, const std::string& node_directory) {
  DropInfo info;
  info.name = name_of(d);
  info.node_count = static_cast<uint8_t>(d.node_number);
  info.node_number = static_cast<uint8_t>(d.node_number);
  // Capped before the cast, which would wrap: 45 minutes give 2700 seconds, but 2000 give 120000
  // and are held at 65535.
  info.time_left = static_cast<uint16_t>(std::min<int64_t>(d.minutes_left * 60, 65535));
  info.term_flags = d.emulation == 0 ? 0 : 3;
  info.rows = 24;
  info.level = static_cast<uint8_t>(d.level);
  info.user_number = static_cast<uint16_t>(d.user_number);
  // The same value parse_drop_file sets when its last line is empty.
  info.input_yield = 0xFFFF8000u;
  info.temp_dir = node_directory + "TEMP/";
  return info;
}

std::string xtrn_lines_from_door32(const Door32& d) {
  // The directory goes into temp_dir alone, which none of the 22 lines carries, so an empty one
  // will do.
  const DropInfo info = drop_info_from_door32(d, "");
  const std::string n = std::to_string(info.node_number);
  const std::string level = std::to_string(info.level);
  // Position is meaning here: adding or dropping an element shifts the lines after it for readers
  // that go by number.
  const std::vector<std::string> lines = {
      info.name,                         // 1
      d.bbs,                             // 2
      "",                                // 3 local chat name
      "",                                // 4 chat partner
      "",                                // 5 control directory: none
      "",                                // 6 data directory: none
      n,                                 // 7 node count
      n,                                 // 8 node number
      std::to_string(info.time_left),    // 9 seconds
      info.term_flags ? "Y" : "N",       // 10
      std::to_string(info.rows),         // 11
      "0",                               // 12
      level,                             // 13
      level,                             // 14
      "",                                // 15
      "",                                // 16
      std::to_string(info.user_number),  // 17
      "",                                // 18 phone
      "0",                               // 19 port: the status bar's "Local"
      "0",                               // 20
      "0",                               // 21
      std::to_string(d.baud),            // 22
  };
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

std::optional<Door32> load_door32(const std::string& start_dir) {
  std::optional<std::string> found;
  // The node directory comes first, so its file wins when both places have one.
  const std::string_view dirs[] = {node_dir, start_dir};
  for (std::string_view dir : dirs) {
    if (auto name = host::find_in(dir, "DOOR32.SYS")) {
      found = std::move(name);
      break;
    }
  }
  if (!found) return std::nullopt;
  auto read = host::read_stamped(*found, kDoor32Limit);
  if (!read) fatal("Can't open " + *found + "\r\n");
  Door32Parse parsed = parse_door32(read->bytes);
  if (!parsed.error.empty()) fatal(parsed.error);
  // The parser checked the number's range alone; whether the descriptor can serve as the line is
  // settled here.
  if (parsed.door32.telnet() && !host::use_caller_socket(parsed.door32.socket))
    fatal("DOOR32.SYS line 2: descriptor " + std::to_string(parsed.door32.socket) +
          " is not the caller's connection\r\n");
  // Set once the checks have passed. The bytes are dropped because the parsed record already holds
  // what was in them.
  door32_read = std::move(*read);
  door32_read.bytes.clear();
  return parsed.door32;
}

}  // namespace kit
