#include "tools/runner/local_bbs.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "tools/lib/cp437.hpp"
#include "tools/lib/pty_spawn.hpp"
#include "tools/runner/logon_check.hpp"
#include "tools/runner/telnet_link.hpp"

namespace twrun {
namespace {

// What the runner holds for a caller who stops reading before it stops
// reading the door: the door then waits on its terminal, as on a slow line.
constexpr size_t kLineBuffer = 64 * 1024;
// The most a caller may have waiting in the runner: his typing the door has
// not read yet, and the runner's bytes for him (the door's output, held to
// kLineBuffer and a read beyond it, and the telnet replies to what he
// sends) that he has not taken. A call over either is dropped, so a caller
// who floods the line or never reads costs the runner this much at most.
constexpr size_t kInputCap = 256 * 1024;
constexpr size_t kOutputCap = 256 * 1024;
// After SIGHUP the BBS sends SIGTERM, then SIGKILL, five seconds apart.
constexpr int64_t kTermAfterMs = 5000;
// Counted from the hangup, like kTermAfterMs, and not from the SIGTERM.
constexpr int64_t kKillAfterMs = 10000;
// How long a caller's last bytes may take to leave once his door has ended.
constexpr int64_t kLingerMs = 2000;

// The monotonic clock does not jump when the system time is set, so timeouts and durations hold.
// For example, 12 s and 345678901 ns give 12345.
int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Flushes after each line, because stdout is buffered in blocks when it goes to a file or a pipe,
// and the log would lag behind the calls.
void say(const std::string& line) {
  std::string out = "twrun: " + line + "\n";
  fwrite(out.data(), 1, out.size(), stdout);
  fflush(stdout);
}

void set_nonblocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

struct Call;

// What a descriptor in the runner's epoll set is to its call.
enum class Role { line, terminal, process };
struct Watch {
  Call* call = nullptr;
  Role role = Role::line;
  uint32_t events = 0;  // what it is registered for; 0: not in the set
};

struct Call {
  int node = 0;
  int user = 0;
  std::string peer;
  int sock = -1;
  std::unique_ptr<TelnetLink> telnet;
  twlib::Cp437Filter to_terminal;
  twlib::Utf8ToCp437 from_terminal;
  pid_t pid = -1;
  int master = -1;
  int pidfd = -1;
  LineBuffer to_door;
  int64_t started_ms = 0;
  int64_t call_start = 0;  // seconds since the epoch
  // The caller has gone (or the runner hangs him up): the time it happened.
  int64_t hung_up_ms = 0;
  bool dropped = false;  // the caller dropped the line himself
  int signals_sent = 0;  // 1 SIGHUP, 2 SIGTERM, 3 SIGKILL
  // The door has ended; the socket stays until its last bytes have gone.
  bool ended = false;
  // A socket door: it holds the connection itself, and may end the call.
  bool socket_door = false;
  bool door_hung_up = false;
  sockaddr_storage peer_addr{};  // the caller's address, for who ended the call
  int64_t linger_until = 0;
  // Every writer of the door's terminal has gone: nothing more to read there.
  bool terminal_closed = false;
  Watch line_watch{this, Role::line};
  Watch terminal_watch{this, Role::terminal};
  Watch process_watch{this, Role::process};
};

std::string peer_name(const sockaddr_storage& sa) {
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (sa.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&sa);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  auto* in6 = reinterpret_cast<const sockaddr_in6*>(&sa);
  inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
  port = ntohs(in6->sin6_port);
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

// The listen backlog: as many connections as the system lets wait for their
// accept, so that a burst of callers all get an answer (a busy message, when
// every node is taken) instead of a silence.
int listen_backlog() {
  int most = SOMAXCONN;
  if (FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "r")) {
    int n = 0;
    if (std::fscanf(f, "%d", &n) == 1 && n > most) most = n;
    std::fclose(f);
  }
  return most;
}

// A listening socket on address:port, or -1 with the reason in *error.
int listen_on(const std::string& address, int port, std::string* error, int* bound_port) {
  sockaddr_storage sa{};
  socklen_t len = 0;
  auto* in = reinterpret_cast<sockaddr_in*>(&sa);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&sa);
  if (inet_pton(AF_INET, address.c_str(), &in->sin_addr) == 1) {
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof *in;
  } else if (inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof *in6;
  } else {
    *error = "\"" + address + "\" is not an IPv4 or IPv6 address";
    return -1;
  }
  int fd = socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + strerror(errno);
    return -1;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 || listen(fd, listen_backlog()) != 0) {
    *error =
        "cannot listen on " + address + " port " + std::to_string(port) + ": " + strerror(errno);
    close(fd);
    return -1;
  }
  sockaddr_storage got{};
  socklen_t got_len = sizeof got;
  getsockname(fd, reinterpret_cast<sockaddr*>(&got), &got_len);
  *bound_port = ntohs(got.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&got)->sin_port
                                               : reinterpret_cast<sockaddr_in6*>(&got)->sin6_port);
  return fd;
}

