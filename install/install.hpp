// The installer: the questions and the summary, the installation steps and
// the file work they are made of.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace install {

// The settings the dialogue fills and the installation uses.
inline std::string sbbs_root;       // the BBS's root directory, as typed
inline std::string sbbs_exec;       // its exec directory
inline std::string tw_install_dir;  // where Threshwyn 2000 goes
inline std::string system_password;
inline std::string comp_system_password;
inline std::string validate_password;
inline std::string comp_validate_password;
inline std::string chat_password;
inline std::string comp_chat_password;
inline std::string min_sec_level;  // as typed
inline std::string pager_type;     // "1", "2" or "3"
inline char yn = 0;                // the last yesno answer
inline char printyn = 'n';         // print the setup pages while installing

// The distribution files, read from the current directory.
inline constexpr const char* kArchiveFile = "tw000.dat";
inline constexpr const char* kCfgTailFile = "tw002.dat";
inline constexpr const char* kSetupPagesFile = "tw003.dat";

// The questions; ends the program when the sysop declines to go on.
void collect_info();
// The summary; ends the program unless it is accepted.
void verify();
// The installation steps.
void do_install();
// The closing box and the offer to read the manual.
void install_complete();
// The whole run: what main() does. Returns the exit status.
int run_installer();

// --- The file work, free of the console ---

// A directory and a name joined with one "/".
std::string join_path(std::string_view dir, std::string_view name);
// parent/name, with name matched without regard to case against the folders
// that exist in parent (the exact spelling first); as given when none does.
std::string match_dir(std::string_view parent, std::string_view name);
// A directory typed relative to the current directory, as a full path (the
// doors start elsewhere, so a relative one would name another place there).
// A full path and an empty text are returned as they are.
std::string absolute_path(std::string_view typed);
// The recommended install directory: the root, then "xtrn" and "thwn", each
// matched against existing folders.
std::string recommended_install_dir(std::string_view root);
// The BBS's exec directory: the root, then "exec" matched likewise.
std::string exec_dir_of(std::string_view root);
// An existing entry of dir named like name without regard to case, as a
// path; "" when there is none.
std::string find_case(std::string_view dir, std::string_view name);

// The 44-line head of data.cfg and its empty line 45, CR LF line ends, from
// the settings.
std::string data_cfg_head();
// ASCII letters to lower case, as the gate lowers a typed system password.
std::string lower_ascii(std::string_view text);
// The contents of homedir.dat for the install directory.
std::string homedir_text(std::string_view dir);

// Writes a new file whole with the mode (replacing one of that name, whose
// mode is then set too). On failure: false and the reason in *error.
bool write_whole_file(const std::string& path, std::string_view bytes, unsigned mode,
                      std::string* error);
// The whole file into *out; false with the reason when it cannot be read.
bool read_whole_file(const std::string& path, std::string* out, std::string* error);
// Copies a file over another that the BBS may be reading at that moment:
// temporary file beside the target, then rename.
bool copy_atomic(const std::string& from, const std::string& to, std::string* error);

// What unpacking an archive did or would do.
struct Unpacked {
  std::vector<std::string> refused;  // entries that would reach outside, or are not files
  std::vector<std::string> written;  // entries written (or, when checking, that would be)
  std::string error;                 // a damaged or unreadable archive, or one too big
  bool over_limit = false;           // the archive holds more than a limit
  uint64_t bytes = 0;                // data read so far
  size_t entries = 0;                // entries read so far
  bool ok() const { return error.empty() && refused.empty(); }
};
// The most a distribution archive may unpack to, in all, and the most
// entries it may hold (the distribution has some sixty).
constexpr uint64_t kUnpackLimit = uint64_t(64) << 20;
constexpr size_t kEntryLimit = 10000;
// Unpacks the archive into dest with its stored paths, refusing every entry
// with an absolute path or a ".." component, a symbolic link whose target is
// absolute or holds a "..", or leads out of dest through the links before it,
// an entry whose path runs through a link of the archive, and every type
// other than file, folder and link. Folders of the archive are matched
// without regard to case against folders that exist in dest. An archive that
// holds more than `limit` bytes of data in all, or more than `entry_limit`
// entries, is an error (over_limit). With
// check_only nothing is written: the archive is read through to find damage,
// refused entries and the size, so a check that passes means the unpacking
// will write everything.
Unpacked unpack_archive(const std::string& archive, const std::string& dest, bool check_only,
                        uint64_t limit = kUnpackLimit, size_t entry_limit = kEntryLimit);

// Run as root: gives the paths (folders with everything in them) to the
// owner of owner_dir when that is not root. The owner's name, or "" when
// nothing was done.
std::string give_to_owner_of(const std::string& owner_dir, const std::vector<std::string>& paths);

// The full path of a program on $PATH, or "".
std::string find_on_path(std::string_view name);
// Runs a program with an argument vector in a directory, its output
// discarded, or gathered into *output (standard output and error) when one is
// given; the exit status, or -1 when it could not be run.
int run_quiet(const std::vector<std::string>& argv, const std::string& cwd,
              std::string* output = nullptr);
// The sysop's settings tool shipped with the doors: twcfg beside the
// installer's own program, else in the current directory (the unpacked
// release); "" when neither holds it.
std::string find_twcfg();
// A word for the sysop's shell: quoted when it holds anything but plain
// path characters.
std::string shell_word(std::string_view word);

}  // namespace install
