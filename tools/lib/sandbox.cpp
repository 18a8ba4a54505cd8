/*
 * Lays out a BBS directory tree under one root for a door to run in, and reads parts of it back.
 * The constructor settles root_ first and then the paths in cfg and drop that derive from it.
 * Later changes to cfg, drop, users and nodes reach the disk only when a write function runs.
 * write_all writes the BBS's own files and then the home directory, where the distribution is
 * copied before data.cfg is written. The free functions turn node and name records into file bytes
 * and back.
 */
#include "tools/lib/sandbox.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace twlib {
namespace {

void put16(std::string& out, uint16_t v) {
  // Low byte first whatever the host's byte order: 0x1234 is written as 34 12. put32 follows the
  // same order.
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Its own ASCII lower-casing rather than host::lower_ascii: the sandbox
// writes the BBS's files without the door code it tests.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Files of the source dist/ that the distribution archive leaves out: the
// build, the configuration tail's source, notes, the developers' tools and
// the setup pages, hidden files.
bool not_installed(const fs::path& rel) {
  if (rel.empty()) return true;
  // A leading dot in any component leaves the path out, so a file below a hidden directory is
  // hidden too.
  for (const auto& part : rel)
    if (part.string().empty() || part.string()[0] == '.') return true;
  std::string first = lower(rel.begin()->string());
  if (first == "tools" || first == "setup") return true;
  // The names that follow count at the top level only: "readme.txt" is left out, but
  // "text/readme.txt" is installed.
  if (std::next(rel.begin()) != rel.end()) return false;
  return first == "cmakelists.txt" || first == "datacfg.tail" || first == "tw002.dat" ||
         first.rfind("readme", 0) == 0;
}

// The count files the doors keep their lists by.
bool is_count_file(const fs::path& rel) {
  // The whole relative path is compared, so a file of the same name in a subdirectory is not a
  // count file.
  std::string n = lower(rel.string());
  return n == "usercnt.dat" || n == "newucnt.dat";
}

// Written anew on every layout: the switch must match the plain data.cfg.
bool is_setting(const fs::path& rel) {
  return lower(rel.string()) == "usecrypt.dat";
}

// The path below dir with each component matched, regardless of case, to
// what dir already holds, as the installer unpacks: "tone/x" into "TONE".
fs::path below(const fs::path& dir, const fs::path& rel) {
  fs::path at = dir;
  for (const auto& part : rel) {
    std::error_code ec;
    // An exact match wins over one that differs in case. With no match at all the component stays
    // as given, so the result need not exist yet.
    fs::path exact = at / part;
    if (!fs::exists(exact, ec)) {
      // When at itself does not exist, the error goes to ec and the loop has no entries, so the
      // remaining components are simply appended.
      for (const auto& e : fs::directory_iterator(at, ec)) {
        if (lower(e.path().filename().string()) == lower(part.string())) {
          exact = e.path();
          break;
        }
      }
    }
    at = exact;
  }
  return at;
}

// What the distribution's THEPASS.ASC shows where the password goes.
constexpr const char* kThepassPlaceholder = ">> SYSOP: EDIT THEPASS.ASC <<";

// Writes a file that only its owner may read, from its creation on.
void write_private(const std::string& p, const std::string& bytes) {
  fs::create_directories(fs::path(p).parent_path());
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The mode passed to open applies only to a file it creates; fchmod also narrows one that was
  // already there.
  bool ok = fd >= 0 && ::fchmod(fd, 0600) == 0;
  // A write may take fewer bytes than asked, so the loop goes on from where the last one stopped.
  for (size_t at = 0; ok && at < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0)
      ok = false;
    else
      at += static_cast<size_t>(n);
  }
  // The descriptor is closed after a failed write as well, and an error that only close reports
  // still counts as a failure.
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (!ok) throw std::runtime_error("Sandbox: cannot write " + p);
}

bool is_tail(const fs::path& rel) {
  std::string n = lower(rel.string());
  return n == "datacfg.tail" || n == "tw002.dat";
}

// Text with CR LF line ends, whatever it had.
std::string crlf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    // The CR of an existing pair is dropped because the LF brings its own on the next pass, so a
    // pair is not doubled. A CR with no LF after it is kept.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n') out += '\r';
    out += text[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> DropFile::lines() const {
  std::vector<std::string> l = {user_name,
                                system_name,
                                sysop_name,
                                guru_name,
                                ctrl_dir,
                                data_dir,
                                std::to_string(node_count),
                                std::to_string(node_number),
                                std::to_string(time_left),
                                ansi,
                                std::to_string(rows),
                                std::to_string(credits),
                                std::to_string(level),
                                transfer_level,
                                birth_date,
                                sex,
                                std::to_string(user_number),
                                phone,
                                std::to_string(com_port),
                                std::to_string(irq),
                                uart_base,
                                std::to_string(dte_rate),
                                always_open,
                                flow_control};
  // Always adds six lines, 25 to 30: missing entries become empty and extra ones are ignored, so
  // the lines after them keep their places.
  for (size_t i = 0; i < 6; ++i) l.push_back(i < lines25_30.size() ? lines25_30[i] : "");
  l.push_back(std::to_string(status_address));
  l.push_back(std::to_string(program_names.size()));
  for (const auto& p : program_names) l.push_back(p);
  for (const std::string* s : {&flags1, &flags2, &exemptions, &restrictions, &expiration, &address,
                               &location, &zip, &flags3, &flags4, &idle_mode, &real_name})
    l.push_back(*s);
  l.push_back(std::to_string(minutes));
  for (const std::string* s : {&exec_dir, &text_dir, &temp_dir, &qwk_id, &input_yield})
    l.push_back(*s);
  // line_count can only shorten the file; a number above the real count changes nothing.
  if (line_count && *line_count < l.size()) l.resize(*line_count);
  return l;
}

std::string node_dab_bytes(const std::vector<NodeRecord>& nodes) {
  std::string out;
  // Each record is 15 bytes with no padding: three single bytes, four 16-bit values and one of 32
  // bits. node_dab_records reads by the same offsets, so the two must change together.
  for (const NodeRecord& n : nodes) {
    out += static_cast<char>(n.status);
    out += static_cast<char>(n.errors);
    out += static_cast<char>(n.action);
    put16(out, n.user);
    put16(out, n.rate);
    put16(out, n.misc);
    put16(out, n.aux);
    put32(out, n.extaux);
  }
  return out;
}

std::vector<NodeRecord> node_dab_records(const std::string& bytes) {
  // The cast keeps a byte above 0x7F from becoming negative where char is signed, which would
  // spoil the values joined in u16.
  auto u8 = [&](size_t at) { return static_cast<uint8_t>(bytes[at]); };
  auto u16 = [&](size_t at) { return static_cast<uint16_t>(u8(at) | (u8(at + 1) << 8)); };
  std::vector<NodeRecord> out;
  // Only whole records are taken: 32 bytes give two records, and the last two bytes are ignored.
  for (size_t at = 0; at + 15 <= bytes.size(); at += 15) {
    NodeRecord n;
    n.status = u8(at);
    n.errors = u8(at + 1);
    n.action = u8(at + 2);
    n.user = u16(at + 3);
    n.rate = u16(at + 5);
    n.misc = u16(at + 7);
    n.aux = u16(at + 9);
    // The upper half is widened before the shift, since a uint16_t would be promoted to int, where
    // 0x8000 << 16 does not fit.
    n.extaux = static_cast<uint32_t>(u16(at + 11)) | (static_cast<uint32_t>(u16(at + 13)) << 16);
    out.push_back(n);
  }
  return out;
}

std::vector<std::string> name_dat_names(const std::string& bytes, size_t name_length) {
  std::vector<std::string> out;
  // The step adds 2 for the CR LF after each name, so names of 25 bytes start at 0, 27 and 54. The
  // test leaves those two out, so a last name without its line end still counts.
  for (size_t at = 0; at + name_length <= bytes.size(); at += name_length + 2) {
    std::string n = bytes.substr(at, name_length);
    // A name that fills its record has no 0x03, and erase would throw on npos; min turns that into
    // the size, where nothing is erased.
    n.erase(std::min(n.find('\x03'), n.size()));
    out.push_back(n);
  }
  return out;
}

std::string name_dat_bytes(const std::vector<std::string>& names, size_t name_length) {
  std::string out;
  for (const std::string& n : names) {
    // Longer names are cut and shorter ones padded with 0x03, because readers step by a fixed
    // length. With a length of 5, "AL" becomes "AL", three 0x03 bytes and CR LF, 7 bytes in all.
    std::string rec = n.substr(0, name_length);
    rec.resize(name_length, '\x03');
    out += rec;
    out += "\r\n";
  }
  return out;
}

// Entry n - 1 of lines_ is line n of the file, so adding or removing an entry here shifts the
// number of each later line, including those passed to line and set_line.
DataCfg::DataCfg(const std::string& home, const std::string& exec_dir,
                 const std::string& root_dir) {
  // The installer's table, one entry per line: fixed values and the
  // settings it asked for.
  // clang-format off
  lines_ = {
      home.substr(0, 2),    // 1: the drive of the install directory
      exec_dir,             // 2: the BBS exec directory
      "30",                 // 3
      "25",                 // 4
      "25",                 // 5
      "60",                 // 6
      "180",                // 7
      "1",                  // 8
      "36",                 // 9
      "sesame",             // 10: system password
      "3",                  // 11
      "10",                 // 12: minimum security level
      home + "/LOGS",       // 13: log directory
      "0",                  // 14
      "1",                  // 15
      home + "/MSGS",       // 16: message directory
      "2",                  // 17
      "0",                  // 18
      "0",                  // 19
      "chat",               // 20: chat password
      "0",                  // 21
      "1",                  // 22
      "52",                 // 23
      "1",                  // 24
      "120",                // 25
      home + "/MENU",       // 26: menu directory
      "5",                  // 27
      "validate",           // 28: validation password
      "1",                  // 29
      "0",                  // 30
      "1",                  // 31
      "1",                  // 32: pager type
      "BATTLE.TON",         // 33
      "1",                  // 34
      "1",                  // 35
      "1",                  // 36
      "1",                  // 37
      "3000",               // 38
      "1",                  // 39
      "25",                 // 40
      "1",                  // 41
      root_dir,             // 42: the BBS root directory
      "1",                  // 43
      "1",                  // 44
  };
  // clang-format on
}

void DataCfg::set_line(int n, std::string value) {
  if (n < 1 || n > static_cast<int>(lines_.size()))
    throw std::out_of_range("DataCfg: no line " + std::to_string(n) + " in the head");
  lines_[static_cast<size_t>(n - 1)] = std::move(value);
}

const std::string& DataCfg::line(int n) const {
  if (n < 1 || n > static_cast<int>(lines_.size()))
    throw std::out_of_range("DataCfg: no line " + std::to_string(n) + " in the head");
  return lines_[static_cast<size_t>(n - 1)];
}

std::string DataCfg::bytes() const {
  std::string out;
  for (const auto& l : lines_) out += l + "\r\n";
  out += "\r\n";  // line 45 is empty
  // The tail goes out byte for byte, so it must already have the line ends the file needs;
  // write_home converts the one it loads.
  out += tail;
  return out;
}

Sandbox::Sandbox() : Sandbox(Options{}) {}

Sandbox::Sandbox(Options options) : opts_(std::move(options)) {
  if (opts_.root.empty()) {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/twbbs.XXXXXX";
    // mkdtemp writes the name it chose over the X's in templ, so root_ can be taken from it only
    // afterwards.
    if (!mkdtemp(templ.data())) throw std::runtime_error("Sandbox: cannot make " + templ);
    root_ = templ;
    // The destructor deletes only a root marked here; a directory named in the options stays.
    made_root_ = true;
  } else {
    fs::create_directories(opts_.root);
    // Made absolute because paths built from root_ go into files and the environment, where a
    // relative one would depend on the reader's working directory. Trailing slashes go, since the
    // paths are joined with "/".
    root_ = fs::absolute(opts_.root).lexically_normal().string();
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  }
  if (opts_.dist_dir.empty()) opts_.dist_dir = std::string(TW_SOURCE_DIR) + "/dist";
  // cfg and the drop file's directories are built from root_, so this has to wait until both
  // branches above have settled it.
  cfg = DataCfg(home_dir(), exec_dir(), root_);
  drop.ctrl_dir = ctrl_dir() + "/";
  drop.data_dir = data_dir() + "/";
  nodes.resize(static_cast<size_t>(drop.node_count));
}

Sandbox::~Sandbox() {
  if (made_root_ && opts_.remove_on_exit) {
    // With an error code remove_all does not throw on a file it cannot delete, which in a
    // destructor would end the program.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
}

std::string Sandbox::name(const char* upper) const {
  return opts_.lower_case_names ? lower(upper) : std::string(upper);
}

std::string Sandbox::node_dir(int node) const {
  return root_ + "/node" + std::to_string(node);
}

void Sandbox::write_file(const std::string& p, const std::string& bytes) const {
  fs::create_directories(fs::path(p).parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
  // The stream buffers, so a full disk may show only when the bytes are flushed; testing earlier
  // could miss it.
  if (!out.flush()) throw std::runtime_error("Sandbox: cannot write " + p);
}

// nullopt means the file cannot be opened, which callers can tell from an empty file's empty
// string.
std::optional<std::string> Sandbox::read(const std::string& p) const {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Sandbox::exists(const std::string& p) const {
  std::error_code ec;
  return fs::exists(p, ec);
}

void Sandbox::write_all() {
  write_bbs();
  write_home();
}

void Sandbox::write_bbs() {
  fs::create_directories(ctrl_dir());
  fs::create_directories(data_dir() + "/msgs");
  fs::create_directories(exec_dir());
  // Every node the drop file counts has a record, this one included.
  size_t count = static_cast<size_t>(std::max({drop.node_count, drop.node_number, 0}));
  // The list only grows, so records already filled in are kept.
  if (nodes.size() < count) nodes.resize(count);
  write_file(ctrl_dir() + "/" + name("NODE.DAB"), node_dab_bytes(nodes));
  write_file(data_dir() + "/" + name("USER") + "/" + name("NAME.DAT"), name_dat_bytes(users));
  write_node();
}

void Sandbox::write_node() {
  std::string out;
  // Every line gets line_end, the last one too.
  for (const auto& l : drop.lines()) out += l + drop.line_end;
  write_file(node_dir(drop.node_number) + "/" + name("XTRN.DAT"), out);
}

// The order of the steps matters: the copy may supply cfg.tail and THEPASS.ASC, write_cfg needs
// both, and blank.bin must exist before it is copied to hangup.bin.
void Sandbox::write_home() {
  using Existing = Options::Existing;
  const std::string home = home_dir();
  fs::create_directories(home);
  for (const char* d : {"TEXT", "MENU", "LOGS", "TONE", "BULLET", "MSGS"})
    fs::create_directories(below(home, d));
  std::error_code ec;
  if (fs::is_directory(opts_.dist_dir, ec)) {
    for (auto it = fs::recursive_directory_iterator(opts_.dist_dir, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      fs::path rel = fs::relative(it->path(), opts_.dist_dir, ec);
      if (not_installed(rel)) {
        // The tail's source is not installed as a file but becomes the end of data.cfg. A tail
        // that is already set wins, so a caller's own is not replaced.
        if (is_tail(rel) && cfg.tail.empty())
          cfg.tail = crlf(read(it->path().string()).value_or(""));
        if (it->is_directory()) it.disable_recursion_pending();
        continue;
      }
      fs::path to = below(home, rel);
      if (it->is_directory()) {
        fs::create_directories(to);
      } else if (it->is_regular_file()) {
        // With keep, a file already there is left alone; with keep_counts only the count files
        // are. Otherwise it is overwritten, and usecrypt.dat is overwritten in every mode.
        const bool there = fs::exists(to, ec);
        if (there && !is_setting(rel) &&
            (opts_.existing == Existing::keep ||
             (opts_.existing == Existing::keep_counts && is_count_file(rel))))
          continue;
        fs::create_directories(to.parent_path());
        fs::copy_file(it->path(), to, fs::copy_options::overwrite_existing);
      }
    }
  }
  // THEPASS.ASC is where the sysop writes the system password for callers:
  // the sandbox set the password, so it writes it there in the placeholder's
  // place, as a sysop does before the first caller.
  thepass_template_.clear();
  thepass_written_.clear();
  fs::path thepass = below(home, "THEPASS.ASC");
  if (fs::exists(thepass, ec)) {
    std::string bytes = read(thepass.string()).value_or("");
    // Without the placeholder the template stays empty, and write_cfg then leaves the file's text
    // as it is.
    if (bytes.find(kThepassPlaceholder) != std::string::npos) thepass_template_ = bytes;
    fs::permissions(thepass, fs::perms::owner_read | fs::perms::owner_write, ec);
  }
  // The two hang-up modules are the BBS's compiled scripts; where the
  // distribution has none yet, distinct stand-ins let a run show which one the
  // door put in place.
  for (const char* module : {"blank.bin", "tnt.bin"})
    if (!exists(home + "/" + module))
      write_file(home + "/" + module, std::string("sandbox stand-in for ") + module + "\n");
  write_file(home + "/homedir.dat", home + "\r\n\r\n");
  write_cfg();
  fs::create_directories(exec_dir());
  // A run starts with blank.bin in place, so as long as the two modules differ, hangup_module
  // answers "blank.bin" until something replaces hangup.bin.
  fs::copy_file(home + "/blank.bin", exec_dir() + "/hangup.bin",
                fs::copy_options::overwrite_existing);
}

void Sandbox::write_cfg() {
  write_private(home_dir() + "/data.cfg", cfg.bytes());
  // THEPASS.ASC follows a change of the system password, unless a test has
  // written a screen of its own there.
  if (thepass_template_.empty()) return;
  const std::string p = below(home_dir(), "THEPASS.ASC").string();
  // On the first write thepass_written_ is empty and the check is passed over. Later the file must
  // still equal the last text written; a deleted file differs as well and is not made again.
  if (!thepass_written_.empty() && read(p) != thepass_written_) return;
  // Starts from the template each time, because the file on disk lost its placeholder at the first
  // write. The find below cannot fail, as only text with the placeholder becomes a template.
  std::string bytes = thepass_template_;
  bytes.replace(bytes.find(kThepassPlaceholder), std::string(kThepassPlaceholder).size(),
                cfg.line(10));
  write_private(p, bytes);
  thepass_written_ = bytes;
}

// There is no PATH here; pty_spawn adds one to an environment that lacks it.
std::map<std::string, std::string> Sandbox::door_env() const {
  return {{"SBBSNODE", node_dir(drop.node_number) + "/"},
          {"SBBSNNUM", std::to_string(drop.node_number)},
          {"SBBSCTRL", ctrl_dir() + "/"},
          {"HOME", root_},
          {"TERM", "ansi"}};
}

// Goes by content, since hangup.bin is a copy under another name. The result is empty when the
// file is missing or matches neither module.
std::string Sandbox::hangup_module() const {
  auto module = read(exec_dir() + "/hangup.bin");
  if (!module) return {};
  for (const char* candidate : {"tnt.bin", "blank.bin"}) {
    auto c = read(home_dir() + "/" + candidate);
    if (c && *c == *module) return candidate;
  }
  return {};
}

std::string Sandbox::main_menu_first_item() const {
  const std::string xy = read(home_dir() + "/MENU/main.xy").value_or("");
  std::vector<std::string> lines;
  // Splits off at most four lines. The last need not end in a newline, and a CR before the newline
  // is removed.
  for (size_t i = 0; i <= xy.size() && lines.size() < 4;) {
    size_t j = xy.find('\n', i);
    if (j == std::string::npos) j = xy.size();
    std::string l = xy.substr(i, j - i);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
    i = j + 1;
  }
  // A missing or short file is filled up with empty lines, so the indexes below are valid; with no
  // file the result is "\033[0;0H".
  lines.resize(4);
  int col = 0, row = 0;
  // The file gives column before row and the escape sequence wants row first: "3 7" becomes
  // "\033[7;3H". Numbers that do not parse stay 0.
  std::sscanf(lines[2].c_str(), "%d %d", &col, &row);
  const std::string text = lines[3].empty() ? "" : lines[3].substr(0, lines[3].size() - 1);
  return "\033[" + std::to_string(row) + ";" + std::to_string(col) + "H" +
         lines[1].substr(0, lines[1].find(' ')) + text;
}

}  // namespace twlib
