// The board-wide side of twconsole: which node directories a BBS has, what
// the console knows of each node, and the overview's line for it. Pure
// functions of their input where they can be, so the overview is tested
// without a terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twconsole {

struct NodeDir {
  int number = 0;
  std::string dir;  // without a trailing "/"
};

// The node directories named on the command line: a BBS root (its node1,
// node2, ... directories), a ctrl directory (the same, from the root above
// it) or node directories themselves. With no argument, the BBS of
// $SBBSCTRL, else /sbbs. Sorted by node number. Empty, with the reason in
// *error, when an argument is none of these or the BBS has no node
// directory.
std::vector<NodeDir> find_nodes(const std::vector<std::string>& args, std::string* error);

// The BBS root when the directory is one or is its ctrl directory, else "".
std::string bbs_root_of(const std::string& dir);

// The door's home directory, where SYSOP.AVL lives: --home when given, else
// the one named by HOMEDIR.DAT beside this program (the manual installs
// twconsole in the home directory), else xtrn/thwn of the BBS root above the
// nodes. "" when none is found.
std::string find_home(const std::string& given, const std::string& program_dir,
                      const std::vector<NodeDir>& nodes);

// The caller on a node, from its drop file (name line 1, level line 13).
struct Caller {
  std::string name;
  int level = -1;
};
std::optional<Caller> read_caller(const std::string& node_dir);

// What the overview knows of one node.
struct NodeView {
  enum State {
    idle,        // no door listens there
    attaching,   // a socket, no greeting yet
    door,        // a door runs and the console is attached
    held,        // another console is attached
    foreign,     // the socket belongs to another user: never attached
    unreadable,  // the name is there but is not a socket the console can use
  };
  int number = 0;
  State state = idle;
  std::optional<Caller> caller;
  std::string status_bar;  // CP437, as the door sent it
  bool ringing = false;
  std::string owner;  // for foreign: the socket's owner
  // What the door told of the caller, as a BBS's node list shows him (the
  // door's info frame): his terminal's rows, when he came on and when his
  // time at the door runs out (epoch seconds, 0 for not known), what he is
  // doing and the reason of the page that rings. CP437.
  int rows = 24;
  int64_t on = 0;
  int64_t left = 0;
  std::string doing;
  std::string page_reason;
};

// Takes the door's info frame into the view; unknown lines are skipped.
void apply_info(NodeView& node, std::string_view text);

// The next moment (epoch seconds) after `now` at which a node's line would
// show other minutes; 0 when none of them shows times.
int64_t next_minute_change(const NodeView& node, int64_t now);

// The node's overview line, `width` columns of UTF-8 text (no escape
// sequences): number, state, caller and level, then as a node list has them
// the minutes on and left at `now` (epoch seconds) and what the caller is
// doing, or the reason of his page; from a door that tells none of these,
// as much of the status bar as fits.
std::string overview_line(const NodeView& node, int width, int64_t now = 0);
// The overview's column heads, to match.
std::string overview_heading();

// The overview's heading: the board and the sysop's availability.
std::string availability_text(bool known, bool available);

// The overview's bottom line: its keys, in at most `width` columns (the
// whole list from 80 up, so "q quit" is never cut off).
std::string overview_keys_text(int width);

// The keys of the overview, from a read of the sysop's keyboard.
enum class OverviewKey { none, up, down, open, answer, availability, quit, retry };
// Splits typed bytes into overview keys (arrow keys in either form, Enter,
// Ctrl-T, "a", "q", Ctrl-], "r"; digits 1 to 9 select a line). Bytes of an
// arrow key split between reads are held.
class OverviewKeys {
 public:
  struct Key {
    OverviewKey key = OverviewKey::none;
    int line = -1;  // for a digit: the line it selects (0-based)
  };
  std::vector<Key> feed(std::string_view bytes);

 private:
  std::string pending_;
};

}  // namespace twconsole
