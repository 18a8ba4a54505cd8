// The door kit's record of the BBS drop file XTRN.DAT, and its start-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
  std::string exemptions;         // 26, untrimmed
  std::string restrictions;       // 26, untrimmed
  uint16_t idle_mode = 0;
  uint32_t input_yield = 0;
  int64_t start_time = 0;         // monotonic seconds at start-up
  int name_length = 25;           // 25 or 30, probed in NAME.DAT
  // Lines read only to keep the positions.
  std::string exec_dir, text_dir, temp_dir;
};

// The session record, filled once by load_drop_file.
inline DropInfo drop_info;

// The node directory, set by the door before load_drop_file; ends in "/".
inline std::string node_dir;

// Takes over the session from the BBS; ends the process with code 1 on failure.
void load_drop_file();

// Opens a file shared with the other nodes, with retries while another node
// holds it. Returns a descriptor or -1.
int nopen(const std::string& path, int flags);

}  // namespace kit
