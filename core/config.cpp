#include "core/config.hpp"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/exit.hpp"
#include "core/globals.hpp"
#include "core/hangup.hpp"
#include "core/input.hpp"
#include "core/log.hpp"
#include "core/screens.hpp"
#include "core/settings.hpp"
#include "host/crypto.hpp"
#include "host/exit_files.hpp"
#include "host/files.hpp"
#include "host/host.hpp"
#include "host/reentry.hpp"
#include "kit/output.hpp"

namespace core {

namespace {

// A line before the wanted one may hold this many characters.
constexpr int kPassLimit = 255;
// print_string_line passes over earlier lines in pieces of this size.
constexpr size_t kStringPiece = 499;
// The key file of the node copy, in home_dir.
constexpr const char* kKeyFile = "twiosys.002";

// Set while the error pages are up: a reader that fails inside them (the
// pause reads its own time-out) ends the door at once instead of opening
// the pages again.
bool g_in_error_pages = false;

// Where a reader looks, and the error numbers of its "not found" screens.
struct Place {
  enum Dir { home, node } dir;
  bool config;  // the node's configuration copy (decrypted when asked)
  int str_error;
  int int_error;
  size_t cap;  // the most read of one of its files
};
constexpr Place kHome{Place::home, false, 3, 7, host::kLineFileCap};
constexpr Place kCfg{Place::home, true, 5, 4, host::kLineFileCap};
constexpr Place kDrop{Place::node, false, 9, 8, host::kDropFileCap};

// The node copy's key, read once per run at start-up (by the first look at
// DATA.CFG, or when the copy is made) and held in memory until the door ends. A sysop who re-keys
// DATA.CFG and the key file while callers are on does not break the doors already running: each
// keeps the key its copy was made with, and the next run reads the new one. The key is never
// written anywhere and is wiped when replaced and at exit.
class NodeKey {
 public:
  ~NodeKey() { forget(); }
  void hold(const std::string& key) {
    forget();
    if (key.size() != sizeof bytes_) return;
    std::copy(key.begin(), key.end(), bytes_);
    held_ = true;
  }
  void forget() {
    sodium_memzero(bytes_, sizeof bytes_);
    held_ = false;
    read_ = false;
  }
  // Reads the key file in `home` and holds its key (none when the file is
  // missing or bad).
  void load(const std::string& home) {
    forget();
    auto key = host::crypto::read_key_file(host::join(home, kKeyFile));
    if (key) {
      hold(*key);
      sodium_memzero(key->data(), key->size());
    }
    read_ = true;
  }
  // The run's key: the key file is read at the first need only.
  std::optional<std::string_view> for_run(const std::string& home) {
    if (!read_) load(home);
    return get();
  }
  std::optional<std::string_view> get() const {
    if (!held_) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(bytes_), sizeof bytes_);
  }

 private:
  unsigned char bytes_[32] = {};
  bool held_ = false;
  bool read_ = false;  // the key file has been read this run
};

NodeKey& node_key() {
  static NodeKey key;
  return key;
}

// Encrypted node copies are bound to DATA.CFG's role, whatever the node's
// copy is called: the copy is DATA.CFG byte for byte.
constexpr const char* kCfgRole = "DATA.CFG";

// A node copy that cannot be decrypted cannot say where the BBS's exec
// directory is (its line 2), so tnt.bin goes over hangup.bin in the exec
// directory the BBS gave in the drop file: the caller is not let in, whatever
// module the last call left there.
void hang_up_without_config() {
  if (!kit::drop_info.exec_dir.empty()) install_hangup_module("tnt.bin", kit::drop_info.exec_dir);
}

std::string place_path(const Place& place, std::string_view name) {
  return host::join(place.dir == Place::home ? home_dir : node_dir, name);
}

// The name the kit found the drop file by in the node directory ("XTRN.DAT"
// as the BBS writes it), empty before it did or when it read none.
std::string& drop_read_name() {
  static std::string name;
  return name;
}

// The name a reader asks for in its place: the drop file by the name the
// kit found it by, so that one name is asked and looked at, not "xtrn.dat"
// missed and its case variant found each time.
std::string_view asked_name(const Place& place, std::string_view name) {
  constexpr std::string_view kDropFile = "xtrn.dat";
  if (place.dir != Place::node || place.config || drop_read_name().empty() ||
      !std::equal(name.begin(), name.end(), kDropFile.begin(), kDropFile.end(),
                  [](char a, char b) { return host::lower_ascii(a) == b; }))
    return name;
  return drop_read_name();
}

// The path a reader names, built where the last reader at the same depth
// built its own, so a read allocates no path of its own; a read made while
// one is under way (the error pages wait, and the waits read their
// time-outs) is a level deeper and has its own.
class ReadPath {
 public:
  ReadPath(const Place& place, std::string_view name)
      : path_(depth() < kLevels ? levels()[depth()] : own_) {
    ++depth();
    host::join_into(path_, place.dir == Place::home ? home_dir : node_dir, asked_name(place, name));
  }
  ~ReadPath() { --depth(); }
  ReadPath(const ReadPath&) = delete;
  ReadPath& operator=(const ReadPath&) = delete;
  const std::string& str() const { return path_; }

