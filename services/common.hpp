// Helpers shared by the gate services and the new-user door: text a caller
// typed, the lists of callers' names, prompt screens and write failures.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace services {

// Drops the bytes that drive a terminal (below 0x20, and 0x7F) from text a
// caller typed, before it is stored for the sysop's eyes.
std::string strip_control(std::string_view text);

// A list of caller names in home_dir ("users.dat" with its count file
// "usercnt.dat", "newusrs.dat" with "newucnt.dat").
struct NameList {
  std::string list_file;   // the names, one a line
  std::string count_file;  // the count, "%d" without a line end
  std::string lock_file;   // a file in home_dir that is only ever locked
};

// True when `name` is one of the first `count` lines of the list (exact).
bool name_listed(const NameList& list, int count, std::string_view name);

enum class Recorded { added, already_listed, failed, skipped };

// Adds `name` to the list under one exclusive lock held from reading the
// count to writing the new one. The name is looked up again under the lock,
// so no caller is ever recorded twice. `before` runs under the lock when the
// name is about to be added; returning false stops before anything is
// written. On failure `failed_path` names the file that could not be written.
// When another program keeps a lock past the bounded wait (the list's, or
// one `before` met: it returns false with errno EAGAIN and the file in
// `failed_path`), nothing more is written, the skip is logged and the result
// is `skipped`: the caller is told nothing he would not be told otherwise.
Recorded record_name(const NameList& list, std::string_view name,
                     const std::function<bool()>& before, std::string* failed_path);

// Appends a line of DOS text to a file (in home_dir unless the path is
// absolute). 0, or -1 when it could not be written; a lock another program
// kept from it is logged as a skipped update.
int append_line(std::string_view file, std::string_view text);

// A fresh screen that asks something: the screen from home_dir, `gap`, then
// the question, line `strings_line` of STRINGS.DAT.
void prompt_screen(std::string_view screen, std::string_view gap, int strings_line);

// One line to the caller and one log entry for a file that could not be
// written; the service goes on without claiming success.
void report_write_failure(const std::string& path);

}  // namespace services
