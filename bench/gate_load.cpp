// Load test of the gate: many doors on many nodes of one sandbox BBS at once,
// each on its own pseudo-terminal, with callers who type the right password,
// the wrong one three times, new callers who first get the password, callers
// who leave the sysop a message, and new users who answer the questionnaire
// (twnewusr, then the gate door). Some calls are cut short at a random moment
// by SIGHUP, SIGTERM, SIGKILL or a dropped line.
//
// After each round the shipped logon module judges every node's pass record
// (under Node.js, with the stand-ins of tests/js), and the run checks:
//   - every decision is the right one for its own node and caller;
//   - the shared hangup.bin at the moment each door ended (reported only: it
//     is one file for all nodes);
//   - no node copy of DATA.CFG outlives its door (a door killed with SIGKILL
//     cannot delete it: the next door on that node must);
//   - no name lost or doubled in users.dat and newusrs.dat, the count files
//     agree, every NEWUSER.NFO block is whole and belongs to one caller;
//   - every log line is whole, every message file belongs to one caller.
//
// Run by hand, never by the tests:
//   build/bench/gate_load [--nodes 250] [--rounds 2] [--seed N] [--keep]
// Exit code 0 when every check held, 1 otherwise.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/lib/pty_spawn.hpp"
#include "tools/lib/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPassword = "sesame";

enum class Kind { right, wrong, fresh, message, newuser };
const char* kind_name(Kind k) {
  switch (k) {
    case Kind::right:
      return "right password";
    case Kind::wrong:
      return "wrong password x3";
    case Kind::fresh:
      return "new caller";
    case Kind::message:
      return "message, hang up";
    case Kind::newuser:
      return "twnewusr, then gate";
  }
  return "?";
}

enum class Cut { none, hup, term, kill, drop };
const char* cut_name(Cut c) {
  switch (c) {
    case Cut::none:
      return "none";
    case Cut::hup:
      return "SIGHUP";
    case Cut::term:
      return "SIGTERM";
    case Cut::kill:
      return "SIGKILL";
    case Cut::drop:
      return "dropped line";
  }
  return "?";
}

// What a step notes about the call once its keys are sent.
enum class Mark { none, password_right, password_given, message_sent, confirmed };

struct Step {
  std::string expect;  // text in the door's output since the last step
  std::string send;    // keys to type then
  Mark mark = Mark::none;
};

struct Call {
  int round = 0;
  int node = 0;
  Kind kind = Kind::right;
  int user = 0;
  std::string name;
  long logon_time = 0;

  // The programs of the call, run one after the other.
  std::vector<std::vector<Step>> programs;
  size_t program = 0;
  size_t step = 0;

  Cut cut = Cut::none;
  Clock::time_point cut_at;
  bool cut_done = false;
  bool cut_skipped = false;
  bool cut_late = false;

  pid_t pid = -1;
  int master = -1;
  std::string out;
  size_t seen = 0;
  Clock::time_point started, progressed;
  bool running = false;
  bool finished = false;
  bool stuck = false;

  bool password_right = false;
  bool password_given = false;
  bool message_sent = false;
  bool confirmed = false;
  bool gate_ran = false;

  std::string module_at_end;
  bool copy_left = false;
  std::string copy_before;  // the node copy an earlier, killed door left
  std::vector<double> first_menu_ms;
  std::string verdict;
};

struct Figures {
  int doors = 0;
  int max_running = 0;
  std::map<std::string, int> kinds, cuts;
  int cuts_skipped = 0;
  int decisions = 0, decisions_wrong = 0;
  int module_checked = 0, module_wrong = 0;
  int copies_left_kill = 0, copies_left_other = 0, copies_after_next_start = 0;
  int copies_old_kept = 0;
  int stuck = 0;
  std::vector<double> menu_ms, door_ms;
  std::map<std::string, int> cut_where;
  std::vector<std::string> faults;
};

void fault(Figures& f, const std::string& what) {
  if (f.faults.size() < 60)
    f.faults.push_back(what);
  else if (f.faults.size() == 60)
    f.faults.push_back("(more faults not shown)");
}

std::string call_id(const Call& c) {
  return "round " + std::to_string(c.round) + " node " + std::to_string(c.node) + " (" +
         kind_name(c.kind) + ", cut " + cut_name(c.cut) + ")";
}

std::string menu_prompt() {
  return "<S22>";
}

