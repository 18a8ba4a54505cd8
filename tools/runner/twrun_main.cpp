// twrun: the local runner. It plays the BBS for one local caller: lays out a
// sandbox BBS with a drop file for the caller, the door's home directory as
// the installer lays it out, starts the door on a pseudo-terminal of 80x24 in
// its home directory with the BBS's environment, carries keys and screen
// between the door and this terminal, and when the door ends says what the
// BBS would do next from the hang-up module the door left.
#include <fcntl.h>
#include <libtelnet.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/lib/cp437.hpp"
#include "tools/lib/pty_spawn.hpp"
#include "tools/lib/sandbox.hpp"
#include "tools/runner/local_bbs.hpp"
#include "tools/runner/logon_check.hpp"

namespace fs = std::filesystem;

namespace {

constexpr char kHangUpKey = 0x1D;  // Ctrl-]
constexpr int kDoorRows = 24;      // the door's terminal is 80x24, as a caller's

const char kUsage[] =
    "usage: twrun [options]\n"
    "Starts the gate door for one local caller against a sandbox BBS.\n"
    "\n"
    "  --name NAME        the caller's name (default \"Joe Caller\")\n"
    "  --level N          security level, 0..255 (default 50; 90 and up is a sysop to\n"
    "                     the door kit; the gate door takes user 1 at level 99 and up\n"
    "                     for the sysop and lets him straight through)\n"
    "  --user N           user number, 1..65535 (default 2)\n"
    "  --node N           node number, 1..250 (default 1)\n"
    "  --time MINUTES     time the caller has left (default 60)\n"
    "  --password PW      system password in DATA.CFG (default \"sesame\")\n"
    "  --validate PW      validation password (default \"validate\")\n"
    "  --chat PW          chat password (default \"chat\")\n"
    "  --dir DIR          lay the sandbox out in DIR (default: a fresh one in\n"
    "                     $TMPDIR)\n"
    "  --door PATH        the door to start (default: twdoor of this build; try\n"
    "                     twnewusr)\n"
    "  --dist DIR         the distribution folder to install from (default: dist/)\n"
    "  --utf8             draw the door's CP437 as UTF-8 even when the locale is not\n"
    "                     UTF-8 (LANG unset, as in minimal containers)\n"
    "  --no-pause         start the door at once, without waiting for a key\n"
    "  --help             this text\n"
    "  --version          the release twrun comes from\n"
    "\n"
    "Run again with the same --dir, the sandbox keeps what it holds: the other\n"
    "nodes' records and users, the lists and counts, the messages and logs, and the\n"
    "screens installed before (from an earlier --dist too; a new --dist replaces\n"
    "them, the counts still kept). data.cfg is written anew from these options.\n"
    "\n"
    "During the call Ctrl-] hangs up, as a caller who drops the line.\n"
    "\n"
    "The local BBS, for several callers at once over telnet:\n"
    "  --listen PORT      answer calls on PORT (0: any free port); each call gets the\n"
    "                     next free node, as \"Caller N\", user N+1. Ctrl-C hangs up\n"
    "                     every caller and ends\n"
    "  --bind ADDRESS     the address to answer on (default 127.0.0.1, this machine\n"
    "                     only)\n"
    "  --nodes N          nodes, so callers at once, 1..250 (default 4)\n"
    "  --cp437            send the door's bytes as they are, for a CP437 terminal\n"
    "                     (default: translated for a UTF-8 terminal, as the BBS does)\n"
    "  --socket           run the door as the BBS runs a socket door: DOOR32.SYS in\n"
    "                     the node directory names the connection, which the door\n"
    "                     inherits on descriptor 3 and speaks telnet on itself (its\n"
    "                     CP437 goes out untranslated); its standard input and\n"
    "                     output are /dev/null (with --listen, for every call). The\n"
    "                     verdict says whether it hung up the call\n"
    "  --other-bbs        with --socket: a board of another BBS package, DOOR32.SYS\n"
    "                     alone (no XTRN.DAT, NODE.DAB or NAME.DAT)\n"
    "With --listen, --level, --time, the passwords, --dir, --door and --dist apply\n"
    "to every caller; --name, --user and --node do not.\n";

struct Options {
  std::string name = "Joe Caller";
  long level = 50;
  long user = 2;
  long node = 1;
  long minutes = 60;
  std::string password = "sesame";
  std::string validate = "validate";
  std::string chat = "chat";
  std::string dir;
  std::string door;
  std::string dist;
  bool utf8 = false;
  bool pause = true;
  long listen = -1;
  std::string bind = "127.0.0.1";
  long nodes = 4;
  bool cp437 = false;
  bool socket = false;
  bool other_bbs = false;
};

[[noreturn]] void usage_error(const std::string& what) {
  std::fprintf(stderr, "twrun: %s\n\n%s", what.c_str(), kUsage);
  std::exit(2);
}

long number(const std::string& opt, const std::string& text, long lo, long hi) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi)
    usage_error(opt + " wants a number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                ", not \"" + text + "\"");
  return v;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string value;
    bool has_value = false;
    if (size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      has_value = true;
    }
    auto take = [&]() -> std::string {
      if (has_value) return value;
      if (i + 1 >= argc) usage_error(a + " needs a value");
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (a == "--version") {
      std::printf("twrun (Threshwyn 2000) %s\n", TW_VERSION);
      std::exit(0);
    } else if (a == "--name") {
      o.name = take();
      if (o.name.empty()) usage_error("--name wants 1 to 25 characters");
    } else if (a == "--level") {
      o.level = number(a, take(), 0, 255);
    } else if (a == "--user") {
      o.user = number(a, take(), 1, 65535);
    } else if (a == "--node") {
      o.node = number(a, take(), 1, 250);
    } else if (a == "--time") {
      o.minutes = number(a, take(), 0, 1092);  // the drop file holds seconds in 16 bits
    } else if (a == "--password") {
      o.password = take();
    } else if (a == "--validate") {
      o.validate = take();
    } else if (a == "--chat") {
      o.chat = take();
    } else if (a == "--dir") {
      o.dir = take();
    } else if (a == "--door") {
      o.door = take();
    } else if (a == "--dist") {
      o.dist = take();
    } else if (a == "--utf8") {
      o.utf8 = true;
    } else if (a == "--no-pause") {
      o.pause = false;
    } else if (a == "--listen") {
      o.listen = number(a, take(), 0, 65535);
    } else if (a == "--bind") {
      o.bind = take();
    } else if (a == "--nodes") {
      o.nodes = number(a, take(), 1, 250);
    } else if (a == "--cp437") {
      o.cp437 = true;
    } else if (a == "--socket") {
      o.socket = true;
    } else if (a == "--other-bbs") {
      o.other_bbs = true;
    } else {
      usage_error("unknown option \"" + a + "\"");
    }
  }
  if (o.other_bbs && !o.socket) usage_error("--other-bbs goes with --socket");
  for (const std::string* pw : {&o.password, &o.validate, &o.chat})
    if (pw->find_first_of("\r\n") != std::string::npos)
      usage_error("a password cannot hold a line end");
  return o;
}

