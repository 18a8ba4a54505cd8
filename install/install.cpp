// The installer's dialogue, summary and installation steps, and its main.
#include "install/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "install/demo.hpp"
#include "install/getnfo.hpp"

namespace install {

// ---------------------------------------------------------------------------
// File work

std::string join_path(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

namespace {

bool is_dir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Names in dir equal to name without regard to case, sorted.
std::vector<std::string> case_variants(std::string_view dir, std::string_view name) {
  std::vector<std::string> found;
  std::string d = dir.empty() ? std::string(".") : std::string(dir);
  DIR* h = opendir(d.c_str());
  if (!h) return found;
  std::string want(name);
  while (dirent* e = readdir(h)) {
    if (strcasecmp(e->d_name, want.c_str()) == 0) found.emplace_back(e->d_name);
  }
  closedir(h);
  std::sort(found.begin(), found.end());
  return found;
}

std::string errno_text(int err) {
  return std::strerror(err);
}

}  // namespace

std::string match_dir(std::string_view parent, std::string_view name) {
  std::string exact = join_path(parent, name);
  if (is_dir(exact)) return exact;
  for (const std::string& v : case_variants(parent, name)) {
    std::string p = join_path(parent, v);
    if (is_dir(p)) return p;
  }
  return exact;
}

std::string absolute_path(std::string_view typed) {
  if (typed.empty() || typed.front() == '/') return std::string(typed);
  std::error_code ec;
  std::filesystem::path here = std::filesystem::current_path(ec);
  if (ec) return std::string(typed);
  std::string out = (here / std::filesystem::path(typed)).lexically_normal().string();
  if (out.size() > 1 && out.back() == '/' && typed.back() != '/') out.pop_back();
  return out;
}

std::string recommended_install_dir(std::string_view root) {
  return match_dir(match_dir(root, "xtrn"), "thwn");
}

std::string exec_dir_of(std::string_view root) {
  return match_dir(root, "exec");
}

std::string find_case(std::string_view dir, std::string_view name) {
  std::string exact = join_path(dir, name);
  if (exists(exact)) return exact;
  auto v = case_variants(dir, name);
  return v.empty() ? std::string() : join_path(dir, v.front());
}

std::string data_cfg_head() {
  const std::string& dir = tw_install_dir;
  // The line map the doors read; see THWN.DOC for the meaning of each line.
  const std::vector<std::string> lines = {
      dir.substr(0, 2),        // 1  drive of the install directory
      sbbs_exec,               // 2  where hangup.bin goes
      "30",                    // 3
      "25",                    // 4  inactivity time-out of menus and fields
      "25",                    // 5  inactivity time-out of key waits
      "60",                    // 6  inactivity time-out of long key waits
      "180",                   // 7  door time limit
      "1",                     // 8  pages per run
      "36",                    // 9  chat text colour
      system_password,         // 10
      "3",                     // 11 login attempts
      min_sec_level,           // 12
      join_path(dir, "LOGS"),  // 13
      "0",                     // 14 display logging
      "1",                     // 15 messages to the sysop allowed
      join_path(dir, "MSGS"),  // 16
      "2",                     // 17 messages per run
      "0",                     // 18 sysop leaves the door at start-up
      "0",                     // 19 carrier check
      chat_password,           // 20
      "0",                     // 21 case-sensitive passwords
      "1",                     // 22 first-time notice
      "52",                    // 23 pass-through level
      "1",                     // 24 hand out the system password
      "120",                   // 25
      join_path(dir, "MENU"),  // 26
      "5",                     // 27 pager rings
      validate_password,       // 28
      "1",                     // 29
      "0",                     // 30
      "1",                     // 31
      pager_type,              // 32
      "BATTLE.TON",            // 33
      "1",                     // 34
      "1",                     // 35
      "1",                     // 36
      "1",                     // 37
      "3000",                  // 38
      "1",                     // 39
      "25",                    // 40
      "1",                     // 41
      sbbs_root,               // 42
      "1",                     // 43
      "1",                     // 44
  };
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  out += "\r\n";  // line 45 is empty
  return out;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string homedir_text(std::string_view dir) {
  return std::string(dir) + "\r\n\r\n";
}

bool write_whole_file(const std::string& path, std::string_view bytes, unsigned mode,
                      std::string* error) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) {
    *error = errno_text(errno);
    return false;
  }
  // An older file of that name keeps its mode on O_TRUNC: set ours.
  if (fchmod(fd, mode) != 0) {
    *error = errno_text(errno);
    close(fd);
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = errno_text(errno);
      close(fd);
      return false;
    }
    done += size_t(n);
  }
  if (fsync(fd) != 0 && errno != EINVAL) {
    *error = errno_text(errno);
    close(fd);
    return false;
  }
  if (close(fd) != 0) {
    *error = errno_text(errno);
    return false;
  }
  return true;
}

bool read_whole_file(const std::string& path, std::string* out, std::string* error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno_text(errno);
    return false;
  }
  out->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = errno_text(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    out->append(buf, size_t(n));
  }
  close(fd);
  return true;
}

