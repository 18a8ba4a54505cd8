/*
 * Reads, locks and writes the 15-byte node records, looks up user names, and turns both into
 * coloured status lines. A locked read through get_node_record leaves the record's bytes locked,
 * and put_node_record or unlock_node_record has to follow for the same node to let other programs
 * in again. Listing works on snapshots instead: node_list fills one NodeRecords and one UserNames,
 * and node_status_text composes each line from them. The state shared with the rest of the kit
 * includes node_file, node_lock_refused, drop_info, current_colour and last_node_messaged.
 */
#include "kit/nodes.hpp"

#include <algorithm>

#include "host/files.hpp"
#include "host/host.hpp"
#include "host/locks.hpp"
#include "kit/drop_file.hpp"
#include "kit/output.hpp"

namespace kit {
namespace {

constexpr int kReadAttempts = 100;
// A record whose lock another program kept through every attempt costs
// that wait once: later locked reads of the run make this many attempts.
constexpr int kAttemptsOnceRefused = 5;
// NAME.DAT is held in memory for a pass over the users up to this size
// (some 38,000 users); a larger one is looked at a record at a time.
constexpr int64_t kHeldNamesLimit = 1 << 20;
// With this pause after each refusal, 100 attempts wait about 100 ms and 5 attempts about 5 ms.
constexpr int kLockPauseUs = 1000;

// Node numbers start at 1: node 1 is at offset 0, node 5 at 4 * 15 = 60. Callers turn away n below
// 1, which would give a negative offset.
int64_t record_offset(int n) {
  return static_cast<int64_t>(n - 1) * kNodeRecordSize;
}

// Put together from single bytes, so the low-byte-first order of the file holds on any host and p
// need not be aligned.
uint16_t get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Indexed by NodeRecord::action, so the order is bound to the stored values. The nullptr keeps
// place 8, which action_text words from aux instead.
const char* const kActions[] = {
    "at main menu",      "reading messages",           "reading mail",
    "sending mail",      "reading text files",         "reading sent mail",
    "posting message",   "posting auto-message",       nullptr,
    "changing defaults", "at transfer menu",           "downloading",
    "uploading",         "transferring bidirectional", "listing files",
    "logging on",
};

// A status line as it is put together: kit text, with each colour change
// already turned into the sequences the terminal needs from the colour the
// line has brought it to.
class Line {
 public:
  Line(uint8_t colour, uint8_t term_flags) : colour_(colour), term_flags_(term_flags) {}
  void colour(uint8_t want) {
    ColourChange change = colour_change(colour_, want, term_flags_);
    text_ += change.bytes;
    // The colour reached is kept, not the one asked for: without ANSI it stays as it was, and the
    // next change has to start from there.
    colour_ = change.colour;
  }
  Line& operator+=(std::string_view text) {
    text_ += text;
    return *this;
  }
  // Moves the text out, so the Line is spent after this.
  NodeLine done() { return {std::move(text_), colour_}; }