// The door of this build: twrun lives in build/tools, the doors in build/gate
// and build/newuser.
std::string default_door() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  self[n] = '\0';
  return (fs::path(self).parent_path().parent_path() / "gate" / "twdoor").string();
}

// The sysop console of this build, beside twrun; its bare name otherwise.
std::string console_program() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "twconsole";
  self[n] = '\0';
  fs::path beside = fs::path(self).parent_path() / "twconsole";
  return access(beside.c_str(), X_OK) == 0 ? beside.string() : "twconsole";
}

// Our own terminal, raw while the call lasts and restored on every way out.
termios g_saved;
bool g_raw = false;
int g_signal_pipe[2] = {-1, -1};

void restore_terminal() {
  if (g_raw) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
    g_raw = false;
  }
}

void on_signal(int sig) {
  unsigned char b = static_cast<unsigned char>(sig);
  ssize_t w = write(g_signal_pipe[1], &b, 1);
  (void)w;
}

void enter_raw() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
  termios raw = g_saved;
  cfmakeraw(&raw);
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0) g_raw = true;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p = {fd, POLLOUT, 0};
      poll(&p, 1, 1000);
    } else {
      return;
    }
  }
}

// The locale as the tester set it, for the warning.
std::string locale_name() {
  const std::string setting = twlib::locale_setting();
  return setting.empty() ? "LANG unset" : setting;
}

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  bool operator==(const FileId& o) const {
    return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

std::optional<FileId> file_id(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino, st.st_mtim};
}