bool copy_atomic(const std::string& from, const std::string& to, std::string* error) {
  std::string bytes;
  if (!read_whole_file(from, &bytes, error)) return false;
  std::string tmp = to + ".tw-new." + std::to_string(getpid());
  if (!write_whole_file(tmp, bytes, 0644, error)) {
    unlink(tmp.c_str());
    return false;
  }
  if (rename(tmp.c_str(), to.c_str()) != 0) {
    *error = errno_text(errno);
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

namespace {

std::vector<std::string_view> split_path(std::string_view p) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    if (j > i) parts.push_back(p.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// A stored path that would land outside the target directory.
bool path_escapes(std::string_view p) {
  if (p.empty() || p.front() == '/') return true;
  for (std::string_view part : split_path(p))
    if (part == "..") return true;
  return false;
}

// A symbolic link's target that may not be unpacked: empty, absolute, or
// with a ".." anywhere (a "sub/.." after a link is the link's parent, not
// "sub"'s, so no ".." is judged by its spelling).
bool link_target_refused(std::string_view target) {
  if (target.empty() || target.front() == '/') return true;
  for (std::string_view part : split_path(target))
    if (part == "..") return true;
  return false;
}

// Folds a stored path for comparing: names in the install directory are
// matched without regard to case (FolderNames), "." parts drop out.
std::string fold_path(const std::vector<std::string>& parts) {
  std::string key;
  for (const std::string& part : parts) {
    if (!key.empty()) key += '/';
    for (char c : part) key += char(std::toupper(static_cast<unsigned char>(c)));
  }
  return key;
}

// The symbolic links of an archive accepted so far, by folded path, so that
// every later entry is judged by where it would really land: both passes
// over the archive take the same decisions, and the checking pass refuses
// whatever the unpacking would.
class LinkMap {
 public:
  // The stored path of an entry with the links accepted so far resolved in
  // it; false when it leaves the install directory or the links loop.
  bool resolve(std::string_view stored, std::vector<std::string>& out) const {
    out.clear();
    std::vector<std::string> todo;
    for (std::string_view part : split_path(stored)) todo.emplace_back(part);
    std::reverse(todo.begin(), todo.end());  // the next part at the back
    int hops = 0;
    while (!todo.empty()) {
      std::string part = std::move(todo.back());
      todo.pop_back();
      if (part == ".") continue;
      if (part == "..") {
        if (out.empty()) return false;
        out.pop_back();
        continue;
      }
      out.push_back(std::move(part));
      auto link = links_.find(fold_path(out));
      if (link == links_.end()) continue;
      if (++hops > kMaxHops) return false;
      out.pop_back();
      if (link->second.empty() || link->second.front() == '/') return false;
      auto target = split_path(link->second);
      for (auto it = target.rbegin(); it != target.rend(); ++it) todo.emplace_back(*it);
    }
    return true;
  }
  // True when the stored path runs through a link accepted so far (such an
  // entry would be written wherever the link points) or names one.
  bool touches_link(std::string_view stored) const {
    std::vector<std::string> parts;
    for (std::string_view part : split_path(stored))
      if (part != ".") {
        parts.emplace_back(part);
        if (links_.count(fold_path(parts))) return true;
      }
    return false;
  }
  void add(std::string_view stored, std::string_view target) {
    std::vector<std::string> parts;
    for (std::string_view part : split_path(stored))
      if (part != ".") parts.emplace_back(part);
    links_[fold_path(parts)] = std::string(target);
  }

 private:
  static constexpr int kMaxHops = 40;
  std::map<std::string, std::string> links_;
};

// Why an entry is refused, or nullptr when it may be unpacked.
const char* refusal(const LinkMap& links, std::string_view name, mode_t type, const char* hard,
                    const char* target) {
  if (path_escapes(name)) return "outside";
  if (links.touches_link(name)) return "through a link";
  if (hard) return path_escapes(hard) || links.touches_link(hard) ? "outside" : nullptr;
  if (type == AE_IFLNK) {
    if (!target || link_target_refused(target)) return "outside";
    // Where the link leads, with the links before it resolved: a chain of
    // links must end inside too.
    std::string from(name);
    const size_t slash = from.find_last_of('/');
    std::string full =
        slash == std::string::npos ? std::string(target) : from.substr(0, slash + 1) + target;
    std::vector<std::string> where;
    if (!links.resolve(full, where)) return "outside";
    return nullptr;
  }
  if (type != AE_IFREG && type != AE_IFDIR) return "type";  // devices, pipes, sockets
  return nullptr;
}

// The names in the folders an unpacking writes into, each folder listed once
// and then kept up to date with what the unpacking writes: a stored path is
// matched against them (the exact name, else its first case variant by byte
// order, so "tone/x" lands in an existing "TONE") without a new listing of
// its folder for each new name, and the unpacking takes time linear in its
// entries.
class FolderNames {
 public:
  // The stored path with each component matched below `dest`.
  std::string resolve(const std::string& dest, std::string_view stored) {
    std::string real = dest;
    std::string rel;
    for (std::string_view part : split_path(stored)) {
      if (part == ".") continue;
      std::string name(part);
      const auto& names = listed(real);
      if (auto it = names.find(fold(name)); it != names.end() && !it->second.count(name))
        name = *it->second.begin();
      real = join_path(real, name);
      rel = rel.empty() ? name : rel + "/" + name;
    }
    return rel;
  }
  // Notes the folders and the name of an entry just written below `dest`.
  void written(const std::string& dest, std::string_view rel) {
    std::string real = dest;
    for (std::string_view part : split_path(rel)) {
      if (part == ".") continue;
      std::string name(part);
      listed(real)[fold(name)].insert(name);
      real = join_path(real, name);
    }
  }

 private:
  static std::string fold(std::string_view name) {
    std::string key(name);
    for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
    return key;
  }
  // The folder's names by folded name, listed at its first use.
  std::map<std::string, std::set<std::string>>& listed(const std::string& dir) {
    auto [it, fresh] = folders_.try_emplace(dir);
    if (fresh) {
      if (DIR* h = opendir(dir.empty() ? "." : dir.c_str())) {
        while (dirent* e = readdir(h)) it->second[fold(e->d_name)].insert(e->d_name);
        closedir(h);
      }
    }
    return it->second;
  }
  std::unordered_map<std::string, std::map<std::string, std::set<std::string>>> folders_;
};

struct ArchiveReader {
  archive* a = archive_read_new();
  ~ArchiveReader() { archive_read_free(a); }
};

struct DiskWriter {
  archive* a = archive_write_disk_new();
  ~DiskWriter() { archive_write_free(a); }
};

// Goes into a directory and back out when done.
struct InDirectory {
  int here = -1;
  bool ok = false;
  explicit InDirectory(const std::string& dir) {
    here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = here >= 0 && chdir(dir.c_str()) == 0;
  }
  ~InDirectory() {
    if (here >= 0) {
      if (ok && fchdir(here) != 0) {
        // Nothing better to do: the next step uses absolute paths anyway.
      }
      close(here);
    }
  }
};

// Reads an entry's data to its end, writing it to `out` unless that is null.
// False with `error` set when the archive is damaged or the data cannot be
// written.
// "unpacks to more than 64 MB in all".
std::string limit_text(uint64_t limit) {
  const uint64_t mb = uint64_t(1) << 20;
  return "unpacks to more than " +
         (limit % mb == 0 ? std::to_string(limit / mb) + " MB" : std::to_string(limit) + " bytes") +
         " in all";
}

// Reads an entry's data to its end, writing it to `out` unless that is null,
// and counts it into result.bytes. False with result.error set when the
// archive is damaged, the data cannot be written, or the archive holds more
// than `limit` bytes in all (result.over_limit; nothing past the limit is
// written).
bool copy_data(struct archive* in, struct archive* out, const std::string& name, Unpacked& result,
               uint64_t limit) {
  const void* buf;
  size_t size;
  la_int64_t offset;
  for (;;) {
    int r = archive_read_data_block(in, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) return true;
    if (r < ARCHIVE_WARN) {
      result.error =
          name + ": " + (archive_error_string(in) ? archive_error_string(in) : "damaged");
      return false;
    }
    if (size > limit - std::min(limit, result.bytes)) {
      result.over_limit = true;
      result.error = name + ": " + limit_text(limit);
      return false;
    }
    result.bytes += size;
    if (out && archive_write_data_block(out, buf, size, offset) < ARCHIVE_WARN) {
      result.error = name + ": " +
                     (archive_error_string(out) ? archive_error_string(out) : "cannot be written");
      return false;
    }
  }
}

}  // namespace

Unpacked unpack_archive(const std::string& archive_path, const std::string& dest, bool check_only,
                        uint64_t limit, size_t entry_limit) {
  Unpacked result;
  LinkMap links;
  FolderNames names;
  ArchiveReader in;
  archive_read_support_format_all(in.a);
  archive_read_support_filter_all(in.a);
  if (archive_read_open_filename(in.a, archive_path.c_str(), 16384) != ARCHIVE_OK) {
    result.error = archive_error_string(in.a) ? archive_error_string(in.a) : "cannot be read";
    return result;
  }
  DiskWriter out;
  archive_write_disk_set_options(out.a,
                                 ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                     ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_TIME);
  std::unique_ptr<InDirectory> cd;
  if (!check_only) {
    cd = std::make_unique<InDirectory>(dest);
    if (!cd->ok) {
      result.error = dest + ": " + errno_text(errno);
      return result;
    }
  }
  for (;;) {
    archive_entry* e = nullptr;
    int r = archive_read_next_header(in.a, &e);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      result.error = archive_error_string(in.a) ? archive_error_string(in.a) : "damaged";
      return result;
    }
    if (++result.entries > entry_limit) {
      result.over_limit = true;
      result.error = "holds more than " + std::to_string(entry_limit) + " entries";
      return result;
    }
    const char* name_c = archive_entry_pathname(e);
    std::string name = name_c ? name_c : "";
    mode_t type = archive_entry_filetype(e);
    const char* hard = archive_entry_hardlink(e);
    const char* target = type == AE_IFLNK && !hard ? archive_entry_symlink(e) : nullptr;
    if (refusal(links, name, type, hard, target)) {
      result.refused.push_back(name);
      archive_read_data_skip(in.a);
      continue;
    }
    if (target) links.add(name, target);
    // The cap counts what the entry says it holds, and then what it really
    // holds as it is read.
    const la_int64_t declared = archive_entry_size(e);
    if (declared > 0 && uint64_t(declared) > limit - std::min(limit, result.bytes)) {
      result.over_limit = true;
      result.error = name + ": " + limit_text(limit);
      return result;
    }
    if (check_only) {
      // Read the data through so a damaged member shows now, not half-way
      // through the real unpacking.
      if (!copy_data(in.a, nullptr, name, result, limit)) return result;
      result.written.push_back(name);
      continue;
    }
    std::string rel = names.resolve(".", name);
    archive_entry_set_pathname(e, rel.c_str());
    if (hard) archive_entry_set_hardlink(e, names.resolve(".", hard).c_str());
    r = archive_write_header(out.a, e);
    if (r < ARCHIVE_WARN) {
      // The secure flags refused it (a path through a link, for one).
      result.refused.push_back(name);
      continue;
    }
    names.written(".", rel);
    if ((archive_entry_size(e) > 0 || type == AE_IFREG) &&
        !copy_data(in.a, out.a, name, result, limit))
      return result;
    if (archive_write_finish_entry(out.a) < ARCHIVE_WARN) {
      result.error =
          name + ": " +
          (archive_error_string(out.a) ? archive_error_string(out.a) : "cannot be written");
      return result;
    }
    result.written.push_back(rel);
  }
  if (archive_write_close(out.a) < ARCHIVE_WARN && result.error.empty())
    result.error = archive_error_string(out.a) ? archive_error_string(out.a) : "cannot be written";
  return result;
}

std::string find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find(':', i);
    if (j == std::string::npos) j = p.size();
    std::string dir = p.substr(i, j - i);
    if (!dir.empty()) {
      std::string cand = join_path(dir, name);
      struct stat st;
      if (stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(cand.c_str(), X_OK) == 0)
        return cand;
    }
    i = j + 1;
  }
  return {};
}

