// twconsole: the sysop's console. For a whole board it shows one line per
// node (the door, the caller, the status bar), rings for a page on any node
// and opens one node full screen; for a single node directory it attaches to
// that node alone. Everything waits in poll(): node directories are watched
// with inotify, so an idle console takes no CPU.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/console.hpp"
#include "host/console_client.hpp"
#include "host/console_protocol.hpp"
#include "host/files.hpp"
#include "tools/console/board.hpp"
#include "tools/console/console_view.hpp"
#include "tools/console/escape_filter.hpp"
#include "tools/console/node_screen.hpp"
#include "tools/lib/cp437.hpp"

namespace proto = host::console_proto;

namespace {

const char kUsage[] =
    "usage: twconsole [--home DIR] [BBS_ROOT | CTRL_DIR | NODE_DIR...]\n"
    "       twconsole --help | --version\n"
    "The Threshwyn 2000 sysop console.\n"
    "\n"
    "With a BBS root, its ctrl directory or several node directories (with nothing:\n"
    "the BBS of $SBBSCTRL, else /sbbs), it shows one line per node: whether a door\n"
    "runs there, the caller and his level, his minutes on and left, what he is doing\n"
    "and the reason of his page. A page on any node rings until it is answered, the\n"
    "caller gives up or the door ends.\n"
    "\n"
    "  Up/Down, 1-9  choose a node           Enter   open it full screen\n"
    "  Ctrl-T        answer the ringing page (opens the node, Ctrl-T to the door)\n"
    "  a             available / away (SYSOP.AVL in the home directory)\n"
    "  r             try a node held by another console again\n"
    "  q, Ctrl-]     leave the console; the doors and the callers go on\n"
    "\n"
    "One node directory opens that node alone, full screen. Full screen\n"
    "shows the caller's screen and the status bar and types at the node's local\n"
    "keyboard (Ctrl-T chat, Ctrl-V validate, Ctrl-B throw off):\n"
    "\n"
    "  Ctrl-C   Ctrl-Break at the door\n"
    "  Ctrl-]   back to the overview (or leave, for a single node)\n"
    "\n"
    "  --home DIR   the door's home directory (default: from HOMEDIR.DAT beside\n"
    "               this program, else xtrn/thwn of the BBS)\n";

// Holds the keyboard's terminal settings as they were before raw mode. It may be put back only
// while g_raw is true, since enter_raw leaves it unfilled when input is not a terminal.
struct termios g_saved;
bool g_raw = false;

// Loops because one write may take only part of the bytes. A full non-blocking output is waited
// for without a time limit; after any other error the rest is dropped silently, so callers learn
// nothing of a failed draw.
void write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(1, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      struct pollfd p = {1, POLLOUT, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Asks the terminal on standard output. When that is no terminal, or reports a size too small to
// hold a row above the status bar, both values stay at 25 by 80, so callers can rely on at least 2
// rows and 11 columns.
void terminal_size(int* rows, int* cols) {
  struct winsize ws {};
  *rows = 25;
  *cols = 80;
  if (::ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 1 && ws.ws_col > 10) {
    *rows = ws.ws_row;
    *cols = ws.ws_col;
  }
}

// Leaves g_raw false when input is a pipe or a file, or when the settings could not be changed;
// leave_terminal then restores nothing.
void enter_raw() {
  if (!::isatty(0) || ::tcgetattr(0, &g_saved) != 0) return;
  struct termios raw = g_saved;
  cfmakeraw(&raw);
  if (::tcsetattr(0, TCSADRAIN, &raw) == 0) g_raw = true;
}

void leave_terminal(int rows) {
  // Undoes what the screens may have set: scroll region, colours, hidden cursor and cursor shape.
  // The cursor then goes to the last row before the line feed, so the closing message starts below
  // the picture. The carriage return is written out because raw mode is still on here and adds
  // none itself.
  write_all("\x1b[r\x1b[0m\x1b[?25h\x1b[0 q\x1b[" + std::to_string(rows) + ";1H\r\n");
  if (g_raw) ::tcsetattr(0, TCSADRAIN, &g_saved);
  g_raw = false;
}

// Milliseconds on the monotonic clock, so setting the system's time neither delays nor hastens
// retries and bells. For example 12 s and 345678901 ns give 12345. These values must not be mixed
// with wall_seconds, which counts from the epoch.
int64_t now_ms() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// --- one node, as today: attached full screen until the door ends ----------

int single_node(const std::string& node_dir) {
  host::ConsoleClient console;
  const std::string socket_path = host::join(node_dir, proto::kSocketName);
  // The socket file is looked for first, so an empty node fails at once without going through
  // connect.
  if (::access(socket_path.c_str(), F_OK) != 0 || !console.connect(node_dir, 3000)) {
    std::fprintf(stderr,
                 "twconsole: no door answered on %s/twlocal.sock (no caller on the node, "
                 "or another console is attached)\n",
                 node_dir.c_str());
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);
  // SIGWINCH has to be blocked for it to be read from the signalfd. A resize then arrives as one
  // more descriptor in the poll below, and no handler interrupts a draw.
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGWINCH);
  ::sigprocmask(SIG_BLOCK, &mask, nullptr);
  int sig_fd = ::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);

  enter_raw();
  int rows = 25, cols = 80;
  terminal_size(&rows, &cols);
  std::string status;
  // The filters and the key parser live outside the loop, so one set of them sees the whole stream
  // in order, however the bytes are divided among reads and events.
  twconsole::EscapeFilter escapes;
  twlib::Cp437Filter filter;
  twconsole::LocalKeys keys;
  // Starts with the default of 24 rows; an info event that tells another height changes it below.
  twconsole::NodeScreen screen;
  bool dirty = false;
  write_all("\x1b[r\x1b[2J\x1b[H");

  const char* why = "the door has ended";
  // The first poll returns at once, because the client may already hold events read while
  // connecting, and those would not make its descriptor readable again.
  bool first = true;
  for (;;) {
    struct pollfd fds[3] = {{0, POLLIN, 0}, {console.fd(), POLLIN, 0}, {sig_fd, POLLIN, 0}};
    // An Escape alone goes to the door once the keyboard is quiet for a moment.
    int r = ::poll(fds, 3, first ? 0 : keys.holding() ? 100 : -1);
    first = false;
    if (r < 0 && errno != EINTR) break;
    if (r > 0 && (fds[2].revents & POLLIN)) {
      struct signalfd_siginfo si;
      // Empties the signalfd, which is non-blocking, so several resizes in quick succession cost
      // one redraw.
      while (::read(sig_fd, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
      }
      terminal_size(&rows, &cols);
      // The terminal is cleared below, so what the model remembers as drawn is no longer there;
      // without this, unchanged rows would stay blank.
      screen.invalidate();
      write_all("\x1b[0m\x1b[2J" + screen.draw(rows) + twconsole::draw_status_bar(status, rows));
    }
    if (r == 0) {
      std::string held = keys.flush();
      if (!held.empty() && !console.send_keys(held)) break;
    }
    // A hangup is read as well: the read then gives the end of input and ends the loop, where
    // ignoring it would make poll return at once again and again.
    if (r > 0 && (fds[0].revents & (POLLIN | POLLHUP))) {
      char buf[1024];
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n <= 0) {
        why = "end of the console's input";
        break;
      }
      auto typed = keys.feed(std::string_view(buf, static_cast<size_t>(n)));
      // Keys go out before the breaks, and both before a detach is looked at, so what was typed
      // ahead of leaving in the same read still reaches the door.
      if (!typed.keys.empty() && !console.send_keys(typed.keys)) break;
      for (int i = 0; i < typed.breaks; ++i) console.send_break();
      if (typed.detach) {
        why = "left the console";
        break;
      }
    }
    // Events the client already holds (read with its greeting) come first.
    while (auto e = console.next_event(0)) {
      switch (e->kind) {
        case host::ConsoleEvent::screen:
          // The order matters: escape sequences are filtered on the door's own bytes, then the
          // text becomes UTF-8, which is what the screen model takes. Drawing waits until all
          // pending events are in.
          screen.feed(filter.feed(escapes.feed(e->bytes)));
          dirty = true;
          break;
        case host::ConsoleEvent::status_bar:
          // Kept because a resize or a change of height clears the whole terminal, and the bar
          // must then be drawn again without the door sending it.
          status = e->bytes;
          write_all(twconsole::draw_status_bar(status, rows));
          break;
        case host::ConsoleEvent::tone:
          write_all("\a");  // a terminal has no speaker of its own pitch
          break;
        case host::ConsoleEvent::cursor:
          write_all(twconsole::cursor_sequence(e->shape));
          break;
        case host::ConsoleEvent::clear:
          screen.feed("\x1b[0m\x1b[2J\x1b[H");
          dirty = true;
          break;
        case host::ConsoleEvent::page:
          break;  // the tones ring here
        case host::ConsoleEvent::info: {
          // A throwaway view: of all that the door tells about the caller, this mode needs just
          // the height of his terminal.
          twconsole::NodeView told;
          twconsole::apply_info(told, e->bytes);
          if (told.rows != screen.rows()) {
            screen.set_rows(told.rows);
            write_all("\x1b[0m\x1b[2J" + twconsole::draw_status_bar(status, rows));
            dirty = true;
          }
          break;
        }
      }
    }
    if (dirty) write_all(screen.draw(rows));
    dirty = false;
    // Tested after the pending events were handled and drawn, so the last screen a door sent
    // before it ended is still shown.
    if (!console.connected()) break;
  }
  leave_terminal(rows);
  std::fprintf(stderr, "twconsole: %s.\n", why);
  return 0;
}

// --- the whole board ---------------------------------------------------------

// How much of a caller's screen is kept for opening his node: what the door
// itself replays to a console that attaches.
constexpr size_t kReplayLimit = 64 * 1024;
// A socket that refuses at once may be a door between bind and listen.
constexpr int kConnectRetries = 20;
// Together with kConnectRetries this gives a refusing socket 20 tries 100 ms apart, about two
// seconds, before the node counts as idle.
constexpr int kConnectRetryMs = 100;
constexpr int kBellMs = 2000;

struct Node {
  twconsole::NodeDir where;
  twconsole::NodeView view;
  int fd = -1;
  bool greeted = false;
  // Bytes received but not yet taken as whole frames; a frame cut off by the end of a read waits
  // here for the rest.
  std::string in;
  std::string replay;  // the caller's screen since its last clear
  int retries = 0;
  // On the clock of now_ms; 0 means no retry is planned. minute_due below is on the wall clock,
  // and timeout() converts it.
  int64_t retry_at = 0;
  int64_t minute_due = 0;  // epoch seconds when its line shows other minutes
};

int64_t wall_seconds() {
  return static_cast<int64_t>(::time(nullptr));
}

// Runs all nodes from one thread: run() polls the keyboard, signals, inotify and each node's
// socket, and the handlers change a Node and redraw its line. While full_ is -1 the overview owns
// the terminal; otherwise the open node does, and changes in the others are only recorded. Each
// connection stays up in both modes, so replay and ringing go on for nodes out of sight.
class Board {
 public:
  // nodes_ is filled here and never grows or shrinks later, so indexes, and the references that
  // methods keep across calls, stay valid for the board's life.
  Board(std::vector<twconsole::NodeDir> dirs, std::string home, std::string title)
      : home_(std::move(home)), title_(std::move(title)) {
    for (auto& d : dirs) {
      Node n;
      n.where = d;
      n.view.number = d.number;
      nodes_.push_back(std::move(n));
    }
  }

