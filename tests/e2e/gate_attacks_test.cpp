// A hostile caller, or a local user beside him, against the gate door, end to
// end. Whatever each attack does, the door stays up until its caller leaves;
// then it ends within a second, the BBS is set to hang up and the node's copy
// of the configuration (it holds the passwords) is gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <string>

#include "tests/e2e/gate_crypto.hpp"
#include "tests/e2e/gate_session.hpp"
#include "tests/e2e/services_e2e.hpp"

namespace {

using namespace std::chrono_literals;
using gate_e2e::GateDoor;

bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  // A zombie waiting for init counts as gone.
  auto stat = harness::read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// The day's log as the door names it: month, day and four-digit year.
std::string days_log(const harness::Sandbox& sb) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return sb.home_dir() + "/LOGS/" + std::to_string(tm.tm_mon + 1) + std::to_string(tm.tm_mday) +
         std::to_string(tm.tm_year + 1900) + ".LOG";
}

// What a row leaves behind for its checks.
struct Trace {
  int held_fd = -1;    // a descriptor the row keeps open (its lock) until the end
  pid_t program = -1;  // a program the door ran, which must be gone too
  ~Trace() {
    if (held_fd >= 0) ::close(held_fd);
    if (program > 0 && !process_gone(program)) ::kill(program, SIGKILL);
  }
};

// Another program's read lock on the whole of a file, held until the row's
// end (an empty file is made for it when there is none).
void read_lock(const harness::Sandbox& sb, const std::string& path, Trace& trace) {
  if (!sb.exists(path)) sb.write_file(path, "");
  trace.held_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(trace.held_fd, F_OFD_SETLK, &fl), 0);
}

// Whether some process waits, blocked, for a lock on the file: the kernel lists
// each waiter in /proc/locks with "->" before it and the file's inode number at
// the end of its device field.
bool lock_waited_for(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  const std::string locks = harness::read_file("/proc/locks").value_or("");
  size_t begin = 0;
  while (begin < locks.size()) {
    size_t end = locks.find('\n', begin);
    if (end == std::string::npos) end = locks.size();
    const std::string line = locks.substr(begin, end - begin);
    if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
    begin = end + 1;
  }
  return false;
}

struct Attack {
  const char* name;
  // Before the door starts: the sandbox is written, the menus laid out.
  std::function<void(GateDoor&, Trace&)> prepare;
  // The door has started; the attack, ending where the caller leaves.
  std::function<void(GateDoor&, Trace&)> act;
  bool by_sighup;  // the caller leaves by SIGHUP, else his line hangs up
  // More checks once the door has ended.
  std::function<void(GateDoor&, Trace&)> after;
};

void PrintTo(const Attack& a, std::ostream* os) {
  *os << a.name;
}