int run_quiet(const std::vector<std::string>& argv, const std::string& cwd, std::string* output) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  if (output && pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) {
    if (output) {
      close(pipe_fds[0]);
      close(pipe_fds[1]);
    }
    return -1;
  }
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(output ? pipe_fds[1] : null, 1);
      dup2(output ? pipe_fds[1] : null, 2);
    }
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    // The installer holds interrupts back while it installs; the program
    // it starts should not inherit that.
    signal(SIGINT, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  if (output) {
    close(pipe_fds[1]);
    char buf[4096];
    for (;;) {
      ssize_t n = read(pipe_fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      output->append(buf, size_t(n));
    }
    close(pipe_fds[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 127 ? -1 : WEXITSTATUS(status);
  return -1;
}

std::string find_twcfg() {
  auto runnable = [](const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
  };
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string dir(self, size_t(n));
    dir = dir.substr(0, dir.rfind('/'));
    std::string beside = join_path(dir.empty() ? "/" : dir, "twcfg");
    if (runnable(beside)) return beside;
  }
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd)) {
    std::string here = join_path(cwd, "twcfg");
    if (runnable(here)) return here;
  }
  return {};
}

std::string shell_word(std::string_view word) {
  bool plain = !word.empty();
  for (char c : word) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+,:@%", c))) {
      plain = false;
      break;
    }
  }
  if (plain) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += "'";
  return out;
}

