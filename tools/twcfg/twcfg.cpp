/*
 * Shows, checks and sets the numbered lines of DATA.CFG, and audits the installation around that
 * file without changing it. run parses the arguments and calls show, check or set, which all go
 * through Checker::load: it follows HOMEDIR.DAT to the home directory, decrypts DATA.CFG when
 * USECRYPT.DAT asks for it and fills an Install that the checks only read. Findings gather in a
 * Report; for check, problems decide the exit status and notes do not. set loads a second time
 * under a lock, has refuse judge the value, splices it into its line and renames a new file over
 * the old one.
 */
#include "tools/twcfg/twcfg.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iomanip>
#include <set>

#include "core/config.hpp"
#include "core/home_files.hpp"
#include "core/settings.hpp"
#include "host/crypto.hpp"
#include "host/files.hpp"
#include "host/locks.hpp"
#include "menu/commands.hpp"
#include "menu/record.hpp"
#include "tools/lib/cp437.hpp"
#include "tools/twcfg/bbs_files.hpp"

namespace twcfg {

namespace {

using core::SettingKind;
using core::SettingLine;

constexpr const char* kKeyFile = "twiosys.002";
constexpr const char* kCfgRole = "DATA.CFG";
// The gate's logon module for the BBS's JavaScript logon.
constexpr const char* kLogonModule = "twgate.js";
// Taken for the read-modify-write of set; never replaced, so the lock holds.
constexpr const char* kLockFile = "twcfg.lck";
// Longest passwords the doors' fields take (the validation and chat prompts
// read 15 characters); the system password is read with its line's limit.
constexpr int kFieldPassword = 15;
// print_string_line passes over earlier lines in pieces of this size.
constexpr size_t kStringPiece = 499;
// Lines of STRINGS.DAT the doors print.
constexpr int kStringsLines = 32;
// What the shipped THEPASS.ASC shows where the sysop writes the password.
constexpr const char* kThepassPlaceholder = "SYSOP: EDIT THEPASS.ASC";

// Values the doors read without an error page but that leave the board
// unusable: the lowest that works, and what a lower one does.
struct Floor {
  core::Setting setting;
  // Inclusive: a timeout of 11 passes where lowest is 11, and 10 is reported.
  int lowest;
  // Continues a sentence that begins with "the gate", so it has to start with a verb;
  // check_settings and refuse both build their messages that way.
  const char* below;
};
constexpr Floor kFloors[] = {
    {core::cfg::door_time_limit, 1,
     "hangs up every caller at his first wait (the time limit has passed at once)"},
    // A wait warns of inactivity 10 seconds before its time-out.
    {core::cfg::menu_timeout, 11, "shows the inactivity warning at once at every menu and field"},
    {core::cfg::key_timeout, 11, "shows the inactivity warning at once at every short key wait"},
    {core::cfg::long_key_timeout, 11,
     "shows the inactivity warning at once at every long key wait"},
};
// Null means the setting has no floor. The pointer goes into the constant table, so it stays valid
// for the whole run.
const Floor* floor_of(core::Setting s) {
  for (const Floor& f : kFloors)
    if (f.setting == s) return &f;
  return nullptr;
}

// Call it straight after the call that failed, since any library call in between may change errno.
std::string errno_text() {
  return std::strerror(errno);
}

// The mask drops the file type bits, so a regular file's 0100644 prints as "0644". At most four
// octal digits are left, which fit the buffer with their NUL.
std::string octal_mode(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", unsigned(mode & 07777));
  return buf;
}

// The entry of the directory named like `name` without regard to case, as
// the doors find it; the plain join when there is none.
std::string find(const std::string& dir, const std::string& name) {
  return host::resolve(host::join(dir, name));
}

// stat follows symbolic links, so a link to an ordinary file counts as one. When stat fails, its
// errno is still there for absent to read.
bool is_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// How a file the doors need is of no use to them, after is_file or a read
// said so: "missing" when nothing is there, else why what is there cannot be
// read (the doors show the page of a file that cannot be read).
std::string absent(const std::string& path) {
  // Saved first, because the stat below may overwrite the error the caller's failed read left
  // behind.
  const int err = errno;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "missing";
  if (!S_ISREG(st.st_mode)) return "cannot be read (not an ordinary file)";
  if (err == EFBIG) return "cannot be read (larger than the doors read)";
  return "cannot be read (" + std::string(std::strerror(err)) + ")";
}

bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The lines of a DOS text file as the readers see them: CR dropped, Ctrl-Z
// ends the file.
std::vector<std::string> text_lines(const std::string& bytes) {
  std::vector<std::string> out;
  std::string text = host::from_dos_text(bytes);
  size_t at = 0;
  // Empty lines in the middle are kept, so index k is line k + 1. A final line end adds no line:
  // "a\nb\n" gives two lines, and an empty file gives none.
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Each call opens a new reader at the first byte, so the line number counts from the top of the
// file, whatever was scanned before.
core::LineScan scan_str(const std::string& bytes, int line, int limit) {
  host::TextReader in;
  in.open_memory(bytes);
  return core::scan_string_line(in, line, limit);
}

core::LineScan scan_int(const std::string& bytes, int line, int limit) {
  host::TextReader in;
  in.open_memory(bytes);
  return core::scan_int_line(in, line, limit);
}

// An installation as the doors find it: HOMEDIR.DAT, then the home
// directory's USECRYPT.DAT and DATA.CFG (decrypted in memory).
struct Install {
  std::string start;
  std::string home;
  std::string cfg_path;
  // 0 means DATA.CFG is plain text; any other value makes load ask for the key file and set
  // encrypt what it writes.
  int use_encryption = 0;
  // Filled only when encryption is on and the key file could be read; set encrypts with this same
  // key.
  std::string key;
  std::string raw;    // DATA.CFG as on disk
  std::string plain;  // and as the readers see it
  // True only once plain holds the readable text. load can return true with this still false, so
  // test it before using plain.
  bool have_cfg = false;
};

// Whether the user the doors run as may create files in `dir`. Run as root,
// twcfg judges for the owner of DATA.CFG (the installer gives the tree to the
// BBS's user) by the directory's mode, since root itself may write anywhere.
bool doors_can_write(const Install& in, const std::string& dir) {
  struct stat cfg_st, dir_st;
  // access judges by the process's own real user, which is right unless twcfg runs as root. It is
  // also the fallback when DATA.CFG cannot be found or belongs to root, as there is then no other
  // user to judge for. Making a file in a directory takes both the write and the search
  // permission.
  if (::geteuid() != 0 || ::stat(in.cfg_path.c_str(), &cfg_st) != 0 || cfg_st.st_uid == 0)
    return ::access(dir.c_str(), W_OK | X_OK) == 0;
  if (::stat(dir.c_str(), &dir_st) != 0) return false;
  const mode_t m = dir_st.st_mode;
  // The system applies only the first class that matches, so an owner shut out by mode 0077 stays
  // shut out although everyone else may write. The returns below follow the same order: owner,
  // group, others.
  if (dir_st.st_uid == cfg_st.st_uid) return (m & S_IWUSR) && (m & S_IXUSR);
  // The group of DATA.CFG counts as one of that user's groups, which spares the lookup in the
  // common case where the whole tree has one group.
  bool in_group = dir_st.st_gid == cfg_st.st_gid;
  if (!in_group) {
    if (const passwd* pw = ::getpwuid(cfg_st.st_uid)) {
      int count = 64;
      std::vector<gid_t> groups(64);
      // count goes in as the room in the array and comes back as the number of groups found, which
      // bounds the loop. A negative result means the list did not fit, and it is then not used.
      if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count) >= 0) {
        for (int k = 0; k < count; ++k) in_group = in_group || groups[size_t(k)] == dir_st.st_gid;
      }
    }
  }
  if (in_group) return (m & S_IWGRP) && (m & S_IXGRP);
  return (m & S_IWOTH) && (m & S_IXOTH);
}

// Who besides the user the doors run as may make, replace or remove files
// in a directory whose stat is `dir_st`: "" for nobody. The doors' user is
// the owner of DATA.CFG (the installer gives the tree to the BBS's user);
// root may write anywhere and is no one else.
std::string other_writers(const Install& in, const struct stat& dir_st) {
  // Tested first because it covers the rest: in a directory of mode 0777 it makes no difference
  // who the owner or the group is.
  if (dir_st.st_mode & S_IWOTH) return "every user of this machine";
  struct stat cfg_st;
  // Without DATA.CFG there is no owner to go by, so the user running twcfg stands in for the
  // doors' user.
  const uid_t doors = ::stat(in.cfg_path.c_str(), &cfg_st) == 0 ? cfg_st.st_uid : ::geteuid();
  if ((dir_st.st_mode & S_IWUSR) && dir_st.st_uid != doors && dir_st.st_uid != 0) {
    const passwd* pw = ::getpwuid(dir_st.st_uid);
    // A user id without an account entry is shown as its number.
    return "its owner " + (pw ? std::string(pw->pw_name) : std::to_string(dir_st.st_uid));
  }
  // The owner and the others are settled by now, so without the group's write bit nobody is left
  // to name.
  if (!(dir_st.st_mode & S_IWGRP)) return "";
  // The group's members, listed or by their own group, other than the
  // doors' user and root.
  const group* gr = ::getgrgid(dir_st.st_gid);
  const std::string group_name = gr ? gr->gr_name : std::to_string(dir_st.st_gid);
  bool others = false;
  if (gr) {
    // Stops at the first member who is neither the doors' user nor root. A listed name that has no
    // account counts as someone else, since nothing shows that it is the doors' user.
    for (char** m = gr->gr_mem; m && *m && !others; ++m) {
      const passwd* pw = ::getpwnam(*m);
      others = !pw || (pw->pw_uid != doors && pw->pw_uid != 0);
    }
  }
  ::setpwent();
  // gr_mem does not have to list users whose primary group this is, so the whole account database
  // is walked for them. When an outsider was found above, the condition yields null at once and
  // nothing is read.
  while (const passwd* pw = others ? nullptr : ::getpwent())
    others = pw->pw_gid == dir_st.st_gid && pw->pw_uid != doors && pw->pw_uid != 0;
  ::endpwent();
  return others ? "the members of group " + group_name : "";
}

// Collects the findings of one installation. load fills the Install first; the check_ methods take
// it as const and add to the Report, so one finding does not keep the next check from running, and
// their order only decides the order of the output. The Report belongs to the caller and has to
// outlive the Checker, which holds a reference to it.
class Checker {
 public:
  explicit Checker(Report& report) : report_(report) {}