const Attack kAttacks[] = {
    {"CtrlBackslashDuringAMenuProgram",
     [](GateDoor& door, Trace&) {
       harness::Sandbox& sb = door.sandbox();
       const std::string game = sb.path("doors/game");
       sb.write_file(game + "/play", "#!/bin/sh\necho RUNNING\nexec cat\n");
       ::chmod((game + "/play").c_str(), 0755);
       door.write_menus("0 %NO_PW% !C: " + game + " play XTRN.DAT " + game);
     },
     [](GateDoor& door, Trace&) {
       ASSERT_TRUE(door.at_main_menu());
       door.keys("r\r");  // item 4: the program
       ASSERT_TRUE(door.session().wait_for("RUNNING"));
       door.session().consume();
       door.session().type("\x1c");
       ASSERT_TRUE(door.at_main_menu(5s)) << "the program ends, the door goes on";
     },
     false, nullptr},
    {"UserNumber30000",
     [](GateDoor& door, Trace&) {
       door.sandbox().drop.user_number = 30000;
       door.sandbox().write_node();
       door.write_menus();
     },
     [](GateDoor& door, Trace&) {
       ASSERT_TRUE(door.at_main_menu());
       EXPECT_EQ(door.session().transcript().find("error"), std::string::npos);
     },
     false, nullptr},
    {"NodeCopyWhoseKeyChanged",
     [](GateDoor& door, Trace&) {
       gate_e2e::encrypt_home(door.sandbox());
       door.write_menus();
       door.mark_screen("BADPASS.ASC");
     },
     [](GateDoor& door, Trace&) {
       ASSERT_TRUE(door.at_main_menu());
       gate_e2e::new_key(door.sandbox().home_dir(), true);
       door.session().type("\r");  // LOGIN: the password is read from the node copy
       ASSERT_TRUE(door.session().wait_for("\033[10;25H"));
       door.session().type("wrong\r");
       ASSERT_TRUE(door.session().wait_for("[BADPASS.ASC]"));
     },
     false, nullptr},
    {"Node300NextToNode44",
     [](GateDoor& door, Trace&) {
       harness::Sandbox& sb = door.sandbox();
       sb.drop.node_number = 300;
       sb.write_node();
       sb.write_file(sb.home_dir() + "/44.CFG", "node 44's live copy");
       door.write_menus();
     },
     [](GateDoor& door, Trace&) {
       ASSERT_TRUE(door.at_main_menu());
       ASSERT_TRUE(door.sandbox().exists(door.sandbox().home_dir() + "/300.CFG"));
     },
     false,
     [](GateDoor& door, Trace&) {
       EXPECT_EQ(door.sandbox().read(door.sandbox().home_dir() + "/44.CFG"), "node 44's live copy");
     }},
    {"ReadLockOnTheDaysLog",
     [](GateDoor& door, Trace& trace) {
       ASSERT_NO_FATAL_FAILURE(read_lock(door.sandbox(), days_log(door.sandbox()), trace));
       door.write_menus();
     },
     [](GateDoor& door, Trace&) {
       // The log takes no lock: nothing ever waits for the day's file.
       const std::string log = days_log(door.sandbox());
       bool waited = false, at_menu = false;
       for (int i = 0; i < 3000 && !at_menu && door.session().running(); ++i) {
         waited = waited || lock_waited_for(log);
         at_menu = door.at_main_menu(5ms);
       }
       ASSERT_TRUE(at_menu);
       ASSERT_FALSE(waited) << "the door waited for the day's log";
       ASSERT_EQ(door.session().transcript().find("in use by another program"), std::string::npos);
     },
     false, [](GateDoor& door, Trace&) { EXPECT_TRUE(door.log_in_order({"enterd program"})); }},
    {"ReadLockOnTheListsAndAHangUpInTheWait",
     [](GateDoor& door, Trace& trace) {
       harness::Sandbox& sb = door.sandbox();
       sb.write_file(sb.home_dir() + "/usercnt.dat", "0");
       sb.write_file(sb.home_dir() + "/users.dat", "");
       ASSERT_NO_FATAL_FAILURE(read_lock(sb, sb.home_dir() + "/users.lck", trace));
     },
     [](GateDoor& door, Trace&) {
       // A new caller: the first-time notice, then GET_SYS_PW (the
       // distribution's second item) waits for the lists' lock.
       ASSERT_TRUE(
           door.session().wait_for(services_e2e::screen(door.sandbox(), "FRSTTIME.ASC"), 15s));
       door.session().type(" ");
       ASSERT_TRUE(door.at_main_menu());
       door.keys("d\r");
       // Into the wait, however long the screen takes on a busy machine; the
       // wait gives up after three seconds, so look often.
       const std::string lock = door.sandbox().home_dir() + "/users.lck";
       bool waiting = false;
       for (int i = 0; i < 2000 && !waiting && door.session().running(); ++i) {
         waiting = lock_waited_for(lock);
         if (!waiting) ::poll(nullptr, 0, 5);
       }
       ASSERT_TRUE(waiting) << "the door never waited for the lists' lock";
     },
     false,
     [](GateDoor& door, Trace&) {
       EXPECT_EQ(door.sandbox().read(door.sandbox().home_dir() + "/users.dat"), "");
     }},
    {"ACallerWhoStopsReading",
     [](GateDoor& door, Trace&) {
       door.write_menus();
       std::string big;
       for (int i = 0; i < 40000; ++i)
         big += "a screen that never ends, line " + std::to_string(i) + "\r\n";
       door.sandbox().write_file(door.sandbox().home_dir() + "/VALID.ASC", big);
     },
     [](GateDoor& door, Trace&) {
       ASSERT_TRUE(door.at_main_menu());
       door.keys("d\r");  // item 2: CHECK_V_STAT shows the screen
       // Nothing is read from here on: the door's write fills the line and
       // blocks.
       ::poll(nullptr, 0, 500);
     },
     true, nullptr},
    {"SighupDuringCommand", [](GateDoor& door, Trace&) { door.write_menus("0 %NO_PW% *COMMAND"); },
     [](GateDoor& door, Trace& trace) {
       ASSERT_TRUE(door.at_main_menu());
       door.keys("r\r");  // item 4: the command interpreter
       ASSERT_TRUE(door.session().wait_for("to return to Threshwyn"));
       // A shell that ignores the hang-up signals: the door must end it.
       door.session().type("trap '' HUP TERM; echo SHELL-PID=$$=\n");
       // The shell's echo of the line shows "$$"; its output shows digits.
       auto shell_pid = [](const std::string& t) -> pid_t {
         for (size_t at = t.find("SHELL-PID="); at != std::string::npos;
              at = t.find("SHELL-PID=", at + 1)) {
           size_t end = t.find_first_not_of("0123456789", at + 10);
           if (end != std::string::npos && end > at + 10 && t[end] == '=')
             return static_cast<pid_t>(std::stoi(t.substr(at + 10, end - at - 10)));
         }
         return 0;
       };
       ASSERT_TRUE(door.session().wait_until(
           [&](const harness::PtySession& s) { return shell_pid(s.transcript()) > 0; },
           "the shell's process id"));
       trace.program = shell_pid(door.session().transcript());
     },
     true,
     [](GateDoor&, Trace& trace) {
       for (int i = 0; i < 100 && !process_gone(trace.program); ++i) ::poll(nullptr, 0, 10);
       EXPECT_TRUE(process_gone(trace.program)) << "the shell outlived the door";
     }},
};