// ---------------------------------------------------------------------------
// The dialogue

namespace {

// Lines the sysop must act on, shown again after the program has left the
// screen, so they can be read and copied from the terminal.
std::vector<std::string> notes;

// A new screen: clear the current window, then one line end.
void new_screen() {
  clrscr();
  cputs("\r\n");
}

// Text as the DOS runtime's printf wrote it: "\n" ends a line, and the
// colours are the console's own (light grey on black) unless given, not
// those set for the windows.
void say(std::string_view text, int colour = kLightGray) {
  const int fg = current_textcolor(), bg = current_textbackground();
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  textcolor(colour);
  textbackground(kBlack);
  cputs(out);
  textcolor(fg);
  textbackground(bg);
}

// A note's text broken at blanks to the screen's 80 columns, each line after
// the first indented 2 more than the note itself; a word longer than a line
// is cut. After the program, the notes are printed whole.
std::string wrapped(const std::string& text) {
  constexpr size_t kWidth = 80;
  const size_t indent = std::min(text.find_first_not_of(' '), size_t(20)) + 2;
  std::string out;
  size_t at = 0;
  bool first = true;
  while (at < text.size()) {
    const size_t lead = first ? 0 : indent;
    const size_t room = kWidth - lead;
    size_t cut = text.size();
    if (text.size() - at > room) {
      cut = text.rfind(' ', at + room);
      if (cut == std::string::npos || cut <= at + (first ? indent : 0)) cut = at + room;
    }
    out += std::string(lead, ' ') + text.substr(at, cut - at);
    // A line of all 80 columns has moved the cursor to the next line itself.
    if (lead + cut - at < kWidth) out += "\n";
    at = cut;
    while (at < text.size() && text[at] == ' ') ++at;
    first = false;
  }
  return out;
}

void note(const std::string& text) {
  say(wrapped(text), kYellow);
  notes.push_back(text);
}

// The screen and the window back to what the shell had, then the text.
[[noreturn]] void leave(std::string_view text, int status, int colour = -1) {
  console_close();
  print_after(text, colour);
  for (const std::string& n : notes) std::printf("%s\n", n.c_str());
  std::fflush(stdout);
  std::exit(status);
}

// DOS's "cls": the whole screen cleared in the console's own colours, light
// grey on black, whatever background the windows were given; the text colour
// and background set for the windows stay as they were.
void cls() {
  const int fg = current_textcolor(), bg = current_textbackground();
  window(1, 1, 80, 25);
  textcolor(kLightGray);
  textbackground(kBlack);
  clrscr();
  textcolor(fg);
  textbackground(bg);
}

void hit_a_key() {
  gprintf("[Hit A Key]");
  wait_key();
}

void ask_line(std::string& into, int echo, int max_input = 75) {
  gprintf("*>");
  getnfo(into, max_input, kWhite, echo);
}

// One password pair: asked until both typings match.
// The most characters each password may hold: what the doors read from
// DATA.CFG (25 for the system password) and what their fields take (15 for
// the validation and chat passwords). A longer one would stop the gate with
// an error page, or could never be typed.
struct Password {
  const char* what;  // as the notes name it
  const char* line;  // its DATA.CFG line
  int longest;
  bool lower_case;  // the gate lowers what callers type
};

void password_pair(std::string& first, std::string& second, const char* prompt1,
                   const char* prompt2, const Password& pw) {
  for (;;) {
    new_screen();
    yprintf(prompt1);
    cputs("\r\n\r\n");
    ask_line(first, 0, pw.longest);
    new_screen();
    yprintf(prompt2);
    cputs("\r\n\r\n");
    ask_line(second, 0, pw.longest);
    if (first != second) {
      cputs("\r\n\r\n");
      yprintf("The passwords do not match.");
      cputs("\r\n\r\n");
      hit_a_key();
      continue;
    }
    // Callers' terminals send code page 437, and the doors compare those
    // bytes: a password typed here on a UTF-8 console is kept the same way.
    std::string cp437;
    if (!console_utf8() || utf8_to_cp437(first, &cp437)) {
      if (console_utf8()) first = second = cp437;
      break;
    }
    cputs("\r\n\r\n");
    yprintf(
        "The password holds a character that callers' terminals cannot send\r\n"
        "(it is not in code page 437). Please choose another.");
    cputs("\r\n\r\n");
    hit_a_key();
  }
  if (int(first.size()) >= pw.longest) {
    cputs("\r\n\r\n");
    yprintf(std::string("The ") + pw.what + " holds at most " + std::to_string(pw.longest) +
            " characters: keys typed after\r\nthat were not kept.");
    cputs("\r\n\r\n");
    hit_a_key();
  }
  if (pw.lower_case && first != lower_ascii(first)) {
    // The gate compares a typed system password lower-cased (DATA.CFG line
    // 21 is installed as 0), so one stored with capitals could never match.
    first = lower_ascii(first);
    second = first;
    cputs("\r\n\r\n");
    yprintf(
        "Passwords are not case sensitive at the gate: this one is saved in\r\n"
        "lower case, and callers may type it in either case.");
    cputs("\r\n\r\n");
    hit_a_key();
  }
  if (first.empty()) {
    // An empty password matches nothing in the doors: say what that means.
    cputs("\r\n\r\n");
    yprintf(std::string("The ") + pw.what + " is empty. No typed password will match it,\r\n" +
            "so it cannot be used until you set one on line " + pw.line + " of DATA.CFG.");
    cputs("\r\n\r\n");
    hit_a_key();
  }
}

}  // namespace

