// The gate services behind the gate menu and the sysop's hot keys.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/files.hpp"

namespace services {

// System password distribution.
int get_sys_pw();
int append_line(std::string_view file, std::string_view text);
// User validation.
int validate_user();
// Sysop paging and help.
void page_sysop(int level);
int page_bell();
int page_tone();
int page_ringer();
int page_beep();
int extra_time();
void show_help();
// Chat, status bar, hang-up.
int sysop_chat();
void status_bar(int exit_mode);
[[noreturn]] void request_hangup();
// Messages to and from the sysop.
int send_sysop_message();
int read_sysop_messages();

// Fills core::hooks with chat, validation, hang-up and the status bar.
void install_hooks();

// --- State of one run of the door ---------------------------------------

// The caller was shown the password in this run / his name was recorded.
inline bool sys_pw_given = false;
inline bool sys_pw_recorded = false;
// Wrong validation passwords in this run; the second one hangs up.
inline int16_t bad_validation_attempts = 0;

// --- Helpers shared by the services and the new-user door ------------------

// Password check for validation and chat: constant time over the content,
// and an empty stored password matches nothing (an unset password must not
// let Enter through).
bool passwords_match(std::string_view typed, std::string_view stored);

// Drops the bytes that drive a terminal (below 0x20, and 0x7F) from text a
// caller typed, before it is stored for the sysop's eyes.
std::string strip_control(std::string_view text);

// The validation level as typed: leading blanks, one sign, digits up to the
// first other byte, no digits giving 0; the low 16 bits, signed.
int16_t parse_level(std::string_view text);

// The 80 bytes of the local status bar.
std::string status_bar_line(int exit_mode, std::string_view name, std::string_view line18,
                            std::string_view line19, std::string_view line20,
                            std::string_view line21, std::string_view line22);

// The ordinary files of the message folder in the order of their numbers
// ("2.msg" before "10.msg"); names that are not numbers follow by name.
std::vector<std::string> message_files(std::string_view folder);

// Creates the lowest free "<n>.msg" in the folder from `first` on, never
// replacing a file. Returns the path and the file, not open when none could
// be made.
struct NewMessage {
  std::string path;
  host::File file;
};
NewMessage create_message_file(std::string_view folder, int first);

// A list of caller names in home_dir ("users.dat" with its count file
// "usercnt.dat", "newusrs.dat" with "newucnt.dat").
struct NameList {
  std::string list_file;   // the names, one a line
  std::string count_file;  // the count, "%d" without a line end
  std::string lock_file;   // a file in home_dir that is only ever locked
};

// The callers who have had the system password.
inline const NameList kPasswordList{"users.dat", "usercnt.dat", "users.lck"};

// True when `name` is one of the first `count` lines of the list (exact).
bool name_listed(const NameList& list, int count, std::string_view name);

enum class Recorded { added, already_listed, failed };

// Adds `name` to the list under one exclusive lock held from reading the
// count to writing the new one. The name is looked up again under the lock,
// so no caller is ever recorded twice. `before` runs under the lock when the
// name is about to be added; returning false stops before anything is
// written. On failure `failed_path` names the file that could not be written.
Recorded record_name(const NameList& list, std::string_view name,
                     const std::function<bool()>& before, std::string* failed_path);

// A fresh screen that asks something: the screen from home_dir, `gap`, then
// the question, line `strings_line` of STRINGS.DAT.
void prompt_screen(std::string_view screen, std::string_view gap, int strings_line);

// One line to the caller and one log entry for a file that could not be
// written; the service goes on without claiming success.
void report_write_failure(const std::string& path);

}  // namespace services
