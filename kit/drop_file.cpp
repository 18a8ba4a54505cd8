#include "kit/drop_file.hpp"

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "host/files.hpp"
#include "host/host.hpp"
#include "host/locks.hpp"
#include "kit/door32.hpp"
#include "kit/output.hpp"
#include "kit/timers.hpp"

namespace kit {
namespace {

// A drop-file line is at most 80 characters; a longer line is read in
// pieces of 80, each counting as the next line.
constexpr size_t kLineLimit = 80;

// Whether `bytes` are their DOS text but for the CR before each line end:
// no Ctrl-Z, and every CR stands before a line feed, or last after a byte
// of its line.
bool dos_text_in_place(std::string_view bytes) {
  const char* p = bytes.data();
  const size_t size = bytes.size();
  if (size == 0) return true;
  if (std::memchr(p, '\x1A', size)) return false;
  for (size_t at = 0;;) {
    const void* found = std::memchr(p + at, '\r', size - at);
    if (!found) return true;
    const size_t cr = static_cast<size_t>(static_cast<const char*>(found) - p);
    if (cr + 1 < size ? p[cr + 1] != '\n' : cr == 0 || p[cr - 1] == '\n') return false;
    at = cr + 1;
  }
}

// The drop file as a DOS text stream, read piece by piece. `buf` keeps the
// last piece read, as the original line buffer did; `ended` tells whether
// its line feed came with it (the piece is then the whole rest of a line).
// The pieces are read over the bytes as given wherever they are their DOS
// text but for the CR before each line end (a drop file mostly is).
class LineReader {
 public:
  explicit LineReader(std::string_view bytes) {
    if (dos_text_in_place(bytes)) {
      text_ = bytes;
      raw_ = true;
    } else {
      // DOS text: CR dropped, Ctrl-Z ends the file.
      dos_ = host::from_dos_text(bytes);
      text_ = dos_;
    }
  }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Reads the next piece into buf; false (buf unchanged) at the end.
  bool next() {
    if (pos_ >= text_.size()) return false;
    const size_t start = pos_;
    const size_t nl = text_.find('\n', start);
    const size_t stop = nl == std::string_view::npos ? text_.size() : nl;
    const bool cr = raw_ && stop > start && text_[stop - 1] == '\r';
    const size_t length = stop - start - (cr ? 1 : 0);
    if (length > kLineLimit) {
      pos_ = start + kLineLimit;
      buf = text_.substr(start, kLineLimit);
      ended = false;
    } else {
      // A line of exactly 80 characters ends with its own line end.
      pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
      buf = text_.substr(start, length);
      ended = nl != std::string_view::npos;
    }
    return true;
  }
  bool next_emptied() {
    buf = {};
    ended = false;
    return next();
  }
  bool at_end() const { return pos_ >= text_.size(); }
  // The first `n` characters of the piece, its line feed counted.
  std::string first_of_piece(size_t n) const {
    std::string out(buf.substr(0, n));
    if (ended && buf.size() < n) out += '\n';
    return out;
  }

  std::string_view buf;
  bool ended = false;

 private:
  std::string_view text_;
  std::string dos_;  // the DOS text, where it is made apart from the bytes
  bool raw_ = false;
  size_t pos_ = 0;
};

std::string_view first(std::string_view s, size_t n) {
  return s.substr(0, std::min(n, s.size()));
}
std::string text_field(std::string_view s, size_t n) {
  return trim_field(first(s, n));
}

// Decimal as the C library's atol reads it, wrapped to the width the caller
// stores it in.
uint64_t parse_number(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  uint64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + uint64_t(s[i] - '0');
  return negative ? uint64_t{0} - v : v;
}

// Trim, absolute form ("." and ".." resolved lexically against `cwd`, the
// directory need not exist; kept when it fits a host path), trailing "/". An
// empty line is the current directory, as its absolute form.
std::string finish_directory(const std::string& joined, const std::string& cwd) {
  std::string s = trim_field(joined);
  std::string abs = host::absolute_path(s, cwd);
  if (abs.size() <= static_cast<size_t>(host::kPathLimit)) s = abs;
  return add_backslash(std::move(s));
}

// Lines 5 and 6 and the EXEC and TEXT lines.
std::string directory_field(std::string_view line, const std::string& node_directory,
                            const std::string& cwd) {
  std::string s = host::dos_path(line);
  if (!s.empty() && s[0] == '.') {
    s = node_directory + s;
  } else {
    s.resize(std::min(s.size(), kLineLimit));
  }
  return finish_directory(s, cwd);
}

std::string temp_field(std::string_view line, const std::string& node_directory,
                       const std::string& cwd) {
  std::string s = host::dos_path(line);
  bool rooted = (!s.empty() && s[0] == '/') || (s.size() > 1 && s[1] == ':');
  if (rooted)
    s.resize(std::min(s.size(), kLineLimit));
  else
    s = node_directory + s;
  return finish_directory(s, cwd);
}

uint8_t term_flags_of(std::string_view s) {
  if (s.empty()) return 0;
  if (s[0] == 'Y') return 3;
  if (s[0] == 'M') return 1;
  return 0;
}

void fatal_stdout(const std::string& message) {
  write_stdout(message);
  host::end_process(1);
}

}  // namespace

std::string trim_field(std::string_view s) {
  size_t tab = s.find('\t');
  if (tab != std::string_view::npos) s = s.substr(0, tab);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return std::string(s);
}

std::string add_backslash(std::string s) {
  if (!s.empty() && s.back() != '/') s.push_back('/');
  return s;
}

uint32_t parse_hex(std::string_view s) {
  std::string t = trim_field(s);
  uint32_t v = 0;
  for (char ch : t) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == ' ') break;
    v = v * 16 + (c & 0x0F) + ((c & 0x40) ? 9 : 0);
  }
  return v;
}

