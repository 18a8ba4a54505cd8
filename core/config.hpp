// The line-addressed configuration files and their readers. Every reader
// either returns its value or ends the door with an error screen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/files.hpp"

namespace core {

// String line N of a file in home_dir, at most `limit` characters.
std::string read_line_str(std::string_view name, int line, int limit);
// Several string lines of a file in home_dir as one read sees them, each
// with its own limit and the same rules and error pages as read_line_str.
struct LineRead {
  int line;
  int limit;
};
std::vector<std::string> read_line_strs(std::string_view name, const std::vector<LineRead>& reads);
// Integer line N (N >= 2 takes physical line N + 1) of a file in home_dir.
int16_t read_line_int(std::string_view name, int line, int limit);
// The same for the node's configuration copy (decrypted in memory when
// use_encryption is on). Callers pass node_cfg_name.
std::string read_cfg_str(std::string_view name, int line, int limit);
int16_t read_cfg_int(std::string_view name, int line, int limit);
// Integer line N of the node copy for a setting whose 0 lets callers in
// without the password: read as read_cfg_int, and its line (N + 1 from 2 on)
// must hold the number alone. A missing or empty line (which the reader
// takes as 0, or as the number on the next line) or one with more than a
// number on it is a damaged line: logged, and the door ends with its page,
// leaving "hang up".
int16_t read_cfg_plain_int(std::string_view name, int line, int limit);
// Whether a line holds one decimal number and nothing else: blanks and tabs
// around it, an optional sign, at least one digit.
bool plain_number(std::string_view text);
// The page of a damaged line, a sibling of the "not found" page: the file,
// the line and its setting's name, what is wrong with it ("is missing or
// empty"), and the number of the reader that needed it.
std::string damaged_line_text(std::string_view path, int physical, std::string_view fault,
                              int error_number);
// Logs the damaged line of the node copy, clears the screen, shows its page,
// sounds the error beep and ends the door through twexit.
[[noreturn]] void damaged_cfg_line(std::string_view name, int physical, std::string_view fault,
                                   int error_number);
// The same for a file in node_dir (callers pass "xtrn.dat").
std::string read_drop_str(std::string_view name, int line, int limit);
int16_t read_drop_int(std::string_view name, int line, int limit);
// Prints line N of a file in home_dir with the colour codes translated.
int print_string_line(std::string_view name, int line);
// The same with the full range of a 32-bit value (user numbers reach 65535).
int32_t read_drop_int32(std::string_view name, int line, int limit);
// Sets node_number and node_cfg_name and makes the node's copy of DATA.CFG,
// which holds the passwords: it is deleted on every way out of the process;
// reads the run's key first, unless it was read already (load_node_key).
void copy_node_cfg();
// Reads the key file "twiosys.002" in home_dir and holds the key for the rest
// of the run; every encrypted read of the node copy uses the key held. A
// missing or bad key file holds none. The first look at an encrypted DATA.CFG
// (quiet_str_line) and copy_node_cfg read the file only when no read of this
// run came before them, so a run reads it once.
void load_node_key();
// Wipes the key held and forgets that the key file was read (tests, which
// run many doors' start-ups in one process).
void forget_node_key();

// Quiet forms of the line readers for a file at `path`, decrypted with the
// key in `home` when `encrypted`: nothing instead of an error screen when the
// file cannot be used or the line is too long or over its limit.
std::optional<std::string> quiet_str_line(const std::string& path, int line, int limit,
                                          bool encrypted, const std::string& home);
std::optional<int64_t> quiet_int_line(const std::string& path, int line, int limit, bool encrypted,
                                      const std::string& home);

// While one lives, the reads of a step that follow one another with no wait
// between them (the start-up's values, the status bar's lines) take each
// file as one read sees it: the first read checks the file, the later ones
// use what it found. An edit takes effect at the first read after the step,
// as it would had it come a moment later. The error pages end it.
class ReadTogether {
 public:
  ReadTogether();
  ~ReadTogether();
  ReadTogether(const ReadTogether&) = delete;
  ReadTogether& operator=(const ReadTogether&) = delete;
};

// Whether a file exists, as host::file_exists tells; a file the readers
// checked in the step under way is known to be there without a look, and
// one they keep is checked for the rest of the step by this look.
bool file_present(const std::string& path);

// A small file as the line readers keep it for the run (read afresh when its
// size, time or file changed), for a host::TextReader to read from memory:
// its DOS text, or the bytes as read where they differ from it only by the
// CR before each line end, which the reader drops. The start-up's two looks
// at HOMEDIR.DAT share one read. Nothing when it cannot be read or is too
// large to keep (the caller then reads it as a stream).
std::optional<std::string> kept_text(const std::string& path);
// Keeps bytes the door read from `opened` (the drop file, read by the kit) as
// the readers' copy of `path`, when `path` names that file still and its
// stamp is unchanged: their first read need not read it again. `stamp` and
// `settled` are as the read gave them.
void keep_read(const std::string& path, const std::string& opened, const host::FileStamp& stamp,
               bool settled, std::string_view bytes);

// The name the kit read the drop file by in the node directory (its last
// component, as found there): the drop-file readers ask for "xtrn.dat" by
// it for the rest of the run, the name on their error pages unchanged.
// Empty: by "xtrn.dat" itself.
void drop_file_found_as(std::string_view name);

// The drop file's lines from the kit's stand-in (a board that writes
// DOOR32.SYS and no XTRN.DAT): the drop-file readers take "xtrn.dat" from
// `text` for the rest of the run. Empty: they read the file again.
void stand_in_drop_file(std::string_view text);

// True while a reader's two error pages are on the caller's screen.
bool error_pages_up();

// Why a file could not be used.
enum class FileProblem { missing, unreadable, undecryptable };
// The text of the "not found" screen and its siblings, naming the file and
// the number of the routine that needed it ("error 4" has its blank).
std::string file_error_text(std::string_view path, int error_number,
                            FileProblem problem = FileProblem::missing);
// Clears the screen, shows that text, sounds the error beep and ends the
// door through twexit.
[[noreturn]] void file_error(std::string_view path, int error_number,
                             FileProblem problem = FileProblem::missing);
// Opens a reader on a file; one that is missing or cannot be read ends the
// door with its page. The open comes first, since the file is mostly there.
void open_or_file_error(host::TextReader& in, const std::string& path, int error_number,
                        size_t cap = host::kLineFileCap);

// What a scan of one line-addressed file found, before anything is shown.
// The readers show the two error pages from it; tests and the fuzz target
// call the scans directly.
struct LineScan {
  enum Status { ok, too_long, over_limit };
  Status status = ok;
  std::string code;          // "gl1", "gl2" or "igl2" when not ok
  std::string text;          // string scans: the line (gl1: its first limit + 1 characters)
  int64_t number = 0;        // integer scans: the value parsed, saturated
  int lines_read = 0;        // lines read so far, the offending one included
  std::string last_passed;   // the last line passed over (for a long one: what was read of it)
  int last_passed_line = 0;  // its line number, 0 for none
  char stop_char = ' ';      // the first character past the limit of a long line
};
// String line `line` with at most `limit` characters; earlier lines at most 255.
LineScan scan_string_line(host::TextReader& in, int line, int limit);
// Integer line `line` (line N+1 for N >= 2) with a value of at most `limit`.
LineScan scan_int_line(host::TextReader& in, int line, int limit);
// An integer scan's value as the readers return it (the limit already passed).
int16_t scan_value(const LineScan& scan);

}  // namespace core