 private:
  std::string text_;
  uint8_t colour_;
  uint8_t term_flags_;
};

std::string action_text(const NodeRecord& r, const DropInfo& info) {
  unsigned a = r.action;
  if (a < sizeof kActions / sizeof kActions[0] && kActions[a]) return kActions[a];
  switch (a) {
    case 8:
      if (r.aux == 0) return "at external program menu";
      // Program numbers in aux count from 1, so aux 1 takes program_names[0]. With one name known,
      // aux 2 fails the size test and gets the general wording.
      if (r.aux <= info.program_names.size() && !info.program_names[r.aux - 1].empty())
        return format_text("running %s", info.program_names[r.aux - 1].c_str());
      return "running external program";
    case 16:
      return format_text("in local chat with %s", info.local_chat_name.c_str());
    case 17:
      if (r.aux == 0) return "in multinode global chat channel";
      // The low byte is the channel, and any of bits 8 to 12 adds the star: 0x0105 gives "5*", but
      // 0x2007 gives "7", as bit 13 is outside 0x1F00.
      return format_text("in multinode chat channel %d", r.aux & 0xFF) +
             (r.aux & 0x1F00 ? "*" : "");
    case 18:
      return format_text("chatting with %s", info.chat_partner_name.c_str());
    case 19:
      return "in chat section";
    case 20:
      return "performing sysop activities";
    case 21:
      return "transferring QWK packet";
    case 22:
      return format_text("in private chat with node %u", unsigned{r.aux});
    case 23:
      return format_text("paging node %u for private chat", unsigned{r.aux});
    case 24:
      return format_text("retrieving from device #%d", int{r.aux});
    default:
      return format_text("%u", a);
  }
}

// `remote` is a format with one %u for the rate; a rate of 0 means a local user.
std::string rate_text(const NodeRecord& r, const char* local, const char* remote) {
  return r.rate == 0 ? std::string(local) : format_text(remote, unsigned{r.rate});
}

}  // namespace

// Three single bytes, four 16-bit fields at 3, 5, 7 and 9, then extra at 11 to 14 make up the 15.
// decode_node_record has to keep the same offsets.
std::array<uint8_t, kNodeRecordSize> encode_node_record(const NodeRecord& r) {
  std::array<uint8_t, kNodeRecordSize> b{};
  b[0] = r.status;
  b[1] = r.errors;
  b[2] = r.action;
  put16(&b[3], r.user);
  put16(&b[5], r.rate);
  put16(&b[7], r.misc);
  put16(&b[9], r.aux);
  for (int i = 0; i < 4; ++i) b[11 + i] = r.extra[i];
  return b;
}

NodeRecord decode_node_record(const uint8_t* b) {
  NodeRecord r;
  r.status = b[0];
  r.errors = b[1];
  r.action = b[2];
  r.user = get16(&b[3]);
  r.rate = get16(&b[5]);
  r.misc = get16(&b[7]);
  r.aux = get16(&b[9]);
  for (int i = 0; i < 4; ++i) r.extra[i] = b[11 + i];
  return r;
}

bool get_node_record(int n, NodeRecord& record, bool lock) {
  if (!node_file.is_open()) return false;
  if (n < 1) {
    send_format("\aError unlocking and reading NODE.DAB\r\n");
    return false;
  }
  int64_t off = record_offset(n);
  uint8_t buf[kNodeRecordSize];
  const int attempts = lock && node_lock_refused ? kAttemptsOnceRefused : kReadAttempts;
  int refused = 0;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (lock && !host::lock_range(node_file.fd(), off, kNodeRecordSize)) {
      // Another node is changing this record: give it a moment.
      ++refused;
      host::sleep_until(host::monotonic_us() + kLockPauseUs);
      continue;
    }
    long got = node_file.read_at(off, reinterpret_cast<char*>(buf), kNodeRecordSize);
    // A whole record returns with the lock still held, so the caller can change it and put it back
    // with no other node coming between.
    if (got == kNodeRecordSize) {
      record = decode_node_record(buf);
      return true;
    }
    // Given up before the next attempt or the exit below, so a false result never leaves the
    // record locked.
    if (lock) host::unlock_range(node_file.fd(), off, kNodeRecordSize);
    // A record beyond the end of the file cannot turn up by retrying. The
    // size is asked for only now: a whole record needs no look at it.
    const int64_t size = node_file.size();
    // Node 6 of a 75-byte file would need 90 bytes, so one attempt is enough. A failed read or an
    // unknown size is tried again.
    if (got >= 0 && size >= 0 && size < off + kNodeRecordSize) break;
  }
  // Equal only if the lock was refused every time; an attempt that got the lock but failed to read
  // leaves the flag alone.
  if (refused == attempts) node_lock_refused = true;
  send_format("\aError unlocking and reading NODE.DAB\r\n");
  return false;
}