// Looks at the text alone and only decides whether run() prints its warning. The whole 127 block
// counts, not just 127.0.0.1.
bool is_loopback(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1";
}

class LocalBbs {
 public:
  LocalBbs(const ServeOptions& o, twlib::Sandbox& box) : o_(o), box_(box) {}
  int run();

 private:
  void accept_calls();
  void start_call(int sock, const std::string& peer);
  void watch_line(Call& c);
  void hang_up(Call& c, bool dropped);
  void read_caller(Call& c);
  void read_door(Call& c);
  void write_caller(Call& c);
  void write_door(Call& c);
  void door_ended(Call& c, std::optional<int> reaped_status = std::nullopt);
  void escalate(Call& c, int64_t now);
  void close_line(Call& c);
  void watch(int fd, Watch& w, uint32_t events);
  void forget(int& fd, Watch& w);
  void update_watches(Call& c);
  void handle(const epoll_event& ev);
  int free_node() const;
  std::string node_dab() const { return box_.ctrl_dir() + "/NODE.DAB"; }

  const ServeOptions& o_;
  twlib::Sandbox& box_;
  int listen_ = -1;
  int epoll_ = -1;
  Watch listen_watch_{};
  Watch signal_watch_{};
  int sig_fd_ = -1;
  std::vector<std::unique_ptr<Call>> calls_;
  // Once set it stays set: no new calls are taken, and the loop ends when calls_ is empty.
  bool stopping_ = false;
  std::string name_;
};

int LocalBbs::free_node() const {
  std::vector<bool> taken(static_cast<size_t>(o_.nodes) + 1);
  for (const auto& c : calls_)
    if (!c->ended) taken[static_cast<size_t>(c->node)] = true;
  for (int n = 1; n <= o_.nodes; ++n)
    if (!taken[static_cast<size_t>(n)]) return n;
  return 0;
}

// The epoll set holds each descriptor for what its call waits on now, and
// only while it waits on something: a descriptor in the set reports its
// hang-up however little it is registered for.
void LocalBbs::watch(int fd, Watch& w, uint32_t events) {
  if (fd < 0 || events == w.events) return;
  epoll_event ev{};
  ev.events = events;
  ev.data.ptr = &w;
  const int op = events == 0 ? EPOLL_CTL_DEL : w.events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  if (epoll_ctl(epoll_, op, fd, &ev) == 0 || op == EPOLL_CTL_DEL) w.events = events;
}

// Out of the set before it closes: a socket door holds the same connection,
// and the set would go on reporting it after our descriptor had gone.
void LocalBbs::forget(int& fd, Watch& w) {
  if (fd < 0) return;
  watch(fd, w, 0);
  close(fd);
  fd = -1;
}

void LocalBbs::update_watches(Call& c) {
  uint32_t line = 0;
  if (c.sock >= 0 && c.socket_door && !c.ended) {
    // The door reads the caller; the BBS only watches for the end of the
    // line, once.
    if (!c.door_hung_up) line = EPOLLRDHUP;
  } else if (c.sock >= 0) {
    if (!c.ended) line |= EPOLLIN;
    if (!c.telnet->outgoing().empty()) line |= EPOLLOUT;
  }
  watch(c.sock, c.line_watch, line);
  uint32_t terminal = 0;
  // A caller who stops reading holds the door back, not the runner.
  if (!c.terminal_closed && (c.sock < 0 || c.telnet->outgoing().size() < kLineBuffer))
    terminal |= EPOLLIN;
  if (!c.to_door.empty()) terminal |= EPOLLOUT;
  watch(c.master, c.terminal_watch, terminal);
  watch(c.pidfd, c.process_watch, c.ended ? 0u : uint32_t{EPOLLIN});
}