  int run();

 private:
  void watch();
  void refresh(size_t i);
  void connect(size_t i);
  void disconnect(size_t i, bool door_gone);
  void read_node(size_t i);
  void on_frame(size_t i, const proto::Frame& f);
  void send(size_t i, const std::string& frame);
  void on_keys(std::string_view bytes);
  void on_inotify();
  bool available() const { return !home_.empty() && host::sysop_available(home_); }
  void toggle_availability();
  void open(size_t i);
  void close_full(const std::string& note);
  void draw_overview();
  void draw_line(size_t i);
  // Terminal row of node i, counted from 1: rows 1 to 3 hold title, availability and heading, so
  // with top_ at 2 node index 5 is on row 7. The result may lie outside the list, which draw_line
  // checks.
  int line_row(size_t i) const { return 4 + static_cast<int>(i) - top_; }
  bool any_ringing() const;
  int timeout() const;
  void on_timer();

  std::vector<Node> nodes_;
  std::string home_;
  std::string title_;
  int inotify_ = -1;
  int home_wd_ = -1;
  // One entry for each node at the same index, -1 where the watch could not be set.
  std::vector<int> wds_;
  int rows_ = 25, cols_ = 80;
  size_t selected_ = 0;
  int top_ = 0;
  // While this is 0 or more, screen_ is set, as open() creates the two together; on_frame and
  // run() use screen_ on that promise.
  int full_ = -1;  // the node open full screen
  twconsole::EscapeFilter escapes_;
  twlib::Cp437Filter filter_;
  std::unique_ptr<twconsole::NodeScreen> screen_;  // the open node's
  bool dirty_ = false;
  twconsole::LocalKeys local_keys_;
  twconsole::OverviewKeys overview_keys_;
  // When the next bell is due on the clock of now_ms; 0 asks for one at once. All ringing nodes
  // share it, so two pages at a time ring no faster than one.
  int64_t next_bell_ = 0;
  int64_t last_tone_bell_ = 0;
  std::string note_;
  bool quit_ = false;
};

void Board::watch() {
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  const uint32_t mask =
      IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE | IN_ATTRIB;
  // An entry is added even when inotify is not available, to keep wds_ in step with nodes_.
  for (size_t i = 0; i < nodes_.size(); ++i)
    wds_.push_back(inotify_ >= 0 ? ::inotify_add_watch(inotify_, nodes_[i].where.dir.c_str(), mask)
                                 : -1);
  if (inotify_ >= 0 && !home_.empty())
    home_wd_ = ::inotify_add_watch(inotify_, home_.c_str(),
                                   IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM);
}

// Looks at the node's socket and drop file again after a change there.
void Board::refresh(size_t i) {
  // Decides from the file system what state an unattached node is in, and connects when the socket
  // is there and is ours. It is called at the start, after inotify events, on retries and after a
  // lost connection, so it has to bear being repeated.
  Node& n = nodes_[i];
  n.view.caller = twconsole::read_caller(n.where.dir);
  if (n.fd >= 0) return;  // attached: the connection tells when the door ends
  const std::string path = host::join(n.where.dir, proto::kSocketName);
  // lstat looks at the name itself and not through a symbolic link, so a link put in the socket's
  // place is judged by its own owner and type and comes out as unreadable or foreign.
  struct stat st {};
  n.view.owner.clear();
  if (::lstat(path.c_str(), &st) != 0) {
    n.view.state = twconsole::NodeView::idle;
    n.retries = 0;
  } else if (st.st_uid != ::geteuid()) {
    // Another user's door: its console is his, never ours.
    n.view.state = twconsole::NodeView::foreign;
    if (struct passwd* pw = ::getpwuid(st.st_uid))
      n.view.owner = pw->pw_name;
    else
      n.view.owner = "user " + std::to_string(st.st_uid);
  } else if (!S_ISSOCK(st.st_mode)) {
    n.view.state = twconsole::NodeView::unreadable;
  } else if (n.view.state != twconsole::NodeView::held) {
    connect(i);
  }
}

void Board::connect(size_t i) {
  Node& n = nodes_[i];
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  const std::string path = host::join(n.where.dir, proto::kSocketName);
  if (proto::connect_path(fd, path) != 0 && errno != EINPROGRESS && errno != EAGAIN) {
    ::close(fd);
    // A socket left by a door that was killed refuses for good; a door that
    // has bound it but not listened yet soon answers.
    if (n.retries < kConnectRetries) {
      // The retry is only noted here; timeout() shortens the wait for it and on_timer() makes it,
      // so the other nodes are served meanwhile.
      ++n.retries;
      n.retry_at = now_ms() + kConnectRetryMs;
      n.view.state = twconsole::NodeView::attaching;
    } else {
      n.retry_at = 0;
      n.view.state = twconsole::NodeView::idle;
    }
    return;
  }
  n.fd = fd;
  // A new connection starts without old bytes, since half a frame left from the previous one would
  // shift the reading of every frame after it. The node does not count as a door until its hello
  // arrives.
  n.greeted = false;
  n.in.clear();
  n.retry_at = 0;
  n.view.state = twconsole::NodeView::attaching;
}

// Closes the connection and looks at the node afresh. With door_gone the caller's data are dropped
// and an open full screen is closed; without it they are kept, as the reconnection made by
// refresh() is expected to bring the same door back.
void Board::disconnect(size_t i, bool door_gone) {
  Node& n = nodes_[i];
  if (n.fd >= 0) ::close(n.fd);
  n.fd = -1;
  bool was_greeted = n.greeted;
  n.greeted = false;
  n.view.ringing = false;
  if (door_gone) {
    n.view.state = twconsole::NodeView::idle;
    n.view.status_bar.clear();
    twconsole::apply_info(n.view, {});
    n.replay.clear();
  }
  if (full_ == static_cast<int>(i) && door_gone)
    close_full("node " + std::to_string(n.view.number) + ": the door has ended");
  // A door that dropped us for falling behind takes us back at once; one
  // that ended has removed its socket or refuses.
  n.retries = was_greeted ? 0 : kConnectRetries;
  refresh(i);
  if (full_ < 0) draw_overview();
}

void Board::send(size_t i, const std::string& frame) {
  Node& n = nodes_[i];
  if (n.fd < 0) return;
  std::string_view rest = frame;
  while (!rest.empty()) {
    ssize_t w = ::send(n.fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      struct pollfd p = {n.fd, POLLOUT, 0};
      if (::poll(&p, 1, 1000) <= 0) return;
      continue;
    }
    if (w <= 0) return;
    rest.remove_prefix(static_cast<size_t>(w));
  }
}

void Board::read_node(size_t i) {
  Node& n = nodes_[i];
  char buf[16384];
  for (;;) {
    ssize_t got = ::recv(n.fd, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) break;
    if (got <= 0) {
      // Hand out what came before the end.
      while (auto f = proto::take_frame(n.in)) on_frame(i, *f);
      // Busy was the last word before the end: the node stays held and is not connected again.
      // disconnect() would not do here, because a connection without a greeting counts there as a
      // door that has gone.
      if (n.view.state == twconsole::NodeView::held) {
        ::close(n.fd);
        n.fd = -1;
        if (full_ < 0) draw_line(i);
        return;
      }
      // A greeted connection whose socket file still exists was merely dropped, so the caller's
      // data are kept; no greeting, or no socket file, means that the door is gone.
      disconnect(i, !n.greeted ||
                        ::access(host::join(n.where.dir, proto::kSocketName).c_str(), F_OK) != 0);
      return;
    }
    n.in.append(buf, static_cast<size_t>(got));
    // A read that did not fill the buffer has most likely emptied the socket. Should more have
    // come since, the next poll reports it.
    if (static_cast<size_t>(got) < sizeof buf) break;
  }
  while (n.fd >= 0) {
    auto f = proto::take_frame(n.in);
    if (!f) break;
    on_frame(i, *f);
  }
}

void Board::on_frame(size_t i, const proto::Frame& f) {
  Node& n = nodes_[i];
  // Frames of nodes that are not open still update their view and replay; only writes to the
  // terminal depend on this.
  const bool shown = full_ == static_cast<int>(i);
  bool line_changed = false;
  switch (f.type) {
    case proto::hello:
      n.greeted = true;
      n.view.state = twconsole::NodeView::door;
      n.view.caller = twconsole::read_caller(n.where.dir);
      n.replay.clear();                   // the greeting brings the screen again
      twconsole::apply_info(n.view, {});  // and what the door tells of the caller
      line_changed = true;
      break;
    case proto::busy:
      n.view.state = twconsole::NodeView::held;
      line_changed = true;
      break;
    case proto::status_bar:
      n.view.status_bar = f.payload;
      if (shown) write_all(twconsole::draw_status_bar(n.view.status_bar, rows_));
      line_changed = true;
      break;
    case proto::info: {
      const int rows_before = n.view.rows;
      twconsole::apply_info(n.view, f.payload);
      if (shown && n.view.rows != rows_before) {
        screen_->set_rows(n.view.rows);
        write_all("\x1b[0m\x1b[2J" + twconsole::draw_status_bar(n.view.status_bar, rows_));
        dirty_ = true;
      }
      line_changed = true;
      break;
    }
    case proto::page:
      // A payload of any other length is ignored and leaves the ringing as it was.
      if (f.payload.size() == 1) {
        bool ring = f.payload[0] == 1;
        // Only the change from quiet to ringing resets the bell, so a door that repeats its page
        // does not make it ring faster.
        if (ring && !n.view.ringing) next_bell_ = 0;  // ring at once
        n.view.ringing = ring;
        line_changed = true;
      }
      break;
    case proto::screen:
      // Kept as the door sent it, before any filter, because open() passes the whole of it through
      // fresh filters.
      n.replay += f.payload;
      if (n.replay.size() > kReplayLimit) {
        // Keep whole lines of the tail.
        size_t cut = n.replay.find('\n', n.replay.size() - kReplayLimit);
        // With 70000 bytes the search starts at 4464; a line feed found at 4500 removes 4501 bytes
        // and leaves 65499. Without any line feed there the cut falls exactly at the limit.
        n.replay.erase(0, cut == std::string::npos ? n.replay.size() - kReplayLimit : cut + 1);
      }
      if (shown) {
        screen_->feed(filter_.feed(escapes_.feed(f.payload)));
        dirty_ = true;
      }
      break;
    case proto::clear:
      n.replay.clear();
      if (shown) {
        screen_->feed("\x1b[0m\x1b[2J\x1b[H");
        dirty_ = true;
      }
      break;
    case proto::cursor:
      // The range is checked before the cast, so a value beyond the three known shapes never
      // becomes a Cursor.
      if (shown && f.payload.size() == 1 && static_cast<unsigned char>(f.payload[0]) <= 2)
        write_all(twconsole::cursor_sequence(static_cast<host::Cursor>(f.payload[0])));
      break;
    case proto::tone:
      // The node in front of the sysop beeps, at most once a second: a
      // terminal has one bell, not a speaker of its own pitch.
      if (shown && now_ms() - last_tone_bell_ >= 1000) {
        last_tone_bell_ = now_ms();
        write_all("\a");
      }
      break;
    default:
      break;  // a frame of a later version
  }
  if (line_changed && full_ < 0) draw_line(i);
}

bool Board::any_ringing() const {
  for (const Node& n : nodes_)
    if (n.view.ringing) return true;
  return false;
}

// How long poll may sleep, in milliseconds: the time to the nearest retry, minute change or bell,
// or -1 when none is planned. Each source counted here must be served and moved on by on_timer, or
// the loop would spin with a wait of 0.
int Board::timeout() const {
  int64_t soonest = -1;
  // Zero and negative times mean nothing planned and are passed over.
  auto take = [&](int64_t at) {
    if (at > 0 && (soonest < 0 || at < soonest)) soonest = at;
  };
  for (const Node& n : nodes_) take(n.retry_at);
  if (full_ < 0) {
    const int64_t wall = wall_seconds();
    // Turns a wall clock time into one on the monotonic clock: with minute_due 42 s ahead and
    // now_ms at 500000, the line is due at 542000. Lines matter only while the overview is shown.
    for (const Node& n : nodes_)
      if (n.minute_due > 0) take(now_ms() + std::max<int64_t>(0, n.minute_due - wall) * 1000);
  }
  // A next_bell_ of 0 would be passed over by take, so 1 stands in for it: a moment long past,
  // which gives a wait of 0.
  if (any_ringing()) take(next_bell_ > 0 ? next_bell_ : 1);
  if (soonest < 0) return -1;  // nothing to wait for but events
  int64_t left = soonest - now_ms();
  // The cap of one minute also keeps the value within an int. Waking early does no harm, as
  // on_timer compares each time with the clock itself.
  return left < 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 60000));
}