  void problem(const std::string& file, int line, const std::string& text) {
    report_.problems.push_back({file, line, text});
  }
  // For things the sysop should know that do not make check exit with 1.
  void note(const std::string& text) { report_.notes.push_back(text); }

  // Loads what the start-up reads before the first setting. False when the
  // installation cannot be found at all.
  bool load(const std::string& start_dir, Install& in);
  // Reports files holding secrets that grant any permission to the group or to others.
  void check_modes(const Install& in);
  void check_settings(const Install& in);
  void check_directories(const Install& in);
  void check_home_files(const Install& in);
  void check_strings(const Install& in);
  void check_menus(const Install& in);
  // Runs once for each pair of a count file and a name list; door only names the affected program
  // in the messages.
  void check_lists(const Install& in, const char* count_file, const char* list_file,
                   const char* door);
  void check_logon(const Install& in);
  void check_thepass(const Install& in);

 private:
  // Returns whatever text the scan gave, without looking at its status; check_settings is the one
  // that reports a line too long to read.
  std::string setting_text(const Install& in, core::Setting s) {
    const SettingLine& l = core::setting_line(s);
    return scan_str(in.plain, core::reader_line(l), host::kPathLimit).text;
  }
  // Whether typed passwords are compared as typed; when not, the doors lower
  // what callers type, so a stored capital can never be matched.
  bool case_sensitive(const Install& in) {
    const SettingLine& l = core::setting_line(core::cfg::case_sensitive_passwords);
    return core::scan_value(scan_int(in.plain, core::reader_line(l), l.limit)) != 0;
  }
  // Looks at A to Z only, byte by byte, so letters of the upper half of the code page do not count
  // as capitals.
  static bool has_capital(const std::string& text) {
    for (char ch : text)
      if (ch >= 'A' && ch <= 'Z') return true;
    return false;
  }
  // refuse turns a new directory value into a path by the same two calls, so set tests the
  // directory that check will look at later.
  std::string setting_dir(const Install& in, core::Setting s) {
    return host::absolute_path(host::dos_path(setting_text(in, s)), in.home);
  }
  void check_menu(const Install& in, const std::string& menu_dir, const std::string& name,
                  std::deque<std::string>& todo, std::set<std::string>& seen);
  void check_layout(const Install& in, const std::string& name, int count);

  Report& report_;
};

bool Checker::load(const std::string& start_dir, Install& in) {
  in.start = host::absolute_path(start_dir);
  const std::string homedir = find(in.start, "HOMEDIR.DAT");
  if (!is_file(homedir)) {
    problem("HOMEDIR.DAT", 0,
            "missing in " + in.start +
                ": every door run stops (error 10). Run twcfg in the door's home directory "
                "(or give it with -C DIR), or write the home directory on line 1 of HOMEDIR.DAT");
    return false;
  }
  host::TextReader hr(homedir);
  bool ended = true;
  auto first = hr.get_line(host::kPathLimit, &ended);
  // When get_line stops before a line end, one more byte decides: a line end or the end of the
  // file means the text just fits, anything else means the line is too long.
  const int next = first && !ended ? hr.get() : -1;
  // Asked before the text is judged, so a file that cannot be opened is not reported as one that
  // names nothing.
  if (!hr.is_open()) {
    problem(homedir, 0, "cannot be read (" + errno_text() + "): give the doors' user read access");
    return false;
  }
  if (next >= 0 && next != '\n') {
    problem(homedir, 1, "longer than 255 characters: every door run stops (error 10)");
    return false;
  }
  in.home = host::absolute_path(host::dos_path(first.value_or("")), in.start);
  // An absent or empty first line is refused by its own test, not left to whatever directory an
  // empty path would lead to.
  if (!first || first->empty() || !is_dir(in.home)) {
    problem(homedir, 1,
            "names " + (first ? "\"" + *first + "\"" : std::string("nothing")) +
                ", which is not a directory: write the door's home directory on line 1");
    return false;
  }

  const std::string usecrypt = find(in.home, "USECRYPT.DAT");
  // use_encryption stays 0 after this problem, so loading goes on as for a plain DATA.CFG and an
  // encrypted one is reported as well.
  if (!is_file(usecrypt)) {
    problem(usecrypt, 0,
            absent(usecrypt) +
                ": every door run stops (error 7). Write 0 on line 1 (1 to keep DATA.CFG "
                "encrypted)");
  } else {
    auto bytes = host::read_file(usecrypt);
    core::LineScan s = scan_int(bytes.value_or(""), 1, 100);
    if (s.status != core::LineScan::ok) {
      problem(usecrypt, 1,
              "holds " + std::to_string(s.number) +
                  ", over its limit 100: every door run stops. Write 0 or 1");
    }
    in.use_encryption = core::scan_value(s);
  }

  in.cfg_path = find(in.home, "DATA.CFG");
  if (!is_file(in.cfg_path)) {
    problem(in.cfg_path, 0,
            "missing: every door run stops. Run install again, or restore DATA.CFG from a copy");
    // True although there is no DATA.CFG: the home directory is known, so the checks that need no
    // settings can still run. have_cfg stays false and holds back the others.
    return true;
  }
  auto raw = host::read_file(in.cfg_path);
  if (!raw) {
    // Taken before absent is called, as its stat may change errno.
    const bool denied = errno == EACCES;
    problem(
        in.cfg_path, 0,
        absent(in.cfg_path) + (denied ? ": give the doors' user read access"
                                      : ": every door run stops. Restore DATA.CFG from a copy"));
    return true;
  }
  in.raw = *raw;
  const bool encrypted = host::crypto::is_encrypted(in.raw);
  // Two facts have to agree, the switch in USECRYPT.DAT and the form of the file itself. Off with
  // plain text and on with an encrypted file go on; the two mixed cases are each reported, and
  // have_cfg stays false.
  if (in.use_encryption == 0) {
    if (encrypted) {
      problem(in.cfg_path, 0,
              "is encrypted, but USECRYPT.DAT line 1 is 0: the doors read it as plain text. "
              "Write 1 on line 1 of USECRYPT.DAT, or decrypt DATA.CFG with rlock /d");
      return true;
    }
    in.plain = in.raw;
    in.have_cfg = true;
    return true;
  }
  const std::string key_path = find(in.home, kKeyFile);
  host::crypto::Error err = host::crypto::Error::none;
  // The key is read before the form of DATA.CFG is tested, so with encryption on, an absent key is
  // the problem reported even when the file is plain.
  auto key = host::crypto::read_key_file(key_path, &err);
  if (!key) {
    // Tells a file that is there but was not accepted as a key from no file at all, since the
    // sysop looks for the cause in different places.
    problem(key_path, 0,
            std::string(is_file(key_path) ? "is not a key file" : "missing") +
                ", and USECRYPT.DAT line 1 asks for encryption: every door run stops. Restore "
                "the key DATA.CFG was encrypted with, or write 0 in USECRYPT.DAT and keep "
                "DATA.CFG plain");
    return true;
  }
  in.key = *key;
  if (!encrypted) {
    problem(in.cfg_path, 0,
            "is not encrypted, but USECRYPT.DAT line 1 asks for encryption: every door run "
            "stops. Encrypt it in place (rlock /e DATA.CFG DATA.CFG /K" +
                std::string(kKeyFile) + "), or write 0 in USECRYPT.DAT");
    return true;
  }
  // The role given here is the one set passes to encrypt, so that load can read back what set
  // wrote.
  auto plain = host::crypto::decrypt(in.raw, in.key, kCfgRole, &err);
  if (!plain) {
    problem(in.cfg_path, 0,
            "does not decrypt with " + key_path +
                " (a wrong key, or a damaged file): every door run stops. Restore the key it "
                "was encrypted with, or a good copy of DATA.CFG");
    return true;
  }
  in.plain = std::move(*plain);
  // Set last, after plain is filled, so a true have_cfg always comes with text to read.
  in.have_cfg = true;
  return true;
}

void Checker::check_modes(const Install& in) {
  std::vector<std::string> secrets;
  if (is_file(in.cfg_path)) secrets.push_back(in.cfg_path);
  // The key counts only while encryption is on. THEPASS.ASC is on the list because it shows
  // callers the system password.
  if (in.use_encryption != 0 && is_file(find(in.home, kKeyFile)))
    secrets.push_back(find(in.home, kKeyFile));
  const std::string thepass = find(in.home, "THEPASS.ASC");
  if (is_file(thepass)) secrets.push_back(thepass);
  for (const std::string& p : secrets) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) continue;
    // 077 covers all permissions of group and others: mode 0640 leaves 040 and is reported, 0600
    // leaves nothing and passes.
    if ((st.st_mode & 077) != 0) {
      problem(p, 0,
              "has mode " + octal_mode(st.st_mode) +
                  ", so other users of this machine can read the secrets in it: chmod 600 " +
                  base_name(p));
    }
  }
}

