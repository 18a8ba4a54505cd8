#include "kit/messages.hpp"

#include <cstdio>
#include <optional>

#include "host/files.hpp"
#include "kit/drop_file.hpp"
#include "kit/keys.hpp"
#include "kit/nodes.hpp"
#include "kit/output.hpp"

namespace kit {
namespace {

constexpr int kMessageMax = 70;

std::string message_text(int from_node, const std::string& sender, bool to_all,
                         const std::string& text) {
  char head[32];
  std::snprintf(head, sizeof head, "Node %2d: ", from_node);
  std::string m = "\a\001_\001w\001h";
  m += head;
  m += "\001g";
  m += sender;
  m += "\001n\001g";
  m += to_all ? " sent all nodes a message:\r\n" : " sent you a message:\r\n";
  m += "\001w\001h\001"
       "4";
  m += text;
  m += "\001n\r\n";
  return m;
}

bool read_message_line(std::string& text) {
  send_text("\001_\001y\001hMessage: ");
  return line_input(text, kMessageMax) > 0;
}

// The message folder as it is on disk: the BBS on Linux calls it "msgs".
std::string message_folder() {
  return host::resolve(drop_info.data_dir + "MSGS");
}

// Node n's message file in the resolved message folder.
std::string message_path_in(const std::string& folder, int n) {
  char name[16];
  std::snprintf(name, sizeof name, "N%3.3u.MSG", static_cast<unsigned>(n));
  if (auto found = host::find_in(folder, name)) return *found;
  // The BBS on Linux keeps its files in lower case and looks for "n007.msg":
  // a new message file in a lower-case folder takes the lower-case name.
  const std::string folder_name = folder.substr(folder.find_last_of('/') + 1);
  return host::join(folder, folder_name == "msgs" ? host::lower_ascii(name) : name);
}

void append_to(const std::string& path, int n, std::string_view text) {
  // The name is resolved already: nopen need not search for it again.
  host::File file = nopen_resolved(path, host::kWriteOnly | host::kCreate | host::kAppend);
  if (!file.is_open()) {
    write_stdout("Couldn't open " + path + " for append\r\n");
    return;
  }
  // One write on a file opened for appending, under nopen's deny-all lock.
  bool written = file.write_all(text);
  file.close();
  if (!written) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Error writing %u bytes to ",
                  static_cast<unsigned>(text.size()));
    write_stdout(buf + path + "\r\n");
    return;
  }
  NodeRecord r;
  if (!get_node_record(n, r, false)) return;
  if ((r.status != kInUse && r.status != kQuiet) || (r.misc & kMiscMessageWaiting)) return;
  if (!get_node_record(n, r, true)) return;
  // Another node may have flagged it between the two reads.
  if (r.misc & kMiscMessageWaiting) {
    unlock_node_record(n);
    return;
  }
  r.misc |= kMiscMessageWaiting;
  put_node_record(n, r);
}

}  // namespace

std::string node_message_path(int n) {
  return message_path_in(message_folder(), n);
}

void append_node_message(int n, std::string_view text) {
  if (drop_info.data_dir.empty()) return;
  append_to(node_message_path(n), n, text);
}

void send_message() {
  if (drop_info.ctrl_dir.empty()) return;
  if (drop_info.restrictions.find('C') != std::string::npos) {
    send_text("You cannot send messages.\r\n");
    return;
  }
  const int own = drop_info.node_number;
  const bool sysop = viewer_is_sysop();
  NodeRecord mine;
  bool have_mine = get_node_record(own, mine, false);
  std::string sender =
      (have_mine && (mine.misc & kMiscAnonymous)) ? std::string("UNKNOWN USER") : drop_info.name;

  NodeRecord r;
  if (last_node_messaged != 0 &&
      (!get_node_record(last_node_messaged, r, false) || r.status != kInUse)) {
    last_node_messaged = 0;
  }
  if (node_list(false) == 0) return;
  send_format(
      "\r\n\001n\001gNumber of node to send message to, \001w\001hA\001n\001gll, or "
      "\001w\001hQ\001n\001guit [%u]: \001w\001h",
      static_cast<unsigned>(last_node_messaged));
  int answer = get_key_or_number("QA", drop_info.node_count);
  if (answer == 'Q') return;
  std::string text;
  if (answer == 'A') {
    if (!read_message_line(text)) return;
    std::string m = message_text(own, sender, true, text);
    const NodeRecords records(drop_info.node_count);
    // The folder is resolved once, and its listing kept current while a
    // file is made for each node, so no name needs a search of it.
    const bool kept = !drop_info.data_dir.empty();
    const std::string folder = kept ? message_folder() : "";
    std::optional<host::DirectoryWatch> watch;
    if (kept) watch.emplace(folder);
    for (int n = 1; n <= drop_info.node_count; ++n) {
      if (n == own) continue;
      if (!records.get(n, r)) continue;
      bool active = r.status == kInUse || (r.status == kQuiet && sysop);
      if (!active || (!sysop && (r.misc & kMiscNoMessages))) continue;
      if (kept) append_to(message_path_in(folder, n), n, m);
    }
    return;
  }
  if (answer & 0x8000) last_node_messaged = answer & 0x7FFF;
  int target = (answer & 0x8000) ? (answer & 0x7FFF) : last_node_messaged;
  if (target == 0 || target > drop_info.node_count) return;
  if (!get_node_record(target, r, false)) return;
  if (r.status != kInUse && !sysop) {
    send_format("\r\n\001_\001w\001hNode %d is not in use.\r\n", target);
    return;
  }
  if (target == own) {
    send_text("\r\nThere's no need to send a message to yourself.\r\n");
    return;
  }
  if ((r.misc & kMiscNoMessages) && !sysop) {
    std::string who = (r.misc & kMiscAnonymous) ? std::string("UNKNOWN USER") : username(r.user);
    send_format("\r\n\001r\001h\001iDon't bug %s.\001n\r\n", who.c_str());
    return;
  }
  if (!read_message_line(text)) return;
  append_node_message(target, message_text(own, sender, false, text));
}

}  // namespace kit