void Board::on_timer() {
  int64_t now = now_ms();
  for (size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i].retry_at > 0 && nodes_[i].retry_at <= now && nodes_[i].fd < 0) {
      // Cleared before refresh(), which may plan the next try through connect(); clearing it
      // afterwards would wipe that out.
      nodes_[i].retry_at = 0;
      refresh(i);
      if (full_ < 0) draw_line(i);
    }
  }
  if (full_ < 0) {
    const int64_t wall = wall_seconds();
    for (size_t i = 0; i < nodes_.size(); ++i)
      if (nodes_[i].minute_due > 0 && nodes_[i].minute_due <= wall) draw_line(i);
  }
  if (any_ringing() && (next_bell_ == 0 || next_bell_ <= now)) {
    // One bell serves however many nodes ring, and the next follows kBellMs later. This runs in
    // full screen too, so a page from another node is heard there.
    write_all("\a");
    next_bell_ = now + kBellMs;
  }
}

void Board::on_inotify() {
  alignas(struct inotify_event) char buf[8192];
  // Events are gathered first and handled after the queue is empty, so a drop file written in
  // several steps costs one refresh of its node.
  std::vector<bool> touched(nodes_.size(), false);
  bool home_touched = false;
  for (;;) {
    ssize_t got = ::read(inotify_, buf, sizeof buf);
    if (got <= 0) break;
    for (char* p = buf; p < buf + got;) {
      auto* ev = reinterpret_cast<struct inotify_event*>(p);
      // Events vary in size: ev->len counts the file name that follows the fixed part, with its
      // padding.
      p += sizeof(struct inotify_event) + ev->len;
      if (ev->wd == home_wd_) {
        home_touched = true;
        continue;
      }
      // The search does not stop at the first match, because two entries naming the same directory
      // share one watch descriptor.
      for (size_t i = 0; i < wds_.size(); ++i)
        if (wds_[i] == ev->wd) touched[i] = true;
    }
  }
  for (size_t i = 0; i < nodes_.size(); ++i) {
    if (!touched[i]) continue;
    // Something changed in the directory, perhaps a new door's socket, so the connection gets its
    // full number of tries again.
    nodes_[i].retries = 0;
    refresh(i);
    if (full_ < 0) draw_line(i);
  }
  if (home_touched && full_ < 0) draw_overview();
}