void collect_info() {
  // 1. Synchronet only.
  new_screen();
  yprintf("Please note that this software was designed to work\r\n");
  yprintf("exclusively with the Synchronet Bulletin Board System.\r\n\r\n");
  yprintf("Would you like to continue with the install?\r\n\r\n");
  yn = yesno();
  if (yn == 'n') {
    clrscr();
    cursor_none();
    yprintf("\r\nThank you for your interest in Threshwyn 2000.\r\n");
    yprintf("You will now be returned to the operating system.\r\n");
    delay_ms(3500);
    cls();
    leave("\nInstall Aborted...\n\n", 0);
  }

  // 2. Uninstalling.
  new_screen();
  wprintf("NOTE:\r\n\r\n");
  yprintf("If you wish to uninstall Threshwyn 2000 after install is complete,\r\n");
  yprintf("you will find easy to follow instructions in THWN.DOC which will be\r\n");
  yprintf("located in the Threshwyn 2000 root directory.");
  cputs("\r\n\r\n");
  hit_a_key();

  // 3. The setup pages on paper, on a screen of their own: nothing of the
  // note is left around the window.
  clrscr();
  window(3, 5, 78, 18);
  textbackground(kGreen);
  clrscr();
  cputs("\r\n");
  wprintf(" You can get Threshwyn 2000 up and running very quickly by printing\r\n");
  // "Aprox" as the installer has always written it.
  wprintf(" just the SETUP portion of THWN.DOC (Aprox 4 Pages).\r\n\r\n");
  wprintf(" This will allow you to have an easy reference for configuring\r\n");
  wprintf(" Threshwyn 2000 from within the Synchronet SCFG program.\r\n\r\n");
  wprintf(" Would you like to print this document while Threshwyn 2000 is installing?");
  cputs("\r\n\r\n");
  printyn = soft_yesno();
  if (printyn == 'y') {
    window(18, 10, 58, 20);
    textbackground(kMagenta);
    clrscr();
    cursor_none();
    wprintf("\r\n\r\n\r\n");
    wprintf("       Please make sure that your   \r\n");
    wprintf("          printer is turned on.    \r\n\r\n\r\n");
    gprintf("              [Hit A Key]");
    wait_key();
    cursor_solid();
  }

  // 4. The BBS's root directory.
  window(1, 1, 80, 25);
  textbackground(kBlue);
  clrscr();
  new_screen();
  yprintf("What is the full path to your Synchronet root directory?\r\n");
  yprintf("Example: ");
  wprintf("/sbbs");
  cputs("\r\n\r\n");
  ask_line(sbbs_root, 1);
  sbbs_root = absolute_path(sbbs_root);
  sbbs_exec = exec_dir_of(sbbs_root);

  // 5. The install directory.
  const std::string recommended = recommended_install_dir(sbbs_root);
  new_screen();
  yprintf("The recommended install directory is: ");
  wprintf(recommended);
  cputs("\r\n\r\n");
  yprintf("Would you like to install to the recommended directory?");
  cputs("\r\n\r\n");
  yn = yesno();
  if (yn == 'n') {
    new_screen();
    yprintf("What directory would you like to install to?");
    cputs("\r\n\r\n");
    yprintf("Example: ");
    wprintf("/thwn");
    cputs("\r\n\r\n");
    ask_line(tw_install_dir, 1);
    tw_install_dir = absolute_path(tw_install_dir);
  } else {
    tw_install_dir = recommended;
  }

  // 6. The system password feature.
  new_screen();
  wprintf("NOTE:\r\n\r\n");
  yprintf("Threshwyn 2000 will be setup with the system password feature turned ON.\r\n\r\n");
  yprintf("You may chose to later disable this feature by editing the file DATA.CFG\r\n");
  yprintf("which can be found in the Threshwyn 2000 root directory.\r\n\r\n");
  yprintf("For more information on this topic you may refer to the section\r\n");
  yprintf("\"Disabling the system password\" in THWN.DOC which is also located in\r\n");
  yprintf("the Threshwyn 2000 root directory.\r\n");
  cputs("\r\n\r\n");
  hit_a_key();

  // 7. The three passwords.
  password_pair(system_password, comp_system_password,
                "Enter the system password that users will need to access your system",
                "Verify the system password that users will need to access your system",
                {"system password", "10", 25, true});
  password_pair(validate_password, comp_validate_password,
                "Enter the password that you will use to validate users.",
                "Verify the password that you will use to validate users.",
                {"validation password", "28", 15, false});
  password_pair(chat_password, comp_chat_password,
                "Enter the password that you will use to initiate SysOp to user chat.",
                "Verify the password that you will use to initiate SysOp to user chat.",
                {"chat password", "20", 15, false});

  // 8. The minimum level.
  new_screen();
  yprintf("What is the minimum user security level to access your system?");
  cputs("\r\n\r\n");
  gprintf("[0-99] *>");
  getnfo(min_sec_level, 75, kWhite, 1);

  // 9. The pager.
  do {
    new_screen();
    pager_type.clear();
    yprintf("Select which type of SysOp pager you prefer to use.");
    cputs("\r\n\r\n");
    gprintf("[1] ");
    wprintf("Windows 98/2000 DEFAULT.WAV\r\n");
    gprintf("[2] ");
    wprintf("Synchronet Tone Generation Utility\r\n");
    gprintf("[3] ");
    wprintf("Internal Threshwyn 2000 Ringer");
    cputs("\r\n\r\n");
    ask_line(pager_type, 1);
  } while (pager_type != "1" && pager_type != "2" && pager_type != "3");
}

