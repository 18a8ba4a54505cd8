// DOOR32.SYS, the drop file many BBS packages write for a door: how the
// caller is connected (standard input and output, or a telnet socket the
// door inherits) and who he is. The kit reads it beside XTRN.DAT, which stays
// the source of what it holds when both are there; on a board that writes
// DOOR32.SYS alone the session record is taken from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kit/state.hpp"

namespace kit {

// The file's eleven lines as read.
struct Door32 {
  int comm_type = 0;         // 1: 0 local, 1 serial, 2 telnet
  int socket = -1;           // 2: the connection's descriptor (comm type 2)
  int64_t baud = 0;          // 3
  std::string bbs;           // 4: the BBS's name and version
  int64_t user_number = 0;   // 5: from 1
  std::string real_name;     // 6
  std::string alias;         // 7: handle or alias
  int64_t level = 0;         // 8
  int64_t minutes_left = 0;  // 9
  int emulation = 0;         // 10: 0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 full graphics
  int64_t node_number = 0;   // 11
  bool telnet() const { return comm_type == 2; }
};

// What reading the file's bytes gave: the record, or the message that ends
// the start-up (a comm type or socket line the door cannot use).
struct Door32Parse {
  Door32 door32;
  std::string error;  // empty on success
};

// Reads DOOR32.SYS's bytes (a DOS text file; a missing line reads as empty).
// Touches no file: the start-up and the fuzz target share it.
Door32Parse parse_door32(std::string_view bytes);

// The session record for a board that writes DOOR32.SYS alone: no node
// file, user file or node messages (no control or data directory).
DropInfo drop_info_from_door32(const Door32& d, const std::string& node_directory);
// The first 22 lines of XTRN.DAT as DOOR32.SYS gives them, for the readers
// that take the drop file's lines by number (name, node, level, user, the
// status bar's lines). The lines DOOR32.SYS has no word for are empty or 0.
std::string xtrn_lines_from_door32(const Door32& d);

// Finds DOOR32.SYS (any case) in the node directory, else the start-up
// directory `start_dir`, reads it and, for a telnet caller, takes his socket
// as the line. Nothing when there is none. Ends the process with code 1 when
// the file cannot be read or names a line the door cannot use.
std::optional<Door32> load_door32(const std::string& start_dir);

}  // namespace kit