// The gate's part of a call: intro, then the menu.
std::vector<Step> gate_script(const Call& c) {
  std::vector<Step> s;
  const std::string menu = menu_prompt();
  auto login = [&](const std::string& pw, Mark mark) {
    s.push_back({menu, "1\r"});
    s.push_back({"[SYSPASS.ASC]", pw + "\r", mark});
  };
  switch (c.kind) {
    case Kind::right:
    case Kind::newuser:
      login(kPassword, Mark::password_right);
      s.push_back({"[LETTHRU.ASC]", ""});
      break;
    case Kind::wrong:
      for (int i = 0; i < 3; ++i) {
        login("not" + std::string(kPassword) + std::to_string(i), Mark::none);
        s.push_back({"[BADPASS.ASC]", " "});
      }
      s.push_back({"[YOUROUT.ASC]", ""});
      break;
    case Kind::fresh:
      s.push_back({"[FRSTTIME.ASC]", " "});
      s.push_back({menu, "2\r"});
      s.push_back({"[THEPASS.ASC]", " "});
      // Back at the menu: the name was recorded before the key was taken.
      s.push_back({menu, "1\r", Mark::password_given});
      s.push_back({"[SYSPASS.ASC]", std::string(kPassword) + "\r", Mark::password_right});
      s.push_back({"[LETTHRU.ASC]", ""});
      break;
    case Kind::message:
      s.push_back({menu, "3\r"});
      s.push_back({"[GMAIL.ASC]", ""});
      s.push_back({"<S7>", "note from " + c.name + "\r"});
      s.push_back({"<S8>", "/s\r"});
      s.push_back({"<S17>", "y\r"});
      s.push_back({"[SENTMES.ASC]", " ", Mark::message_sent});
      s.push_back({menu, "4\r"});
      break;
  }
  return s;
}

std::vector<Step> newuser_script(const Call& c) {
  return {{"[TWNEWUSR.ASC]", ""},
          {"<S1>", "first " + c.name + "\r"},
          {"<S2>", "second " + c.name + "\r"},
          {"<S3>", "third " + c.name + "\r"},
          {"<S5>", "y\r", Mark::confirmed}};
}

// The node copy's identity (inode and change time), "" when there is none.
std::string file_identity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  return std::to_string(st.st_ino) + "." + std::to_string(st.st_ctim.tv_sec) + "." +
         std::to_string(st.st_ctim.tv_nsec);
}

bool lets_in(const Call& c) {
  return c.password_right && c.cut == Cut::none;
}

class Load {
 public:
  Load(int nodes, int rounds, unsigned seed, bool keep)
      : nodes_(nodes), rounds_(rounds), rng_(seed), box_(options(keep)) {}

  int run();

 private:
  static twlib::Sandbox::Options options(bool keep) {
    twlib::Sandbox::Options o;
    o.remove_on_exit = !keep;
    return o;
  }
  std::string program(const char* sub, const char* name) const {
    return std::string(TW_BINARY_DIR) + "/" + sub + "/" + name;
  }
  void lay_out();
  void plan_round(int round);
  void start(Call& c);
  void pump(Call& c);
  void ended(Call& c, int status);
  void run_round(int round);
  void judge_round(int round);
  void start_up_again_after_kills();
  void check_lists();
  void check_logs();
  void check_messages();
  void report(double seconds);

  int nodes_, rounds_;
  std::mt19937 rng_;
  twlib::Sandbox box_;
  std::vector<Call> calls_;
  std::vector<std::string> all_names_;
  Figures f_;
};