 private:
  static constexpr size_t kLevels = 4;
  static size_t& depth() {
    static size_t d = 0;
    return d;
  }
  static std::string* levels() {
    static std::string paths[kLevels];
    return paths;
  }
  std::string own_;
  std::string& path_;
};

// Reads the rest of a line, keeping at most `keep` bytes: stops after the
// line end, at the end of the stream, or when `keep` bytes are held (the rest
// of a longer line is left unread). False at the end of the stream.
bool read_bounded(host::TextReader& in, size_t keep, std::string& out) {
  out.clear();
  bool any = false;
  while (out.size() < keep) {
    int c = in.get();
    if (c < 0) return any;
    any = true;
    if (c == '\n') return true;
    out += static_cast<char>(c);
  }
  return true;
}

bool is_scan_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Why a file that could not be opened or read is of no use, from the errno
// its open or read left: only a name that is not there is "not found"; a
// FIFO, a device, a directory or a file over its cap cannot be read.
FileProblem problem_with(const std::string& path) {
  if (errno != ENOENT && errno != ENOTDIR) return FileProblem::unreadable;
  return host::file_exists(path) ? FileProblem::unreadable : FileProblem::missing;
}

// Opens a reader's file, decrypting the node copy in memory when encryption
// at rest is on. Ends the door when the file is missing or cannot be used.
void open_source(const Place& place, const std::string& path, int error_number,
                 host::TextReader& in) {
  if (place.config && use_encryption != 0) {
    auto raw = host::read_file(path);
    if (!raw) file_error(path, error_number, problem_with(path));
    auto key = node_key().get();
    auto plain = key ? host::crypto::decrypt(*raw, *key, kCfgRole) : std::nullopt;
    sodium_memzero(raw->data(), raw->size());
    if (!plain) {
      hang_up_without_config();
      file_error(path, error_number, FileProblem::undecryptable);
    }
    in.open_memory(std::move(*plain));
    return;
  }
  open_or_file_error(in, path, error_number, place.cap);
}

// --- the files read for the run --------------------------------------------
//
// A line-addressed file is read once and kept, with where each line starts,
// and every later read checks it with one stat: a change of size, time stamp
// or file (an editor's rename) reads it afresh, so an edit still takes
// effect at the next read. A file is trusted only when a change made after
// it was read cannot hide behind an equal stamp (host::read_stamped); until
// then it is read again at each read. The node copy, written by the door itself,
// is trusted from its own bytes. Large files (a list of
// many names) are not kept: they are streamed at each read as before.

constexpr size_t kKeepLimit = 256 * 1024;
constexpr size_t kKeptFiles = 48;
// Lines longer than these stop the fast paths: the full scan then gives the
// error pages (readers) or the piece rule (print_string_line) exactly.
constexpr size_t kPieceLine = kStringPiece - 1;

// A kept file's lines are indexed as far as the reads have asked, so the
// part of a file no read reaches (DATA.CFG's notes below its head, the
// drop file's later lines) is never looked at.
class KeptFile {
 public:
  std::string opened;  // the name resolved, as opened
  host::FileStamp stamp;
  bool trusted = false;
  uint64_t checked_in = 0;  // the ReadTogether round that last checked it

  // Takes `bytes` as the file, read as DOS text; `keep_bytes` keeps the
  // bytes as read at hand when the text must be made apart from them.
  void take(std::string bytes, bool keep_bytes) {
    text_ = std::move(bytes);
    raw_ = true;
    bytes_.reset();
    keep_bytes_ = keep_bytes;
    restart();
    // A Ctrl-Z ends the text wherever it is: the text is made at once.
    if (!text_.empty() && std::memchr(text_.data(), '\x1a', text_.size())) make_dos_text();
  }
  // The text the lines are read from, for a stream: the file as read, or
  // its DOS text where the two differ by more than the CR before each line
  // end. A host::TextReader drops every CR, so it reads either the same.
  const std::string& text() const { return text_; }
  // Whether the file as read is at hand, and keeps it so from now on.
  bool hold_bytes() {
    keep_bytes_ = true;
    return raw_ || bytes_;
  }
  std::string_view file_bytes() const { return raw_ ? text_ : *bytes_; }
  void drop_bytes() {
    keep_bytes_ = false;
    bytes_.reset();
  }

  // Whether line `n` (1-based) is there, indexing up to it.
  bool has(size_t n) const {
    index_to(n);
    return n <= starts_.size();
  }
  // Line `n` without its line end; has(n) first.
  std::string_view line(size_t n) const {
    const size_t from = starts_[n - 1];
    size_t to = n < starts_.size() ? starts_[n] : scanned_;
    if (to > from && text_[to - 1] == '\n') --to;
    if (raw_ && to > from && text_[to - 1] == '\r') --to;
    return std::string_view(text_).substr(from, to - from);
  }
  // Where line `n` starts in text(); has(n) first.
  size_t start(size_t n) const { return starts_[n - 1]; }
  // Whether a line before line `n` is over kPassLimit (or kPieceLine)
  // characters, indexing up to it.
  bool long_before(size_t n) const {
    index_to(n);
    return first_long_ != 0 && first_long_ < n;
  }
  bool piece_before(size_t n) const {
    index_to(n);
    return first_piece_ != 0 && first_piece_ < n;
  }

