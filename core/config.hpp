// The line-addressed configuration files and their readers. Every reader
// either returns its value or ends the door with an error screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace core {

// String line N of a file in home_dir, at most `limit` characters.
std::string read_line_str(std::string_view name, int line, int limit);
// Integer line N (N >= 2 takes physical line N + 1) of a file in home_dir.
int16_t read_line_int(std::string_view name, int line, int limit);
// The same for the node's configuration copy (decrypted in memory when
// use_encryption is on). Callers pass node_cfg_name.
std::string read_cfg_str(std::string_view name, int line, int limit);
int16_t read_cfg_int(std::string_view name, int line, int limit);
// The same for a file in node_dir (callers pass "xtrn.dat").
std::string read_drop_str(std::string_view name, int line, int limit);
int16_t read_drop_int(std::string_view name, int line, int limit);
// Prints line N of a file in home_dir with the colour codes translated.
int print_string_line(std::string_view name, int line);
// Sets node_number and node_cfg_name and makes the node's copy of DATA.CFG.
void copy_node_cfg();

// Shorthands for the node copy, which every configuration read uses.
inline std::string cfg_str(int line, int limit);
inline int16_t cfg_int(int line, int limit);

}  // namespace core

#include "core/globals.hpp"

namespace core {
inline std::string cfg_str(int line, int limit) { return read_cfg_str(node_cfg_name, line, limit); }
inline int16_t cfg_int(int line, int limit) { return read_cfg_int(node_cfg_name, line, limit); }
}  // namespace core