class GateAttacks : public testing::TestWithParam<Attack> {};

TEST_P(GateAttacks, TheCallersLeavingEndsTheDoorWithAHangUp) {
  const Attack& attack = GetParam();
  GateDoor door;
  Trace trace;
  door.prepare = [&](harness::Sandbox&) { attack.prepare(door, trace); };
  door.start();
  ASSERT_NO_FATAL_FAILURE(attack.act(door, trace)) << door.session().describe();
  ASSERT_TRUE(door.session().running()) << door.session().describe();
  const harness::Sandbox& sb = door.sandbox();
  const std::string node_copy = sb.home_dir() + "/" + std::to_string(sb.drop.node_number) + ".CFG";
  EXPECT_TRUE(sb.exists(node_copy));

  if (attack.by_sighup) {
    // The caller's line stays open and unread: the signal alone ends the door.
    const int gone = harness::open_process_fd(door.session().pid());
    ASSERT_GE(gone, 0);
    door.session().send_signal(SIGHUP);
    struct pollfd p {
      gone, POLLIN, 0
    };
    EXPECT_EQ(::poll(&p, 1, 1000), 1) << "the door is still running a second after SIGHUP";
    ::close(gone);
  } else {
    door.session().hangup();
  }
  ASSERT_TRUE(door.exits_with(0, 1s));
  EXPECT_TRUE(door.decided(false));
  EXPECT_FALSE(sb.exists(node_copy)) << "the node copy outlived the door";
  if (attack.after) attack.after(door, trace);
}

INSTANTIATE_TEST_SUITE_P(Attacks, GateAttacks, testing::ValuesIn(kAttacks),
                         [](const testing::TestParamInfo<Attack>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