bool file_exists(const std::string& path) {
  return host::file_exists(path);
}

DropParse parse_drop_file(std::string_view bytes, const std::string& node_directory,
                          const std::string& cwd) {
  DropParse result;
  DropInfo& d = result.info;
  LineReader in(bytes);
  const std::string_view& b = in.buf;
  auto line = [&]() -> std::string_view {
    in.next();
    return b;
  };

  d.name = text_field(line(), 25);
  line();  // 2: not used
  d.local_chat_name = text_field(line(), 40);
  d.chat_partner_name = text_field(line(), 40);
  d.ctrl_dir = directory_field(line(), node_directory, cwd);
  d.data_dir = directory_field(line(), node_directory, cwd);
  d.node_count = static_cast<uint8_t>(parse_number(line()));
  d.node_number = static_cast<uint8_t>(parse_number(line()));
  d.time_left = static_cast<uint16_t>(parse_number(line()));
  d.term_flags = term_flags_of(line());
  d.rows = static_cast<uint8_t>(parse_number(line()));
  line();  // 12: a 32-bit number, not used
  d.level = static_cast<uint8_t>(parse_number(line()));
  line();  // 14: skipped
  line();  // 15: text 8, not used
  line();  // 16: first character, not used
  d.user_number = static_cast<uint16_t>(parse_number(line()));
  line();  // 18: text 12, not used
  d.carrier_watch = static_cast<uint8_t>(parse_number(line()));
  for (int i = 20; i <= 30; ++i) line();  // 20 to 30: not used
  d.status_address = static_cast<uint32_t>(parse_number(line()));

  // Line 32: the count of the list that follows. The list holds no more
  // lines than the file has, whatever the count claims.
  int64_t count = 0;
  if (in.next()) count = static_cast<int64_t>(parse_number(b));
  if (count > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(count, 1 << 20));
    try {
      d.program_names.reserve(std::min<size_t>(want, 1024));
    } catch (const std::bad_alloc&) {
      result.error =
          "Allocation error 1: " + std::to_string(2 * static_cast<uint64_t>(count)) + "\r\n";
      return result;
    }
    for (int64_t i = 0; i < count && in.next(); ++i) {
      try {
        d.program_names.push_back(trim_field(b));
      } catch (const std::bad_alloc&) {
        result.error = "Allocation error 2 (" + std::to_string(i) +
                       "): " + std::to_string(trim_field(b).size() + 1) + "\r\n";
        return result;
      }
    }
  }

  line();
  line();
  line();
  d.exemptions = in.first_of_piece(26);
  line();
  d.restrictions = in.first_of_piece(26);
  line();             // hex, not used
  in.next_emptied();  // text 30
  line();             // text 30
  line();             // text 10
  in.next_emptied();  // raw 26
  line();             // raw 26
  d.idle_mode = 0;
  if (in.next()) d.idle_mode = static_cast<uint16_t>(parse_hex(b));
  in.next_emptied();  // text 25
  in.next_emptied();  // number
  d.exec_dir =
      in.next_emptied() ? directory_field(b, node_directory, cwd) : d.ctrl_dir + "../EXEC/";
  d.text_dir =
      in.next_emptied() ? directory_field(b, node_directory, cwd) : d.ctrl_dir + "../TEXT/";
  d.temp_dir = in.next_emptied() ? temp_field(b, node_directory, cwd) : node_directory + "TEMP/";
  in.next_emptied();  // raw 8
  in.next_emptied();
  d.input_yield = trim_field(b).empty() ? 0xFFFF8000u : (parse_hex(b) & 0xFFFFu);
  return result;
}

host::File nopen(const std::string& path, int flags) {
  // A file that must exist is tried by its exact name first, which is what
  // resolve() gives for a name that is there; only a name missing as given
  // is resolved. A name that may be made is resolved first, so a case
  // variant of it is the file.
  if (!(flags & host::kCreate)) {
    host::File file = nopen_resolved(path, flags);
    if (file.is_open() || errno != ENOENT) return file;
  }
  return nopen_resolved(host::resolve(path), flags);
}