// Carries bytes both ways until the door ends. Returns its wait status;
// caller_dropped tells whether the line was dropped on this side.
int relay(const twlib::PtyChild& door, bool utf8, bool& caller_dropped) {
  twlib::Cp437Filter filter(utf8);
  twlib::Utf8ToCp437 keys_in;
  int master = door.master;
  bool input_open = true;
  bool output_open = true;
  bool hung_up = false;
  int waited_ms = 0;
  int pidfd = twlib::open_process_fd(door.pid);
  char buf[8192];
  for (;;) {
    pollfd p[4];
    nfds_t n = 0;
    int in_i = -1, out_i = -1, sig_i = -1, proc_i = -1;
    if (input_open && !hung_up) {
      in_i = static_cast<int>(n);
      p[n++] = {STDIN_FILENO, POLLIN, 0};
    }
    // After a hang-up by signal the terminal stays open: what the door still
    // writes is shown, and it never blocks on a full terminal.
    if (output_open && master >= 0) {
      out_i = static_cast<int>(n);
      p[n++] = {master, POLLIN, 0};
    }
    sig_i = static_cast<int>(n);
    p[n++] = {g_signal_pipe[0], POLLIN, 0};
    if (pidfd >= 0) {
      proc_i = static_cast<int>(n);
      p[n++] = {pidfd, POLLIN, 0};
    }
    // Without a pidfd the end shows as the terminal's hang-up; after our own
    // hang-up we look for the end now and then. A door that outlives a
    // hang-up gets what the BBS sends: SIGTERM after 5 s, SIGKILL 5 s later.
    int timeout = -1;
    if (hung_up)
      timeout = pidfd < 0 ? 100 : 5000;
    else if (pidfd < 0 && !output_open)
      timeout = 100;
    int r = poll(p, n, timeout);
    if (r < 0 && errno != EINTR) break;
    if (hung_up && r == 0) {
      waited_ms += timeout;
      if (waited_ms >= 10000)
        kill(-door.pid, SIGKILL);
      else if (waited_ms >= 5000)
        kill(-door.pid, SIGTERM);
    }
    if (r > 0 && p[sig_i].revents & POLLIN) {
      unsigned char sig = 0;
      if (read(g_signal_pipe[0], &sig, 1) == 1) {
        // The tester's terminal went away or we were told to stop: the
        // caller is gone, and the door learns it as the BBS would tell it.
        kill(-door.pid, SIGHUP);  // the door and its children, as a line drop does
        hung_up = true;
      }
    }
    if (r > 0 && out_i >= 0 && p[out_i].revents) {
      ssize_t got = read(master, buf, sizeof buf);
      if (got > 0) {
        write_all(STDOUT_FILENO, filter.feed(std::string_view(buf, static_cast<size_t>(got))));
      } else if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
        output_open = false;  // every writer of the door's terminal has gone
      }
    }
    if (r > 0 && in_i >= 0 && p[in_i].revents) {
      ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
      if (got > 0) {
        std::string_view keys(buf, static_cast<size_t>(got));
        size_t cut = keys.find(kHangUpKey);
        std::string_view typed = keys.substr(0, cut);
        write_all(master, utf8 ? keys_in.feed(typed) : std::string(typed));
        if (cut != std::string_view::npos) hung_up = true;
      } else if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
        input_open = false;
        hung_up = true;  // our input ended: the caller has dropped
      }
      if (hung_up && master >= 0) {
        // Closing the master is the line dropping: the door's terminal hangs
        // up and the kernel sends it SIGHUP.
        close(master);
        master = -1;
        output_open = false;
        // And what the BBS sends when a caller drops, to the door's children too.
        kill(-door.pid, SIGHUP);
      }
    }
    caller_dropped = hung_up;
    int status = 0;
    bool ended = false;
    if (proc_i >= 0 && r > 0 && (p[proc_i].revents & POLLIN)) ended = true;
    if (pidfd < 0 && waitpid(door.pid, &status, WNOHANG) == door.pid) {
      if (pidfd >= 0) close(pidfd);
      if (master >= 0) close(master);
      return status;
    }
    if (ended) {
      // Its last words, then its status.
      while (master >= 0) {
        pollfd q = {master, POLLIN, 0};
        if (poll(&q, 1, 0) <= 0) break;
        ssize_t got = read(master, buf, sizeof buf);
        if (got <= 0) break;
        write_all(STDOUT_FILENO, filter.feed(std::string_view(buf, static_cast<size_t>(got))));
      }
      while (waitpid(door.pid, &status, 0) < 0 && errno == EINTR) {
      }
      close(pidfd);
      if (master >= 0) close(master);
      return status;
    }
  }
  int status = 0;
  kill(door.pid, SIGKILL);
  waitpid(door.pid, &status, 0);
  return status;
}