// The file is the whole state: nothing is remembered here, and draw_overview asks available()
// again, so the line shows what is really on disk even after a failed write.
void Board::toggle_availability() {
  if (home_.empty()) {
    note_ = "no home directory known: start twconsole with --home DIR";
  } else if (available()) {
    host::remove_file(host::resolve(host::join(home_, "SYSOP.AVL")));
    note_.clear();
  } else if (!host::write_file(host::join(home_, "SYSOP.AVL"), "")) {
    note_ = "cannot write SYSOP.AVL in " + home_ + ": " + std::strerror(errno);
  } else {
    note_.clear();
  }
  draw_overview();
}

void Board::open(size_t i) {
  Node& n = nodes_[i];
  if (n.view.state != twconsole::NodeView::door) {
    note_ = "node " + std::to_string(n.view.number) + ": no door to open";
    draw_overview();
    return;
  }
  full_ = static_cast<int>(i);
  selected_ = i;
  // Fresh filters and keys, so a sequence left half read in the node opened before cannot swallow
  // the start of this one.
  escapes_ = twconsole::EscapeFilter();
  filter_ = twlib::Cp437Filter();
  local_keys_ = twconsole::LocalKeys();
  screen_ = std::make_unique<twconsole::NodeScreen>(n.view.rows);
  // The replay rebuilds the caller's present screen in an empty model of his height, and the
  // frames that follow continue from there.
  screen_->feed(filter_.feed(escapes_.feed(n.replay)));
  dirty_ = false;
  write_all("\x1b[0m\x1b[r\x1b[2J\x1b[?25h" + screen_->draw(rows_) +
            twconsole::draw_status_bar(n.view.status_bar, rows_));
}