void LocalBbs::accept_calls() {
  for (;;) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    int sock =
        accept4(listen_, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // The usual way out is EAGAIN, when the queue is empty. Other errors end the loop too, and
    // poll reports the listener again if calls are still waiting.
    if (sock < 0) return;
    std::string peer = peer_name(sa);
    if (stopping_) {
      close(sock);
      continue;
    }
    start_call(sock, peer);
  }
}

void LocalBbs::start_call(int sock, const std::string& peer) {
  int node = free_node();
  if (node == 0) {
    const std::string busy =
        "\r\nAll " + std::to_string(o_.nodes) + " nodes are in use. Call again later.\r\n";
    ssize_t w = send(sock, busy.data(), busy.size(), MSG_NOSIGNAL);
    (void)w;
    close(sock);
    say("call from " + peer + ": all " + std::to_string(o_.nodes) + " nodes in use, hung up");
    return;
  }
  // The door's screen leaves as soon as the door writes it, never held back
  // for the caller's acknowledgement of the last piece.
  int one = 1;
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto c = std::make_unique<Call>();
  c->node = node;
  c->user = user_of_node(node);
  c->peer = peer;
  c->sock = sock;
  c->telnet = std::make_unique<TelnetLink>();
  c->to_terminal = twlib::Cp437Filter(o_.utf8);
  c->started_ms = now_ms();
  c->call_start = time(nullptr);

  // The BBS's side of a logon: the node's drop file and record.
  box_.drop.node_number = node;
  box_.drop.user_number = c->user;
  box_.drop.user_name = name_of_node(node);
  box_.drop.real_name = name_of_node(node);
  try {
    box_.write_node();
    if (o_.socket) {
      const std::string dir = box_.node_dir(node);
      box_.write_file(dir + "/DOOR32.SYS", door32_sys(kDoorSocket, c->user, name_of_node(node),
                                                      o_.level, o_.minutes, node));
      if (o_.door32_alone) std::remove((dir + "/XTRN.DAT").c_str());
    }
  } catch (const std::exception& e) {
    say("node " + std::to_string(node) + ": " + e.what());
  }
  set_node_record(node_dab(), node, c->user);
  if (o_.socket) {
    // The BBS has negotiated the session before the door starts.
    c->socket_door = true;
    socklen_t peer_len = sizeof c->peer_addr;
    getpeername(sock, reinterpret_cast<sockaddr*>(&c->peer_addr), &peer_len);
    write_caller(*c);
    std::string error;
    c->pid = spawn_socket_door(o_.door, box_.door_env(), box_.home_dir(), sock, &error);
    if (c->pid < 0) {
      say("node " + std::to_string(node) + ": call from " + peer + ": " + error +
          "; the BBS hangs up");
      set_node_record(node_dab(), node, 0);
      close(sock);
      return;
    }
    c->pidfd = twlib::open_process_fd(c->pid);
    if (c->pidfd >= 0) fcntl(c->pidfd, F_SETFD, FD_CLOEXEC);
    say("node " + std::to_string(node) + ": call from " + peer + ": " + name_of_node(node) +
        " (user " + std::to_string(c->user) + ", level " + std::to_string(o_.level) + "), " +
        name_ + " started on the connection (DOOR32.SYS" +
        (o_.door32_alone ? " alone" : " and XTRN.DAT") + ")");
    update_watches(*c);
    calls_.push_back(std::move(c));
    return;
  }
  // A pass record from an earlier call is the door's to remove; the check
  // below only takes one written during this call.
  try {
    twlib::PtyChild child = twlib::pty_spawn({.argv = {o_.door},
                                              .env = box_.door_env(),
                                              .cwd = box_.home_dir(),
                                              .rows = box_.drop.rows,
                                              .cols = 80,
                                              .raw = true});
    c->pid = child.pid;
    c->master = child.master;
  } catch (const std::exception& e) {
    say("node " + std::to_string(node) + ": call from " + peer + ": " + e.what() +
        "; the BBS hangs up");
    set_node_record(node_dab(), node, 0);
    close(sock);
    return;
  }
  set_nonblocking(c->master);
  c->pidfd = twlib::open_process_fd(c->pid);
  if (c->pidfd >= 0) fcntl(c->pidfd, F_SETFD, FD_CLOEXEC);
  say("node " + std::to_string(node) + ": call from " + peer + ": " + name_of_node(node) +
      " (user " + std::to_string(c->user) + ", level " + std::to_string(o_.level) + "), " + name_ +
      " started");
  update_watches(*c);
  calls_.push_back(std::move(c));
}

