/*
 * Finds a board's node directories, reads who is on each node, and draws one fixed-width text line
 * per node. find_nodes uses bbs_root_of to decide whether an argument stands for a whole board or
 * for a single node, and its result also serves find_home. read_caller and apply_info supply the
 * fields of a NodeView, from the drop file and from the door's text, and overview_line draws that
 * view for a given moment. The time is always passed in as `now`, so drawing reads neither clock
 * nor disk. Only OverviewKeys keeps anything between calls.
 */
#include "tools/console/board.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "host/files.hpp"
#include "tools/lib/cp437.hpp"

namespace fs = std::filesystem;

namespace twconsole {
namespace {

// A path ending in "/" has an empty filename(), and the name checks below and the comparison of
// directories rely on the bare form. The size test keeps "/" itself whole.
std::string trimmed_dir(std::string d) {
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}

// "node12" (any case) gives 12.
int node_number_of_name(const std::string& name) {
  // 0 means "not a node name", which also covers "node0" and a bare "node".
  std::string n = host::lower_ascii(name);
  if (n.size() < 5 || n.rfind("node", 0) != 0) return 0;
  int v = 0;
  for (size_t i = 4; i < n.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(n[i]))) return 0;
    v = v * 10 + (n[i] - '0');
    // Checked after each digit, so v cannot overflow however long the name is.
    if (v > 65535) return 0;
  }
  return v;
}

// Gives at most the first 16 lines, and none when the file cannot be read. An empty text still
// gives one empty line, so callers can tell it from a missing file.
std::vector<std::string> drop_lines(const std::string& node_dir) {
  std::vector<std::string> lines;
  auto raw = host::read_file(host::resolve(host::join(node_dir, "XTRN.DAT")));
  if (!raw) return lines;
  std::string text = host::from_dos_text(*raw);
  size_t at = 0;
  while (at <= text.size() && lines.size() < 16) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    if (end == text.size()) break;
    at = end + 1;
  }
  return lines;
}

bool has_entry(const std::string& dir, const char* upper) {
  return host::file_exists(host::resolve(host::join(dir, upper)));
}

// The node directories of a BBS root, by their names.
std::vector<NodeDir> nodes_of_root(const std::string& root) {
  std::vector<NodeDir> out;
  // With an error code, a root that cannot be opened gives an empty list instead of an exception.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root, ec)) {
    if (!e.is_directory(ec)) continue;
    int n = node_number_of_name(e.path().filename().string());
    if (n > 0) out.push_back({n, trimmed_dir(e.path().string())});
  }
  return out;
}

// A number for a node directory named on the command line: its drop file's
// node line, else the digits of its name.
int number_of_node_dir(const std::string& dir) {
  auto lines = drop_lines(dir);
  if (lines.size() >= 8) {
    char* end = nullptr;
    long v = std::strtol(lines[7].c_str(), &end, 10);
    if (end != lines[7].c_str() && v > 0 && v <= 65535) return static_cast<int>(v);
  }
  return node_number_of_name(fs::path(dir).filename().string());
}

// Cuts or pads to exactly width bytes. Bytes count as columns here because the line stays CP437
// until overview_line converts it at the end.
std::string fit(std::string s, size_t width) {
  if (s.size() > width) s.resize(width);
  s.resize(width, ' ');
  return s;
}

}  // namespace

// A ctrl directory below is not enough for a root: one that also holds a drop file or a door
// socket is left for find_nodes to take as a node. "/sbbs" with a "/sbbs/ctrl" and "/sbbs/ctrl"
// itself both give "/sbbs".
std::string bbs_root_of(const std::string& raw) {
  std::string dir = trimmed_dir(host::absolute_path(raw));
  if (host::dir_exists(host::join(dir, "ctrl")) && !has_entry(dir, "XTRN.DAT") &&
      !has_entry(dir, "twlocal.sock"))
    return dir;  // a BBS root
  if (host::lower_ascii(fs::path(dir).filename().string()) == "ctrl" || has_entry(dir, "NODE.DAB"))
    return fs::path(dir).parent_path().string();  // its ctrl directory
  return {};
}

std::vector<NodeDir> find_nodes(const std::vector<std::string>& args, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  std::vector<std::string> given = args;
  if (given.empty()) {
    const char* ctrl = std::getenv("SBBSCTRL");
    given.push_back(ctrl && *ctrl ? ctrl : "/sbbs");
  }
  std::vector<NodeDir> out;
  for (const std::string& raw : given) {
    std::string dir = trimmed_dir(host::absolute_path(raw));
    if (!host::dir_exists(dir)) {
      *error = dir + " is not a directory";
      return {};
    }
    std::string root = bbs_root_of(dir);
    if (!root.empty()) {
      auto nodes = nodes_of_root(root);
      if (nodes.empty()) {
        *error = "the BBS in " + root + " has no node directories (node1, node2, ...)";
        return {};
      }
      out.insert(out.end(), nodes.begin(), nodes.end());
    } else {
      // The number may be 0 when neither the drop file nor the name gives one; the node is listed
      // all the same, ahead of the others.
      out.push_back({number_of_node_dir(dir), dir});
    }
  }
  // Stable, so nodes with the same number keep the order of the arguments. The step after it
  // compares directories, not numbers, so two different directories that share a number both stay.
  std::stable_sort(out.begin(), out.end(),
                   [](const NodeDir& a, const NodeDir& b) { return a.number < b.number; });
  out.erase(std::unique(out.begin(), out.end(),
                        [](const NodeDir& a, const NodeDir& b) { return a.dir == b.dir; }),
            out.end());
  return out;
}

