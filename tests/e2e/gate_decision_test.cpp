// The gate fails closed, end to end: every way out but a let-through path
// leaves "hang up" by both set-ups (hangup.bin and the logon module), and the
// node copy with the passwords does not outlive the door.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/gate_session.hpp"
#include "tests/harness/settings.hpp"

namespace {

namespace cfg = core::cfg;
using harness::set;

using namespace std::chrono_literals;
using gate_e2e::GateDoor;
namespace fs = std::filesystem;

// A record an earlier run on this node left for this very caller, dated now
// and naming the drop file as the BBS wrote it for this launch: the logon
// module would let the caller on if the door did not remove it.
void leave_earlier_pass(harness::Sandbox& sb) {
  std::string drop_line;
  for (const char* name : {"XTRN.DAT", "xtrn.dat"}) {
    struct stat drop {};
    if (drop_line.empty() && ::stat((sb.node_dir(1) + "/" + name).c_str(), &drop) == 0)
      drop_line = std::string("drop=") + name + " " + std::to_string(drop.st_mtim.tv_sec) + "\n";
  }
  sb.write_file(sb.node_dir(1) + "/twpass.dat",
                "Threshwyn 2000 pass\nnode=1\nuser=2\ntime=" + std::to_string(std::time(nullptr)) +
                    "\n" + drop_line);
}

TEST(GateDecision, ErrorPagesAndKitErrorsHangUp) {
  struct Case {
    const char* name;
    std::function<void(harness::Sandbox&)> damage;
    const char* shown;
    int exit_code;
    const char* unset = nullptr;  // a variable the BBS did not give
    // More checks of the row once the door has ended.
    std::function<void(GateDoor&)> also = nullptr;
  } cases[] = {
      {"a screen missing", [](harness::Sandbox& sb) { fs::remove(sb.home_dir() + "/MIX.ASC"); },
       "MIX.ASC) - not found, terminating program. error 6", 0, nullptr,
       [](GateDoor& door) {
         EXPECT_EQ(door.session().transcript().find("\xfe\033[0m"), std::string::npos)
             << "no square drawn";
       }},
      {"a value over its limit",
       [](harness::Sandbox& sb) {
         set(sb.cfg, cfg::door_time_limit, 30000);  // the door's time limit, at most 20000
         sb.write_cfg();
       },
       "Max alowable size..: 20000", 0},
      {"a list too long",
       [](harness::Sandbox& sb) {
         sb.write_file(sb.home_dir() + "/users.dat", std::string(150, 'x') + "\r\n");
       },
       "Max alowable size..: 100", 0},
      {"the kit's fatal start-up error",
       [](harness::Sandbox& sb) { fs::remove(sb.ctrl_dir() + "/NODE.DAB"); }, "Error opening", 1},
      {"the drop file missing",
       [](harness::Sandbox& sb) { fs::remove(sb.node_dir(1) + "/XTRN.DAT"); }, "Can't open", 1},
      {"the main menu incomplete",
       [](harness::Sandbox& sb) {
         fs::remove(sb.home_dir() + "/MENU/main.xy");
         fs::remove(sb.home_dir() + "/MENU/main.inp");
       },
       "\r\nERROR >> You must have eather a MAIN.XY or a MAIN.INP inside ..\\TW\\MENUS", 0},
      {"HOMEDIR.DAT missing",
       [](harness::Sandbox& sb) {
         fs::remove(sb.home_dir() + "/homedir.dat");
         fs::remove(sb.home_dir() + "/HOMEDIR.DAT");
       },
       "\r\n\r\n(HOMEDIR.DAT) - not found, terminating program. error 10\r\n\r\n", 0},
      {"no node number from the BBS",
       [](harness::Sandbox& sb) {
         sb.write_file(sb.home_dir() + "/error.ans", "[error.ans here]");
       },
       "[error.ans here]", 0, "SBBSNNUM",
       [](GateDoor& door) {
         EXPECT_EQ(door.log_text(), "") << "no log entry without the BBS's environment";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GateDoor door;
    door.prepare = [&](harness::Sandbox& sb) {
      c.damage(sb);
      leave_earlier_pass(sb);
    };
    if (c.unset) {
      auto env = door.sandbox().door_env();
      env.erase(c.unset);
      door.env = std::make_unique<std::map<std::string, std::string>>(env);
    }
    door.start();
    ASSERT_TRUE(door.session().wait_for(c.shown, 15s)) << door.session().describe();
    for (int i = 0; i < 4 && door.session().running(); ++i) {
      door.session().type(" ");  // through the error pages' pauses
      door.session().drain(300ms);
    }
    ASSERT_TRUE(door.exits_with(c.exit_code, 10s));
    EXPECT_FALSE(door.sandbox().exists(door.sandbox().home_dir() + "/1.CFG"));
    EXPECT_TRUE(door.decided(false));
    if (c.also) c.also(door);
  }
}

// DATA.CFG cut short (an editor's crash, a full disk) or with a line emptied:
// the switches of a way in read 0 there, and the door stops on the damaged
// line instead of letting the caller in.
TEST(GateDecision, ADataCfgCutShortHangsUp) {
  struct Case {
    const char* name;
    size_t keep;       // lines kept, 0 for all
    int emptied;       // a line emptied, 0 for none
    bool at_menu;      // the damage shows at LOGIN, after the menu
    int damaged_line;  // the line the error page names, and its setting
    const char* setting;
  } cases[] = {
      {"the first 40 lines only", 40, 0, true, 41, "password_required"},
      {"the first 21 lines only", 21, 0, false, 22, "first_time_notice"},
      {"line 41 emptied", 0, 41, true, 41, "password_required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GateDoor door;
    door.prepare = [&](harness::Sandbox& sb) {
      const std::string path = sb.home_dir() + "/data.cfg";
      std::vector<std::string> lines;
      const std::string bytes = sb.read(path).value_or("");
      for (size_t at = 0; at < bytes.size();) {
        size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) end = bytes.size();
        lines.push_back(bytes.substr(at, end - at));
        at = end + 2;
      }
      ASSERT_GT(lines.size(), 45u);
      if (c.keep) lines.resize(c.keep);
      if (c.emptied) lines[size_t(c.emptied - 1)].clear();
      std::string cut;
      for (const auto& l : lines) cut += l + "\r\n";
      sb.write_file(path, cut);
      leave_earlier_pass(sb);
    };
    door.start();
    if (c.at_menu) {
      ASSERT_TRUE(door.at_main_menu()) << door.session().describe();
      door.session().type("\r");  // LOGIN
    }
    const std::string page = "(" + door.sandbox().home_dir() + "/1.CFG) - line " +
                             std::to_string(c.damaged_line) + " (" + c.setting +
                             ") is missing or empty, terminating program. error 4 \r\n";
    ASSERT_TRUE(door.session().wait_for(page, 15s)) << door.session().describe();
    ASSERT_TRUE(door.exits_with(0, 10s));
    const std::string& seen = door.session().transcript();
    EXPECT_EQ(seen.find("\033[10;25H"), std::string::npos) << "no password prompt";
    EXPECT_TRUE(door.decided(false));
    EXPECT_TRUE(door.log_in_order(
        {"enterd program", "damaged setting [1.CFG line " + std::to_string(c.damaged_line)}));
    EXPECT_FALSE(door.log_in_order({"granted access"}));
  }
}

TEST(GateDecision, AMissingHangUpModuleStopsTheDoor) {
  for (const char* module : {"blank.bin", "tnt.bin"}) {
    SCOPED_TRACE(module);
    GateDoor door;
    door.prepare = [&](harness::Sandbox& sb) {
      fs::remove(sb.home_dir() + "/" + module);
      leave_earlier_pass(sb);
    };
    door.start();
    const std::string path = door.sandbox().home_dir() + "/" + module;
    ASSERT_TRUE(
        door.session().wait_for("(" + path + ") - not found, terminating program. error 11", 15s));
    ASSERT_TRUE(door.exits_with(0, 10s));
    EXPECT_TRUE(door.log_in_order({"enterd program", "hang-up module missing [" + path + "]"}));
    EXPECT_EQ(door.session().transcript().find(door.first_item_selected()), std::string::npos)
        << "no menu";
    if (std::string(module) == "blank.bin") {
      EXPECT_TRUE(door.decided(false));
    } else {
      // Without tnt.bin the door cannot change hangup.bin; the pass record
      // still says "hang up".
      EXPECT_FALSE(door.pass_record());
      EXPECT_EQ(gate_e2e::run_logon_module(door.sandbox().node_dir(1) + "/", 1, 2, door.logon_time),
                "hang up");
    }
  }
}

TEST(GateDecision, SignalsLeaveNoNodeCopyAndHangUp) {
  for (int sig : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(sig);
    GateDoor door;
    door.start();
    ASSERT_TRUE(door.at_main_menu());
    ASSERT_TRUE(door.sandbox().exists(door.sandbox().home_dir() + "/1.CFG"));
    door.session().send_signal(sig);
    auto st = door.session().wait_exit(10s);
    ASSERT_TRUE(st.ended) << door.session().describe();
    EXPECT_FALSE(door.sandbox().exists(door.sandbox().home_dir() + "/1.CFG"))
        << "the copy holds the passwords";
    EXPECT_TRUE(door.decided(false));
  }
}

}  // namespace