void verify() {
  struct Row {
    const char* label;
    std::string value;
  };
  const Row rows[] = {
      {"Threshwyn 2000 install directory", tw_install_dir},
      {"Drive letter of install directory", tw_install_dir.substr(0, 2)},
      {"Synchronet root directory        ", sbbs_root},
      {"Synchronet exec directory        ", sbbs_exec},
      {"System password                  ", "Not shown"},
      {"Validate password                ", "Not shown"},
      {"Chat password                    ", "Not shown"},
      {"SysOp pager type                 ", pager_type},
      {"Minimum security level           ", min_sec_level},
  };
  new_screen();
  int n = 1;
  for (const Row& r : rows) {
    gprintf("[" + std::to_string(n++) + "] ");
    std::string label = r.label;
    if (label.size() < 33) label.resize(33, ' ');
    yprintf(label);
    wprintf("  =: " + r.value + "\n\r");
  }
  gprintf("\n\nIs the above information correct?\r\n\r\n");
  yn = yesno();
  if (yn == 'n') {
    textbackground(kBlack);
    cls();
    leave(
        "\n\nThe beta version of this program does not support the specified command.\n\n"
        "Please re-run this program and do not select the option that caused\n"
        "this error to occur.\n\n",
        0, kLightGreen);
  }
  window(18, 8, 58, 18);
  textbackground(kMagenta);
  clrscr();
  cursor_none();
  cputs("\r\n");
  wprintf("     Please Note that all information\r\n");
  wprintf("     will be saved to the file:\r\n\r\n");
  yprintf("               DATA.CFG\r\n\r\n");
  wprintf("     Which can be found/edited in the\r\n");
  wprintf("     Threshwyn 2000 root directory.\r\n\r\n");
  gprintf("              [Hit A Key]");
  wait_key();
  cls();
  cursor_normal();
}

// ---------------------------------------------------------------------------
// The installation steps

