// twcfg check and the gate door agree: on a good installation check finds
// nothing and the door reaches its menu; on a broken one check names the
// problem and the door run on the same tree stops at that very place.
#include "tools/twcfg/twcfg.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "host/crypto.hpp"
#include "tests/e2e/gate_session.hpp"
#include "tests/harness/settings.hpp"

namespace {

namespace cfg = core::cfg;
using harness::get;
using harness::set;

using namespace std::chrono_literals;
using gate_e2e::GateDoor;
namespace fs = std::filesystem;

void make_private(harness::Sandbox& sb) {
  chmod((sb.home_dir() + "/data.cfg").c_str(), 0600);
  chmod((sb.home_dir() + "/THEPASS.ASC").c_str(), 0600);
}

std::string problems_of(const harness::Sandbox& sb) {
  std::string out;
  for (const twcfg::Problem& p : twcfg::check(sb.home_dir()).problems)
    out += twcfg::format(p) + "\n";
  return out;
}

TEST(TwcfgAndDoor, AGoodInstallationPassesAndTheDoorRuns) {
  GateDoor door;
  door.prepare = make_private;
  door.start();
  EXPECT_EQ(problems_of(door.sandbox()), "");
  EXPECT_TRUE(door.at_main_menu());
}

struct Row {
  const char* what;
  std::function<void(harness::Sandbox&)> breaks;
  std::string check_says;  // in check's problem lines
  std::string door_shows;  // on the caller's screen
  bool two_pages;          // the error pages, each ended with a key
};

TEST(TwcfgAndDoor, CheckAndTheDoorStopAtTheSamePlace) {
  const std::vector<Row> rows = {
      {"a setting over its limit",
       [](harness::Sandbox& sb) {
         set(sb.cfg, cfg::door_time_limit, 20001);
         sb.write_cfg();
       },
       "data.cfg:7: door_time_limit is 20001, over its limit 20000", "Max alowable size..: 20000",
       true},
      {"a missing screen", [](harness::Sandbox& sb) { fs::remove(sb.home_dir() + "/MIX.ASC"); },
       "MIX.ASC: missing", "MIX.ASC) - not found, terminating program. error 6", false},
      {"a wrong key",
       [](harness::Sandbox& sb) {
         const std::string home = sb.home_dir();
         ASSERT_TRUE(host::crypto::make_key_file(home + "/other.key"));
         auto other = host::crypto::read_key_file(home + "/other.key");
         sb.write_file(home + "/data.cfg",
                       host::crypto::encrypt(sb.cfg.bytes(), *other, "DATA.CFG"));
         fs::remove(home + "/twiosys.002");
         ASSERT_TRUE(host::crypto::make_key_file(home + "/twiosys.002"));
         sb.write_file(home + "/USECRYPT.DAT", "1\r\n");
       },
       "does not decrypt with", "cannot be decrypted with twiosys.002", false},
      {"a missing hang-up module",
       [](harness::Sandbox& sb) { fs::remove(sb.home_dir() + "/blank.bin"); }, "blank.bin: missing",
       "blank.bin) - not found, terminating program. error 11", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    GateDoor door;
    door.prepare = [&](harness::Sandbox& sb) {
      make_private(sb);
      row.breaks(sb);
    };
    door.start();
    EXPECT_NE(problems_of(door.sandbox()).find(row.check_says), std::string::npos)
        << problems_of(door.sandbox());
    ASSERT_TRUE(door.session().wait_for(row.door_shows, 15s));
    if (row.two_pages) {
      door.session().type("\r");
      ASSERT_TRUE(door.session().wait_for("The folowing information was genorated"));
      door.session().type("\r");
    }
    EXPECT_TRUE(door.exits_with(0, 10s));
    EXPECT_FALSE(door.sandbox().exists(door.sandbox().node_dir(1) + "/twpass.dat"))
        << "an error page lets nobody in";
  }
}

// What check names that does not stop the door but breaks a caller's way
// through it: the door, on the same tree, goes wrong at that very place.
TEST(TwcfgAndDoor, CheckNamesWhatGoesWrongAtTheMenu) {
  {
    SCOPED_TRACE("a short menu record: choosing it does nothing");
    GateDoor door;
    door.prepare = [](harness::Sandbox& sb) {
      make_private(sb);
      const std::string cmd = sb.home_dir() + "/MENU/main.cmd";
      std::string text = sb.read(cmd).value_or("");
      const std::string login = "0 %NO_PW% *LOGIN\r\n";
      ASSERT_NE(text.find(login), std::string::npos);
      text.replace(text.find(login), login.size(), "0 %NO_PW%\r\n");
      sb.write_file(cmd, text);
    };
    door.start();
    EXPECT_NE(problems_of(door.sandbox()).find("main.cmd:2: the record of item 1 is short"),
              std::string::npos)
        << problems_of(door.sandbox());
    ASSERT_TRUE(door.at_main_menu());
    door.session().consume();
    door.session().type("\r");  // the first item
    ASSERT_TRUE(door.at_main_menu()) << "the menu again";
    EXPECT_EQ(door.session().unread().find("\033[10;25H"), std::string::npos)
        << "no password was asked for";
  }
  {
    SCOPED_TRACE("a STRINGS.DAT line too long: the prompts after it shift by one");
    GateDoor door;
    door.prepare = [](harness::Sandbox& sb) {
      make_private(sb);
      const std::string strings = sb.home_dir() + "/STRINGS.DAT";
      // Line 1 (the new-user door's first question) made 499 characters long.
      std::string text = sb.read(strings).value_or("");
      text.replace(0, text.find("\r\n"), std::string(499, 'x'));
      sb.write_file(strings, text);
    };
    door.start();
    EXPECT_NE(problems_of(door.sandbox()).find("STRINGS.DAT:1: holds 499 characters"),
              std::string::npos)
        << problems_of(door.sandbox());
    ASSERT_TRUE(door.at_main_menu());
    door.session().type("\r");  // LOGIN
    ASSERT_TRUE(door.session().wait_for("\033[10;25H"));
    door.session().consume();
    door.session().type("a");
    // The masked field writes line 21 for each character; it gets line 20,
    // the text of a ring.
    EXPECT_TRUE(door.session().wait_for("ring"));
  }
}

// "set NAME -" on the sysop's terminal: asked twice, never echoed, stored as
// the installer stores it; two typings that differ change nothing.
TEST(TwcfgOnATerminal, APasswordIsReadWithoutEcho) {
  harness::Sandbox sb;
  sb.write_all();
  make_private(sb);
  const std::string cfg = sb.home_dir() + "/data.cfg";
  auto set_system_password = [&](const std::string& first, const std::string& second) {
    harness::PtyOptions opts;
    opts.argv = {
        harness::program_path("twcfg"), "-C", sb.home_dir(), "set", "system_password", "-"};
    opts.env = {{"LANG", "C"}};
    auto s = std::make_unique<harness::PtySession>(opts);
    EXPECT_TRUE(s->wait_for("New system_password: ", 10s));
    s->type(first + "\r");
    EXPECT_TRUE(s->wait_for("Type it again: ", 10s));
    s->type(second + "\r");
    return s;
  };
  {
    auto s = set_system_password("Open Sesame", "Open Sesame");
    auto st = s->wait_exit(10s);
    ASSERT_TRUE(st.ended) << s->describe();
    EXPECT_EQ(st.code, 0) << s->describe();
    EXPECT_EQ(s->transcript().find("Sesame"), std::string::npos) << s->transcript();
    EXPECT_EQ(s->transcript().find("sesame"), std::string::npos) << s->transcript();
    EXPECT_NE(sb.read(cfg).value_or("").find("\r\nopen sesame\r\n"), std::string::npos);
  }
  const std::string before = sb.read(cfg).value_or("");
  auto s = set_system_password("one", "two");
  auto st = s->wait_exit(10s);
  ASSERT_TRUE(st.ended) << s->describe();
  EXPECT_EQ(st.code, 1);
  EXPECT_NE(s->transcript().find("typings differ"), std::string::npos) << s->transcript();
  EXPECT_EQ(sb.read(cfg).value_or(""), before);
}

// What the manual asks the sysop to edit before the first caller, as
// "twcfg check" tells it on his terminal: the password screen, the logon
// hook and fast logon, each with the exit status a script would test.
TEST(TwcfgOnATerminal, CheckNamesWhatTheSysopMustEditBeforeTheFirstCaller) {
  struct Edit {
    const char* what;
    std::function<void(harness::Sandbox&)> edit;
    int status;
    std::string says;  // "" for no problems and no notes
  };
  const std::string thepass = "/THEPASS.ASC";
  auto screen_showing = [&](harness::Sandbox& sb, const std::string& shown) {
    std::string bytes = harness::read_file(sb.home_dir() + thepass).value_or("");
    const size_t at = bytes.find(get(sb.cfg, cfg::system_password));
    ASSERT_NE(at, std::string::npos) << "the sandbox wrote its password there";
    bytes.replace(at, get(sb.cfg, cfg::system_password).size(), shown);
    sb.write_file(sb.home_dir() + thepass, bytes);
  };

  std::string hook;  // the sandbox's own home directory, set for each row
  const std::vector<Edit> rows = {
      {"the set-up the manual asks for", [](harness::Sandbox&) {}, 0, ""},
      {"the shipped placeholder",
       [&](harness::Sandbox& sb) { screen_showing(sb, ">> SYSOP: EDIT THEPASS.ASC <<"); }, 1,
       "THEPASS.ASC: still shows the placeholder"},
      {"another password", [&](harness::Sandbox& sb) { screen_showing(sb, "letmein"); }, 1,
       "THEPASS.ASC: does not show the system password"},
      {"the hook only in a comment",
       [&](harness::Sandbox& sb) {
         sb.write_file(sb.ctrl_dir() + "/modopts.ini", "[logon]\n");
         sb.write_file(sb.path("mods/logon.js"), "// load(\"/sbbs/xtrn/thwn/twgate.js\");\n");
       },
       0, "mods/logon.js does not load twgate.js (outside a comment)"},
      {"fast logon",
       [&](harness::Sandbox& sb) {
         sb.write_file(sb.ctrl_dir() + "/modopts.ini", hook + "fast_logon = true\n");
       },
       1, "modopts.ini: [logon] fast_logon is true"},
  };
  for (const Edit& row : rows) {
    SCOPED_TRACE(row.what);
    harness::Sandbox sb;
    sb.write_all();
    make_private(sb);
    hook = "[logon]\neval_last = load(\"" + sb.home_dir() + "/twgate.js\")\n";
    sb.write_file(sb.ctrl_dir() + "/modopts.ini", hook);
    row.edit(sb);
    chmod((sb.home_dir() + thepass).c_str(), 0600);
    harness::PtyOptions opts;
    opts.argv = {harness::program_path("twcfg"), "-C", sb.home_dir(), "check"};
    opts.env = {{"LANG", "C"}};
    harness::PtySession s(opts);
    auto st = s.wait_exit(10s);
    ASSERT_TRUE(st.ended) << s.describe();
    EXPECT_EQ(st.code, row.status) << s.transcript();
    if (row.says.empty()) {
      EXPECT_EQ(s.transcript(), "twcfg check: no problems found.\r\n");
    } else {
      EXPECT_NE(s.transcript().find(row.says), std::string::npos) << s.transcript();
    }
  }
}

}  // namespace