// A socket door's connection closed: by the door, or by the caller, who is
// then told to the door as the BBS tells it.
void LocalBbs::watch_line(Call& c) {
  switch (line_end(c.sock, c.peer_addr)) {
    case LineEnd::by_door:
      c.door_hung_up = true;
      say("node " + std::to_string(c.node) + ": " + name_of_node(c.node) + ": " + name_ +
          " hung up the call itself");
      break;
    case LineEnd::by_caller:
      hang_up(c, true);
      break;
    case LineEnd::open:
      break;
  }
}

// The line is down: the door learns it as the BBS tells it, by SIGHUP to
// it and its children.
void LocalBbs::hang_up(Call& c, bool dropped) {
  // The first hangup counts. A caller who dropped the line before the runner was stopped stays
  // recorded as dropped, and the time for the later signals does not start again.
  if (c.hung_up_ms) return;
  c.hung_up_ms = now_ms();
  c.dropped = dropped;
  close_line(c);
  if (!c.ended && c.pid > 0) {
    // A negative pid signals the whole process group, which requires the door to lead a group of
    // its own.
    kill(-c.pid, SIGHUP);
    c.signals_sent = 1;
  }
}

void LocalBbs::close_line(Call& c) {
  // A socket door holds the connection too: the call ends for both.
  if (c.sock >= 0 && c.socket_door) shutdown(c.sock, SHUT_RDWR);
  forget(c.sock, c.line_watch);
  c.telnet->outgoing().clear();
}

// Sends each signal once, by the time since the hangup: hung up at 1000 ms, a door gets SIGTERM
// from 6000 ms and SIGKILL from 11000 ms. If the loop comes late and both are due, both go out in
// one pass.
void LocalBbs::escalate(Call& c, int64_t now) {
  if (c.ended || !c.hung_up_ms) return;
  int64_t since = now - c.hung_up_ms;
  if (c.signals_sent < 2 && since >= kTermAfterMs) {
    kill(-c.pid, SIGTERM);
    c.signals_sent = 2;
  }
  if (c.signals_sent < 3 && since >= kKillAfterMs) {
    kill(-c.pid, SIGKILL);
    c.signals_sent = 3;
  }
}

void LocalBbs::read_caller(Call& c) {
  char buf[4096];
  for (;;) {
    ssize_t got = recv(c.sock, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got <= 0) {
      hang_up(c, true);
      return;
    }
    std::string typed = c.telnet->from_caller(std::string_view(buf, static_cast<size_t>(got)));
    if (c.telnet->failed()) {
      say("node " + std::to_string(c.node) + ": " + c.peer + " sent " + c.telnet->why() +
          ": hung up");
      hang_up(c, true);
      return;
    }
    if (!c.ended) c.to_door.append(o_.utf8 ? c.from_terminal.feed(typed) : typed);
    std::string over;
    if (c.to_door.size() > kInputCap)
      over = "typed ahead more than " + std::to_string(kInputCap / 1024) + " KB";
    else if (c.telnet->outgoing().size() > kOutputCap)
      over = "left more than " + std::to_string(kOutputCap / 1024) + " KB unread";
    if (!over.empty()) {
      say("node " + std::to_string(c.node) + ": " + c.peer + " " + over + ": hung up");
      hang_up(c, true);
      return;
    }
    if (static_cast<size_t>(got) < sizeof buf) break;
  }
  write_door(c);
  // The answers to his negotiation.
  if (!c.socket_door || c.ended) write_caller(c);
}

void LocalBbs::read_door(Call& c) {
  if (c.master < 0) return;
  char buf[8192];
  while (!c.terminal_closed) {
    ssize_t got = read(c.master, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) break;
    if (got <= 0) {
      c.terminal_closed = true;  // EIO: every writer has gone
      break;
    }
    if (c.sock >= 0)
      c.telnet->to_caller(c.to_terminal.feed(std::string_view(buf, static_cast<size_t>(got))));
    // A short read took all there was.
    if (static_cast<size_t>(got) < sizeof buf) break;
    if (c.sock >= 0 && c.telnet->outgoing().size() >= kLineBuffer) break;
  }
  write_caller(c);
}