 private:
  void restart() const {
    starts_.clear();
    scanned_ = 0;
    next_cr_ = kUnknown;
    complete_ = false;
    first_long_ = first_piece_ = 0;
  }
  // The DOS text apart from the bytes as read: their CRs and a Ctrl-Z
  // stand where a line's end cannot hide them.
  void make_dos_text() const {
    std::string dos = host::from_dos_text(text_);
    if (keep_bytes_ && raw_) bytes_ = std::move(text_);
    text_ = std::move(dos);
    raw_ = false;
    restart();
  }
  void index_to(size_t n) const {
    while (!complete_ && starts_.size() < n) index_next();
  }
  // Indexes the next line: finds its end, and in the bytes as read the CR
  // that may stand before it. Any other CR (within a line, or a last line
  // of a CR alone) makes the DOS text and starts over in it.
  void index_next() const {
    const char* p = text_.data();
    const size_t size = text_.size();
    if (scanned_ >= size) {
      complete_ = true;
      return;
    }
    const size_t at = scanned_;
    const void* found = std::memchr(p + at, '\n', size - at);
    const size_t end = found ? static_cast<size_t>(static_cast<const char*>(found) - p) : size;
    size_t length = end - at;
    if (raw_) {
      if (next_cr_ == kUnknown || next_cr_ < at) {
        const void* cr = std::memchr(p + at, '\r', size - at);
        next_cr_ = cr ? static_cast<size_t>(static_cast<const char*>(cr) - p) : size;
      }
      if (next_cr_ < end) {
        if (next_cr_ != end - 1 || (!found && next_cr_ == at)) {
          make_dos_text();
          return;
        }
        --length;
        next_cr_ = kUnknown;
      }
    }
    if (starts_.empty()) starts_.reserve(64);
    starts_.push_back(static_cast<uint32_t>(at));
    if (length > static_cast<size_t>(kPassLimit) && !first_long_) first_long_ = starts_.size();
    if (length > kPieceLine && !first_piece_) first_piece_ = starts_.size();
    scanned_ = found ? end + 1 : size;
    if (scanned_ >= size) complete_ = true;
  }