void Board::close_full(const std::string& note) {
  // Must come before draw_overview(), which does nothing while a node is open. The node's
  // connection is left as it is, so it can be opened again at once.
  full_ = -1;
  note_ = note;
  draw_overview();
}

// Does not test full_ itself, so callers must make sure that the overview is on the terminal, or
// the line would be written over the open node's screen.
void Board::draw_line(size_t i) {
  int row = line_row(i);
  Node& n = nodes_[i];
  const int64_t wall = wall_seconds();
  // Worked out even for a line scrolled out of view; otherwise its old time would stay in the past
  // and timeout() would keep returning 0.
  n.minute_due = twconsole::next_minute_change(n.view, wall);
  if (row < 4 || row > rows_ - 2) return;
  std::string attr = "\x1b[0m";
  if (n.view.ringing) attr += "\x1b[1;5;33;41m";  // a page: bright, blinking
  if (i == selected_) attr += "\x1b[7m";
  write_all("\x1b[" + std::to_string(row) + ";1H" + attr +
            twconsole::overview_line(n.view, cols_, wall) + "\x1b[0m");
}

void Board::draw_overview() {
  if (full_ >= 0) return;
  // Room for the list: three rows above it, a blank one and the foot below. On 25 rows that is 20
  // lines, rows 4 to 23, the same range that draw_line accepts.
  int lines = rows_ - 5;
  if (lines < 1) lines = 1;
  // Moves the window just far enough to hold the selection: with 20 lines and top_ 0, selecting
  // index 20 makes top_ 1.
  if (static_cast<int>(selected_) < top_) top_ = static_cast<int>(selected_);
  if (static_cast<int>(selected_) >= top_ + lines) top_ = static_cast<int>(selected_) - lines + 1;
  std::string out =
      "\x1b[r\x1b[0m\x1b[?25l\x1b[2J\x1b[1;1H\x1b[1mThreshwyn 2000 sysop console\x1b[0m  " + title_;
  out += "\x1b[2;1H" + twconsole::availability_text(!home_.empty(), available());
  out += "\x1b[3;1H" + twconsole::overview_heading();
  write_all(out);
  for (size_t i = 0; i < nodes_.size(); ++i) draw_line(i);
  std::string foot = note_.empty() ? twconsole::overview_keys_text(cols_) : note_;
  if (static_cast<int>(foot.size()) > cols_) foot.resize(static_cast<size_t>(cols_));
  write_all("\x1b[" + std::to_string(rows_) + ";1H\x1b[0m" + foot);
}