host::File nopen_resolved(const std::string& resolved, int flags) {
  host::Share share = host::Share::deny_all;
  if (flags & kDenyNone) {
    share = host::Share::deny_none;
  } else if ((flags & host::kAccessMode) == host::kReadOnly) {
    share = host::Share::deny_write;
  }
  int open_flags = flags & ~kDenyNone;
  host::File file;
  bool opened = file.open_shared_resolved(resolved, open_flags, share, 0640);
  int retries = 0;
  while (!opened && errno == EACCES && retries < 50) {
    ++retries;
    if (retries > 10) delay_ms(50);
    opened = file.open_shared_resolved(resolved, open_flags, share, 0640);
  }
  const bool denied = !opened && errno == EACCES;
  // The collision is told whether or not the last try got the file, so a
  // denied open also says how long it waited.
  if (retries >= 26 && retries <= 50) {
    send_format("\r\nNOPEN COLLISION - File: %s Count: %d\r\n", resolved.c_str(), retries);
  }
  if (denied) {
    send_text("\a\r\nNOPEN: ACCESS DENIED\r\n\a");
    errno = EACCES;
  }
  return file;
}

void kit_break_handler() {
  output_aborted = true;
}

void load_drop_file() {
  host::set_break_handler(kit_break_handler);
  // The kit's channel is the caller's terminal in binary mode; on the host
  // it cannot fail to be set up.
  channel_open = true;

  // The BBS's SBBSNODE usually ends in "/", but not always.
  node_dir = add_backslash(node_dir);
  // The exact name is opened first; the name resolved is looked for only to
  // tell where the open failed.
  // DOOR32.SYS first: it names the caller's line, which the messages below
  // then reach.
  door32_read = {};
  // Nothing from here to the parse changes directory: one look at it serves
  // both.
  const std::string start_dir = host::current_dir();
  const std::optional<Door32> door32 = load_door32(start_dir);
  const std::string path = node_dir + "XTRN.DAT";
  host::StampedFile read;
  bool alone = false;
  if (auto stamped = host::read_stamped(path, host::kDropFileCap)) {
    read = std::move(*stamped);
  } else {
    // One that changed while read: read as it is, and nothing handed over.
    auto bytes = host::read_file(path, host::kDropFileCap);
    alone = !bytes && errno == ENOENT && door32;
    if (!bytes && !alone) fatal_stdout("Can't open " + host::resolve(path) + "\r\n");
    if (bytes) read.bytes = std::move(*bytes);
  }
  drop_stand_in.clear();
  if (alone) {
    // A board of another BBS package: DOOR32.SYS is all there is.
    drop_info = drop_info_from_door32(*door32, node_dir);
    drop_stand_in = xtrn_lines_from_door32(*door32);
    drop_file_read = {};
  } else {
    DropParse parsed = parse_drop_file(read.bytes, node_dir, start_dir);
    if (!parsed.error.empty()) fatal_stdout(parsed.error);
    drop_info = std::move(parsed.info);
    drop_file_read = std::move(read);
    door32_read = {};
  }

  // Mostly there is none: a read that fails is looked into only then.
  const std::string intr = node_dir + "INTRSBBS.DAT";
  auto data = host::read_file(intr);
  // ENOENT: neither the name nor a case variant of it is there.
  if (!data && errno != ENOENT && file_exists(intr))
    fatal_stdout("Can't open " + host::resolve(intr) + "\n");
  if (data) {
    std::string text = host::from_dos_text(*data);
    drop_info.status_address =
        static_cast<uint32_t>(parse_number(first(text.substr(0, text.find('\n')), kLineLimit)));
    host::remove_file(intr);
  }

  drop_info.start_time = host::monotonic_seconds();
  drop_info.start_wall = host::wall_now();

  // A Ctrl-Break pressed while the drop file was read is forgotten first, so
  // that the colour reset reaches the caller.
  reset_run_state();
  set_colour(7);

  node_file.close();
  if (!drop_info.ctrl_dir.empty()) {
    const std::string dab = drop_info.ctrl_dir + "NODE.DAB";
    if (!node_file.open_shared(dab, host::kReadWrite, host::Share::deny_none)) {
      send_format("\r\n\aError opening %s\r\n", host::resolve(dab).c_str());
      host::end_process(1);
    }
  }

  if (!drop_info.data_dir.empty()) {
    const std::string names = drop_info.data_dir + "USER/NAME.DAT";
    host::File file = nopen(names, host::kReadOnly);
    if (!file.is_open()) fatal_stdout("\r\n\aError opening " + host::resolve(names) + "\r\n");
    char head[26];
    long got = file.read_at(0, head, sizeof head);
    file.close();
    // A file without a whole first record says nothing: take the usual 25.
    drop_info.name_length = (got < 26 || head[25] == '\r') ? 25 : 30;
  }
}

}  // namespace kit