  static constexpr size_t kUnknown = static_cast<size_t>(-1);
  mutable std::string text_;
  mutable bool raw_ = false;                  // text_ is the file as read
  mutable std::optional<std::string> bytes_;  // the file as read beside its DOS text
  bool keep_bytes_ = false;                   // keep them so when the DOS text is made
  mutable std::vector<uint32_t> starts_;      // where each line indexed so far starts
  mutable size_t scanned_ = 0;                // where the next line to index starts
  mutable size_t next_cr_ = kUnknown;         // the next CR at or after it, when known
  mutable bool complete_ = false;             // every line is indexed
  mutable size_t first_long_ = 0;   // first line indexed over kPassLimit characters, 0 for none
  mutable size_t first_piece_ = 0;  // first line indexed over kPieceLine characters, 0 for none
};

std::unordered_map<std::string, std::shared_ptr<KeptFile>>& kept_files() {
  static std::unordered_map<std::string, std::shared_ptr<KeptFile>> files;
  return files;
}

// The reads taken together (ReadTogether): how many scopes are open, and
// the round they share.
struct Together {
  int depth = 0;
  uint64_t round = 0;
  uint64_t waits = 0;  // the host's count of waits when the round began
};
Together& together() {
  static Together t;
  return t;
}
// The round the reads made now belong to, 0 for none. A wait since the
// round began ends it: the reads after it are a step of their own.
uint64_t together_round() {
  Together& t = together();
  if (t.depth == 0 || g_in_error_pages) return 0;
  if (t.waits != host::waits()) {
    ++t.round;
    t.waits = host::waits();
  }
  return t.round;
}

void keep(const std::string& path, std::shared_ptr<KeptFile> file) {
  auto& files = kept_files();
  if (files.size() >= kKeptFiles && !files.count(path)) files.clear();
  file->checked_in = together_round();
  files[path] = std::move(file);
}

std::shared_ptr<KeptFile> kept_from(std::string opened, const host::FileStamp& stamp, bool settled,
                                    std::string bytes, bool with_bytes) {
  auto file = std::make_shared<KeptFile>();
  file->opened = std::move(opened);
  file->stamp = stamp;
  file->trusted = settled;
  file->take(std::move(bytes), with_bytes);
  return file;
}

// The kept form of a file, read afresh when it changed; nothing when it is
// missing, cannot be read or is too large to keep (the caller then reads it
// the old way and reports what is wrong). `with_bytes` keeps the bytes as
// read beside the text.
std::shared_ptr<const KeptFile> kept(const std::string& path, bool with_bytes = false) {
  auto& files = kept_files();
  auto it = files.find(path);
  if (it != files.end()) {
    KeptFile& f = *it->second;
    const uint64_t round = together_round();
    const bool whole = !with_bytes || f.hold_bytes();
    // Read or checked in this step already: the same read, however fresh
    // its stamps were.
    if (whole && round != 0 && f.checked_in == round) return it->second;
    if (f.trusted && whole) {
      // A case variant stands for the name only while the exact name is
      // missing: one made since is read at this read.
      if (host::named_stamp(path, f.opened) == f.stamp) {
        f.checked_in = round;
        return it->second;
      }
    }
    files.erase(it);
  }
  auto read = host::read_stamped(path, kKeepLimit);
  if (!read) return nullptr;
  auto file = kept_from(std::move(read->opened), read->stamp, read->settled, std::move(read->bytes),
                        with_bytes);
  keep(path, file);
  return file;
}

std::string format(const char* fmt, long value) {
  char buf[96];
  std::snprintf(buf, sizeof buf, fmt, value);
  return buf;
}

constexpr const char* kSupportBlock =
    "If this page does not make the fault plain, we will gladly help you.\n"
    "Note the file and line above and the details on the next page, then\n"
    "contact Threshwyn 2000 support. Most faults of this kind are mended\n"
    "with a single edit in a plain text editor.\n"
    "\n"
    "   Manual ........: THWN.DOC in the door's home directory\n"
    "   Support .......: the Threshwyn 2000 support area of your BBS network\n"
    "                                             \n\n";

// Lines that hold passwords: the configuration copy's system, chat and
// validation passwords, and every item record of a menu's command file. The
// error pages go to the caller's screen, so these never appear on them.
bool holds_password(const Place& place, std::string_view name, int physical_line) {
  if (place.config) {
    return physical_line >= 1 && physical_line <= kDataCfgHeadLines &&
           kDataCfgMap[static_cast<size_t>(physical_line - 1)].kind == SettingKind::password;
  }
  if (name.size() < 4 || physical_line < 2) return false;
  std::string ext(name.substr(name.size() - 4));
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext == ".cmd";
}

constexpr const char* kHidden = "(hidden: a password line)";

// The two error pages of a long line or an over-limit value, then twexit.
[[noreturn]] void error_pages(const Place& place, const LineScan& found, std::string_view name,
                              const std::string& path, int line, int limit, bool integer) {
  if (g_in_error_pages) twexit();
  host::ReentryGuard guard(g_in_error_pages);
  const int k = found.lines_read;
  LineScan scan = found;
  if (!integer && !scan.text.empty() && holds_password(place, name, line)) {
    scan.text = kHidden;
    scan.stop_char = '*';
  }
  const size_t text_length = found.text.size();
  const size_t passed_length = found.last_passed.size();
  if (scan.last_passed_line != 0 && holds_password(place, name, scan.last_passed_line)) {
    scan.last_passed = kHidden;
    if (scan.code == "gl2") scan.stop_char = '*';
  }

  std::string page = "\033[1;31m\n\n";
  // The page's texts are the door's own, misspellings and all ("alowable", "to long", "more then",
  // "ther", "charitors", "sher", "witespace", "perticular", "maxumum", "ajust"): keep them.
  page += format("Max alowable size..: %ld\n", limit);
  page += format("Line...............: %ld\n", k);
  page += "File...............: " + std::string(name) + "\n";
  page += format("Error..............: line %ld to long\033[1;36m\n\n", k);
  page +=
      "Sorry, ther are more then the alowable amount of charitors defined\n"
      "On the line of the file stated above. please check to make sher that\n"
      "Ther is not a few trailing (witespace) or (tab-space) charitcors on\n"
      "That perticular line. the maxumum size of the string on the line above\n"
      "Is also listed. please use your text editor to ajust that line to its\n"
      "Correct size.\n\n";
  page += kSupportBlock;

  error_beep();
  kit::clear_screen();
  host::write_text(page);
  wait_key(1);

  // "folowing", "genorated", "pleae", "ediz" and "to long" are the page's own words: keep them.
  std::string info =
      "\033[1;33m\n\n"
      "The folowing information was genorated so that we can better assist\n"
      "You in your problem. pleae have this information ready for us when\n"
      "You call for tech support.\n\n"
      "\033[1;34m";
  info += format("[A] [ediz] ........: Line %ld to long\n", k);
  if (!integer) {
    info += "[B] [err ] ........: " + scan.code + "\n";
    info += "[C] [file] ........: " + std::string(name) + "\n";
    info += "[D] [str ] ........: " + scan.text + "\n";
    info += format("[E] [strl] ........: %ld\n", static_cast<long>(text_length));
    info += format("[F] [lnum] ........: %ld\n", line);
    info += format("[G] [stch] ........: %ld\n", 1);
    info += format("[H] [ovr ] ........: %ld\n", 0);
    info += format("[I] [siz ] ........: %ld\n", limit);
    info += std::string("[J] [ch  ] ........: ") + scan.stop_char + "\n";
    info += "[K] [dzfl] ........: " + path + "\n";
    info += "[L] [goln] ........: \n";
    info += "[M] [gtln] ........: " + scan.last_passed + "\n";
    info += format("[N] [cnt ] ........: %ld\n\n", k);
  } else {
    info += "[B] [err ] ........: igl2\n";
    info += "[C] [file] ........: " + std::string(name) + "\n";
    info += "[D] [str ] ........: " + scan.last_passed + "\n";
    info += format("[E] [strl] ........: %ld\n", static_cast<long>(passed_length));
    info += format("[F] [lnum] ........: %ld\n", line);
    info += format("[G] [siz ] ........: %ld\n", limit);
    info += "[H] [dzfl] ........: " + path + "\n";
    info += format("[I] [cnt ] ........: %ld\n", k);
    info += format("[J] [data] ........: %ld\n\n", static_cast<long>(scan.number));
  }
  kit::clear_screen();
  host::write_text(info);
  wait_key(1);
  twexit();
}

// One "%d" from `text` at `at`, as scan_int_line reads it: white space and
// line ends skipped, an optional sign, digits, saturated.
int64_t parse_int(const std::string& text, size_t at) {
  auto get = [&]() -> int {
    return at < text.size() ? static_cast<unsigned char>(text[at++]) : -1;
  };
  int c = get();
  while (c >= 0 && is_scan_space(c)) c = get();
  bool negative = false;
  if (c == '-' || c == '+') {
    negative = c == '-';
    c = get();
  }
  constexpr int64_t kCap = int64_t{1} << 40;
  int64_t value = 0;
  while (c >= '0' && c <= '9') {
    value = std::min(kCap, value * 10 + (c - '0'));
    c = get();
  }
  return negative ? -value : value;
}

// Whether a read may use the kept file: the encrypted node copy is decrypted
// at each read as before.
bool keepable(const Place& place) {
  return !(place.config && use_encryption != 0);
}

// A scan of a kept file through the full scanner, for the error pages.
template <class Scan>
LineScan scan_kept(const KeptFile& f, Scan scan, int line, int limit) {
  host::TextReader in;
  in.open_memory(f.text());
  return scan(in, line, limit);
}

// String line `line` of a kept file from its index alone; nothing when the
// full scan must tell (a long line before it, or the line over `limit`).
std::optional<std::string_view> indexed_string(const KeptFile& f, int line, int limit) {
  const size_t n = static_cast<size_t>(std::max(line, 1));
  if (f.long_before(n)) return std::nullopt;
  if (!f.has(n)) return std::string_view();
  std::string_view text = f.line(n);
  if (text.size() > static_cast<size_t>(std::max(limit, 0))) return std::nullopt;
  return text;
}

// Integer line `line` of a kept file from its index alone; nothing when the
// full scan must tell (a long line passed over, or a value over `limit`).
std::optional<int64_t> indexed_integer(const KeptFile& f, int line, int limit) {
  const size_t pass = line <= 1 ? 0 : static_cast<size_t>(line);
  if (f.long_before(pass + 1)) return std::nullopt;
  const int64_t value = f.has(pass + 1) ? parse_int(f.text(), f.start(pass + 1)) : 0;
  if (value > limit) return std::nullopt;
  return value;
}

// String line `line` of a kept file, or the error pages.
std::string kept_string(const KeptFile& f, const Place& place, std::string_view name,
                        const std::string& path, int line, int limit) {
  if (auto text = indexed_string(f, line, limit)) return std::string(*text);
  LineScan scan = scan_kept(f, scan_string_line, line, limit);
  if (scan.status != LineScan::ok) error_pages(place, scan, name, path, line, limit, false);
  return scan.text;
}

// The drop file's lines on a board that writes DOOR32.SYS and no XTRN.DAT.
std::shared_ptr<KeptFile>& drop_stand_in() {
  static std::shared_ptr<KeptFile> file;
  return file;
}

// The stand-in, when `name` in `place` is the drop file it stands for.
std::shared_ptr<const KeptFile> stand_in_for(const Place& place, std::string_view name) {
  if (place.dir != Place::node || place.config || !drop_stand_in()) return nullptr;
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "xtrn.dat" ? drop_stand_in() : nullptr;
}

std::string read_string(const Place& place, std::string_view name, int line, int limit) {
  const ReadPath read_path(place, name);
  const std::string& path = read_path.str();
  if (auto f = stand_in_for(place, name)) return kept_string(*f, place, name, path, line, limit);
  if (keepable(place)) {
    if (auto f = kept(path)) return kept_string(*f, place, name, path, line, limit);
  }
  host::TextReader in;
  open_source(place, path, place.str_error, in);
  LineScan scan = scan_string_line(in, line, limit);
  in.close();
  if (scan.status != LineScan::ok) error_pages(place, scan, name, path, line, limit, false);
  return scan.text;
}

int64_t read_integer(const Place& place, std::string_view name, int line, int limit) {
  const ReadPath read_path(place, name);
  const std::string& path = read_path.str();
  const std::shared_ptr<const KeptFile> stand_in = stand_in_for(place, name);
  if (stand_in || keepable(place)) {
    if (auto f = stand_in ? stand_in : kept(path)) {
      if (auto value = indexed_integer(*f, line, limit)) return *value;
      LineScan scan = scan_kept(*f, scan_int_line, line, limit);
      if (scan.status != LineScan::ok) error_pages(place, scan, name, path, line, limit, true);
      return scan.number;
    }
  }
  host::TextReader in;
  open_source(place, path, place.int_error, in);
  LineScan scan = scan_int_line(in, line, limit);
  in.close();
  if (scan.status != LineScan::ok) error_pages(place, scan, name, path, line, limit, true);
  return scan.number;
}

// Opens a file for a quiet reader; false when it cannot be used.
bool quiet_open(const std::string& path, bool encrypted, const std::string& home,
                host::TextReader& in) {
  // A quiet read wants one of the first lines, and the line rules stop it
  // within a few hundred bytes: even a file over the cap gives the exec
  // directory, so the first step can put tnt.bin in place.
  if (!encrypted) return in.open(path, host::kNoCap);
  // The first look of a run that finds the file reads the run's key; the
  // node copy made later is read with the same one. A look that finds
  // nothing reads no key: the next home tried holds its own.
  auto raw = host::read_file(path);
  if (!raw) return false;
  auto key = node_key().for_run(home);
  if (!key) return false;
  auto plain = host::crypto::decrypt(*raw, *key, kCfgRole);
  sodium_memzero(raw->data(), raw->size());
  if (!plain) return false;
  in.open_memory(std::move(*plain));
  return true;
}

}  // namespace