void Load::lay_out() {
  box_.drop.node_count = nodes_;
  box_.nodes.resize(static_cast<size_t>(nodes_));
  // Users: 1 the sysop, then one caller per node and round.
  box_.users = {"Sysop"};
  for (int r = 1; r <= rounds_ + 1; ++r)
    for (int n = 1; n <= nodes_; ++n)
      box_.users.push_back("Caller " + std::to_string(r) + "-" + std::to_string(n));
  box_.cfg.set_system_password(kPassword);
  box_.cfg.set_min_level(10);
  box_.cfg.set_line(11, "3");  // LOGIN attempts
  box_.cfg.set_line(19, "0");  // no carrier watch: end of input ends the door anyway
  box_.cfg.set_line(24, "1");  // GET_SYS_PW hands the password out once
  box_.cfg.set_line(15, "1");  // messages allowed
  box_.cfg.set_line(17, "2");  // messages per call
  box_.cfg.set_line(43, "0");  // message file and notice
  box_.cfg.set_line(22, "1");  // first-time notice
  box_.write_all();

  // Markers in place of the screens and prompts the callers act on.
  const std::string home = box_.home_dir();
  for (const char* screen :
       {"MIX.ASC", "FRSTTIME.ASC", "SYSPASS.ASC", "LETTHRU.ASC", "BADPASS.ASC", "YOUROUT.ASC",
        "THEPASS.ASC", "GMAIL.ASC", "SENTMES.ASC", "HANGUP.ASC", "TWNEWUSR.ASC", "EXITING.ASC"})
    box_.write_file(home + "/" + screen, std::string("[") + screen + "]\r\n");
  std::string strings;
  for (int i = 1; i <= 32; ++i) strings += "<S" + std::to_string(i) + ">\r\n";
  box_.write_file(home + "/STRINGS.DAT", strings);
  for (const char* old : {"main.xy", "main.asc", "MAIN.XY", "MAIN.ASC"})
    fs::remove(home + "/MENU/" + old);
  box_.write_file(home + "/MENU/main.inp", "[MENU main]\r\n");
  box_.write_file(home + "/MENU/main.cmd",
                  "4\r\n0 %NO_PW% *LOGIN\r\n0 %NO_PW% *GET_SYS_PW\r\n"
                  "0 %NO_PW% *SEND_SYSOP_MESSAGE\r\n0 %NO_PW% *HANGUP\r\n");
}

void Load::plan_round(int round) {
  std::uniform_int_distribution<int> pct(0, 99);
  // From the start-up to well past the first menu (about 6 s in): the
  // cut lands in the intro, at the menu, in a field or in a message.
  std::uniform_int_distribution<int> when(0, 16000);
  for (int n = 1; n <= nodes_; ++n) {
    Call c;
    c.round = round;
    c.node = n;
    c.user = 1 + (round - 1) * nodes_ + n;
    c.name = "Caller " + std::to_string(round) + "-" + std::to_string(n);
    int k = pct(rng_);
    c.kind = k < 30   ? Kind::right
             : k < 50 ? Kind::wrong
             : k < 70 ? Kind::fresh
             : k < 85 ? Kind::message
                      : Kind::newuser;
    int cut = pct(rng_);
    c.cut = cut < 6    ? Cut::hup
            : cut < 12 ? Cut::term
            : cut < 18 ? Cut::kill
            : cut < 24 ? Cut::drop
                       : Cut::none;
    c.cut_at = Clock::now() + std::chrono::milliseconds(when(rng_));
    if (c.kind == Kind::newuser) c.programs.push_back(newuser_script(c));
    c.programs.push_back(gate_script(c));
    calls_.push_back(std::move(c));
  }
  // Everyone but a new caller has been given the password before.
  std::string listed;
  int count = 0;
  for (int n = 1; n <= nodes_; ++n) {
    const Call& c =
        calls_[calls_.size() - static_cast<size_t>(nodes_) + static_cast<size_t>(n) - 1];
    if (c.kind == Kind::fresh) continue;
    listed += c.name + "\r\n";
    ++count;
  }
  const std::string home = box_.home_dir();
  box_.write_file(home + "/users.dat", box_.read(home + "/users.dat").value_or("") + listed);
  const std::string had = box_.read(home + "/usercnt.dat").value_or("0");
  box_.write_file(home + "/usercnt.dat", std::to_string(std::atoi(had.c_str()) + count) + "\r\n");
}

void Load::start(Call& c) {
  box_.drop.node_number = c.node;
  box_.drop.user_number = c.user;
  box_.drop.user_name = c.name;
  box_.drop.real_name = c.name;
  box_.drop.level = 50;
  box_.write_node();
  const bool gate = c.program + 1 == c.programs.size();
  twlib::PtyOptions o;
  o.argv = {gate ? program("gate", "twdoor") : program("newuser", "twnewusr")};
  o.env = box_.door_env();
  o.cwd = box_.home_dir();
  if (c.program == 0) c.logon_time = static_cast<long>(std::time(nullptr));
  c.copy_before = file_identity(box_.home_dir() + "/" + std::to_string(c.node) + ".CFG");
  twlib::PtyChild child = twlib::pty_spawn(o);
  fcntl(child.master, F_SETFL, fcntl(child.master, F_GETFL) | O_NONBLOCK);
  c.pid = child.pid;
  c.master = child.master;
  c.out.clear();
  c.seen = 0;
  c.step = 0;
  c.running = true;
  c.started = c.progressed = Clock::now();
  if (gate) c.gate_ran = true;
  ++f_.doors;
}