void Checker::check_settings(const Install& in) {
  const std::string& f = in.cfg_path;
  const std::vector<std::string> lines = text_lines(in.plain);
  if (int(lines.size()) < core::kDataCfgHeadLines - 1) {
    problem(f, 0,
            "has " + std::to_string(lines.size()) +
                " lines; the doors read lines 1 to 44. "
                "Restore the missing lines (twcfg show lists them)");
  }
  // A line over 255 characters stops every read of a later line.
  for (size_t k = 0; k + 1 < lines.size() && k < 44; ++k) {
    // The loop leaves out the file's last line, since no later line would have to be read past it.
    // 255 characters pass and 256 are reported.
    if (lines[k].size() > 255) {
      problem(f, int(k) + 1,
              "holds " + std::to_string(lines[k].size()) +
                  " characters: every read of a later line stops the door. Shorten it to 255 "
                  "or less");
    }
  }
  for (const SettingLine& l : core::kDataCfgMap) {
    if (l.kind == SettingKind::unused) continue;
    // n is what the scanners are given, while messages and the raw text go by physical_line. Keep
    // the two apart when adding a check.
    const int n = core::reader_line(l);
    const std::string where = std::string(l.name);
    // A line beyond the end of the file is treated as an empty one, so the tests below still name
    // the setting.
    const std::string physical =
        size_t(l.physical_line) <= lines.size() ? lines[size_t(l.physical_line - 1)] : "";
    if (l.kind == SettingKind::number) {
      core::LineScan s = scan_int(in.plain, n, l.limit);
      if (s.status == core::LineScan::too_long) continue;  // reported above
      // This compares the number the scanner found, before the spelling of the line is looked at;
      // a number over the limit gets this one message and no other.
      if (s.status == core::LineScan::over_limit) {
        problem(f, l.physical_line,
                where + " is " + std::to_string(s.number) + ", over its limit " +
                    std::to_string(l.limit) + ": the door stops when it reads it. twcfg set " +
                    where + " N with N at most " + std::to_string(l.limit));
        continue;
      }
      // Splits the raw text to see whether it is a number and nothing else. " -12 " gives rest
      // "-12 ", j 1 and digits 3, with only a blank left over, so it passes. "12x" stops at digits
      // 2 with an x left over, and a lone "-" has no digits; both fail.
      size_t i = physical.find_first_not_of(" \t");
      std::string rest = i == std::string::npos ? "" : physical.substr(i);
      size_t j = (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) ? 1 : 0;
      size_t digits = j;
      while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
      const bool has_digits = digits > j;
      const bool clean = has_digits && rest.find_first_not_of(" \t", digits) == std::string::npos;
      // Has to come before the general cases: for these settings an empty or garbled line stops
      // the gate, while elsewhere the doors carry on with some number, and the message must say
      // which of the two happens.
      if (core::opens_a_way_in(l.setting) && !clean) {
        // Read as 0 it would let callers in: the gate stops on it instead.
        problem(f, l.physical_line,
                where + (rest.empty() ? " is empty" : " holds \"" + physical + "\", not a number") +
                    ": the gate stops on it and hangs up every caller. twcfg set " + where + " N");
      } else if (rest.empty()) {
        // The scan passed over the empty line, so s.number is the value that belongs to the next
        // setting.
        problem(f, l.physical_line,
                where + " is empty: the doors read the number on the next line (" +
                    std::to_string(s.number) + "). twcfg set " + where + " N");
      } else if (!clean) {
        problem(f, l.physical_line,
                where + " holds \"" + physical + "\", not a number: the doors read " +
                    std::to_string(core::scan_value(s)) + ". twcfg set " + where + " N");
      } else if (const Floor* low = floor_of(l.setting); low && core::scan_value(s) < low->lowest) {
        // Only a well-formed number within its limit gets this far: door_time_limit 0 is under its
        // floor of 1 and is reported, 1 is not.
        problem(f, l.physical_line,
                where + " is " + std::to_string(core::scan_value(s)) + ": the gate " + low->below +
                    ". twcfg set " + where + " N with N at least " + std::to_string(low->lowest));
      }
      continue;
    }
    // A string line.
    const int limit = l.kind == SettingKind::path ? host::kPathLimit : l.limit;
    core::LineScan s = scan_str(in.plain, n, limit);
    // Code "gl1" lays the excess on this very line. A scan that was stopped by an overlong line
    // further up carries another code and is passed over here, because the loop above has already
    // named that line.
    if (s.status == core::LineScan::too_long && s.code == "gl1") {
      problem(f, l.physical_line,
              where + " holds more than " + std::to_string(limit) +
                  " characters: the door stops when it reads it. Shorten it (twcfg set " + where +
                  ")");
    } else if (s.status == core::LineScan::ok && l.setting == core::cfg::system_password &&
               has_capital(s.text) && !case_sensitive(in)) {
      // Reached only when the stored password holds a capital and case_sensitive_passwords reads
      // as 0: "Moon" is reported then, "moon" is not.
      problem(f, l.physical_line,
              where +
                  " holds capitals, but case_sensitive_passwords is 0: the gate lowers what "
                  "callers type, so no caller can match it. twcfg set system_password - (kept in "
                  "lower case), or twcfg set case_sensitive_passwords 1");
    }
  }
}