LineScan scan_string_line(host::TextReader& in, int line, int limit) {
  LineScan scan;
  limit = std::max(limit, 0);
  std::string piece;
  for (int i = 1; i < line; ++i) {
    if (!read_bounded(in, kPassLimit + 1, piece)) return scan;  // past the end: empty
    ++scan.lines_read;
    if (piece.size() > static_cast<size_t>(kPassLimit)) {
      scan.status = LineScan::too_long;
      scan.code = "gl2";
      scan.stop_char = piece[kPassLimit];
      scan.last_passed = std::move(piece);
      scan.last_passed_line = i;
      return scan;
    }
    scan.last_passed = piece;
    scan.last_passed_line = i;
  }
  if (!read_bounded(in, static_cast<size_t>(limit) + 1, scan.text)) return scan;
  ++scan.lines_read;
  if (scan.text.size() > static_cast<size_t>(limit)) {
    scan.status = LineScan::too_long;
    scan.code = "gl1";
    scan.stop_char = scan.text[static_cast<size_t>(limit)];
  }
  return scan;
}

LineScan scan_int_line(host::TextReader& in, int line, int limit) {
  LineScan scan;
  const int pass = line <= 1 ? 0 : line;
  std::string piece;
  for (int i = 0; i < pass; ++i) {
    if (!read_bounded(in, kPassLimit + 1, piece)) return scan;  // past the end: 0
    ++scan.lines_read;
    if (piece.size() > static_cast<size_t>(kPassLimit)) {
      scan.status = LineScan::too_long;
      scan.code = "igl2";
      scan.stop_char = piece[kPassLimit];
      scan.last_passed = std::move(piece);
      scan.last_passed_line = i + 1;
      return scan;
    }
    scan.last_passed = piece;
    scan.last_passed_line = i + 1;
  }
  // One "%d": blanks, tabs and line ends skipped, an optional sign, digits.
  int c = in.get();
  while (c >= 0 && is_scan_space(c)) c = in.get();
  bool negative = false;
  if (c == '-' || c == '+') {
    negative = c == '-';
    c = in.get();
  }
  // Saturate instead of wrapping, so a huge number can never slip under a
  // limit as a negative one.
  constexpr int64_t kCap = int64_t{1} << 40;
  int64_t value = 0;
  while (c >= '0' && c <= '9') {
    value = std::min(kCap, value * 10 + (c - '0'));
    c = in.get();
  }
  scan.number = negative ? -value : value;
  if (scan.number > limit) {
    scan.status = LineScan::over_limit;
    scan.code = "igl2";
  }
  return scan;
}