// Reads what the door wrote and answers the next step when it is due.
void Load::pump(Call& c) {
  if (c.master >= 0) {
    char buf[8192];
    for (;;) {
      ssize_t n = ::read(c.master, buf, sizeof buf);
      if (n > 0) {
        c.out.append(buf, static_cast<size_t>(n));
        continue;
      }
      break;
    }
  }
  const std::vector<Step>& script = c.programs[c.program];
  while (c.master >= 0 && c.step < script.size()) {
    const Step& s = script[c.step];
    size_t at = c.out.find(s.expect, c.seen);
    if (at == std::string::npos) break;
    c.seen = at + s.expect.size();
    if (s.expect == menu_prompt() && c.step == 0)
      f_.menu_ms.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - c.started).count());
    if (!s.send.empty() && ::write(c.master, s.send.data(), s.send.size()) < 0) break;
    switch (s.mark) {
      case Mark::password_right:
        c.password_right = true;
        break;
      case Mark::password_given:
        c.password_given = true;
        break;
      case Mark::message_sent:
        c.message_sent = true;
        break;
      case Mark::confirmed:
        c.confirmed = true;
        break;
      case Mark::none:
        break;
    }
    c.progressed = Clock::now();
    ++c.step;
  }
  // The cut comes at its moment, but never once the right password is typed:
  // then the caller's decision is "let in" and stays so.
  if (c.cut != Cut::none && !c.cut_done && Clock::now() >= c.cut_at) {
    c.cut_done = true;
    const bool gate = c.program + 1 == c.programs.size();
    if (c.password_right) {
      c.cut_skipped = true;
      c.cut = Cut::none;
      ++f_.cuts_skipped;
    } else {
      ++f_.cut_where[!gate         ? "in twnewusr"
                     : c.step == 0 ? "in the gate's start-up and intro"
                                   : "at the gate's menu, a field or after"];
      if (c.cut == Cut::drop) {
        ::close(c.master);
        c.master = -1;
      } else {
        ::kill(c.pid, c.cut == Cut::hup ? SIGHUP : c.cut == Cut::term ? SIGTERM : SIGKILL);
      }
    }
  }
  if (Clock::now() - c.progressed > std::chrono::seconds(60)) {
    c.stuck = true;
    ::kill(c.pid, SIGKILL);
    c.progressed = Clock::now();
  }
}

void Load::ended(Call& c, int status) {
  pump(c);
  if (c.master >= 0) ::close(c.master);
  c.master = -1;
  c.running = false;
  f_.door_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - c.started).count());
  const bool gate = c.program + 1 == c.programs.size();
  // A cut whose moment came after the call was over never happened.
  if (gate && !c.cut_done && c.cut != Cut::none) {
    c.cut = Cut::none;
    c.cut_late = true;
  }
  const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  const std::string copy = box_.home_dir() + "/" + std::to_string(c.node) + ".CFG";
  const std::string now = file_identity(copy);
  c.copy_left = !now.empty();
  if (c.copy_left) {
    if (killed) {
      ++f_.copies_left_kill;
    } else if (now == c.copy_before) {
      // Stopped before it made its own copy: a killed door's copy stays
      // until a door on the node gets that far.
      ++f_.copies_old_kept;
    } else {
      ++f_.copies_left_other;
      fault(f_, call_id(c) + ": node copy left after a door that was not killed");
    }
  }
  if (c.stuck) {
    ++f_.stuck;
    fault(f_, call_id(c) + ": no progress for 60 s at step " + std::to_string(c.step) +
                  ", last output: " + c.out.substr(c.out.size() > 200 ? c.out.size() - 200 : 0));
  }
  // The shared hangup.bin right after this door: what that set-up would do
  // with this caller now.
  if (gate) {
    c.module_at_end = box_.hangup_module();
    ++f_.module_checked;
    if (c.module_at_end != (lets_in(c) ? "blank.bin" : "tnt.bin")) ++f_.module_wrong;
  }
  // The call goes on to the gate door when the new-user door ended of itself.
  const bool cut = c.cut_done && c.cut != Cut::none;
  const bool normal = WIFEXITED(status) && !cut;
  if (!gate && normal && !c.stuck) {
    ++c.program;
    start(c);
    return;
  }
  if (!gate && c.confirmed == false && normal)
    fault(f_, call_id(c) + ": twnewusr ended before the confirmation");
  if (gate && normal && !c.stuck && c.step < c.programs[c.program].size())
    fault(f_, call_id(c) + ": the gate door ended at step " + std::to_string(c.step));
  c.finished = true;
}