std::string find_home(const std::string& given, const std::string& program_dir,
                      const std::vector<NodeDir>& nodes) {
  // A home given by the user is taken without checking that it exists; the two fallbacks below
  // must name a real directory.
  if (!given.empty()) return trimmed_dir(host::absolute_path(given));
  if (!program_dir.empty()) {
    if (auto raw = host::read_file(host::resolve(host::join(program_dir, "HOMEDIR.DAT")))) {
      std::string text = host::from_dos_text(*raw);
      std::string first = text.substr(0, text.find('\n'));
      while (!first.empty() && (first.back() == ' ' || first.back() == '\r')) first.pop_back();
      if (!first.empty() && host::dir_exists(first)) return trimmed_dir(first);
    }
  }
  // The first node whose parent has the door's directory decides: "/sbbs/node1" leads to
  // "/sbbs/xtrn/thwn".
  for (const NodeDir& n : nodes) {
    std::string home =
        host::resolve(host::join(fs::path(n.dir).parent_path().string(), "xtrn/thwn"));
    if (host::dir_exists(home)) return trimmed_dir(home);
  }
  return {};
}

std::optional<Caller> read_caller(const std::string& node_dir) {
  auto lines = drop_lines(node_dir);
  if (lines.empty()) return std::nullopt;
  Caller c;
  c.name = lines[0].substr(0, 25);
  // The level stays -1, for not known, when the file is too short or the number is outside 0 to
  // 255.
  if (lines.size() >= 13) {
    char* end = nullptr;
    long v = std::strtol(lines[12].c_str(), &end, 10);
    if (end != lines[12].c_str() && v >= 0 && v <= 255) c.level = static_cast<int>(v);
  }
  return c;
}

// The fields are reset first, so a key absent from this text goes back to its default instead of
// keeping the value of an earlier one. State, caller and ringing are left alone.
void apply_info(NodeView& node, std::string_view text) {
  node.rows = 24;
  node.on = node.left = 0;
  node.doing.clear();
  node.page_reason.clear();
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Split at the first "=", so a value may hold more of them.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    // The whole value must be a number within the range: "rows=50x" gives 24. The copy is there
    // because strtoll needs a terminated string, which a view does not promise.
    auto number = [&](int64_t lo, int64_t hi, int64_t fallback) {
      std::string v(value);
      char* stop = nullptr;
      long long n = std::strtoll(v.c_str(), &stop, 10);
      return stop != v.c_str() && *stop == '\0' && n >= lo && n <= hi ? n : fallback;
    };
    if (key == "rows")
      node.rows = static_cast<int>(number(2, 255, 24));
    else if (key == "on")
      node.on = number(1, INT64_MAX, 0);
    else if (key == "left")
      node.left = number(1, INT64_MAX, 0);
    else if (key == "doing")
      node.doing = std::string(value);
    else if (key == "page")
      node.page_reason = std::string(value);
  }
}