std::optional<std::string> quiet_str_line(const std::string& path, int line, int limit,
                                          bool encrypted, const std::string& home) {
  // DATA.CFG is looked at quietly before the node copy is made of it: its
  // bytes are kept for the copy.
  if (!encrypted) {
    if (auto f = kept(path, /*with_bytes=*/true)) {
      if (auto text = indexed_string(*f, line, limit)) return std::string(*text);
      LineScan scan = scan_kept(*f, scan_string_line, line, limit);
      if (scan.status != LineScan::ok) return std::nullopt;
      return std::move(scan.text);
    }
  }
  host::TextReader in;
  if (!quiet_open(path, encrypted, home, in)) return std::nullopt;
  LineScan scan = scan_string_line(in, line, limit);
  if (scan.status != LineScan::ok) return std::nullopt;
  return std::move(scan.text);
}

std::optional<int64_t> quiet_int_line(const std::string& path, int line, int limit, bool encrypted,
                                      const std::string& home) {
  if (!encrypted) {
    if (auto f = kept(path)) {
      if (auto value = indexed_integer(*f, line, limit)) return value;
      LineScan scan = scan_kept(*f, scan_int_line, line, limit);
      if (scan.status != LineScan::ok) return std::nullopt;
      return scan.number;
    }
  }
  host::TextReader in;
  if (!quiet_open(path, encrypted, home, in)) return std::nullopt;
  LineScan scan = scan_int_line(in, line, limit);
  if (scan.status != LineScan::ok) return std::nullopt;
  return scan.number;
}

bool error_pages_up() {
  return g_in_error_pages;
}

ReadTogether::ReadTogether() {
  if (together().depth++ == 0) {
    ++together().round;
    together().waits = host::waits();
  }
}

ReadTogether::~ReadTogether() {
  --together().depth;
}