void Load::run_round(int round) {
  const size_t first = calls_.size() - static_cast<size_t>(nodes_);
  for (size_t i = first; i < calls_.size(); ++i) start(calls_[i]);
  std::map<pid_t, size_t> by_pid;
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<size_t> owner;
    int running = 0;
    by_pid.clear();
    for (size_t i = first; i < calls_.size(); ++i) {
      Call& c = calls_[i];
      if (!c.running) continue;
      ++running;
      by_pid[c.pid] = i;
      if (c.master >= 0) {
        fds.push_back({c.master, POLLIN, 0});
        owner.push_back(i);
      }
    }
    f_.max_running = std::max(f_.max_running, running);
    if (running == 0) break;
    ::poll(fds.data(), fds.size(), 20);
    for (size_t i = first; i < calls_.size(); ++i)
      if (calls_[i].running) pump(calls_[i]);
    for (;;) {
      int status = 0;
      pid_t pid = ::waitpid(-1, &status, WNOHANG);
      if (pid <= 0) break;
      auto it = by_pid.find(pid);
      if (it != by_pid.end()) ended(calls_[it->second], status);
    }
  }
  std::printf("round %d: %d calls done\n", round, nodes_);
}

// The logon module on every node of the round, as each BBS runs it after
// the call's last door.
void Load::judge_round(int round) {
  const size_t first = calls_.size() - static_cast<size_t>(nodes_);
  const std::string list = box_.root() + "/calls.txt";
  std::string text;
  for (size_t i = first; i < calls_.size(); ++i) {
    const Call& c = calls_[i];
    text += box_.node_dir(c.node) + "/ " + std::to_string(c.node) + " " + std::to_string(c.user) +
            " " + std::to_string(c.logon_time) + "\n";
  }
  box_.write_file(list, text);
  const std::string js = box_.root() + "/judge.js";
  box_.write_file(
      js, std::string("const { runLogonModule } = require(\"") + TW_SOURCE_DIR +
              "/tests/js/stand_ins.js\");\n"
              "const fs = require(\"fs\");\n"
              "for (const l of fs.readFileSync(process.argv[2], \"utf8\").split(\"\\n\")) {\n"
              "  if (!l) continue;\n"
              "  const [nodeDir, node, user, logonTime] = l.split(\" \");\n"
              "  const hungUp = runLogonModule(\"" TW_SOURCE_DIR
              "/dist/twgate.js\",\n"
              "      { nodeDir, node: +node, user: +user, logonTime: +logonTime });\n"
              "  console.log(hungUp ? \"hang up\" : \"let in\");\n"
              "}\n");
  const char* node = std::getenv("TW_NODE");
  const std::string cmd = std::string(node ? node : "node") + " " + js + " " + list;
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  std::istringstream lines(out);
  std::string verdict;
  for (size_t i = first; i < calls_.size(); ++i) {
    Call& c = calls_[i];
    if (!std::getline(lines, verdict)) verdict = "(no verdict: " + out.substr(0, 200) + ")";
    c.verdict = verdict;
    ++f_.decisions;
    const std::string want = lets_in(c) ? "let in" : "hang up";
    if (verdict != want) {
      ++f_.decisions_wrong;
      fault(f_,
            call_id(c) + ": the logon module says \"" + verdict + "\", wanted \"" + want + "\"");
    }
  }
  std::printf("round %d: judged\n", round);
}