void Checker::check_directories(const Install& in) {
  struct Dir {
    core::Setting setting;
    // Whether the doors create files there; the write test is skipped for a directory they only
    // read.
    bool written;
    const char* what;
    // Completes "who could ..." in the message; null turns the test for other writers off.
    const char* threat;  // what another user who may write there could do
  };
  const Dir dirs[] = {
      {core::cfg::exec_dir, true, "the doors put hangup.bin there",
       "swap hangup.bin and let callers in"},
      {core::cfg::log_dir, true, "the doors write their daily log there", "forge log lines"},
      {core::cfg::message_dir, true, "the gate writes messages to the sysop there",
       "plant messages to the sysop"},
      {core::cfg::menu_dir, false, "the gate reads its menus there", nullptr},
  };
  for (const Dir& d : dirs) {
    const SettingLine& l = core::setting_line(d.setting);
    const std::string dir = setting_dir(in, d.setting);
    const std::string name(l.name);
    if (!is_dir(dir)) {
      problem(in.cfg_path, l.physical_line,
              name + " " + dir + " is not a directory (" + d.what + "): create it, or twcfg set " +
                  name + " DIR");
      continue;
    }
    // This test and the next look at opposite faults, too little access for the doors and too much
    // for others, so one directory can be reported for both.
    if (d.written && !doors_can_write(in, dir)) {
      problem(in.cfg_path, l.physical_line,
              name + " " + dir + " is not writable (" + d.what +
                  "): give the BBS's user write access to it");
    }
    struct stat st;
    if (d.threat && ::stat(dir.c_str(), &st) == 0) {
      if (const std::string who = other_writers(in, st); !who.empty()) {
        // who is never empty here and reads as a noun phrase such as "its owner NAME", which the
        // message puts after "written by".
        problem(in.cfg_path, l.physical_line,
                name + " " + dir + " may be written by " + who + " (mode " +
                    octal_mode(st.st_mode) + "), who could " + d.threat +
                    ": let only the BBS's user write there (chmod go-w " + dir + ")");
      }
    }
  }
  const std::string exec = setting_dir(in, core::cfg::exec_dir);
  // When the directory itself is absent the loop above has said so; a second message about the
  // file in it would add nothing.
  if (is_dir(exec) && !is_file(find(exec, "hangup.bin"))) {
    problem(find(exec, "hangup.bin"), 0,
            "missing: the BBS has no hang-up module to run after the gate, so a caller the gate "
            "turns away is not hung up. Copy blank.bin from the home directory there, and set up "
            "the logon module (THWN.DOC)");
  }
}

void Checker::check_home_files(const Install& in) {
  for (const char* module : {"blank.bin", "tnt.bin"}) {
    const std::string p = find(in.home, module);
    if (!is_file(p)) {
      // Cutting four characters takes off ".bin", so tnt.bin tells the sysop to compile tnt.src.
      problem(p, 0,
              absent(p) + ": the gate cannot tell the BBS " +
                  (std::string(module) == "tnt.bin" ? "to hang up" : "to let a caller in") +
                  ": every gate run stops (error 11). Compile it from " +
                  std::string(module).substr(0, std::string(module).size() - 4) +
                  ".src with the BBS's baja (THWN.DOC, section 5)");
    }
  }
  for (const core::DoorScreen& s : core::kDoorScreens) {
    const std::string p = find(in.home, std::string(s.name));
    struct stat st;
    if (!is_file(p)) {
      problem(p, 0,
              absent(p) + ": shown when " + std::string(s.shown_when) +
                  "; the door stops there (error 6). Copy it from the distribution");
    } else if (::stat(p.c_str(), &st) == 0 && uint64_t(st.st_size) > host::kScreenCap) {
      // A file of exactly kScreenCap bytes passes. The shift by 20 turns the limit from bytes into
      // megabytes for the message.
      problem(p, 0,
              "holds " + std::to_string(st.st_size) + " bytes, more than the doors show (" +
                  std::to_string(host::kScreenCap >> 20) + " MB): shown when " +
                  std::string(s.shown_when) + ", the door stops there (error 6)");
    }
  }
}

void Checker::check_strings(const Install& in) {
  const std::string p = find(in.home, "STRINGS.DAT");
  auto bytes = host::read_file(p);
  if (!bytes) {
    problem(p, 0,
            absent(p) +
                ": the door stops at its first prompt (error 1). Copy it from the "
                "distribution");
    return;
  }
  const std::vector<std::string> lines = text_lines(*bytes);
  for (size_t k = 0; k < lines.size() && k + 1 < size_t(kStringsLines); ++k) {
    if (lines[k].size() >= kStringPiece) {
      problem(p, int(k) + 1,
              "holds " + std::to_string(lines[k].size()) + " characters: a line of " +
                  std::to_string(kStringPiece) + " or more counts as two, so every prompt after " +
                  "it is shown from the wrong line. Shorten it to " +
                  std::to_string(kStringPiece - 1) + " or less");
    }
  }
  if (lines.size() < size_t(kStringsLines)) {
    problem(p, int(lines.size()) + 1,
            "missing: STRINGS.DAT has " + std::to_string(lines.size()) +
                " lines, the doors print "
                "lines 1 to " +
                std::to_string(kStringsLines) +
                " (prompts shown empty). Copy the "
                "missing lines from the distribution");
  }
}

// Reads the layout from menu/ under the home directory, whereas check_menu decides by the menu_dir
// setting whether the menu has an .xy at all.
void Checker::check_layout(const Install& in, const std::string& name, int count) {
  const std::string p = find(in.home, "menu/" + name + ".xy");
  auto bytes = host::read_file(p);
  if (!bytes) {
    problem(p, 0,
            absent(p) + ": the lightbar menu " + name +
                " stops the door (error 3). Copy it from the distribution, or write its "
                "layout (THWN.DOC, section 12)");
    return;
  }
  // Tests one line against its limit. Code "gl2" means the scan broke off at a line over 255
  // characters, so the problem goes to the line it had reached and not to the one asked for.
  auto over = [&](int line, int limit) {
    core::LineScan s = scan_str(*bytes, line, limit);
    if (s.status == core::LineScan::ok) return;
    if (s.code == "gl2") {
      problem(p, s.lines_read,
              "holds more than 255 characters: the menu stops the door. Shorten it to 255");
    } else {
      problem(p, line,
              "holds more than " + std::to_string(limit) +
                  " characters: the menu stops the door. Shorten it to " + std::to_string(limit));
    }
  };
  over(1, 10000);
  over(2, 10000);
  for (int k = 1; k <= std::max(count, 1); ++k) {
    over(2 * k + 1, 200);
    over(2 * k + 2, 10000);
  }
}