void Board::on_keys(std::string_view bytes) {
  if (full_ >= 0) {
    size_t i = static_cast<size_t>(full_);
    auto typed = local_keys_.feed(bytes);
    if (!typed.keys.empty()) send(i, proto::frame(proto::keys, typed.keys));
    for (int b = 0; b < typed.breaks; ++b) send(i, proto::frame(proto::brk));
    if (typed.detach) close_full({});
    return;
  }
  for (const auto& k : overview_keys_.feed(bytes)) {
    size_t before = selected_;
    switch (k.key) {
      case twconsole::OverviewKey::none:
        if (k.line >= 0 && static_cast<size_t>(k.line) < nodes_.size())
          selected_ = static_cast<size_t>(k.line);
        break;
      case twconsole::OverviewKey::up:
        if (selected_ > 0) --selected_;
        break;
      case twconsole::OverviewKey::down:
        if (selected_ + 1 < nodes_.size()) ++selected_;
        break;
      case twconsole::OverviewKey::open:
        note_.clear();
        open(selected_);
        return;  // keys after it belong to the node
      case twconsole::OverviewKey::answer: {
        // The chosen node when it rings, else the first that rings.
        size_t pick = nodes_.size();
        if (nodes_[selected_].view.ringing) pick = selected_;
        for (size_t i = 0; i < nodes_.size() && pick == nodes_.size(); ++i)
          if (nodes_[i].view.ringing) pick = i;
        if (pick == nodes_.size()) {
          note_ = "no page is ringing";
          draw_overview();
          break;
        }
        note_.clear();
        // The node is opened first so that its screen is up when the door reacts to the Ctrl-T
        // sent next.
        open(pick);
        send(pick, proto::frame(proto::keys, "\x14"));
        return;
      }
      case twconsole::OverviewKey::availability:
        toggle_availability();
        break;
      case twconsole::OverviewKey::retry:
        for (size_t i = 0; i < nodes_.size(); ++i) {
          if (nodes_[i].view.state == twconsole::NodeView::held) {
            // The state has to leave held first, because refresh() does not connect a held node.
            nodes_[i].view.state = twconsole::NodeView::idle;
            nodes_[i].retries = 0;
            refresh(i);
          }
        }
        draw_overview();
        break;
      case twconsole::OverviewKey::quit:
        quit_ = true;
        return;
    }
    if (selected_ != before) {
      // Two lines are enough for a move inside the window; when the new selection lies outside it,
      // draw_line writes nothing and the whole overview is drawn again at its new top.
      draw_line(before);
      draw_line(selected_);
      if (line_row(selected_) < 4 || line_row(selected_) > rows_ - 2) draw_overview();
    }
  }
}

