// The local BBS: the runner serving several callers at once on a TCP port.
// Each connection is a call: it gets the next free node of the sandbox BBS
// (its drop file and NODE.DAB record; every node shares the one home
// directory), the door on a pseudo-terminal started as the BBS starts it, and
// telnet around it. When the door ends the runner prints what the BBS would
// do next; when the caller drops, the door gets SIGHUP as the BBS sends it.
#pragma once

#include <cstdint>
#include <string>

#include "tools/lib/sandbox.hpp"

namespace twrun {

struct ServeOptions {
  std::string address = "127.0.0.1";  // loopback unless told otherwise
  int port = 2323;                    // 0: any free port, printed at start
  int nodes = 4;                      // callers at once, nodes 1..nodes
  std::string door;                   // the program the BBS runs
  int level = 50;
  long minutes = 60;
  bool utf8 = true;  // translate CP437 for a UTF-8 terminal, as the BBS does
};

// The caller on node n: his user number and name in the sandbox's user file.
int user_of_node(int node);
std::string name_of_node(int node);

// What the per-node logon check decides from the pass record the door left
// in node_dir: let the caller on only when it is ours, names this node and
// this user, and was written during this call (at or after call_start, in
// seconds since the epoch). why says which.
struct PassCheck {
  bool let_in = false;
  std::string why;
};
PassCheck check_pass_record(const std::string& node_dir, int node, int user, int64_t call_start);

// Writes node n's 15-byte NODE.DAB record under its record lock: in use by
// the user, or (user 0) waiting for a call. False when the file cannot be
// written.
bool set_node_record(const std::string& node_dab, int node, int user);

// Lays the callers into the sandbox (user file, node records), listens and
// serves until SIGINT or SIGTERM, which hang up every caller. Returns the
// runner's exit code.
int serve(const ServeOptions& options, twlib::Sandbox& box);

}  // namespace twrun
