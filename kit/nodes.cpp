#include "kit/nodes.hpp"

#include "host/files.hpp"
#include "host/host.hpp"
#include "host/locks.hpp"
#include "kit/drop_file.hpp"
#include "kit/messages.hpp"
#include "kit/output.hpp"

namespace kit {
namespace {

constexpr int kReadAttempts = 100;
constexpr int kLockPauseUs = 1000;

int64_t record_offset(int n) {
  return static_cast<int64_t>(n - 1) * kNodeRecordSize;
}

uint16_t get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

const char* const kActions[] = {
    "at main menu",      "reading messages",           "reading mail",
    "sending mail",      "reading text files",         "reading sent mail",
    "posting message",   "posting auto-message",       nullptr,
    "changing defaults", "at transfer menu",           "downloading",
    "uploading",         "transferring bidirectional", "listing files",
    "logging on",
};

void send_action(const NodeRecord& r) {
  unsigned a = r.action;
  if (a < sizeof kActions / sizeof kActions[0] && kActions[a]) {
    send_text(kActions[a]);
    return;
  }
  switch (a) {
    case 8:
      if (r.aux == 0) {
        send_text("at external program menu");
      } else if (r.aux <= drop_info.program_names.size() &&
                 !drop_info.program_names[r.aux - 1].empty()) {
        send_format("running %s", drop_info.program_names[r.aux - 1].c_str());
      } else {
        send_text("running external program");
      }
      return;
    case 16:
      send_format("in local chat with %s", drop_info.local_chat_name.c_str());
      return;
    case 17:
      if (r.aux == 0) {
        send_text("in multinode global chat channel");
      } else {
        send_format("in multinode chat channel %d", r.aux & 0xFF);
        if (r.aux & 0x1F00) send_text("*");
      }
      return;
    case 18:
      send_format("chatting with %s", drop_info.chat_partner_name.c_str());
      return;
    case 19:
      send_text("in chat section");
      return;
    case 20:
      send_text("performing sysop activities");
      return;
    case 21:
      send_text("transferring QWK packet");
      return;
    case 22:
      send_format("in private chat with node %u", unsigned{r.aux});
      return;
    case 23:
      send_format("paging node %u for private chat", unsigned{r.aux});
      return;
    case 24:
      send_format("retrieving from device #%d", int{r.aux});
      return;
    default:
      send_format("%u", a);
      return;
  }
}

void send_rate(const NodeRecord& r, const char* local, const char* remote) {
  if (r.rate == 0) {
    send_text(local);
  } else {
    send_format(remote, unsigned{r.rate});
  }
}

}  // namespace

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
  // A record beyond the end of the file cannot turn up by retrying.
  int64_t size = node_file.size();
  bool past_end = size >= 0 && size < off + kNodeRecordSize;
  for (int attempt = 0; attempt < kReadAttempts && !past_end; ++attempt) {
    if (lock && !host::lock_range(node_file.fd(), off, kNodeRecordSize)) {
      // Another node is changing this record: give it a moment.
      host::sleep_until(host::monotonic_us() + kLockPauseUs);
      continue;
    }
    long got = node_file.read_at(off, reinterpret_cast<char*>(buf), kNodeRecordSize);
    if (got == kNodeRecordSize) {
      record = decode_node_record(buf);
      return true;
    }
    if (lock) host::unlock_range(node_file.fd(), off, kNodeRecordSize);
  }
  send_format("\aError unlocking and reading NODE.DAB\r\n");
  return false;
}