void Checker::check_menu(const Install& in, const std::string& menu_dir, const std::string& name,
                         std::deque<std::string>& todo, std::set<std::string>& seen) {
  const bool inp = is_file(find(menu_dir, name + ".inp"));
  const bool xy = is_file(find(menu_dir, name + ".xy"));
  // The records are read from menu/ under the home directory, while the .inp, .xy and .asc files
  // are looked for in menu_dir. The two can be different places, so do not merge them.
  const std::string cmd = find(in.home, "menu/" + name + ".cmd");
  auto bytes = host::read_file(cmd);
  if (!bytes) {
    problem(cmd, 0,
            absent(cmd) + ": the menu " + name +
                " stops the door (error 7). Write its item count and records (THWN.DOC, "
                "section 12)");
    // Without records there is neither a count nor an item to go by, so the rest of this menu is
    // skipped; the other queued menus are still checked.
    return;
  }
  core::LineScan c = scan_int(*bytes, 1, 100);
  if (c.status != core::LineScan::ok) {
    problem(cmd, 1,
            "the item count " + std::to_string(c.number) +
                " is over 100: the menu stops the door. Write the number of items, at most 100");
    return;
  }
  const int count = core::scan_value(c);
  // No return here: the item loop does nothing for such a count, but a lightbar menu still has its
  // screen and layout checked.
  if (count < 1) {
    problem(cmd, 1,
            "the item count is " + std::to_string(count) +
                ": no item of the menu can be chosen. Write the number of items on line 1");
  }
  if (xy) {
    const std::string asc = find(menu_dir, name + ".asc");
    if (!is_file(asc))
      problem(asc, 0,
              absent(asc) +
                  ": the lightbar menu stops the door (error 6). Copy it from the "
                  "distribution, or draw the menu's screen");
    check_layout(in, name, count);
  }
  for (int k = 1; k <= count; ++k) {
    const int line = k + 1;
    core::LineScan s = scan_str(*bytes, line, 200);
    if (s.status != core::LineScan::ok) {
      problem(cmd, s.code == "gl2" ? s.lines_read : line,
              "holds more than " + std::string(s.code == "gl2" ? "255" : "200") +
                  " characters: choosing item " + std::to_string(k) +
                  " stops the door. Shorten it");
      // A line over 255 characters stops every read that has to pass it, so the later items would
      // only repeat the message. A record over 200 spoils just its own item, and the loop goes on.
      if (s.code == "gl2") return;
      continue;
    }
    const menu::Record r = menu::parse_short(s.text);
    if (!r.complete()) {
      problem(cmd, line,
              "the record of item " + std::to_string(k) +
                  (s.text.empty() ? " is missing" : " is short") +
                  ": it needs a level, a password (or %NO_PW%) and a command word, so choosing "
                  "it does nothing");
      continue;
    }
    // A typed password is lowered before it is compared, so a stored capital can be matched only
    // when case_sensitive_passwords is on.
    if (!menu::no_password(r.password) && has_capital(r.password) && !case_sensitive(in)) {
      problem(cmd, line,
              "the password of item " + std::to_string(k) +
                  " holds capitals, but case_sensitive_passwords is 0: the door lowers what "
                  "callers type, so nobody can open it. Write it in lower case");
    }
    const std::string arg = r.argument();
    switch (r.type()) {
      case '!': {
        // Parses the same text again in its long form. drop_target is the last of the seven words,
        // so finding it empty shows that the record is too short.
        const menu::Record l = menu::parse_long(s.text);
        if (l.drop_target.empty()) {
          problem(cmd, line,
                  "the program record of item " + std::to_string(k) +
                      " is short: it needs seven words (level, password, !command, directory, "
                      "program, drop file or %NO_DROP_FILE%, where to copy it)");
        }
        break;
      }
      case '*':
        // The command word without its type mark is looked up in the gate's own table, and the
        // message lists the words that exist.
        if (!menu::find_command(arg)) {
          problem(cmd, line,
                  "item " + std::to_string(k) + " names the built-in command \"" + arg +
                      "\", which does not exist (" + menu::command_words() + ")");
        }
        break;
      case '~': {
        const bool there =
            is_file(find(menu_dir, arg + ".inp")) || is_file(find(menu_dir, arg + ".xy"));
        if (!there) {
          problem(cmd, line,
                  "item " + std::to_string(k) + " goes to the menu " + arg + ", which has no " +
                      arg + ".inp or " + arg + ".xy in " + menu_dir +
                      ": choosing it stops the door. Write the menu, or mend the name");
        } else if (seen.insert(arg).second) {
          // insert succeeds only for a name not met before, so menus that lead back to each other
          // end the walk: with main leading to games and games to main, each is checked once.
          todo.push_back(arg);
        }
        break;
      }
      case '@':
        // The file for "@" is looked up inside the home directory; the one for "&" below may also
        // be given by a full path.
        if (!is_file(find(in.home, host::dos_path(arg)))) {
          problem(cmd, line,
                  "item " + std::to_string(k) + " shows " + arg + ", which is not in " + in.home +
                      ": choosing it stops the door (error 6)");
        }
        break;
      case '&':
        if (!is_file(host::resolve(host::absolute_path(host::dos_path(arg), in.home)))) {
          problem(cmd, line,
                  "item " + std::to_string(k) + " shows the text file " + arg +
                      ", which does not exist: choosing it shows \"not found\". Write the file, or "
                      "mend the name");
        }
        break;
      default:
        break;
    }
  }
  (void)inp;
}

void Checker::check_menus(const Install& in) {
  const std::string menu_dir = setting_dir(in, core::cfg::menu_dir);
  if (!is_dir(menu_dir)) return;  // reported with the directories
  const std::string main_cmd = find(menu_dir, "main.cmd");
  const bool inp = is_file(find(menu_dir, "main.inp"));
  const bool xy = is_file(find(menu_dir, "main.xy"));
  // Reported, but the walk goes on: check_menu takes its records from the home directory's menu/,
  // which may still have them.
  if (!is_file(main_cmd)) {
    problem(main_cmd, 0,
            "missing: the gate stops before its first menu. Copy MENU/main.cmd from the "
            "distribution");
  }
  if (inp && xy) {
    // With both files there the kind of the main menu is undecided, and with neither there is
    // nothing to show. Either way the walk below would have no ground to start from, so the check
    // ends.
    problem(find(menu_dir, "main.inp"), 0,
            "and main.xy are both there: the gate stops before its first menu. Remove one");
    return;
  }
  if (!inp && !xy) {
    problem(host::join(menu_dir, "main.xy"), 0,
            "missing, and so is main.inp: the gate stops before its first menu. Copy "
            "MENU/main.xy from the distribution");
    return;
  }
  // Walks the menus from main in the order they are found, so a menu that no item leads to is not
  // looked at.
  std::deque<std::string> todo = {"main"};
  std::set<std::string> seen = {"main"};
  while (!todo.empty()) {
    // A copy, not a reference, because pop_front destroys the element before the name is used.
    std::string name = todo.front();
    todo.pop_front();
    check_menu(in, menu_dir, name, todo, seen);
  }
}

void Checker::check_lists(const Install& in, const char* count_file, const char* list_file,
                          const char* door) {
  const std::string cp = find(in.home, count_file);
  auto cbytes = host::read_file(cp);
  if (!cbytes) {
    problem(cp, 0, absent(cp) + ": every run of " + door + " stops (error 7). Write 0 on line 1");
    return;
  }
  // The count is read first, since it decides whether the list file is needed at all.
  core::LineScan c = scan_int(*cbytes, 1, 20000);
  if (c.status != core::LineScan::ok) {
    problem(cp, 1,
            "counts " + std::to_string(c.number) + ", over its limit 20000: every run of " + door +
                " stops");
    return;
  }
  const int count = core::scan_value(c);
  const std::string lp = find(in.home, list_file);
  auto lbytes = host::read_file(lp);
  if (!lbytes) {
    // A count of 0 needs no list file, so its absence is no problem then.
    if (count > 0) {
      problem(lp, 0,
              absent(lp) + ", but " + count_file + " counts " + std::to_string(count) + ": " +
                  door + " stops (error 3). Write 0 in " + count_file);
    }
    return;
  }
  const std::vector<std::string> names = text_lines(*lbytes);
  // Bounded by the count and by the lines there are: names beyond the count are not tested, and a
  // count that is too high does not run off the end.
  for (int k = 1; k <= count && size_t(k) <= names.size(); ++k) {
    if (names[size_t(k - 1)].size() > 100) {
      problem(lp, k,
              "holds more than 100 characters: " + std::string(door) +
                  " stops there. Shorten the name on that line to 100");
    }
  }
  // Empty lines at the end are not names, but an empty line between two names still takes up a
  // place. Three lines of which the last is empty hold 2 names.
  size_t held = names.size();
  while (held > 0 && names[held - 1].empty()) --held;
  if (int(held) != count) {
    problem(cp, 1,
            std::string("counts ") + std::to_string(count) + " names, but " + list_file +
                " holds " + std::to_string(held) + ": write " + std::to_string(held) +
                " on line 1 of " + count_file);
  }
}