void LocalBbs::write_caller(Call& c) {
  LineBuffer& out = c.telnet->outgoing();
  while (c.sock >= 0 && !out.empty()) {
    const std::string_view pending = out.pending();
    ssize_t w = send(c.sock, pending.data(), pending.size(), MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (w <= 0) {
      hang_up(c, true);
      return;
    }
    out.consume(static_cast<size_t>(w));
  }
}

void LocalBbs::write_door(Call& c) {
  while (c.master >= 0 && !c.to_door.empty()) {
    const std::string_view pending = c.to_door.pending();
    ssize_t w = write(c.master, pending.data(), pending.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    c.to_door.consume(static_cast<size_t>(w));
  }
}

void LocalBbs::door_ended(Call& c, std::optional<int> reaped_status) {
  read_door(c);  // its last words
  int status = reaped_status.value_or(0);
  while (!reaped_status && waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
  }
  c.ended = true;
  forget(c.pidfd, c.process_watch);
  forget(c.master, c.terminal_watch);
  c.to_door.clear();

  std::string how;
  if (WIFEXITED(status))
    how = "ended with exit code " + std::to_string(WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    how = std::string("was ended by ") + strsignal(WTERMSIG(status));
  int64_t secs = (now_ms() - c.started_ms + 500) / 1000;
  std::string decision;
  // The BBS's logon module decides a call that is still there; a socket
  // door says by its own hands whether the call goes on.
  Verdict pass;
  const std::string open_line = c.socket_door ? "the door left the call open and " : "";
  if (c.door_hung_up) {
    decision = "the door hung up the call itself";
  } else if (c.dropped) {
    decision = "the caller dropped the line: the BBS ends the call";
  } else if (c.hung_up_ms) {
    decision = "the local BBS was stopped: the BBS hung up";
  } else {
    pass = decide_call(logon_module_path(box_.home_dir()), box_.node_dir(c.node), c.node, c.user,
                       c.call_start);
    decision = open_line + pass.why +
               (pass.let_in ? ": the BBS lets the caller in" : ": the BBS hangs up");
  }
  set_node_record(node_dab(), c.node, 0);
  say("node " + std::to_string(c.node) + ": " + name_of_node(c.node) + ": " + name_ + " " + how +
      " after " + std::to_string(secs) + " s; " + decision);
  if (!pass.note.empty()) say("node " + std::to_string(c.node) + ": " + pass.note);
  if (c.sock >= 0 && !c.door_hung_up) {
    std::string last = pass.let_in && !c.hung_up_ms
                           ? "\r\n\033[0m[local BBS] Let in: the board would go on here.\r\n"
                           : "\r\n\033[0m[local BBS] The BBS hangs up.\r\n";
    c.telnet->to_caller(last);
    c.linger_until = now_ms() + kLingerMs;
    write_caller(c);
  }
}

void LocalBbs::handle(const epoll_event& ev) {
  Watch& w = *static_cast<Watch*>(ev.data.ptr);
  if (&w == &signal_watch_) {
    signalfd_siginfo si;
    while (read(sig_fd_, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
      if (stopping_) {
        // Asked twice: no more waiting for doors that take their time.
        for (auto& c : calls_)
          if (!c->ended) kill(-c->pid, SIGKILL);
        continue;
      }
      stopping_ = true;
      say("stopping: hanging up " + std::to_string(calls_.size()) + " caller(s)");
      forget(listen_, listen_watch_);
      for (auto& c : calls_) {
        hang_up(*c, false);
        update_watches(*c);
      }
    }
    return;
  }
  if (&w == &listen_watch_) {
    if (listen_ >= 0) accept_calls();
    return;
  }
  Call& c = *w.call;
  // An earlier event of this round may have closed it.
  if (w.events == 0) return;
  switch (w.role) {
    case Role::line:
      if (c.socket_door && !c.ended) {
        watch_line(c);
      } else {
        if (ev.events & (EPOLLIN | EPOLLHUP | EPOLLERR)) read_caller(c);
        if (c.sock >= 0 && (ev.events & EPOLLOUT)) write_caller(c);
      }
      break;
    case Role::terminal:
      if (ev.events & (EPOLLIN | EPOLLHUP | EPOLLERR)) read_door(c);
      if (c.master >= 0 && (ev.events & EPOLLOUT)) write_door(c);
      break;
    case Role::process:
      if (!c.ended) door_ended(c);
      break;
  }
  update_watches(c);
}

int LocalBbs::run() {
  name_ = o_.door.substr(o_.door.find_last_of('/') + 1);
  std::string error;
  int port = 0;
  listen_ = listen_on(o_.address, o_.port, &error, &port);
  if (listen_ < 0) {
    std::fprintf(stderr, "twrun: %s\n", error.c_str());
    return 2;
  }
  sigset_t mask;
  sigemptyset(&mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&mask, s);
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  int sig_fd = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
  signal(SIGPIPE, SIG_IGN);

  say("the local BBS answers on " + o_.address + " port " + std::to_string(port) + ", nodes 1 to " +
      std::to_string(o_.nodes) + " (" + (o_.utf8 ? "UTF-8" : "CP437") + " terminals)");
  say("sandbox BBS in " + box_.root() + " (home directory " + box_.home_dir() + ")");
  // The sandbox's own passwords, for the tester to type.
  say("system password \"" + box_.cfg.line(10) + "\", validation password \"" + box_.cfg.line(28) +
      "\", chat password \"" + box_.cfg.line(20) + "\"");
  if (!is_loopback(o_.address))
    say("WARNING: " + o_.address + " is not a loopback address: anyone who reaches it can call");
  say("call it with: telnet " + (o_.address == "0.0.0.0" ? std::string("127.0.0.1") : o_.address) +
      " " + std::to_string(port) + "    (Ctrl-C here hangs up every caller and ends)");

  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) {
    std::fprintf(stderr, "twrun: epoll: %s\n", strerror(errno));
    return 2;
  }
  sig_fd_ = sig_fd;
  watch(sig_fd_, signal_watch_, EPOLLIN);
  watch(listen_, listen_watch_, EPOLLIN);

  // One wait for everything: a key goes from the caller's socket to the
  // door's terminal, and the door's screen back, with one read and one
  // write each way. The only time-outs are the hang-up's signals and a
  // line's last bytes (and, on a kernel without process descriptors, a
  // look for doors that ended).
  epoll_event events[64];
  for (;;) {
    int64_t now = now_ms();
    int64_t deadline = -1;
    auto take = [&](int64_t at) {
      if (deadline < 0 || at < deadline) deadline = at;
    };
    for (size_t i = 0; i < calls_.size();) {
      Call& c = *calls_[i];
      escalate(c, now);
      // Over: the door has ended and the line's last bytes have gone.
      if (c.ended && (c.sock < 0 || c.telnet->outgoing().empty() || now >= c.linger_until)) {
        if (c.sock >= 0) shutdown(c.sock, SHUT_WR);
        forget(c.sock, c.line_watch);
        calls_.erase(calls_.begin() + static_cast<long>(i));
        continue;
      }
      if (c.pidfd < 0 && !c.ended) take(now + 100);  // no pidfd: look for the end now and then
      if (c.hung_up_ms && !c.ended)
        take(c.hung_up_ms + (c.signals_sent < 2 ? kTermAfterMs : kKillAfterMs));
      if (c.ended) take(c.linger_until);
      ++i;
    }
    if (stopping_ && calls_.empty()) break;

    int timeout = deadline < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, deadline - now));
    int r = epoll_wait(epoll_, events, static_cast<int>(std::size(events)), timeout);
    if (r < 0 && errno != EINTR) break;
    for (int i = 0; i < r; ++i) handle(events[i]);
    for (auto& c : calls_) {
      if (!c->ended && c->pidfd < 0) {
        int status = 0;
        if (waitpid(c->pid, &status, WNOHANG) == c->pid) {
          door_ended(*c, status);
          update_watches(*c);
        }
      }
    }
  }
  if (listen_ >= 0) close(listen_);
  close(epoll_);
  close(sig_fd_);
  say("the local BBS has ended; the sandbox stays in " + box_.root());
  return 0;
}

}  // namespace

