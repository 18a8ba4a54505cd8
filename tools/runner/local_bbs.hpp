// The local BBS: the runner serving several callers at once on a TCP port.
// Each connection is a call: it gets the next free node of the sandbox BBS
// (its drop file and NODE.DAB record; every node shares the one home
// directory), the door on a pseudo-terminal started as the BBS starts it, and
// telnet around it. When the door ends the runner prints what the BBS would
// do next; when the caller drops, the door gets SIGHUP as the BBS sends it.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <map>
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
  // Run the door as the BBS runs a socket door: DOOR32.SYS in the node
  // directory naming the connection, inherited on kDoorSocket, standard
  // input and output on /dev/null.
  bool socket = false;
  // A board of another BBS package: DOOR32.SYS alone, no XTRN.DAT, NODE.DAB
  // or NAME.DAT.
  bool door32_alone = false;
};

// The descriptor a socket door inherits the caller's connection on.
inline constexpr int kDoorSocket = 3;

// DOOR32.SYS for a telnet caller on `fd`.
std::string door32_sys(int fd, int user, const std::string& name, int level, long minutes,
                       int node);

// Starts `door` as the BBS starts a socket door: in a session of its own in
// `home` with `env`, the connection `sock` on kDoorSocket, the standard
// descriptors on /dev/null. Its pid, or -1 with the reason in *error.
pid_t spawn_socket_door(const std::string& door, const std::map<std::string, std::string>& env,
                        const std::string& home, int sock, std::string* error);

// Who ended a TCP connection whose other holder sees it close: the door
// (it shut its side first) or the caller. Nothing while it is open. `peer`
// is the caller's address, taken while the call was up.
enum class LineEnd { open, by_door, by_caller };
LineEnd line_end(int sock, const sockaddr_storage& peer);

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