void put_node_record(int n, const NodeRecord& record) {
  if (!node_file.is_open() || n < 1) return;
  int64_t off = record_offset(n);
  auto bytes = encode_node_record(record);
  bool put = node_file.write_at(
      off, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // Released whether or not the write succeeded, and before any message is sent, so other nodes do
  // not wait on the caller's output.
  host::unlock_range(node_file.fd(), off, kNodeRecordSize);
  if (!put) send_format("\aError writing NODE.DAB for node %u\r\n", unsigned(n));
}

void unlock_node_record(int n) {
  if (!node_file.is_open() || n < 1) return;
  host::unlock_range(node_file.fd(), record_offset(n), kNodeRecordSize);
}

// A snapshot taken without locks: to change a record, read it again with get_node_record and its
// lock.
NodeRecords::NodeRecords(int count) {
  if (!node_file.is_open() || count < 1) return;
  bytes_.resize(static_cast<size_t>(count) * kNodeRecordSize);
  long got = node_file.read_at(0, bytes_.data(), bytes_.size());
  // A short read keeps what came, and a failed one leaves nothing; get then turns to the file for
  // the rest.
  bytes_.resize(got > 0 ? static_cast<size_t>(got) : 0);
}

bool NodeRecords::get(int n, NodeRecord& record) const {
  // With 75 bytes held, node 5 ends at 60 + 15 = 75 and comes from memory, while node 6 does not
  // fit.
  if (n >= 1 && static_cast<size_t>(record_offset(n)) + kNodeRecordSize <= bytes_.size()) {
    record = decode_node_record(reinterpret_cast<const uint8_t*>(bytes_.data()) + record_offset(n));
    return true;
  }
  return get_node_record(n, record, false);
}

namespace {

// The longest name taken, even where drop_info.name_length is larger.
constexpr size_t kNameRead = 25;

// The user's name from the bytes at his record; `got` of them were there.
UserName name_from(const char* bytes, long got) {
  // Nothing at that offset: the user is past the end of the file.
  if (got <= 0) return {"UNKNOWN USER", ""};
  std::string name(bytes, static_cast<size_t>(got));
  // ETX ends a name shorter than its field. A record that starts with it leaves an empty name,
  // which counts as deleted.
  size_t etx = name.find('\x03');
  if (etx != std::string::npos) name.resize(etx);
  if (name.empty()) return {"DELETED USER", ""};
  return {name, ""};
}

// With name_length 25 a record is 27 bytes, so user 3 is at 2 * 27 = 54. u must not be 0, since u
// - 1 would wrap round.
int64_t name_offset(unsigned u) {
  return static_cast<int64_t>(u - 1) * (drop_info.name_length + 2);
}

}  // namespace

UserName look_up_user(unsigned u) {
  UserNames once;
  return once.look_up(u);
}

// No data directory gives a silent answer; user 0 and a file that will not open add a complaint. A
// failed open is not remembered, so the next look tries again.
UserName UserNames::look_up(unsigned u) {
  const std::string unknown = "UNKNOWN USER";
  if (drop_info.data_dir.empty()) return {unknown, ""};
  if (u == 0) return {unknown, "\ausername: called with zero usernumber\r\n"};
  const int64_t off = name_offset(u);
  if (held_) {
    if (off < 0 || static_cast<size_t>(off) >= bytes_.size()) return name_from(nullptr, 0);
    return name_from(
        bytes_.data() + off,
        static_cast<long>(std::min(kNameRead, bytes_.size() - static_cast<size_t>(off))));
  }
  std::string path = host::resolve(drop_info.data_dir + "USER/NAME.DAT");
  host::File file = nopen_resolved(path, host::kReadOnly);
  if (!file.is_open())
    return {unknown, format_text("\ausername: couldn't open %s\r\n", path.c_str())};
  const int64_t size = file.size();
  if (size >= 0 && size <= kHeldNamesLimit) {
    bytes_.resize(static_cast<size_t>(size));
    if (file.read_at(0, bytes_.data(), bytes_.size()) == size) {
      // Set before the call below, which must find the names held or it would open the file again.
      held_ = true;
      file.close();
      return look_up(u);
    }
    bytes_.clear();
  }
  char buf[kNameRead];
  long got = file.read_at(off, buf, sizeof buf);
  file.close();
  return name_from(buf, got);
}

std::string username(unsigned u) {
  UserName found = look_up_user(u);
  if (!found.complaint.empty()) send_text(found.complaint);
  return found.name;
}

NodeLine node_status_text(int n, const NodeRecord& r, const DropInfo& info, uint8_t colour,
                          const std::function<std::string(unsigned)>& name_of) {
  const bool sysop = info.level >= kSysopLevel;
  Line line(colour, info.term_flags);
  line.colour(15);
  line += format_text("Node %2d: ", n);
  line.colour(2);
  bool show_user = r.status == kInUse || (r.status == kQuiet && sysop);
  switch (r.status) {
    case kWaiting:
      line += "Waiting for call";
      break;
    case kLogon:
      line += "At logon prompt";
      break;
    case kOffline:
      line += "Offline";
      break;
    case kNetworking:
      line += "Networking";
      break;
    case kEventWait:
      line += "Waiting for all nodes to become inactive";
      break;
    case kEventRunning:
      line += "Running external event";
      break;
    case kEventLimbo:
      line += format_text("Waiting for node %d to finish external event", int{r.aux});
      break;
    case kNewUser:
      line.colour(10);
      line += "New user";
      line.colour(2);
      line += " applying for access ";
      line += rate_text(r, "Locally", "at %ubps");
      break;
    case kQuiet:
      // To a viewer who is no sysop, a quiet node reads like a waiting one; a sysop gets the
      // user's name further down.
      if (!sysop) line += "Waiting for call";
      break;
    default:
      break;
  }
  if (show_user) {
    line.colour(10);
    if ((r.misc & kMiscAnonymous) && !sysop) {
      line += "UNKNOWN USER";
    } else {
      line += name_of(r.user);
    }
    line.colour(2);
    line += " ";
    line += action_text(r, info);
    line += rate_text(r, " locally", " at %ubps");
    if (r.action == 11) {
      // aux counts minutes from midnight: 800 gives hour 13 and minute 20, shown as "01:20 pm".
      // The half is chosen before the hour is folded into 1 to 12, or 13 would turn into 1 am.
      int hour = r.aux / 60 % 24;
      const char* half = hour < 12 ? "am" : "pm";
      if (hour == 0) hour = 12;
      if (hour > 12) hour -= 12;
      line += format_text(" ETA %02d:%02d %s", hour, r.aux % 60, half);
    }
  }
  // 0x083A covers the bits of A, L, M and P. For a node not in use, a viewer below sysop is shown
  // L at most.
  uint16_t mask = (r.status == kInUse || sysop) ? 0x083A : 0x0002;
  if (r.misc & mask) {
    line += " (";
    if (r.misc & mask & 0x0020) line += "A";
    if (r.misc & mask & 0x0002) line += "L";
    if (r.misc & mask & 0x0808) line += "M";
    if (r.misc & mask & 0x0010) line += "P";
    line += ")";
  }
  // 0x03C5 joins the six misc bits tested below. Q comes from the status, so a quiet node needs
  // its own test to open the bracket.
  if (sysop && ((r.misc & 0x03C5) || r.status == kQuiet)) {
    line += " [";
    if (r.misc & 0x0001) line += "A";
    if (r.misc & 0x0004) line += "I";
    if (r.misc & 0x0080) line += "R";
    if (r.misc & 0x0040) line += "U";
    if (r.status == kQuiet) line += "Q";
    if (r.misc & 0x0100) line += "E";
    if (r.misc & 0x0200) line += "D";
    line += "]";
  }
  if (sysop && r.errors > 0) {
    line.colour(0x8C);
    line += format_text(" %d error%s", int{r.errors}, r.errors > 1 ? "s" : "");
  }
  line += "\r\n";
  return line.done();
}

void node_status_line(int n, const NodeRecord& r) {
  UserNames names;
  node_status_line(n, r, names);
}

void node_status_line(int n, const NodeRecord& r, UserNames& names) {
  // A silenced line is not looked at, and changes no colour.
  if (output_aborted) return;
  NodeLine line = node_status_text(n, r, drop_info, current_colour, [&names](unsigned u) {
    // The name as a C string, and a complaint about NAME.DAT where it would
    // have been written.
    UserName found = names.look_up(u);
    return found.complaint + found.name.c_str();
  });
  // The text already holds the sequences that lead to this colour, so the next line can start from
  // what the terminal shows.
  current_colour = line.colour;
  send_text(line.text);
}

int node_list(bool include_own) {
  if (drop_info.ctrl_dir.empty()) return 0;
  send_text("\r\n");
  bool sysop = viewer_is_sysop();
  int count = 0;
  // NODE.DAB and NAME.DAT are each read once for the whole list.
  const NodeRecords records(drop_info.node_count);
  UserNames names;
  for (int n = 1; n <= drop_info.node_count; ++n) {
    NodeRecord r;
    if (!records.get(n, r)) continue;
    if (n == drop_info.node_number) {
      if (include_own) node_status_line(n, r, names);
      continue;
    }
    if (r.status == kInUse || (r.status == kQuiet && sysop)) {
      node_status_line(n, r, names);
      // Counted even when output_aborted has silenced the line, so send_message still learns that
      // there is somebody to write to.
      ++count;
      // Gives send_message a default target when none is set; one already set is kept.
      if (last_node_messaged == 0) last_node_messaged = n;
    }
  }
  if (count == 0) send_text("\001nNo other active nodes.\r\n");
  return count;
}

}  // namespace kit