// A killed door leaves its copy: the next start-up on that node replaces it
// and deletes it when it ends. One short call on each such node.
void Load::start_up_again_after_kills() {
  std::set<int> nodes;
  for (const Call& c : calls_)
    if (fs::exists(box_.home_dir() + "/" + std::to_string(c.node) + ".CFG")) nodes.insert(c.node);
  const int round = rounds_ + 1;
  for (int n : nodes) {
    Call c;
    c.round = round;
    c.node = n;
    c.user = 1 + rounds_ * nodes_ + n;
    c.name = "Caller " + std::to_string(round) + "-" + std::to_string(n);
    c.kind = Kind::message;  // listed below; it only hangs up at the menu
    c.programs.push_back({{menu_prompt(), "4\r"}});
    calls_.push_back(std::move(c));
  }
  if (nodes.empty()) return;
  std::string listed;
  for (int n : nodes)
    listed += "Caller " + std::to_string(round) + "-" + std::to_string(n) + "\r\n";
  const std::string home = box_.home_dir();
  box_.write_file(home + "/users.dat", box_.read(home + "/users.dat").value_or("") + listed);
  const std::string had = box_.read(home + "/usercnt.dat").value_or("0");
  box_.write_file(home + "/usercnt.dat",
                  std::to_string(std::atoi(had.c_str()) + static_cast<int>(nodes.size())) + "\r\n");
  const size_t first = calls_.size() - nodes.size();
  for (size_t i = first; i < calls_.size(); ++i) start(calls_[i]);
  std::map<pid_t, size_t> by_pid;
  for (size_t i = first; i < calls_.size(); ++i) by_pid[calls_[i].pid] = i;
  size_t left = nodes.size();
  while (left > 0) {
    ::poll(nullptr, 0, 20);
    for (size_t i = first; i < calls_.size(); ++i)
      if (calls_[i].running) pump(calls_[i]);
    int status = 0;
    pid_t pid;
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
      auto it = by_pid.find(pid);
      if (it == by_pid.end()) continue;
      ended(calls_[it->second], status);
      --left;
    }
  }
  for (int n : nodes)
    if (fs::exists(home + "/" + std::to_string(n) + ".CFG")) {
      ++f_.copies_after_next_start;
      fault(f_, "node " + std::to_string(n) + ": copy still there after the next start-up");
    }
  std::printf("next start-up on %zu nodes whose copy a killed door left\n", nodes.size());
}

std::vector<std::string> dos_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find("\r\n", i);
    if (j == std::string::npos) {
      out.push_back(text.substr(i) + "\x01(no line end)");
      break;
    }
    out.push_back(text.substr(i, j - i));
    i = j + 2;
  }
  return out;
}

void Load::check_lists() {
  const std::string home = box_.home_dir();
  // users.dat: every caller listed before, every new caller who was given
  // the password, each once; nobody else.
  std::map<std::string, int> seen;
  const auto users = dos_lines(box_.read(home + "/users.dat").value_or(""));
  for (const auto& u : users) ++seen[u];
  std::set<std::string> must, may;
  for (const Call& c : calls_) {
    if (c.kind != Kind::fresh)
      must.insert(c.name);
    else if (c.password_given)
      must.insert(c.name);
    else if (c.cut != Cut::none)
      may.insert(c.name);
  }
  int lost = 0, doubled = 0, strangers = 0;
  for (const auto& name : must)
    if (seen[name] == 0) ++lost, fault(f_, "users.dat lost " + name);
  for (const auto& [name, n] : seen) {
    if (n > 1) ++doubled, fault(f_, "users.dat holds " + name + " " + std::to_string(n) + " times");
    if (!must.count(name) && !may.count(name)) ++strangers, fault(f_, "users.dat: stray " + name);
  }
  const int count = std::atoi(box_.read(home + "/usercnt.dat").value_or("").c_str());
  if (count != static_cast<int>(users.size()))
    fault(f_, "usercnt.dat says " + std::to_string(count) + ", users.dat has " +
                  std::to_string(users.size()));
  std::printf("users.dat: %zu names (%zu required), %d lost, %d doubled, %d stray, count %d\n",
              users.size(), must.size(), lost, doubled, strangers, count);

  // newusrs.dat and NEWUSER.NFO: one name and one whole block per caller
  // who confirmed and whose door ended of itself.
  std::map<std::string, int> answered;
  const auto names = dos_lines(box_.read(home + "/newusrs.dat").value_or(""));
  for (const auto& n : names) ++answered[n];
  const std::string stars(66, '*');
  const auto nfo = dos_lines(box_.read(home + "/NEWUSER.NFO").value_or(""));
  std::map<std::string, int> blocks;
  int torn = 0;
  for (size_t i = 0; i < nfo.size();) {
    bool whole = i + 6 < nfo.size() && nfo[i] == stars && nfo[i + 5] == stars && nfo[i + 6].empty();
    std::string name;
    if (whole) {
      const std::string& u = nfo[i + 1];
      size_t hash = u.rfind(" #");
      whole = u.rfind("USER  : ", 0) == 0 && hash != std::string::npos;
      if (whole) name = u.substr(8, hash - 8);
      whole = whole && nfo[i + 2] == "LINE 1:first " + name &&
              nfo[i + 3] == "LINE 2:second " + name && nfo[i + 4] == "LINE 3:third " + name;
    }
    if (!whole) {
      ++torn;
      fault(f_, "NEWUSER.NFO: a block that is not whole at line " + std::to_string(i + 1));
      ++i;
      continue;
    }
    ++blocks[name];
    i += 7;
  }
  int nfo_lost = 0, nfo_doubled = 0;
  size_t confirmed = 0;
  for (const Call& c : calls_) {
    if (c.kind != Kind::newuser) continue;
    const bool sure = c.confirmed && c.gate_ran;  // twnewusr ended of itself after "y"
    confirmed += sure;
    if (sure && (answered[c.name] != 1 || blocks[c.name] != 1))
      ++nfo_lost, fault(f_, c.name + ": confirmed, but " + std::to_string(answered[c.name]) +
                                " names and " + std::to_string(blocks[c.name]) + " blocks");
    if (answered[c.name] > 1 || blocks[c.name] > 1) ++nfo_doubled;
    if (answered[c.name] != blocks[c.name])
      fault(f_, c.name + ": " + std::to_string(answered[c.name]) + " names but " +
                    std::to_string(blocks[c.name]) + " blocks (cut " + cut_name(c.cut) + ")");
  }
  const int ncount = std::atoi(box_.read(home + "/newucnt.dat").value_or("").c_str());
  if (ncount != static_cast<int>(names.size()))
    fault(f_, "newucnt.dat says " + std::to_string(ncount) + ", newusrs.dat has " +
                  std::to_string(names.size()));
  std::printf(
      "newusrs.dat: %zu names (%zu confirmed), NEWUSER.NFO %zu lines, %d torn blocks, %d lost, %d "
      "doubled, count %d\n",
      names.size(), confirmed, nfo.size(), torn, nfo_lost, nfo_doubled, ncount);
}