pid_t spawn_socket_door(const std::string& door, const std::map<std::string, std::string>& env,
                        const std::string& home, int sock, std::string* error) {
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  const char* path = getenv("PATH");
  env_strings.push_back(std::string("PATH=") + (path ? path : "/usr/bin:/bin"));
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv = {const_cast<char*>(door.c_str()), nullptr};
  int err_pipe[2];
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + strerror(errno);
    return -1;
  }
  pid_t pid = fork();
  if (pid == 0) {
    // A session of its own (so its process group can be signalled), the
    // connection on kDoorSocket, the standard descriptors on /dev/null.
    setsid();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, SIG_DFL);
    int line = fcntl(sock, F_DUPFD, 10);
    int null_fd = open("/dev/null", O_RDWR);
    if (line < 0 || null_fd < 0) _exit(127);
    for (int fd = 0; fd <= 2; ++fd) dup2(null_fd, fd);
    dup2(line, kDoorSocket);
    if (chdir(home.c_str()) != 0) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    int e = errno;
    ssize_t w = write(err_pipe[1], &e, sizeof e);
    (void)w;
    _exit(127);
  }
  const int fork_errno = errno;
  close(err_pipe[1]);
  if (pid < 0) {
    close(err_pipe[0]);
    *error = std::string("fork: ") + strerror(fork_errno);
    return -1;
  }
  int child_errno = 0;
  ssize_t got;
  do got = read(err_pipe[0], &child_errno, sizeof child_errno);
  while (got < 0 && errno == EINTR);
  close(err_pipe[0]);
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    waitpid(pid, nullptr, 0);
    *error = "cannot start " + door + ": " + strerror(child_errno);
    return -1;
  }
  return pid;
}