namespace {

bool shows_times(const NodeView& node) {
  return node.state == NodeView::door && node.on > 0;
}

// Whole minutes since he came on, and minutes left rounded up (a caller
// with 30 seconds has 1 minute, as the door's own warnings count).
int64_t minutes_on(const NodeView& node, int64_t now) {
  return std::max<int64_t>(0, now - node.on) / 60;
}
// Adding 59 rounds up: 60 seconds give 119 / 60 = 1 and 61 give 120 / 60 = 2. A time already past
// gives 0.
int64_t minutes_left(const NodeView& node, int64_t now) {
  return std::max<int64_t>(0, node.left - now + 59) / 60;
}

std::string right(std::string s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

}  // namespace

// Takes the earlier of two changes. With on = 1000, left = 1170 and now = 1090, the minutes on go
// from 1 to 2 at 1120, but the minutes left go from 2 to 1 at 1110, so the answer is 1110.
int64_t next_minute_change(const NodeView& node, int64_t now) {
  if (!shows_times(node)) return 0;
  int64_t next = node.on + 60 * (minutes_on(node, now) + 1);
  if (node.left > now) next = std::min(next, node.left - 60 * (minutes_left(node, now) - 1));
  return std::max(next, now + 1);
}

// The spacing repeats the widths in overview_line: 3 + 1 for the number, 9 state, 25 + 1 name, 3
// level, 5 on, 6 left, then a space. Change both together.
std::string overview_heading() {
  return "No. State    Caller                    Lvl   On  Left Doing";
}

std::string overview_line(const NodeView& node, int width, int64_t now) {
  if (width < 1) return {};
  std::string num = std::to_string(node.number);
  std::string line = fit(std::string(num.size() < 3 ? 3 - num.size() : 0, ' ') + num, 3) + " ";
  const char* state = "";
  switch (node.state) {
    case NodeView::idle:
      state = "no door";
      break;
    case NodeView::attaching:
      state = "starting";
      break;
    case NodeView::door:
      state = node.ringing ? "PAGING" : "door";
      break;
    case NodeView::held:
      state = "in use";
      break;
    case NodeView::foreign:
      state = "not ours";
      break;
    case NodeView::unreadable:
      state = "no socket";
      break;
  }
  line += fit(state, 9);
  std::string tail;
  if (node.state == NodeView::foreign) {
    tail = "socket of " + (node.owner.empty() ? std::string("another user") : node.owner) +
           ", not attached";
  } else if (node.state == NodeView::held) {
    tail = "another console is attached (r tries again)";
  } else if (node.state == NodeView::door || node.state == NodeView::attaching) {
    if (node.caller) {
      tail = fit(node.caller->name, 25) + " " +
             (node.caller->level >= 0 ? fit(std::to_string(node.caller->level), 3) : "   ");
    } else {
      // 25 for the name, a space and 3 for the level, so the times stay in their columns without a
      // caller.
      tail = fit("", 29);
    }
    if (shows_times(node)) {
      tail += right(std::to_string(minutes_on(node, now)) + "m", 5);
      // An unknown end of time leaves six blanks, which keeps the last column in place.
      tail += node.left > 0 ? right(std::to_string(minutes_left(node, now)) + "m", 6) : "      ";
      tail += " ";
      tail += node.ringing && !node.page_reason.empty() ? "page: " + node.page_reason : node.doing;
    } else if (!node.status_bar.empty()) {
      tail += " " + node.status_bar;
    }
  }
  // The caller's name and the bar are CP437; the rest is ASCII.
  line += tail;
  // Each CP437 byte is one column but may take several bytes in UTF-8, so columns are counted
  // apart from the length of out. Bytes below 0x20 become spaces, so an ESC in a name or status
  // bar does not reach the terminal.
  std::string out;
  int cols = 0;
  for (unsigned char b : line) {
    if (cols >= width) break;
    twlib::append_utf8(out, b < 0x20 ? U' ' : twlib::cp437_code_point(b));
    ++cols;
  }
  while (cols < width) {
    out += ' ';
    ++cols;
  }
  return out;
}

std::string availability_text(bool known, bool available) {
  if (!known) return "availability unknown (no home directory; see --home)";
  return available ? "sysop AVAILABLE for pages (SYSOP.AVL)" : "sysop away (no SYSOP.AVL)";
}

std::string overview_keys_text(int width) {
  // This list takes 83 columns, so an 80-column terminal gets the shorter one of 69, and only
  // narrower ones see that cut.
  std::string keys =
      "Up/Down choose  Enter open  Ctrl-T answer a page  a available/away  r retry  q quit";
  if (static_cast<int>(keys.size()) > width)
    keys = "Up/Down  Enter open  Ctrl-T answer  a available/away  r retry  q quit";
  if (width >= 0 && static_cast<int>(keys.size()) > width) keys.resize(static_cast<size_t>(width));
  return keys;
}

std::vector<OverviewKeys::Key> OverviewKeys::feed(std::string_view bytes) {
  std::vector<Key> out;
  std::string in = pending_ + std::string(bytes);
  pending_.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '\x1b') {
      // An ESC at the end of the input, or ESC with "[" or "O" and nothing after, may be half an
      // arrow key and waits for the next call: "ESC [" and then "A" give one up.
      if (i + 1 >= in.size() || (i + 2 >= in.size() && (in[i + 1] == '[' || in[i + 1] == 'O'))) {
        pending_ = in.substr(i);
        break;
      }
      if ((in[i + 1] == '[' || in[i + 1] == 'O') && (in[i + 2] == 'A' || in[i + 2] == 'B')) {
        out.push_back({in[i + 2] == 'A' ? OverviewKey::up : OverviewKey::down});
        i += 2;
      }
      continue;
    }
    switch (c) {
      case '\r':
      case '\n':
        out.push_back({OverviewKey::open});
        break;
      case 0x14:  // Ctrl-T
        out.push_back({OverviewKey::answer});
        break;
      case 'a':
      case 'A':
        out.push_back({OverviewKey::availability});
        break;
      case 'q':
      case 'Q':
      case 0x1d:  // Ctrl-]
        out.push_back({OverviewKey::quit});
        break;
      case 'r':
      case 'R':
        out.push_back({OverviewKey::retry});
        break;
      case 'k':
        out.push_back({OverviewKey::up});
        break;
      case 'j':
        out.push_back({OverviewKey::down});
        break;
      default:
        if (c >= '1' && c <= '9') out.push_back({OverviewKey::none, c - '1'});
        break;
    }
  }
  return out;
}

}  // namespace twconsole