namespace {

void fail(const std::string& text) {
  say(text);
  leave(text, 1);
}

void print_setup_pages() {
  std::string lp = find_on_path("lp");
  if (lp.empty()) {
    note("No printer is set up (there is no lp command): print tw003.dat later.");
    return;
  }
  int status = run_quiet({lp, kSetupPagesFile}, "");
  if (status == 0) {
    say("Setup pages sent to the printer\n");
  } else {
    note("The printer did not take tw003.dat (lp failed): print it later with \"lp tw003.dat\".");
  }
}

// blank.bin and tnt.bin from their sources, with the BBS's script compiler.
void build_hangup_modules(const std::string& dir) {
  const char* modules[] = {"blank", "tnt"};
  std::string baja = join_path(sbbs_exec, "baja");
  struct stat st;
  bool have_baja =
      stat(baja.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(baja.c_str(), X_OK) == 0;
  bool built = have_baja;
  if (have_baja) {
    for (const char* m : modules) {
      std::string src = find_case(dir, std::string(m) + ".src");
      std::string bin = join_path(dir, std::string(m) + ".bin");
      if (src.empty()) {
        built = false;
        continue;
      }
      std::string src_name = src.substr(src.rfind('/') + 1);
      int status = run_quiet({baja, src_name}, dir);
      if (status != 0 || !exists(bin)) built = false;
    }
    if (built) say("Hang-up modules compiled\n");
  }
  if (!built) {
    std::string cd = "cd " + shell_word(dir) + " && ";
    std::string b = shell_word(baja);
    std::string cmd = cd + b + " blank.src && " + b + " tnt.src && cp blank.bin " +
                      shell_word(join_path(sbbs_exec, "hangup.bin"));
    note(have_baja ? "The BBS's baja could not compile the hang-up modules. Run:"
                   : "There is no baja in the exec directory to compile the hang-up modules. Run:");
    note("  " + cmd);
  }
}

// The new installation as the doors will read it, by the twcfg shipped with
// them (the installer shares no code with the doors, so it runs the program).
// Each problem it names is a note, repeated after "All Done!".
void check_installation(const std::string& dir) {
  const std::string twcfg = find_twcfg();
  if (twcfg.empty()) {
    note("twcfg is not beside install, so the installation was not checked. Run:");
    note("  twcfg -C " + shell_word(dir) + " check");
    return;
  }
  std::string out;
  const int status = run_quiet({twcfg, "-C", dir, "check"}, "", &out);
  if (status < 0) {
    note("twcfg could not be run, so the installation was not checked. Run:");
    note("  " + shell_word(twcfg) + " -C " + shell_word(dir) + " check");
    return;
  }
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < out.size()) {
    size_t nl = out.find('\n', at);
    if (nl == std::string::npos) nl = out.size();
    if (nl > at) lines.push_back(out.substr(at, nl - at));
    at = nl + 1;
  }
  if (status == 0) {
    say("Installation checked: twcfg found no problems\n");
    for (const std::string& l : lines)
      if (l.rfind("note: ", 0) == 0) note(l.substr(6));
    return;
  }
  note("twcfg check found what the doors would stop at, or let callers through with:");
  for (const std::string& l : lines) note("  " + (l.rfind("note: ", 0) == 0 ? l.substr(6) : l));
  note("Mend each, then run: twcfg -C " + shell_word(dir) + " check");
}

}  // namespace

std::string give_to_owner_of(const std::string& owner_dir, const std::vector<std::string>& paths) {
  if (geteuid() != 0) return {};
  struct stat st;
  if (stat(owner_dir.c_str(), &st) != 0 || st.st_uid == 0) return {};
  std::vector<std::string> todo = paths;
  while (!todo.empty()) {
    std::string p = todo.back();
    todo.pop_back();
    struct stat pst;
    if (lstat(p.c_str(), &pst) != 0) continue;
    if (lchown(p.c_str(), st.st_uid, st.st_gid) != 0) continue;
    if (S_ISDIR(pst.st_mode)) {
      if (DIR* h = opendir(p.c_str())) {
        while (dirent* e = readdir(h)) {
          if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
            todo.push_back(join_path(p, e->d_name));
        }
        closedir(h);
      }
    }
  }
  const passwd* pw = getpwuid(st.st_uid);
  return pw ? std::string(pw->pw_name) : std::to_string(st.st_uid);
}

void do_install() {
  const std::string& dir = tw_install_dir;
  // Nothing is written until the distribution is known to be whole.
  std::string tail, err;
  if (!read_whole_file(kCfgTailFile, &tail, &err))
    fail(std::string("\aERROR! Unable to read ") + kCfgTailFile + " (" + err +
         "): run install in the folder that holds the distribution files\n");
  Unpacked check = unpack_archive(kArchiveFile, dir, true);
  if (check.over_limit)
    fail(std::string("\aERROR! ") + kArchiveFile + " is not a Threshwyn 2000 distribution (" +
         check.error + "); nothing was written\n");
  if (!check.error.empty())
    fail(std::string("\aERROR! ") + kArchiveFile + " cannot be unpacked (" + check.error +
         "): run install in the folder that holds the distribution files\n");
  if (!check.refused.empty()) {
    std::string list;
    for (const std::string& r : check.refused) list += "  " + r + "\n";
    fail(std::string("\aERROR! ") + kArchiveFile +
         " holds entries that would be written outside the install directory:\n" + list);
  }

  // 1. The install directory, one level.
  say("\n");
  if (mkdir(dir.c_str(), 0755) != 0)
    fail("\aERROR! Unable to create directory\n(" + dir + ": " + errno_text(errno) + ")\n");
  say("Directory created\n");

  // 2. The setup pages on paper.
  if (printyn == 'y') print_setup_pages();

  // 3, 4. The folders the doors use.
  for (const char* sub : {"TEXT", "MENU", "LOGS", "TONE", "BULLET", "MSGS"})
    mkdir(join_path(dir, sub).c_str(), 0755);

  // 5. The distribution.
  Unpacked done = unpack_archive(kArchiveFile, dir, false);
  for (const std::string& r : done.refused)
    note("Refused from " + std::string(kArchiveFile) + ": " + r);
  if (!done.error.empty())
    fail(std::string("\aERROR! Unable to unpack ") + kArchiveFile + " (" + done.error +
         ")\nThe installation in " + dir + " is incomplete: remove it and run install again.\n");
  // THEPASS.ASC is where the sysop writes the system password for callers
  // to read: as private as data.cfg.
  std::string thepass = find_case(dir, "THEPASS.ASC");
  if (!thepass.empty() && chmod(thepass.c_str(), 0600) != 0)
    note("Unable to make " + thepass + " private (" + errno_text(errno) + "): chmod 600 it");
  build_hangup_modules(dir);

  // 6. The script source the logon module uses.
  std::string ifless = find_case(dir, "ifless.src");
  if (ifless.empty() || !copy_atomic(ifless, join_path(sbbs_exec, "ifless.src"), &err))
    note("Unable to copy ifless.src into " + sbbs_exec +
         (ifless.empty() ? std::string(" (not in the distribution)") : " (" + err + ")"));

  // 7. The hang-up module: the no-op one, in place from now on.
  std::string blank = find_case(dir, "blank.bin");
  std::string hangup = join_path(sbbs_exec, "hangup.bin");
  if (!blank.empty()) {
    if (!copy_atomic(blank, hangup, &err)) note("Unable to write " + hangup + " (" + err + ")");
  }

  // 8-10. data.cfg (it holds the passwords: the owner alone may read it),
  // then homedir.dat.
  std::string cfg = join_path(dir, "data.cfg");
  if (!write_whole_file(cfg, data_cfg_head() + tail, 0600, &err))
    fail("\aERROR! Unable to create " + cfg + " (" + err + ")\n");
  std::string home = join_path(dir, "homedir.dat");
  if (!write_whole_file(home, homedir_text(dir), 0644, &err))
    fail("\aERROR! Unable to create " + home + " (" + err + ")\n");

  std::vector<std::string> ours = {dir, join_path(sbbs_exec, "ifless.src")};
  if (!blank.empty()) ours.push_back(hangup);
  // Run as root for a BBS that runs as another user: that user gets the
  // files, or the doors could read neither their settings nor write logs.
  std::string owner = give_to_owner_of(sbbs_exec, ours);
  if (!owner.empty()) say("Files given to " + owner + ", who owns " + sbbs_exec + "\n");

  // 11. What the doors will find, read as they read it.
  check_installation(dir);
}