std::string door32_sys(int fd, int user, const std::string& name, int level, long minutes,
                       int node) {
  const std::vector<std::string> lines = {"2",
                                          std::to_string(fd),
                                          "38400",
                                          "twrun local BBS",
                                          std::to_string(user),
                                          name,
                                          name,
                                          std::to_string(level),
                                          std::to_string(minutes),
                                          "1",
                                          std::to_string(node)};
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

namespace {

// /proc/net/tcp's form of an address and port: the address's words as the
// kernel holds them, in hex, and the port.
std::string proc_address(const sockaddr_storage& sa) {
  char buf[64];
  if (sa.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&sa);
    std::snprintf(buf, sizeof buf, "%08X:%04X", in->sin_addr.s_addr, ntohs(in->sin_port));
    return buf;
  }
  auto* in6 = reinterpret_cast<const sockaddr_in6*>(&sa);
  uint32_t w[4];
  std::memcpy(w, &in6->sin6_addr, sizeof w);
  std::snprintf(buf, sizeof buf, "%08X%08X%08X%08X:%04X", w[0], w[1], w[2], w[3],
                ntohs(in6->sin6_port));
  return buf;
}

// Whether this side of the connection waits out its end (TIME_WAIT): the
// side that ended first does.
bool this_side_ended_first(int sock, const sockaddr_storage& peer) {
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&local), &len) != 0) return false;
  const std::string want = proc_address(local) + " " + proc_address(peer) + " 06";
  std::ifstream in(local.ss_family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
  std::string line;
  while (std::getline(in, line))
    if (line.find(want) != std::string::npos) return true;
  return false;
}

}  // namespace

LineEnd line_end(int sock, const sockaddr_storage& peer) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (getsockopt(sock, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return LineEnd::by_caller;
  switch (info.tcpi_state) {
    case TCP_ESTABLISHED:
      return LineEnd::open;
    // This side sent its end first.
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
    case TCP_CLOSING:
    case TCP_TIME_WAIT:
      return LineEnd::by_door;
    case TCP_CLOSE: {
      // Over before this side looked (on a loopback line the caller's
      // client answers within the door's shutdown). The side that ended
      // first is left waiting out the end; a reset by a client answering
      // the door's end leaves ECONNRESET.
      int err = 0;
      socklen_t err_len = sizeof err;
      getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &err_len);
      return err == ECONNRESET || this_side_ended_first(sock, peer) ? LineEnd::by_door
                                                                    : LineEnd::by_caller;
    }
    default:
      return LineEnd::by_caller;
  }
}

// User 1 is the sysop, so node 1 belongs to user 2, node 2 to user 3 and so on.
int user_of_node(int node) {
  return node + 1;
}

std::string name_of_node(int node) {
  return "Caller " + std::to_string(node);
}