void Load::check_logs() {
  const std::string stars(48, '*');
  int files = 0, lines = 0, torn = 0, headers = 0;
  std::map<std::string, int> entered;
  for (const auto& e : fs::directory_iterator(box_.home_dir() + "/LOGS")) {
    ++files;
    const auto log = dos_lines(box_.read(e.path().string()).value_or(""));
    for (size_t i = 0; i < log.size(); ++i) {
      ++lines;
      const std::string& l = log[i];
      if (l.empty()) {
        // A header: blank, stars, Time, User, stars.
        if (i + 4 < log.size() && log[i + 1] == stars && log[i + 2].rfind("Time     : ", 0) == 0 &&
            log[i + 3].rfind("User     : ", 0) == 0 && log[i + 4] == stars) {
          ++headers;
          lines += 4;
          i += 4;
          continue;
        }
      } else if (l.size() > 16 && l.rfind(": ", 0) == 0 && l.compare(13, 3, " > ") == 0) {
        if (l.find("> enterd program") != std::string::npos) ++entered["x"];
        continue;
      }
      ++torn;
      fault(f_, e.path().filename().string() + " line " + std::to_string(i + 1) +
                    " is not whole: " + l.substr(0, 80));
    }
  }
  std::printf("logs: %d files, %d lines, %d entries headed, %d torn lines\n", files, lines, headers,
              torn);
}