int Board::run() {
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t mask;
  sigemptyset(&mask);
  for (int s : {SIGWINCH, SIGTERM, SIGHUP, SIGINT}) sigaddset(&mask, s);
  ::sigprocmask(SIG_BLOCK, &mask, nullptr);
  int sig_fd = ::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
  // The watches are set before the first refresh, so a door that starts in between is still
  // reported as an event.
  watch();
  enter_raw();
  terminal_size(&rows_, &cols_);
  for (size_t i = 0; i < nodes_.size(); ++i) refresh(i);
  draw_overview();

  std::vector<struct pollfd> fds;
  const char* why = "left the console";
  while (!quit_) {
    // Built anew on each pass because descriptors come and go. The places are fixed: 0 keyboard, 1
    // signals, 2 inotify, then node i at 3 + i.
    fds.clear();
    fds.push_back({0, POLLIN, 0});
    fds.push_back({sig_fd, POLLIN, 0});
    fds.push_back({inotify_, POLLIN, 0});
    for (const Node& n : nodes_) fds.push_back({n.fd, POLLIN, 0});  // -1 is skipped
    int wait = timeout();
    // A held Escape limits the wait to 100 ms: -1 and 5000 both become 100, while 40 stays 40.
    if (full_ >= 0 && local_keys_.holding()) wait = wait < 0 || wait > 100 ? 100 : wait;
    int r = ::poll(fds.data(), fds.size(), wait);
    if (r < 0 && errno != EINTR) break;
    if (r == 0 && full_ >= 0) {
      std::string held = local_keys_.flush();
      if (!held.empty()) send(static_cast<size_t>(full_), proto::frame(proto::keys, held));
    }
    // Called on every pass and not just after a timeout, so a node that sends without pause cannot
    // hold up the bells and retries.
    on_timer();
    if (r <= 0) continue;
    if (fds[1].revents & POLLIN) {
      struct signalfd_siginfo si;
      bool resized = false;
      while (::read(sig_fd, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
        if (si.ssi_signo == SIGWINCH) {
          resized = true;
        } else {
          // The loop ends by its own condition, so the terminal is restored as after an ordinary
          // exit.
          quit_ = true;
          why = "ended by a signal";
        }
      }
      if (resized) {
        terminal_size(&rows_, &cols_);
        if (full_ >= 0) {
          const Node& n = nodes_[static_cast<size_t>(full_)];
          screen_->invalidate();
          write_all("\x1b[0m\x1b[2J" + screen_->draw(rows_) +
                    twconsole::draw_status_bar(n.view.status_bar, rows_));
        } else {
          draw_overview();
        }
      }
    }
    if (fds[2].revents & POLLIN) on_inotify();
    // on_timer and on_inotify may have connected a node since the poll; its place still holds -1,
    // so it waits for the next pass instead of being read on an answer that was not about it.
    for (size_t i = 0; i < nodes_.size(); ++i)
      if (fds[3 + i].fd >= 0 && (fds[3 + i].revents & (POLLIN | POLLHUP | POLLERR)) &&
          nodes_[i].fd == fds[3 + i].fd)
        read_node(i);
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      char buf[1024];
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n <= 0) {
        why = "end of the console's input";
        break;
      }
      on_keys(std::string_view(buf, static_cast<size_t>(n)));
    }
    // One draw after all the frames of this pass, so a burst of output from the door becomes a
    // single update.
    if (full_ >= 0 && dirty_) write_all(screen_->draw(rows_));
    dirty_ = false;
  }
  write_all("\x1b[0m\x1b[2J\x1b[H");
  leave_terminal(rows_);
  std::fprintf(stderr, "twconsole: %s.\n", why);
  return 0;
}