bool file_present(const std::string& path) {
  if (const uint64_t round = together_round()) {
    // A file the readers keep is looked at as its next read would look at
    // it, so that read, later in the step, needs no look of its own.
    auto it = kept_files().find(path);
    if (it != kept_files().end() && (it->second->checked_in == round || kept(path))) return true;
  }
  return host::file_exists(path);
}

std::optional<std::string> kept_text(const std::string& path) {
  auto f = kept(path);
  if (!f) return std::nullopt;
  return f->text();
}

void keep_read(const std::string& path, const std::string& opened, const host::FileStamp& stamp,
               bool settled, std::string_view bytes) {
  if (!settled || bytes.size() > kKeepLimit) return;
  // Read before the step under way, perhaps before a wait (the kit waits for
  // a name file another node holds): checked now as a kept file is, the name
  // it is asked by first.
  if (host::named_stamp(path, opened) != stamp) return;
  keep(path, kept_from(opened, stamp, settled, std::string(bytes), false));
}

int16_t scan_value(const LineScan& scan) {
  return static_cast<int16_t>(std::clamp<int64_t>(scan.number, std::numeric_limits<int16_t>::min(),
                                                  std::numeric_limits<int16_t>::max()));
}

std::string file_error_text(std::string_view path, int error_number, FileProblem problem) {
  const char* what = problem == FileProblem::missing      ? "not found"
                     : problem == FileProblem::unreadable ? "cannot be read"
                                                          : "cannot be decrypted with twiosys.002";
  std::string text = "\n\n(" + std::string(path) + ") - " + what + ", terminating program. error " +
                     std::to_string(error_number);
  if (error_number == 4) text += ' ';
  text += "\n\n";
  return text;
}

void file_error(std::string_view path, int error_number, FileProblem problem) {
  // The page waits: reads taken together end here.
  ++together().round;
  kit::clear_screen();
  host::write_text(file_error_text(path, error_number, problem));
  error_beep();
  twexit();
}

void open_or_file_error(host::TextReader& in, const std::string& path, int error_number,
                        size_t cap) {
  if (!in.open(path, cap)) file_error(path, error_number, problem_with(path));
}

namespace {
int16_t clamp16(int64_t number) {
  LineScan scan;
  scan.number = number;
  return scan_value(scan);
}
}  // namespace

std::string read_line_str(std::string_view name, int line, int limit) {
  return read_string(kHome, name, line, limit);
}
std::vector<std::string> read_line_strs(std::string_view name, const std::vector<LineRead>& reads) {
  std::vector<std::string> out;
  out.reserve(reads.size());
  const std::string path = place_path(kHome, name);
  if (auto f = kept(path)) {
    for (const LineRead& r : reads)
      out.push_back(kept_string(*f, kHome, name, path, r.line, r.limit));
  } else {
    for (const LineRead& r : reads) out.push_back(read_string(kHome, name, r.line, r.limit));
  }
  return out;
}
int16_t read_line_int(std::string_view name, int line, int limit) {
  return clamp16(read_integer(kHome, name, line, limit));
}
std::string read_cfg_str(std::string_view name, int line, int limit) {
  return read_string(kCfg, name, line, limit);
}
int16_t read_cfg_int(std::string_view name, int line, int limit) {
  return clamp16(read_integer(kCfg, name, line, limit));
}
bool plain_number(std::string_view text) {
  size_t i = text.find_first_not_of(" \t");
  if (i == std::string_view::npos) return false;
  if (text[i] == '-' || text[i] == '+') ++i;
  const size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == digits) return false;
  return text.find_first_not_of(" \t", i) == std::string_view::npos;
}

std::string damaged_line_text(std::string_view path, int physical, std::string_view fault,
                              int error_number) {
  std::string text = "\n\n(" + std::string(path) + ") - line " + std::to_string(physical);
  if (physical >= 1 && physical <= kDataCfgHeadLines)
    text += " (" + std::string(kDataCfgMap[static_cast<size_t>(physical - 1)].name) + ")";
  text += " " + std::string(fault) + ", terminating program. error " + std::to_string(error_number);
  if (error_number == 4) text += ' ';
  text += "\n\n";
  return text;
}

void damaged_cfg_line(std::string_view name, int physical, std::string_view fault,
                      int error_number) {
  const std::string path = place_path(kCfg, name);
  std::string detail = std::string(name) + " line " + std::to_string(physical);
  if (physical >= 1 && physical <= kDataCfgHeadLines)
    detail += " (" + std::string(kDataCfgMap[static_cast<size_t>(physical - 1)].name) + ")";
  log_event("damaged setting", detail + " " + std::string(fault));
  ++together().round;
  kit::clear_screen();
  host::write_text(damaged_line_text(path, physical, fault, error_number));
  error_beep();
  twexit();
}

int16_t read_cfg_plain_int(std::string_view name, int line, int limit) {
  const int16_t value = read_cfg_int(name, line, limit);
  const int physical = line <= 1 ? 1 : line + 1;
  // The line itself, read as a string line of the longest length any line
  // may have: a longer one stops the door with its own page.
  const std::string text = read_cfg_str(name, physical, kPassLimit);
  if (!plain_number(text))
    damaged_cfg_line(name, physical,
                     text.find_first_not_of(" \t") == std::string::npos
                         ? "is missing or empty"
                         : "holds more than a number",
                     kCfg.int_error);
  return value;
}