void Load::check_messages() {
  // Each message file: the sender's number, name and his own note.
  std::map<int, const Call*> by_user;
  for (const Call& c : calls_) by_user[c.user] = &c;
  int files = 0, wrong = 0;
  std::map<std::string, int> per_name;
  for (const auto& e : fs::directory_iterator(box_.home_dir() + "/MSGS")) {
    if (e.path().extension() != ".msg") continue;
    ++files;
    const auto l = dos_lines(box_.read(e.path().string()).value_or(""));
    const Call* c = l.empty() ? nullptr : by_user[std::atoi(l[0].c_str())];
    if (!c || l.size() < 3 || l[1] != c->name || l[2] != "note from " + c->name) {
      ++wrong;
      fault(f_, "message " + e.path().filename().string() + " is not one caller's whole note");
      continue;
    }
    ++per_name[c->name];
  }
  int lost = 0;
  for (const Call& c : calls_)
    if (c.message_sent && per_name[c.name] != 1)
      ++lost, fault(f_, c.name + ": " + std::to_string(per_name[c.name]) + " message files");
  const auto notices = dos_lines(box_.read(box_.home_dir() + "/newmsg.txt").value_or(""));
  int bad_notices = 0;
  for (const auto& n : notices)
    if (n.find("] Sent you a message.") == std::string::npos) ++bad_notices;
  if (bad_notices) fault(f_, "newmsg.txt: " + std::to_string(bad_notices) + " lines not whole");
  if (notices.size() != static_cast<size_t>(files))
    fault(f_, "newmsg.txt: " + std::to_string(notices.size()) + " notices for " +
                  std::to_string(files) + " message files");
  std::printf("messages: %d files, %d not whole, %d callers without exactly one, %zu notices\n",
              files, wrong, lost, notices.size());
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void Load::report(double seconds) {
  for (const Call& c : calls_) {
    if (c.round > rounds_) continue;
    ++f_.kinds[kind_name(c.kind)];
    ++f_.cuts[c.cut_skipped ? "skipped (password typed first)"
              : c.cut_late  ? "not reached (call over first)"
                            : cut_name(c.cut)];
  }
  std::printf("\n%d nodes, %d rounds, %d door runs in %.1f s, at most %d doors at once\n", nodes_,
              rounds_, f_.doors, seconds, f_.max_running);
  for (const auto& [k, n] : f_.kinds) std::printf("  calls %-22s %d\n", k.c_str(), n);
  for (const auto& [k, n] : f_.cuts) std::printf("  cut   %-32s %d\n", k.c_str(), n);
  for (const auto& [k, n] : f_.cut_where) std::printf("  cut   %-32s %d\n", k.c_str(), n);
  std::printf("time to the first menu: median %.0f ms, 95%% %.0f ms, max %.0f ms\n",
              percentile(f_.menu_ms, 0.5), percentile(f_.menu_ms, 0.95),
              percentile(f_.menu_ms, 1.0));
  std::printf("door run: median %.0f ms, 95%% %.0f ms, max %.0f ms\n", percentile(f_.door_ms, 0.5),
              percentile(f_.door_ms, 0.95), percentile(f_.door_ms, 1.0));
  std::printf("logon module decisions: %d, wrong %d\n", f_.decisions, f_.decisions_wrong);
  std::printf(
      "shared hangup.bin right after each gate door: %d checked, %d not this caller's "
      "decision\n",
      f_.module_checked, f_.module_wrong);
  std::printf(
      "node copies left: %d by SIGKILLed doors (expected), %d by other doors, %d after "
      "the next start-up\n",
      f_.copies_left_kill, f_.copies_left_other, f_.copies_after_next_start);
  std::printf("  a killed door's copy kept by a door stopped before it made its own: %d\n",
              f_.copies_old_kept);
  std::printf("stuck calls: %d\n", f_.stuck);
  rusage ru{};
  if (getrusage(RUSAGE_CHILDREN, &ru) == 0) {
    const double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                       static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    std::printf("CPU of the doors (and the logon module runs): %.1f s in all, %.0f ms a door\n",
                cpu, f_.doors ? cpu * 1000 / f_.doors : 0.0);
  }
  std::printf("\n%zu faults\n", f_.faults.size());
  for (const auto& s : f_.faults) std::printf("  %s\n", s.c_str());
}

int Load::run() {
  const auto t0 = Clock::now();
  lay_out();
  std::printf("sandbox in %s\n", box_.root().c_str());
  for (int r = 1; r <= rounds_; ++r) {
    plan_round(r);
    run_round(r);
    judge_round(r);
  }
  start_up_again_after_kills();
  check_lists();
  check_logs();
  check_messages();
  report(std::chrono::duration<double>(Clock::now() - t0).count());
  return f_.faults.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int nodes = 250, rounds = 2;
  unsigned seed = static_cast<unsigned>(std::time(nullptr));
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--nodes" && i + 1 < argc)
      nodes = std::atoi(argv[++i]);
    else if (a == "--rounds" && i + 1 < argc)
      rounds = std::atoi(argv[++i]);
    else if (a == "--seed" && i + 1 < argc)
      seed = static_cast<unsigned>(std::atol(argv[++i]));
    else if (a == "--keep")
      keep = true;
    else {
      std::fprintf(stderr, "usage: gate_load [--nodes N] [--rounds N] [--seed N] [--keep]\n");
      return 2;
    }
  }
  // Two descriptors a door (terminal and the process), and room to spare.
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 4096) {
    lim.rlim_cur = std::min<rlim_t>(4096, lim.rlim_max);
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  std::printf("seed %u\n", seed);
  Load load(nodes, rounds, seed, keep);
  return load.run();
}