// Follows the /proc link to the running program, so it does not depend on the working directory or
// on how the program was called. An empty string means that it could not be read.
std::string program_dir() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  std::string home;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("twconsole (Threshwyn 2000) %s\n", TW_VERSION);
      return 0;
    } else if (a == "--home" && i + 1 < argc) {
      home = argv[++i];
    } else if (a.rfind("--home=", 0) == 0) {
      home = a.substr(7);
    } else if (a.rfind("-", 0) == 0) {
      std::fprintf(stderr, "twconsole: unknown option \"%s\"\n\n%s", a.c_str(), kUsage);
      return 2;
    } else {
      args.push_back(a);
    }
  }
  // One node directory opens that node; a name that is no directory at all
  // (a typing slip) is told as such below, not as a node without a door.
  if (args.size() == 1 && host::dir_exists(args[0]) && twconsole::bbs_root_of(args[0]).empty())
    return single_node(args[0]);
  std::string error;
  auto nodes = twconsole::find_nodes(args, &error);
  if (nodes.empty()) {
    std::fprintf(stderr, "twconsole: %s\n", error.c_str());
    return 1;
  }
  std::string title = args.size() == 1 ? host::absolute_path(args[0])
                      : args.empty()   ? std::string("(the BBS of $SBBSCTRL or /sbbs)")
                                       : std::to_string(nodes.size()) + " nodes";
  // Both this and the title read nodes, so they have to come before the list is moved into the
  // board. The list is not empty here, which Board relies on when it looks at the selected node.
  std::string home_dir = twconsole::find_home(home, program_dir(), nodes);
  return Board(std::move(nodes), home_dir, title).run();
}