std::string read_drop_str(std::string_view name, int line, int limit) {
  return read_string(kDrop, name, line, limit);
}
int16_t read_drop_int(std::string_view name, int line, int limit) {
  return clamp16(read_integer(kDrop, name, line, limit));
}
int32_t read_drop_int32(std::string_view name, int line, int limit) {
  return static_cast<int32_t>(std::clamp<int64_t>(read_integer(kDrop, name, line, limit),
                                                  std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

int print_string_line(std::string_view name, int line) {
  std::string path = host::join(home_dir, name);
  if (auto f = kept(path)) {
    const size_t n = static_cast<size_t>(std::max(line, 1));
    if (!f->piece_before(n)) {
      if (!f->has(n)) return 0;
      CodeTranslator translator(CodeSet::strings);
      std::string_view text = f->line(n);
      do {
        Translation t;
        translator.feed(text.substr(0, 4096), t);
        emit_translation(t);
        text.remove_prefix(std::min<size_t>(text.size(), 4096));
      } while (!text.empty());
      return 0;
    }
  }
  host::TextReader in;
  open_or_file_error(in, path, 1);

  // Earlier lines go by in pieces, so a line longer than a piece counts as
  // more than one line.
  for (int i = 1; i < line; ++i) {
    size_t n = 0;
    for (;;) {
      int c = in.get();
      if (c < 0) return 0;
      ++n;
      if (c == '\n' || n == kStringPiece) break;
    }
  }

  CodeTranslator translator(CodeSet::strings);
  std::string chunk;
  for (;;) {
    int c = in.get();
    bool end = c < 0 || c == '\n';
    if (!end) chunk += static_cast<char>(c);
    if (end || chunk.size() >= 4096) {
      Translation t;
      translator.feed(chunk, t);
      emit_translation(t);
      chunk.clear();
    }
    if (end) break;
  }
  return 0;
}

void drop_file_found_as(std::string_view name) {
  drop_read_name().assign(name);
}

void stand_in_drop_file(std::string_view text) {
  if (text.empty()) {
    drop_stand_in().reset();
    return;
  }
  drop_stand_in() = kept_from("", host::FileStamp{}, true, std::string(text), false);
}

void load_node_key() {
  // No key: an encrypted copy fails to decrypt at its first read and the
  // door ends there.
  node_key().load(home_dir);
}

void forget_node_key() {
  node_key().forget();
}

void copy_node_cfg() {
  node_number = read_drop_int("xtrn.dat", 7, 5000);
  node_cfg_name = std::to_string(node_number) + ".CFG";
  // Registered before it exists, so a signal during the copy cannot leave it.
  host::delete_on_exit(host::absolute_path(host::join(home_dir, node_cfg_name)));
  // The copy holds the passwords: private to the door's user, and replaced
  // whole so a reader never sees half of it. It lives for the run only, so
  // it is not synced to the disk; the door keeps the bytes it wrote, so its
  // reads of the copy need not read it back.
  const std::string copy = host::join(home_dir, node_cfg_name);
  // The first step looked at DATA.CFG a moment ago and kept its bytes: they
  // are the file's still when its stamp is unchanged.
  const std::string data_cfg = host::join(home_dir, "data.cfg");
  // The kept entry goes now: its bytes and their index move over to the
  // copy, which is the same bytes, rather than copied and indexed again.
  std::shared_ptr<KeptFile> file;
  if (kept(data_cfg, /*with_bytes=*/true)) {
    auto it = kept_files().find(data_cfg);
    if (it != kept_files().end()) file = std::move(it->second);
  }
  kept_files().erase(data_cfg);
  std::optional<std::string> read;
  if (!file) read = host::read_file(data_cfg);
  if (!file && !read && errno != ENOENT) {
    // There but of no use (over its cap, a FIFO, a device): said so now,
    // and not as a missing node copy later. The first step could not read
    // it either, so tnt.bin goes where the drop file puts the exec directory.
    const FileProblem problem = problem_with(data_cfg);
    hang_up_without_config();
    file_error(data_cfg, 5, problem);
  }
  if (!file && !read) return;
  if (!file) {
    file = std::make_shared<KeptFile>();
    file->take(std::move(*read), /*keep_bytes=*/true);
  }
  const std::string_view bytes = file->file_bytes();
  // An encrypted copy is read with the key it was made with: the run's key
  // is held from now on. A plain copy needs no key file.
  if (host::crypto::is_encrypted(bytes)) node_key().for_run(home_dir);
  if (!host::replace_file(copy, bytes, 0600, /*sync=*/false)) return;
  // The name written is the name given unless only a case variant of it was
  // there; its stamp tells which without a look of its own.
  std::string opened = copy;
  auto stamp = host::file_stamp(opened);
  if (!stamp) {
    opened = host::resolve(copy);
    stamp = host::file_stamp(opened);
  }
  if (!stamp || stamp->size != static_cast<int64_t>(bytes.size())) return;
  file->opened = std::move(opened);
  file->stamp = *stamp;
  file->trusted = true;
  // The bytes beside the text are of no more use.
  file->drop_bytes();
  keep(copy, std::move(file));
}

}  // namespace core
