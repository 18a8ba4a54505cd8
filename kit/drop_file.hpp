// The door kit's record of the BBS drop file XTRN.DAT, and its start-up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/files.hpp"
#include "kit/state.hpp"

namespace kit {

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
// The same for a name host::resolve() or host::find_in() gave already.
host::File nopen_resolved(const std::string& resolved, int flags);

// The drop file's field treatments.
// Cut at the first tab, then trailing bytes of 0x20 and below removed.
std::string trim_field(std::string_view s);
// Appends "/" unless the path already ends in one (an empty path stays empty).
std::string add_backslash(std::string s);
// Hex digits up to the end or a blank, without checking the digits.
uint32_t parse_hex(std::string_view s);
bool file_exists(const std::string& path);

}  // namespace kit