void Checker::check_logon(const Install& in) {
  // The BBS's logon module: mods/ holds the sysop's own, exec/ the stock one.
  // Either loads the gate's module itself, or the stock one does it through
  // the [logon] options' eval_last.
  const std::string exec = setting_dir(in, core::cfg::exec_dir);
  const std::string root = setting_dir(in, core::cfg::bbs_root);
  const std::string mods = host::join(root, "mods");
  const std::string modopts = find(host::join(root, "ctrl"), "modopts.ini");
  // An absent or unreadable modopts.ini counts as an empty one, so the lookups below find nothing
  // and the defaults stand.
  const std::string opts = is_file(modopts) ? host::read_file(modopts).value_or("") : "";
  std::string logon = find(mods, "logon.js");
  // The module in mods/ comes first, and the one in exec/ is looked at only when mods/ has none.
  if (!is_file(logon)) logon = find(exec, "logon.js");
  auto text = is_file(logon) ? host::read_file(logon) : std::nullopt;

  if (auto fast = ini_value(opts, "logon", "fast_logon"); fast && ini_true(*fast)) {
    // Its presence alone narrows who may skip the gate; the message then says so, but the problem
    // stands.
    const bool limited = ini_value(opts, "logon", "fast_logon_requirements").has_value();
    problem(modopts, 0,
            std::string("[logon] fast_logon is ") + *fast + ": callers who may fast-logon" +
                (limited ? " (those who meet fast_logon_requirements)" : "") +
                " skip the logon events and with them the gate, and " + kLogonModule +
                " then hangs up on them. Set fast_logon = false");
  }
  // Speaks up only when the key is there and not true; an absent key says nothing. It is a note
  // because a board that takes no RLogin callers loses nothing by it.
  if (auto rlogin = ini_value(opts, "logon", "rlogin_xtrn_logon"); rlogin && !ini_true(*rlogin)) {
    note(modopts + ": [logon] rlogin_xtrn_logon is " + *rlogin +
         ", so RLogin logons run no logon events: the gate does not run for them, and " +
         kLogonModule +
         " hangs up on every RLogin caller. Set it to true if you take RLogin "
         "callers.");
  }
  auto eval_last = ini_value(opts, "logon", "eval_last");
  const std::string code = text ? js_without_comments(*text) : "";
  // Either way of loading is enough. The script is searched with its comments blanked, so a load
  // that is commented out does not count.
  const bool loads = (eval_last && eval_last->find(kLogonModule) != std::string::npos) ||
                     code.find(kLogonModule) != std::string::npos;
  if (loads) {
    // A load of a file that is not there fails, and the gate's check never
    // runs: a full path must name the module.
    const bool by_eval = eval_last && eval_last->find(kLogonModule) != std::string::npos;
    // When both places name the module, the path in eval_last is the one that gets tested.
    auto path = string_holding(by_eval ? *eval_last : code, kLogonModule);
    // Only a full path can be tested here; a bare file name is left to the BBS's own search and is
    // not reported.
    if (path && path->starts_with('/') && !is_file(*path)) {
      problem(by_eval ? modopts : logon, 0,
              (by_eval ? std::string("[logon] eval_last loads ") : std::string("loads ")) + *path +
                  ", which does not exist: the logon module never runs the gate's check. Name "
                  "the twgate.js of the home directory, " +
                  host::join(in.home, kLogonModule));
    }
    // The older module run beside the gate's may still hang up a caller the
    // gate's module let on, by another node's decision.
    for (size_t at = code.find("exec_bin"); at != std::string::npos;
         at = code.find("exec_bin", at + 1)) {
      // Looks at 32 bytes from the start of exec_bin: in exec_bin("hangup") the word begins 10
      // bytes in. Other uses of exec_bin are passed over, and the first match gives the one note.
      if (code.substr(at, 32).find("hangup") == std::string::npos) continue;
      note(logon + " still runs hangup.bin beside " + kLogonModule +
           ": the one module of every node may hang up a caller the gate let on. Take the "
           "exec_bin(\"hangup\") line out (THWN.DOC, section 5).");
      break;
    }
    return;
  }
  // Shared tail of the two notes below; it begins with a blank because it is joined to their text.
  const std::string why =
      " the gate relies on hangup.bin alone, one module for every node, which misfires "
      "when two nodes log on at once. Load the gate's logon module, with one line in " +
      modopts +
      " ([logon] eval_last) or in logon.js after the logon events (THWN.DOC, "
      "section 5).";
  if (text) {
    note(logon + " does not load " + kLogonModule + " (outside a comment), nor does [logon] " +
         "eval_last, so" + why);
  } else {
    note("No logon.js in " + mods + " or " + exec + ", and no eval_last in " + modopts +
         ", to tell whether the BBS's logon loads " + kLogonModule + "; if it does not," + why);
  }
}

void Checker::check_thepass(const Install& in) {
  const std::string p = find(in.home, "THEPASS.ASC");
  auto bytes = is_file(p) ? host::read_file(p) : std::nullopt;
  if (!bytes) return;  // a missing screen is named with the others
  const std::string shown = screen_text(*bytes);
  // Tested before the password itself: a screen that was never edited gets this one message and
  // not also the one about a wrong password.
  if (shown.find(kThepassPlaceholder) != std::string::npos) {
    problem(p, 0,
            std::string("still shows the placeholder \">> ") + kThepassPlaceholder +
                " <<\" where the system password goes: a caller who asks for the password "
                "cannot log in with what he is shown. Replace it with the system password "
                "(THWN.DOC, section 3)");
    return;
  }
  const SettingLine& l = core::setting_line(core::cfg::system_password);
  core::LineScan s = scan_str(in.plain, core::reader_line(l), l.limit);
  if (s.status != core::LineScan::ok || s.text.empty()) return;  // named with the settings
  // LOGIN lowers what a caller types unless passwords are case sensitive.
  const bool exact = case_sensitive(in);
  // Without case sensitivity both sides are lowered, as the gate would do. The password has to
  // stand as a word of its own: "moon" is not found in "moonlight".
  if (holds_word(exact ? shown : host::lower_ascii(shown),
                 exact ? s.text : host::lower_ascii(s.text)))
    return;
  problem(p, 0,
          "does not show the system password of " + in.cfg_path + " line " +
              std::to_string(l.physical_line) +
              " (compared as Log In compares it): a caller who types what he is shown is "
              "turned away. Write the password there again whenever you change it");
}

// The value of a line as show prints it.
std::string shown_value(const SettingLine& l, const std::string& value, bool show_secrets) {
  // A hidden password shows no more than whether there is one, not even its length.
  if (l.kind == SettingKind::password && !show_secrets) return value.empty() ? "(empty)" : "(set)";
  // A control byte is written as \xNN, never to the terminal, where an escape
  // sequence in a value could rewrite the screen or the terminal's state.
  std::string out;
  for (char ch : value) {
    const unsigned char b = static_cast<unsigned char>(ch);
    // Covers the codes below 0x20, DEL and 0x80 to 0x9f, a range some terminals also obey as
    // controls. An escape byte prints as \x1b, four characters that fit the buffer with the NUL.
    if (b < 0x20 || b == 0x7f || (b >= 0x80 && b < 0xa0)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", unsigned(b));
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string limit_text(const SettingLine& l) {
  switch (l.kind) {
    case SettingKind::number:
      return "<=" + std::to_string(l.limit);
    case SettingKind::unused:
      return "-";
    default:
      return std::to_string(l.limit) + " ch";
  }
}

// write may take only part of the bytes, so it is repeated from where it stopped. A call
// interrupted by a signal is tried again, and a result of 0 counts as failure, so the loop cannot
// spin.
bool write_exact(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Replaces `path` by a new file with the same mode and owner: written beside
// it, synced, then renamed over it, so a door copying it sees the old file
// or the new one.
bool replace_keeping_mode(const std::string& path, const std::string& bytes, std::string* why) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    *why = errno_text();
    return false;
  }
  // rename works only within one file system, so the new file is made in the same directory. For a
  // path without a slash, npos + 1 wraps to 0 and the prefix is empty, which means the current
  // directory.
  std::string tmp = path.substr(0, path.rfind('/') + 1) + ".twcfg.XXXXXX";
  // mkostemp fills in the X's in tmp itself and creates the file for its owner alone, so the later
  // rename and unlink use the real name.
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    *why = errno_text();
    return false;
  }
  bool ok = ::fchmod(fd, st.st_mode & 07777) == 0;
  if (ok && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
    // Run as root on the BBS user's file: it stays the BBS user's.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0 && ::geteuid() == 0) ok = false;
  }
  // Synced before the rename, or a crash could leave the final name pointing at a file whose
  // contents never reached the disk.
  ok = ok && write_exact(fd, bytes) && ::fsync(fd) == 0;
  // Read before close, which may change errno.
  if (!ok) *why = errno_text();
  // The order inside the test matters: close has to run even after a failure, while its own error
  // counts only if everything before it went well.
  if (::close(fd) != 0 && ok) {
    ok = false;
    *why = errno_text();
  }
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    *why = errno_text();
  }
  // A failure leaves the old file as it was and takes the half-made one away.
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

// Physical line `n` (1-based) of the raw bytes: where its text begins and
// ends (its line end not included). False when the file has fewer lines.
bool line_span(const std::string& bytes, int n, size_t* begin, size_t* end) {
  size_t at = 0;
  for (int k = 1; k < n; ++k) {
    size_t nl = bytes.find('\n', at);
    if (nl == std::string::npos) return false;
    at = nl + 1;
  }
  if (at >= bytes.size()) return false;
  size_t nl = bytes.find('\n', at);
  size_t e = nl == std::string::npos ? bytes.size() : nl;
  if (e > at && bytes[e - 1] == '\r') --e;
  *begin = at;
  *end = e;
  return true;
}

// UTF-8 text as code page 437 bytes; nothing when it is not UTF-8 or holds
// a character code page 437 does not have.
std::optional<std::string> cp437_of_utf8(const std::string& text) {
  std::string cp;
  size_t k = 0;
  while (k < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[k]);
    // The high bits of the first byte give the length of the character. A stray continuation byte,
    // or a lead byte of 0xf8 and above, gives 0 and ends the conversion, as does a character cut
    // off by the end of the text.
    const int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || k + size_t(len) > text.size()) return std::nullopt;
    // The shift keeps only the payload bits of the lead byte, and each following byte adds six
    // more. For C3 A9, 0xC3 & 0x1f is 3, and 3 << 6 with 0x29 added gives 0xE9.
    char32_t point = len == 1 ? b : (b & (0x7f >> len));
    for (int m = 1; m < len; ++m) {
      const unsigned char c = static_cast<unsigned char>(text[k + size_t(m)]);
      if ((c >> 6) != 2) return std::nullopt;
      point = (point << 6) | (c & 0x3f);
    }
    k += size_t(len);
    const int byte = point < 0x80 ? int(point) : twlib::cp437_from_code_point(point);
    // A negative result means code page 437 has no such character; the whole text is refused
    // rather than stored with a gap.
    if (byte < 0) return std::nullopt;
    cp += char(byte);
  }
  return cp;
}

}  // namespace

