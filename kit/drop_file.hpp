// The door kit's record of the BBS drop file XTRN.DAT, and its start-up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/files.hpp"
#include "host/host.hpp"

namespace kit {

struct DropInfo {
  std::string name;               // line 1, at most 25
  std::string local_chat_name;    // line 3, at most 40
  std::string chat_partner_name;  // line 4, at most 40
  std::string ctrl_dir;           // line 5, ends in "/"; empty: no node list
  std::string data_dir;           // line 6, ends in "/"
  uint8_t node_count = 0;         // line 7
  uint8_t node_number = 0;        // line 8
  uint16_t time_left = 0;         // line 9, seconds
  uint8_t term_flags = 0;         // line 10: bit 0 ANSI, bit 1 colour
  uint8_t rows = 0;               // line 11
  uint8_t level = 0;              // line 13
  uint16_t user_number = 0;       // line 17
  uint8_t carrier_watch = 0;      // line 19
  uint32_t status_address = 0;    // line 31 or INTRSBBS.DAT
  std::vector<std::string> program_names;
  std::string exemptions;    // 26, untrimmed
  std::string restrictions;  // 26, untrimmed
  uint16_t idle_mode = 0;
  uint32_t input_yield = 0;
  int64_t start_time = 0;  // monotonic seconds at start-up
  int name_length = 25;    // 25 or 30, probed in NAME.DAT
  // Lines read only to keep the positions.
  std::string exec_dir, text_dir, temp_dir;
  // The calendar time of start-up, for the time display.
  host::WallTime start_wall;
};

// The session record, filled once by load_drop_file.
inline DropInfo drop_info;

// The node directory, set by the door before load_drop_file; ends in "/".
inline std::string node_dir;

// A security level at or above this is a sysop for the door kit.
inline constexpr int kSysopLevel = 90;
inline bool viewer_is_sysop() {
  return drop_info.level >= kSysopLevel;
}

// What reading the drop file's bytes gave: the record, or the allocation
// message that ends the start-up.
struct DropParse {
  DropInfo info;
  std::string error;  // empty on success
};

// Reads XTRN.DAT's bytes (a DOS text file) as the BBS lays them out.
// Directories read as "." + path are joined to `node_directory`; relative
// directories are made absolute against `cwd` (both end up with a "/").
// Touches no file: the start-up and the fuzz target share it.
DropParse parse_drop_file(std::string_view bytes, const std::string& node_directory,
                          const std::string& cwd);

// The kit's Ctrl-Break handler: silences the kit's output.
void kit_break_handler();

// Takes over the session from the BBS; ends the process with code 1 on failure.
void load_drop_file();

// nopen's flag for sharing with everybody (deny none); stripped before open(2).
inline constexpr int kDenyNone = 1 << 30;

// Opens a file shared with the other nodes (host::File's flags), with retries
// while another node holds it. The file is not open when that failed.
host::File nopen(const std::string& path, int flags);

// The drop file's field treatments.
// Cut at the first tab, then trailing bytes of 0x20 and below removed.
std::string trim_field(std::string_view s);
// Appends "/" unless the path already ends in one (an empty path stays empty).
std::string add_backslash(std::string s);
// Hex digits up to the end or a blank, without checking the digits.
uint32_t parse_hex(std::string_view s);
bool file_exists(const std::string& path);

}  // namespace kit