// The caller's side of telnet for a socket door run on this terminal: the
// door's bytes without the protocol, this terminal's keys with 0xFF doubled.
struct TelnetCaller {
  telnet_t* telnet = nullptr;
  std::string typed_for_door, shown;
  TelnetCaller() {
    static const telnet_telopt_t kNone[] = {{-1, 0, 0}};
    telnet = telnet_init(kNone, &TelnetCaller::on_event, 0, this);
  }
  ~TelnetCaller() {
    if (telnet) telnet_free(telnet);
  }
  static void on_event(telnet_t*, telnet_event_t* ev, void* self) {
    auto* me = static_cast<TelnetCaller*>(self);
    if (ev->type == TELNET_EV_DATA) me->shown.append(ev->data.buffer, ev->data.size);
    if (ev->type == TELNET_EV_SEND) me->typed_for_door.append(ev->data.buffer, ev->data.size);
  }
};

// Carries bytes between this terminal and a socket door's connection until
// the door ends. Returns its wait status; hung_up_itself tells whether the
// door shut the connection down (the runner keeps the door's end open, so
// only the door's shutdown ends it).
int relay_socket(pid_t door, int line, bool utf8, bool& caller_dropped, bool& hung_up_itself) {
  twlib::Cp437Filter filter(utf8);
  twlib::Utf8ToCp437 keys_in;
  TelnetCaller telnet;
  int pidfd = twlib::open_process_fd(door);
  bool line_open = true;
  char buf[8192];
  int status = 0;
  for (;;) {
    pollfd p[4] = {{STDIN_FILENO, POLLIN, 0},
                   {line_open ? line : -1, POLLIN, 0},
                   {g_signal_pipe[0], POLLIN, 0},
                   {pidfd, POLLIN, 0}};
    int r = poll(p, 4, pidfd < 0 ? 100 : -1);
    if (r < 0 && errno != EINTR) break;
    if (r > 0 && (p[2].revents & POLLIN)) {
      unsigned char sig = 0;
      if (read(g_signal_pipe[0], &sig, 1) == 1 && !caller_dropped) {
        caller_dropped = true;
        kill(-door, SIGHUP);
      }
    }
    if (r > 0 && p[1].revents) {
      ssize_t got = recv(line, buf, sizeof buf, MSG_DONTWAIT);
      if (got > 0) {
        telnet_recv(telnet.telnet, buf, static_cast<size_t>(got));
        write_all(STDOUT_FILENO, filter.feed(telnet.shown));
        telnet.shown.clear();
      } else if (got == 0) {
        line_open = false;  // the door shut the call down
        hung_up_itself = !caller_dropped;
      }
    }
    if (r > 0 && (p[0].revents & POLLIN) && !caller_dropped) {
      ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
      std::string_view keys(buf, got > 0 ? static_cast<size_t>(got) : 0);
      size_t cut = keys.find(kHangUpKey);
      std::string typed =
          utf8 ? keys_in.feed(keys.substr(0, cut)) : std::string(keys.substr(0, cut));
      if (!typed.empty()) telnet_send(telnet.telnet, typed.data(), typed.size());
      write_all(line, telnet.typed_for_door);
      telnet.typed_for_door.clear();
      if (cut != std::string_view::npos || got <= 0) {
        // The caller drops: what the BBS sends the door when he does.
        caller_dropped = true;
        kill(-door, SIGHUP);
      }
    }
    const bool ended = pidfd >= 0 ? (r > 0 && (p[3].revents & POLLIN)) : false;
    if (ended || (pidfd < 0 && waitpid(door, &status, WNOHANG) == door)) {
      if (ended) {
        while (waitpid(door, &status, 0) < 0 && errno == EINTR) {
        }
      }
      // Its last words, and whether it shut the call down before it ended.
      for (;;) {
        ssize_t got = recv(line, buf, sizeof buf, MSG_DONTWAIT);
        if (got > 0) {
          telnet_recv(telnet.telnet, buf, static_cast<size_t>(got));
          write_all(STDOUT_FILENO, filter.feed(telnet.shown));
          telnet.shown.clear();
          continue;
        }
        if (got == 0) hung_up_itself = !caller_dropped;
        break;
      }
      if (pidfd >= 0) close(pidfd);
      return status;
    }
  }
  kill(door, SIGKILL);
  waitpid(door, &status, 0);
  return status;
}

