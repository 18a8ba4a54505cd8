// The door kit's state for one run, all in one place: the session record
// from the drop file, NODE.DAB, and what the kit's output, keys and node
// messages keep between calls.
#pragma once

#include <cstdint>
#include <string>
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

// The drop file as load_drop_file read it (the name opened, its stamp and its
// bytes), for the door core, whose readers take the same lines again: it
// hands them over and empties this. No name opened: nothing to hand over.
inline host::StampedFile drop_file_read;

// On a board that writes DOOR32.SYS and no XTRN.DAT: XTRN.DAT's lines as
// DOOR32.SYS gives them, for the door core's readers of the drop file's
// lines. Empty when XTRN.DAT was read.
inline std::string drop_stand_in;
// DOOR32.SYS as the start-up read it (the name opened and its stamp; no
// bytes), on a board that writes it alone: the drop file of this launch,
// which the pass record names.
inline host::StampedFile door32_read;

// A security level at or above this is a sysop for the door kit.
inline constexpr int kSysopLevel = 90;
inline bool viewer_is_sysop() {
  return drop_info.level >= kSysopLevel;
}

// NODE.DAB, opened by load_drop_file for the whole run.
inline host::File node_file;

// The PC attribute the caller's terminal is believed to show.
inline uint8_t current_colour = 0;
// Set by Ctrl-Break and Ctrl-C; silences the kit's texts and colour changes.
inline bool output_aborted = false;
// Line feeds written since the last pause or screen clear.
inline uint8_t line_count = 0;
inline bool screen_cleared = false;
// False until load_drop_file has set the channel up: until then nothing the
// kit sends reaches the caller (a screen clear only clears the local console).
inline bool channel_open = false;

// How many of the five minute warnings have been given this run.
inline int minutes_warned = 0;
// Set while a node message started by the hot key is being written.
inline bool in_message = false;

// The node offered as the default answer to a node message; 0 for none.
inline int last_node_messaged = 0;

// Set once a node record's lock was refused at every attempt: another
// program keeps NODE.DAB locked, and later locked reads try only briefly.
inline bool node_lock_refused = false;

// What a run starts with once the drop file is read: no line counted or
// kept, no Ctrl-Break, no minute warning given, no node messaged, no key
// held back. The start-up and the tests' fixtures call it.
void reset_run_state();

}  // namespace kit