void put_node_record(int n, const NodeRecord& record) {
  if (!node_file.is_open() || n < 1) return;
  int64_t off = record_offset(n);
  auto bytes = encode_node_record(record);
  bool put = node_file.write_at(
      off, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  host::unlock_range(node_file.fd(), off, kNodeRecordSize);
  if (!put) send_format("\aError writing NODE.DAB for node %u\r\n", unsigned(n));
}

void unlock_node_record(int n) {
  if (!node_file.is_open() || n < 1) return;
  host::unlock_range(node_file.fd(), record_offset(n), kNodeRecordSize);
}

std::string username(unsigned u) {
  const std::string unknown = "UNKNOWN USER";
  if (drop_info.data_dir.empty()) return unknown;
  if (u == 0) {
    send_text("\ausername: called with zero usernumber\r\n");
    return unknown;
  }
  std::string path = host::resolve(drop_info.data_dir + "USER/NAME.DAT");
  host::File file = nopen(path, host::kReadOnly);
  if (!file.is_open()) {
    send_format("\ausername: couldn't open %s\r\n", path.c_str());
    return unknown;
  }
  int64_t off = static_cast<int64_t>(u - 1) * (drop_info.name_length + 2);
  char buf[25];
  long got = file.read_at(off, buf, sizeof buf);
  file.close();
  // Nothing at that offset: the user is past the end of the file.
  if (got <= 0) return unknown;
  std::string name(buf, static_cast<size_t>(got));
  size_t etx = name.find('\x03');
  if (etx != std::string::npos) name.resize(etx);
  if (name.empty()) return "DELETED USER";
  return name;
}

void node_status_line(int n, const NodeRecord& r) {
  bool sysop = viewer_is_sysop();
  set_colour(15);
  send_format("Node %2d: ", n);
  set_colour(2);
  bool show_user = r.status == kInUse || (r.status == kQuiet && sysop);
  switch (r.status) {
    case kWaiting:
      send_text("Waiting for call");
      break;
    case kLogon:
      send_text("At logon prompt");
      break;
    case kOffline:
      send_text("Offline");
      break;
    case kNetworking:
      send_text("Networking");
      break;
    case kEventWait:
      send_text("Waiting for all nodes to become inactive");
      break;
    case kEventRunning:
      send_text("Running external event");
      break;
    case kEventLimbo:
      send_format("Waiting for node %d to finish external event", int{r.aux});
      break;
    case kNewUser:
      set_colour(10);
      send_text("New user");
      set_colour(2);
      send_text(" applying for access ");
      send_rate(r, "Locally", "at %ubps");
      break;
    case kQuiet:
      if (!sysop) send_text("Waiting for call");
      break;
    default:
      break;
  }
  if (show_user) {
    set_colour(10);
    if ((r.misc & kMiscAnonymous) && !sysop) {
      send_text("UNKNOWN USER");
    } else {
      send_format("%s", username(r.user).c_str());
    }
    set_colour(2);
    send_text(" ");
    send_action(r);
    send_rate(r, " locally", " at %ubps");
    if (r.action == 11) {
      int hour = r.aux / 60 % 24;
      const char* half = hour < 12 ? "am" : "pm";
      if (hour == 0) hour = 12;
      if (hour > 12) hour -= 12;
      send_format(" ETA %02d:%02d %s", hour, r.aux % 60, half);
    }
  }
  uint16_t mask = (r.status == kInUse || sysop) ? 0x083A : 0x0002;
  if (r.misc & mask) {
    send_text(" (");
    if (r.misc & mask & 0x0020) send_text("A");
    if (r.misc & mask & 0x0002) send_text("L");
    if (r.misc & mask & 0x0808) send_text("M");
    if (r.misc & mask & 0x0010) send_text("P");
    send_text(")");
  }
  if (sysop && ((r.misc & 0x03C5) || r.status == kQuiet)) {
    send_text(" [");
    if (r.misc & 0x0001) send_text("A");
    if (r.misc & 0x0004) send_text("I");
    if (r.misc & 0x0080) send_text("R");
    if (r.misc & 0x0040) send_text("U");
    if (r.status == kQuiet) send_text("Q");
    if (r.misc & 0x0100) send_text("E");
    if (r.misc & 0x0200) send_text("D");
    send_text("]");
  }
  if (sysop && r.errors > 0) {
    set_colour(0x8C);
    send_format(" %d error%s", int{r.errors}, r.errors > 1 ? "s" : "");
  }
  send_text("\r\n");
}

int node_list(bool include_own) {
  if (drop_info.ctrl_dir.empty()) return 0;
  send_text("\r\n");
  bool sysop = viewer_is_sysop();
  int count = 0;
  for (int n = 1; n <= drop_info.node_count; ++n) {
    NodeRecord r;
    if (!get_node_record(n, r, false)) continue;
    if (n == drop_info.node_number) {
      if (include_own) node_status_line(n, r);
      continue;
    }
    if (r.status == kInUse || (r.status == kQuiet && sysop)) {
      node_status_line(n, r);
      ++count;
      if (last_node_messaged == 0) last_node_messaged = n;
    }
  }
  if (count == 0) send_text("\001nNo other active nodes.\r\n");
  return count;
}

}  // namespace kit