std::string format(const Problem& p) {
  std::string out = p.file;
  if (p.line > 0) out += ":" + std::to_string(p.line);
  return out + ": " + p.text;
}

Report check(const std::string& start_dir) {
  Report report;
  Checker c(report);
  Install in;
  // Without a home directory there is nothing to look at, so the report holds just the reason.
  if (!c.load(start_dir, in)) return report;
  c.check_modes(in);
  c.check_home_files(in);
  c.check_strings(in);
  c.check_lists(in, "usercnt.dat", "users.dat", "the gate");
  c.check_lists(in, "newucnt.dat", "newusrs.dat", "the new-user door");
  // These need the text of DATA.CFG. If it could not be read, load has reported why, and running
  // them on empty text would only pile up false findings.
  if (in.have_cfg) {
    c.check_settings(in);
    c.check_directories(in);
    c.check_menus(in);
    // Where the BBS keeps its logon module comes from DATA.CFG too.
    c.check_logon(in);
    c.check_thepass(in);
  }
  return report;
}

int show(const std::string& start_dir, const std::vector<std::string>& names, bool show_secrets,
         std::ostream& out, std::ostream& err) {
  std::vector<const SettingLine*> wanted;
  for (const std::string& n : names) {
    // All names are looked up before anything is printed, so one unknown name gives an error and
    // no partial table.
    auto s = core::find_setting(n);
    if (!s) {
      err << "twcfg: there is no setting " << n << " (twcfg show lists them all)\n";
      return 2;
    }
    wanted.push_back(&core::setting_line(*s));
  }
  if (wanted.empty()) {
    for (const SettingLine& l : core::kDataCfgMap) wanted.push_back(&l);
  }
  Report report;
  Checker c(report);
  Install in;
  // The result is not needed: have_cfg is false after either kind of failure, and the problems
  // load reported are printed as the reason.
  c.load(start_dir, in);
  if (!in.have_cfg) {
    for (const Problem& p : report.problems) err << "twcfg: " << format(p) << "\n";
    return 1;
  }
  const std::vector<std::string> lines = text_lines(in.plain);
  auto value_of = [&](const SettingLine& l) {
    const std::string v =
        size_t(l.physical_line) <= lines.size() ? lines[size_t(l.physical_line - 1)] : "";
    return shown_value(l, v, show_secrets);
  };
  // Starts at the length of the heading "value". The width is measured on the text as printed, so
  // the column does not betray the length of a hidden password.
  size_t width = 5;
  for (const SettingLine* l : wanted) width = std::max(width, value_of(*l).size());
  out << "line  " << std::left << std::setw(24) << "name"
      << "  " << std::setw(int(width)) << "value"
      << "  " << std::setw(8) << "limit"
      << "  meaning\n";
  for (const SettingLine* l : wanted) {
    out << std::right << std::setw(4) << l->physical_line << "  " << std::left << std::setw(24)
        << l->name << "  " << std::setw(int(width)) << value_of(*l) << "  " << std::setw(8)
        << limit_text(*l) << "  " << l->meaning << "\n";
  }
  // left stays set on a stream until it is changed, so the caller gets its stream back aligned to
  // the right.
  out << std::right;
  return 0;
}

// Returns the reason for turning the value down, or nothing when it may be stored. It can also
// change value, lowering a system password, and leave a message in note, so the caller has to
// store value as it stands after the call.
std::optional<std::string> refuse(const std::string& home, const std::string& name,
                                  std::string& value, const std::string& case_sensitive_line,
                                  std::string* note) {
  auto s = core::find_setting(name);
  if (!s) return "there is no setting " + name + " (twcfg show lists them all)";
  const SettingLine& l = core::setting_line(*s);
  for (char ch : value) {
    if (ch == '\n' || ch == '\r' || ch == '\x1a' || ch == '\0')
      return "a value cannot hold a line break, Ctrl-Z or NUL: it would move every line after it";
  }
  switch (l.kind) {
    case SettingKind::unused:
      return name + " is read by no door";
    case SettingKind::number: {
      // One leading minus is allowed, but a plus, a blank or a minus alone is refused. This is
      // stricter than check_settings, which also accepts a plus and blanks around the number.
      size_t i = (!value.empty() && value[0] == '-') ? 1 : 0;
      if (i == value.size() || value.find_first_not_of("0123456789", i) != std::string::npos)
        return "the doors read a whole number (digits, an optional minus) on this line";
      // Has to stand before stol: seven characters hold at most 9999999, so the conversion cannot
      // overflow.
      if (value.size() > 7) return "the number is too large; at most " + std::to_string(l.limit);
      long v = std::stol(value);
      if (v > l.limit)
        return std::to_string(v) + " is over the limit the doors read " + name + " with (" +
               std::to_string(l.limit) + "): the door would stop with an error page";
      if (v < -32768) return "the doors hold numbers from -32768";
      // The doors would accept such a number, but it makes the board unusable, so set refuses what
      // check would report.
      if (const Floor* low = floor_of(*s); low && v < low->lowest)
        return std::to_string(v) + " is accepted by the doors, but the gate then " + low->below +
               ": at least " + std::to_string(low->lowest);
      return std::nullopt;
    }
    case SettingKind::path: {
      if (int(value.size()) > host::kPathLimit)
        return "a directory of more than " + std::to_string(host::kPathLimit) +
               " characters would stop the door";
      const std::string dir = host::absolute_path(host::dos_path(value), home);
      // The directory has to exist beforehand; set does not create it.
      if (!is_dir(dir)) return dir + " is not a directory: create it first";
      return std::nullopt;
    }
    case SettingKind::password: {
      // The system password has the limit of its own line, the other passwords that of the field
      // callers type into: 15 characters pass there and 16 are refused.
      const int longest = *s == core::cfg::system_password ? l.limit : kFieldPassword;
      if (int(value.size()) > longest)
        return "the " + name + " may hold at most " + std::to_string(longest) +
               " characters (what the doors " +
               (*s == core::cfg::system_password ? "read" : "let a caller type") + ")";
      if (*s == core::cfg::system_password) {
        // With case sensitivity off the gate lowers what callers type, so the password is lowered
        // here too; "Moon" is stored as "moon" and the caller is told through note.
        if (core::scan_value(scan_int(case_sensitive_line, 1, 100)) == 0) {
          std::string lower = host::lower_ascii(value);
          if (lower != value) {
            value = lower;
            if (note)
              *note =
                  "Passwords are not case sensitive at the gate (case_sensitive_passwords is 0): "
                  "the system password is saved in lower case, and callers may type it in "
                  "either case.";
          }
        }
      }
      // Not refused, only pointed out, so a password can be switched off on purpose.
      if (value.empty() && note)
        *note = "The " + name + " is empty: no typed password will match it.";
      return std::nullopt;
    }
    case SettingKind::text:
      if (int(value.size()) > l.limit)
        return "at most " + std::to_string(l.limit) + " characters (what the doors read)";
      return std::nullopt;
  }
  return std::nullopt;
}