// The closing box's rows.
constexpr int kCompleteRows = 11;

void install_complete() {
  // The box must not hide what the sysop still has to do: below the list
  // when it fits, else after a key on a screen of its own (the list comes
  // again after "All Done!").
  int top = 8;
  if (!notes.empty()) {
    const int row = wherey();  // the line after the list
    if (row + kCompleteRows <= shown_rows()) {
      top = row + 1;
    } else {
      gotoxy(1, row);
      hit_a_key();
      cls();
    }
  }
  window(18, top, 58, top + kCompleteRows - 1);
  textbackground(kMagenta);
  clrscr();
  cursor_solid();
  cputs("\r\n");
  wprintf("                                     \r\n");
  wprintf("           Install Complete!   \r\n\r\n");
  yprintf("    Would you like to read THWN.DOC?\r\n\r\n");
  char answer = soft_yesno2();
  window(1, 1, 80, 25);
  textbackground(kBlack);
  cls();
  if (answer == 'y') {
    std::string doc = find_case(tw_install_dir, "thwn.doc");
    console_close();
    if (doc.empty() || chdir(tw_install_dir.c_str()) != 0) {
      std::printf("THWN.DOC is not in %s.\n", tw_install_dir.c_str());
    } else {
      std::string name = doc.substr(doc.rfind('/') + 1);
      const char* pager = std::getenv("PAGER");
      std::fflush(stdout);
      pid_t pid = fork();
      if (pid == 0) {
        signal(SIGINT, SIG_DFL);
        if (pager && *pager) {
          // $PAGER is the sysop's own command line; the file is passed to it
          // as an argument, never as part of the line.
          execl("/bin/sh", "sh", "-c", "$PAGER \"$1\"", "sh", name.c_str(), (char*)nullptr);
        } else {
          execlp("less", "less", name.c_str(), (char*)nullptr);
        }
        _exit(127);
      }
      int status = 0;
      if (pid > 0) {
        signal(SIGINT, SIG_IGN);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        signal(SIGINT, SIG_DFL);
      }
      if (pid < 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 127))
        std::printf("No pager to show THWN.DOC (set PAGER or install less): it is in %s.\n",
                    tw_install_dir.c_str());
    }
  }
  leave("All Done!\n\n", 0);
}

int run_installer() {
  console_open();
  demo();
  cursor_solid();
  clrscr();
  textbackground(kBlue);
  clrscr();
  collect_info();
  verify();
  // The steps run to their end once begun: an interrupt now would leave half
  // an installation behind.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGQUIT);
  sigaddset(&block, SIGTSTP);
  sigprocmask(SIG_BLOCK, &block, &old);
  do_install();
  sigprocmask(SIG_SETMASK, &old, nullptr);
  install_complete();
  cursor_normal();
  return 0;
}

}  // namespace install

#ifndef TW_INSTALL_NO_MAIN
namespace {

constexpr const char* kUsage =
    "Usage: install           (in the folder of the unpacked release)\n"
    "       install --help | --version\n"
    "\n"
    "Threshwyn 2000's installer: a full-screen dialogue (80x24 or larger) that\n"
    "asks for the BBS's directories, the three passwords, the pager and the\n"
    "minimum security level, then lays out the door's home directory, writes\n"
    "DATA.CFG and homedir.dat, puts the hang-up module in place and checks the\n"
    "result with twcfg. Run it as the BBS's user. See THWN.DOC, section 3, and\n"
    "install(1).\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string a = argv[1];
    if (a == "--version") {
      std::printf("install (Threshwyn 2000) %s\n", TW_VERSION);
      return 0;
    }
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // A typing slip must not start the full-screen dialogue.
    std::fprintf(stderr, "install: no option %s\n\n%s", a.c_str(), kUsage);
    return 2;
  }
  return install::run_installer();
}
#endif