void say(const std::string& text) {
  // Line ends for a terminal that may be raw.
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  write_all(STDOUT_FILENO, out);
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  const bool locale_utf8 = twlib::locale_is_utf8();
  const bool utf8 = o.utf8 || locale_utf8;
  if (utf8) {
    // Names and passwords typed on this terminal as the door will see them.
    twlib::Utf8ToCp437 to_cp437;
    for (std::string* s : {&o.name, &o.password, &o.validate, &o.chat}) *s = to_cp437.feed(*s);
  }
  // The drop file's name line holds 25 characters.
  if (o.name.size() > 25) usage_error("--name wants 1 to 25 characters");
  std::string door = o.door.empty() ? default_door() : o.door;
  if (door.empty() || access(door.c_str(), X_OK) != 0) {
    std::fprintf(stderr,
                 "twrun: cannot run the door %s%s\n"
                 "Build it first (scripts/run builds everything), or name one with --door PATH.\n",
                 door.empty() ? "(none found)" : door.c_str(),
                 door.empty() ? "" : (std::string(": ") + std::strerror(errno)).c_str());
    return 2;
  }
  door = fs::absolute(door).string();

  twlib::Sandbox::Options so;
  so.root = o.dir;
  so.dist_dir = o.dist;
  so.remove_on_exit = false;  // the tester may want to read the log afterwards
  // A sandbox laid out before keeps what it holds.
  bool again = false;
  if (!o.dir.empty()) {
    std::error_code ec;
    again = fs::exists(fs::path(o.dir) / so.home_name / "homedir.dat", ec);
    if (again)
      so.existing = o.dist.empty() ? twlib::Sandbox::Options::Existing::keep
                                   : twlib::Sandbox::Options::Existing::keep_counts;
  }
  std::optional<twlib::Sandbox> box;
  if (o.listen >= 0) {
    twrun::ServeOptions serve;
    serve.address = o.bind;
    serve.port = static_cast<int>(o.listen);
    serve.nodes = static_cast<int>(o.nodes);
    serve.door = door;
    serve.level = static_cast<int>(o.level);
    serve.minutes = o.minutes;
    serve.utf8 = !o.cp437;
    serve.socket = o.socket;
    serve.door32_alone = o.other_bbs;
    try {
      box.emplace(so);
      box->cfg.set_system_password(o.password);
      box->cfg.set_validate_password(o.validate);
      box->cfg.set_chat_password(o.chat);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "twrun: cannot lay out the sandbox BBS: %s\n", e.what());
      return 2;
    }
    return twrun::serve(serve, *box);
  }
  try {
    box.emplace(so);
    if (again) {
      if (auto dab = box->read(box->ctrl_dir() + "/NODE.DAB"))
        box->nodes = twlib::node_dab_records(*dab);
      if (auto names = box->read(box->data_dir() + "/USER/NAME.DAT"))
        box->users = twlib::name_dat_names(*names);
    }
    box->drop.user_name = o.name;
    box->drop.real_name = o.name;
    box->drop.level = static_cast<int>(o.level);
    box->drop.transfer_level = std::to_string(o.level);
    box->drop.user_number = static_cast<int>(o.user);
    box->drop.node_number = static_cast<int>(o.node);
    box->drop.node_count =
        std::max({4, static_cast<int>(o.node), static_cast<int>(box->nodes.size())});
    box->drop.time_left = o.minutes * 60;
    box->nodes.resize(static_cast<size_t>(box->drop.node_count));
    box->nodes[static_cast<size_t>(o.node - 1)].status = 3;  // in use
    box->nodes[static_cast<size_t>(o.node - 1)].user = static_cast<uint16_t>(o.user);
    if (box->users.size() < static_cast<size_t>(o.user))
      box->users.resize(static_cast<size_t>(o.user));
    box->users[0] = box->users[0].empty() ? "Sysop" : box->users[0];
    box->users[static_cast<size_t>(o.user - 1)] = o.name;
    box->cfg.set_system_password(o.password);
    box->cfg.set_validate_password(o.validate);
    box->cfg.set_chat_password(o.chat);
    box->write_all();
    if (o.other_bbs) {
      // A board of another BBS package: DOOR32.SYS alone.
      std::remove((box->node_dir(box->drop.node_number) + "/XTRN.DAT").c_str());
      std::remove((box->ctrl_dir() + "/NODE.DAB").c_str());
      std::remove((box->data_dir() + "/USER/NAME.DAT").c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "twrun: cannot lay out the sandbox BBS: %s\n", e.what());
    return 2;
  }
  const std::string hangup = box->exec_dir() + "/hangup.bin";

  auto shown = [&](const std::string& cp437) { return utf8 ? twlib::cp437_to_utf8(cp437) : cp437; };
  say("twrun: sandbox BBS in " + box->root() + "\n");
  say("  caller \"" + shown(o.name) + "\", level " + std::to_string(o.level) + ", user " +
      std::to_string(o.user) + ", node " + std::to_string(o.node) + ", " +
      std::to_string(o.minutes) + " minutes left on the board\n");
  // The gate's own limit ends the door long before the BBS's time runs out.
  say("  the gate door allows " + box->cfg.line(7) + " seconds (DATA.CFG's door_time_limit)\n");
  say("  system password \"" + shown(o.password) + "\", validation password \"" +
      shown(o.validate) + "\", chat password \"" + shown(o.chat) + "\"\n");
  say("  door " + door + "\n  in " + box->home_dir() + "\n");
  say("  the sysop's console, from another terminal:\n    " + console_program() + " " +
      box->node_dir(box->drop.node_number) + "\n");
  if (!locale_utf8 && o.utf8)
    say("  The locale (" + locale_name() + ") is not UTF-8; --utf8 draws CP437 as UTF-8 anyway.\n");
  else if (!locale_utf8)
    say("  The locale (" + locale_name() +
        ") is not UTF-8: the door's CP437 reaches this terminal\n"
        "  unchanged. On a UTF-8 terminal, run with --utf8 (or LANG=C.UTF-8).\n");
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 &&
      (ws.ws_col < 80 || ws.ws_row < 24))
    say("  Your terminal is " + std::to_string(ws.ws_col) + "x" + std::to_string(ws.ws_row) +
        "; the door draws for 80x24, so make it at least that big.\n");
  say("  Ctrl-] hangs up during the call.\n");

  if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("twrun: pipe");
    return 2;
  }
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaction(sig, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  enter_raw();
  atexit(restore_terminal);
  if (o.pause && g_raw) {
    say("Press a key to call the door, or Ctrl-] to leave.\n");
    char k = 0;
    pollfd pw[2] = {{STDIN_FILENO, POLLIN, 0}, {g_signal_pipe[0], POLLIN, 0}};
    while (poll(pw, 2, -1) < 0 && errno == EINTR) {
    }
    if (pw[1].revents || read(STDIN_FILENO, &k, 1) != 1 || k == kHangUpKey || k == 0x03) {
      restore_terminal();
      say("twrun: not called.\n");
      return 0;
    }
  }

  std::optional<FileId> before = file_id(hangup);
  // The BBS has logged the caller on just before it starts the door.
  const int64_t logon_time = time(nullptr);
  bool dropped = false;
  bool hung_up_itself = false;
  int status = 0;
  if (o.socket) {
    // The BBS's socket door: the connection (here a socket pair whose other
    // end is this terminal) named in DOOR32.SYS, inherited on descriptor 3.
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      restore_terminal();
      std::perror("twrun: socketpair");
      return 2;
    }
    box->write_file(box->node_dir(box->drop.node_number) + "/DOOR32.SYS",
                    twrun::door32_sys(twrun::kDoorSocket, static_cast<int>(o.user), o.name,
                                      static_cast<int>(o.level), o.minutes, box->drop.node_number));
    std::string error;
    pid_t pid = twrun::spawn_socket_door(door, box->door_env(), box->home_dir(), sv[1], &error);
    if (pid < 0) {
      restore_terminal();
      std::fprintf(stderr, "twrun: %s\n", error.c_str());
      return 2;
    }
    // sv[1] stays open here: only the door's shutdown ends the call.
    status = relay_socket(pid, sv[0], utf8, dropped, hung_up_itself);
    close(sv[0]);
    close(sv[1]);
  }
  twlib::PtyChild child;
  if (!o.socket) try {
      child = twlib::pty_spawn({.argv = {door},
                                .env = box->door_env(),
                                .cwd = box->home_dir(),
                                .rows = kDoorRows,
                                .cols = 80,
                                .raw = true});
    } catch (const std::exception& e) {
      restore_terminal();
      std::fprintf(stderr, "twrun: %s\n", e.what());
      return 2;
    }
  if (!o.socket) {
    fcntl(child.master, F_SETFL, fcntl(child.master, F_GETFL) | O_NONBLOCK);
    status = relay(child, utf8, dropped);
  }
  restore_terminal();

  // The door may leave its cursor anywhere on its screen (a menu leaves it on
  // the chosen item): go below the screen's last row before saying anything.
  say("\033[0m\033[" + std::to_string(kDoorRows) + ";1H\n");
  std::string name = fs::path(door).filename().string();
  int code = 0;
  if (WIFEXITED(status)) {
    code = WEXITSTATUS(status);
    say("twrun: " + name + " ended with exit code " + std::to_string(code) + ".\n");
  } else if (WIFSIGNALED(status)) {
    code = 128 + WTERMSIG(status);
    say("twrun: " + name + " was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
        strsignal(WTERMSIG(status)) + ").\n");
  }
  std::string module = box->hangup_module();
  std::optional<FileId> after = file_id(hangup);
  std::string touched =
      (before && after && *before == *after) ? " (the door left it as it was)" : "";
  const std::string node_dir = box->node_dir(box->drop.node_number);
  const bool recorded = box->exists(node_dir + "/twpass.dat");
  if (o.socket && hung_up_itself) {
    say("twrun: the door hung up the call itself.\n");
  } else if (o.socket && !dropped) {
    say("twrun: the door left the call open.\n");
  }
  if (dropped) {
    // Whatever the door left, no module runs for a caller who is gone.
    say("twrun: the caller dropped the line: the BBS ends the call.\n");
  } else {
    if (module == "tnt.bin") {
      say("twrun: hangup.bin is tnt.bin" + touched + ": the BBS hangs up.\n");
    } else if (module == "blank.bin") {
      say("twrun: hangup.bin is blank.bin" + touched + ": the caller goes on into the BBS.\n");
    } else if (!after) {
      say("twrun: hangup.bin is missing from " + box->exec_dir() +
          ": the BBS has no module to run.\n");
    } else {
      say("twrun: hangup.bin matches neither blank.bin nor tnt.bin: the BBS runs whatever it "
          "holds.\n");
    }
    // The per-node check reads the pass record the door leaves when it lets
    // the caller in (it removes an old one at its start).
    twrun::Verdict verdict;
    if (recorded && name != "twnewusr")
      verdict = twrun::decide_call(twrun::logon_module_path(box->home_dir()), node_dir,
                                   box->drop.node_number, box->drop.user_number, logon_time);
    if (!verdict.note.empty()) say("twrun: " + verdict.note + ".\n");
    if (recorded && verdict.let_in) {
      say("twrun: twpass.dat is in the node directory: the logon module (twgate.js) lets the "
          "caller on.\n");
    } else if (recorded && name != "twnewusr") {
      say("twrun: twpass.dat is in the node directory, " + verdict.why +
          ": the logon module (twgate.js) hangs up.\n");
    } else if (name == "twnewusr") {
      // The new-user door is no gate: it neither writes nor removes the record.
      say("twrun: twnewusr writes no pass record: the gate door's run at logon decides what the "
          "logon module (twgate.js) does.\n");
    } else {
      say("twrun: no twpass.dat in the node directory: the logon module (twgate.js) hangs "
          "up.\n");
    }
  }
  say("twrun: the sandbox stays in " + box->root() + " (log in " + box->home_dir() + "/LOGS).\n");
  return code;
}