int set(const std::string& start_dir, const std::string& name, std::string value, std::ostream& out,
        std::ostream& err) {
  auto s = core::find_setting(name);
  if (!s) {
    err << "twcfg: there is no setting " << name << " (twcfg show lists them all)\n";
    return 2;
  }
  const SettingLine& l = core::setting_line(*s);
  Report report;
  Checker c(report);
  Install in;
  // This first load serves to find the home directory, where the lock file lives. What it read of
  // DATA.CFG is not used to build the new file.
  if (!c.load(start_dir, in)) {
    for (const Problem& p : report.problems) err << "twcfg: " << format(p) << "\n";
    return 1;
  }
  // The read-modify-write runs under one lock, so two sets at once keep both.
  host::ExclusiveLock lock(host::join(in.home, kLockFile));
  if (!lock.held()) {
    // Either the lock file cannot be opened (another user's home) or another
    // program holds the lock past the wait: each has its own remedy.
    const std::string why = errno_text();
    const std::string lock_path = host::join(in.home, kLockFile);
    const int probe = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
    if (probe < 0) {
      err << "twcfg: cannot take the lock " << lock_path << " (" << why
          << "): run twcfg as the user who owns the home directory\n";
    } else {
      ::close(probe);
      err << "twcfg: another program holds the lock " << lock_path
          << ": nothing was changed; try again when it is done\n";
    }
    return 1;
  }
  // Run as root, the lock made now is root's: it goes to the owner of
  // DATA.CFG, whose own twcfg could not open it otherwise.
  struct stat cfg_st, lock_st;
  const std::string lock_path = host::join(in.home, kLockFile);
  if (::geteuid() == 0 && ::stat(in.cfg_path.c_str(), &cfg_st) == 0 &&
      ::stat(lock_path.c_str(), &lock_st) == 0 && lock_st.st_uid != cfg_st.st_uid &&
      ::chown(lock_path.c_str(), cfg_st.st_uid, cfg_st.st_gid) != 0) {
    // Only a note: the lock is held and the change can go on, but the owner may not be able to
    // open the lock file later.
    err << "twcfg: note: " << lock_path << " could not be given to the owner of DATA.CFG ("
        << errno_text() << "): chown it to the BBS's user\n";
  }
  // Read again under the lock: another set may have changed the file.
  report = Report{};
  in = Install{};
  // c still refers to the same Report object, which was just emptied, so the problems of the first
  // load are not printed twice.
  c.load(start_dir, in);
  if (!in.have_cfg) {
    for (const Problem& p : report.problems) err << "twcfg: " << format(p) << "\n";
    return 1;
  }
  size_t cs_begin = 0, cs_end = 0;
  std::string cs_line;
  if (line_span(in.plain, core::setting_line(core::cfg::case_sensitive_passwords).physical_line,
                &cs_begin, &cs_end))
    cs_line = in.plain.substr(cs_begin, cs_end - cs_begin);
  std::string note;
  // Runs before the splice because it may lower the value; cs_line is empty when the file is too
  // short to have that line.
  if (auto why = refuse(in.home, name, value, cs_line, &note)) {
    err << "twcfg: " << name << " not set: " << *why << "\n";
    return 1;
  }
  size_t begin = 0, end = 0;
  // A file that is too short is refused, not padded, since added empty lines would stand for
  // settings nobody chose.
  if (!line_span(in.plain, l.physical_line, &begin, &end)) {
    err << "twcfg: " << in.cfg_path << " has fewer than " << l.physical_line
        << " lines: restore its missing lines first (twcfg check)\n";
    return 1;
  }
  // The span leaves out the line end, so CR and LF stay as they were and every other line is kept
  // byte for byte: "10\r\n" set to 15 becomes "15\r\n".
  std::string plain = in.plain.substr(0, begin) + value + in.plain.substr(end);
  std::string bytes = plain;
  if (in.use_encryption != 0) {
    bytes = host::crypto::encrypt(plain, in.key, kCfgRole);
    // An empty result is taken as failure; without this test DATA.CFG would be replaced by an
    // empty file.
    if (bytes.empty()) {
      err << "twcfg: " << name << " not set: the key in " << kKeyFile << " cannot encrypt\n";
      return 1;
    }
  }
  std::string why;
  if (!replace_keeping_mode(in.cfg_path, bytes, &why)) {
    err << "twcfg: " << name << " not set: " << in.cfg_path << " cannot be replaced (" << why
        << ")\n";
    return 1;
  }
  // Held back until the file has been replaced, so a failed set does not claim that a password was
  // saved.
  if (!note.empty()) out << note << "\n";
  out << name << " set (" << in.cfg_path << " line " << l.physical_line << ")";
  // A password is never repeated on the screen.
  if (l.kind == SettingKind::password)
    out << ".";
  else
    out << " to " << value << ".";
  out << " It takes effect at the next start of a door.\n";
  return 0;
}

namespace {

constexpr const char* kUsage =
    "Usage: twcfg [-C DIR] show [--show-secrets] [NAME...]\n"
    "       twcfg [-C DIR] check\n"
    "       twcfg [-C DIR] set NAME VALUE     (VALUE - reads a password without echo)\n"
    "       twcfg --help | --version\n"
    "\n"
    "Threshwyn 2000's settings (DATA.CFG) by name. Run it in the doors' home\n"
    "directory, the one that holds HOMEDIR.DAT, or name it with -C DIR.\n"
    "\n"
    "  show    every setting with its line, value, limit and meaning; passwords\n"
    "          as (set) or (empty) unless --show-secrets\n"
    "  check   reads the installation as the doors do and lists each problem\n"
    "          with the file, the line and what to do; exit status 1 when\n"
    "          something would stop the gate or let callers through\n"
    "  set     checks the value as the doors will read it and rewrites that\n"
    "          line alone (an encrypted DATA.CFG stays encrypted)\n"
    "\n"
    "See twcfg(1) and THWN.DOC.\n";

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const PasswordReader& read_password) {
  std::string dir = ".";
  size_t i = 0;
  std::vector<std::string> rest;
  bool show_secrets = false;
  // Options are taken wherever they stand, before or after the command; what is left is the
  // command and its arguments in order. --help and --version end the run at once.
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      out << kUsage;
      return 0;
    }
    if (a == "--version") {
      out << "twcfg (Threshwyn 2000) " << TW_VERSION << "\n";
      return 0;
    }
    if (a == "-C") {
      if (i + 1 >= args.size()) {
        err << "twcfg: -C needs a directory\n" << kUsage;
        return 2;
      }
      dir = args[++i];
    } else if (a.rfind("-C", 0) == 0 && a.size() > 2) {
      // The joined form: -C/bbs gives /bbs.
      dir = a.substr(2);
    } else if (a == "--show-secrets") {
      show_secrets = true;
    } else {
      rest.push_back(a);
    }
  }
  if (rest.empty()) {
    err << kUsage;
    return 2;
  }
  const std::string cmd = rest[0];
  rest.erase(rest.begin());
  if (cmd == "show") return show(dir, rest, show_secrets, out, err);
  // Refused rather than ignored for the other commands, where it would have no effect.
  if (show_secrets) {
    err << "twcfg: --show-secrets goes with show\n";
    return 2;
  }
  if (cmd == "check") {
    if (!rest.empty()) {
      err << "twcfg: check takes no names\n";
      return 2;
    }
    Report r = check(dir);
    // The findings are what was asked for, so they go to out, while errors in the use of the
    // command go to err.
    for (const Problem& p : r.problems) out << format(p) << "\n";
    for (const std::string& n : r.notes) out << "note: " << n << "\n";
    if (r.problems.empty()) {
      out << "twcfg check: no problems found.\n";
      return 0;
    }
    out << "twcfg check: " << r.problems.size() << " problem" << (r.problems.size() == 1 ? "" : "s")
        << " found.\n";
    return 1;
  }
  if (cmd == "set") {
    if (rest.size() != 2) {
      err << "twcfg: set takes a name and a value\n" << kUsage;
      return 2;
    }
    std::string value = rest[1];
    auto s = core::find_setting(rest[0]);
    // An unknown name leaves this false and goes on to set, which reports it.
    const bool password = s && core::setting_line(*s).kind == SettingKind::password;
    // Only a password setting reads "-" as a request to type the value; for the others it stays an
    // ordinary value.
    if (value == "-" && password) {
      auto typed = read_password(rest[0]);
      if (!typed) {
        err << "twcfg: " << rest[0] << " not set: the two typings differ, or no terminal to "
            << "read them from\n";
        return 1;
      }
      value = *typed;
    }
    // Callers' terminals send code page 437 and the doors compare bytes: a
    // password written on a UTF-8 terminal is kept as those bytes.
    if (password && twlib::locale_is_utf8()) {
      // Done before set, so the length limits count stored bytes: an accented letter that takes
      // two bytes in UTF-8 takes one here. It applies to typed values and to those given as an
      // argument.
      auto cp = cp437_of_utf8(value);
      if (!cp) {
        err << "twcfg: " << rest[0] << " not set: it holds a character callers' terminals "
            << "cannot send (it is not in code page 437)\n";
        return 1;
      }
      value = *cp;
    }
    return set(dir, rest[0], value, out, err);
  }
  err << "twcfg: no command " << cmd << "\n" << kUsage;
  return 2;
}

}  // namespace twcfg