PassCheck check_pass_record(const std::string& node_dir, int node, int user, int64_t call_start) {
  const std::string path = node_dir + "/twpass.dat";
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {false, "no pass record"};
  std::ifstream in(path, std::ios::binary);
  std::string line;
  bool ours = false, repeated = false;
  long long rec_node = -1, rec_user = -1, rec_time = -1, drop_date = -1;
  std::string drop;
  auto number = [](const std::string& v, long long* out) {
    if (v.empty() || v.size() > 12 || v.find_first_not_of("0123456789") != std::string::npos)
      return false;
    *out = std::stoll(v);
    return true;
  };
  std::vector<std::string> seen;
  for (int i = 0; std::getline(in, line); ++i) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find('=');
    std::string key = eq == std::string::npos ? "" : line.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
    long long v = -1;
    bool known = false;
    if ((key == "node" || key == "user" || key == "time") && number(value, &v)) {
      known = true;
      if (i > 0) (key == "node" ? rec_node : key == "user" ? rec_user : rec_time) = v;
    } else if (key == "drop") {
      // One of the names the BBS writes the drop file under, in the node
      // directory only, and its date.
      size_t space = value.find(' ');
      std::string name = value.substr(0, space);
      if (space != std::string::npos &&
          (name == "xtrn.dat" || name == "XTRN.DAT" || name == "door32.sys" ||
           name == "DOOR32.SYS") &&
          number(value.substr(space + 1), &v)) {
        known = true;
        if (i > 0) {
          drop = name;
          drop_date = v;
        }
      }
    }
    if (known) {
      for (const std::string& k : seen) repeated = repeated || k == key;
      seen.push_back(key);
    }
    if (i == 0) ours = line == "Threshwyn 2000 pass";
  }
  if (!ours || repeated) return {false, "a damaged pass record"};
  if (rec_node != node) return {false, "a pass record of another node"};
  if (rec_user != user) return {false, "a pass record of another user"};
  if (rec_time < call_start || st.st_mtim.tv_sec < call_start)
    return {false, "a pass record of an earlier call"};
  // The drop file of the launch that wrote it, or a later one (another logon
  // event program's), there now.
  struct stat drop_st {};
  if (drop.empty() || stat((node_dir + "/" + drop).c_str(), &drop_st) != 0 ||
      !S_ISREG(drop_st.st_mode) || drop_st.st_mtim.tv_sec < drop_date)
    return {false, "a pass record of an earlier launch"};
  return {true, "a pass record of this call"};
}

// Passing user 0 marks the node as free. The file is not created here, so without it the result is
// false.
bool set_node_record(const std::string& node_dab, int node, int user) {
  int fd = open(node_dab.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  // Records are 15 bytes long and nodes count from 1: node 1 starts at byte 0, node 3 at byte 30.
  const off_t at = static_cast<off_t>(node - 1) * 15;
  // The doors lock the record they change; so does the BBS.
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = at;
  lk.l_len = 15;
  // Waits until the record is free and tries again if a signal interrupts. This kind of lock
  // belongs to the open file, not to the process, and needs l_pid to be 0, which the empty
  // initialiser gives.
  while (fcntl(fd, F_OFD_SETLKW, &lk) != 0 && errno == EINTR) {
  }
  twlib::NodeRecord rec;
  rec.status = user ? 3 : 0;  // in use, or waiting for a call
  rec.user = static_cast<uint16_t>(user);
  std::string bytes = twlib::node_dab_bytes({rec});
  bool ok = pwrite(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
  lk.l_type = F_UNLCK;
  fcntl(fd, F_OFD_SETLK, &lk);
  close(fd);
  return ok;
}

int serve(const ServeOptions& options, twlib::Sandbox& box) {
  box.drop.node_count = options.nodes;
  box.drop.level = options.level;
  box.drop.transfer_level = std::to_string(options.level);
  box.drop.time_left = options.minutes * 60;
  box.nodes.assign(static_cast<size_t>(options.nodes), twlib::NodeRecord{});
  box.users.resize(static_cast<size_t>(options.nodes) + 1);
  if (box.users[0].empty()) box.users[0] = "Sysop";
  for (int n = 1; n <= options.nodes; ++n)
    box.users[static_cast<size_t>(user_of_node(n) - 1)] = name_of_node(n);
  box.drop.node_number = 1;
  box.drop.user_number = user_of_node(1);
  box.drop.user_name = box.drop.real_name = name_of_node(1);
  try {
    box.write_all();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "twrun: cannot lay out the sandbox BBS: %s\n", e.what());
    return 2;
  }
  // Every node has its directory, as on the BBS; node 1's drop file is
  // written again when its first caller comes.
  std::remove((box.node_dir(1) + "/XTRN.DAT").c_str());
  for (int n = 1; n <= options.nodes; ++n) mkdir(box.node_dir(n).c_str(), 0755);
  if (options.door32_alone) {
    std::remove((box.ctrl_dir() + "/NODE.DAB").c_str());
    std::remove((box.data_dir() + "/USER/NAME.DAT").c_str());
  }
  return LocalBbs(options, box).run();
}

}  // namespace twrun
