#include "gate/gate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "core/globals.hpp"
#include "core/test_home.hpp"
#include "host/host.hpp"
#include "kit/timers.hpp"
#include "services/hooks.hpp"

namespace gate {
namespace {

namespace fs = std::filesystem;
namespace cfg = core::cfg;
using core::testing::count_of;
using core::testing::slurp;
using core::testing::write;

class GateTest : public core::testing::MenuHomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    password_attempts = 0;  // as door_init begins the run
    gate_started();
    services::install_hooks();  // as the door's main does
    write_screens({"HANGUP.ASC"});
  }
  // Positions of the log's entries in order, -1 when one is missing.
  bool log_in_order(const std::vector<std::string>& entries) {
    const std::string log = log_text();
    size_t at = 0;
    for (const auto& e : entries) {
      at = log.find(e, at);
      if (at == std::string::npos) {
        ADD_FAILURE() << "log lacks \"" << e << "\" in order:\n" << log;
        return false;
      }
      at += e.size();
    }
    return true;
  }
  // A way out that ended the door: the node copy is gone, so the next case
  // of a table gets it back, and the start-up's state with it.
  void next_case() {
    save_cfg();
    gate_started();
    fake.take_output();
  }
};

// Each condition of a way in, on both sides of its edge: the caller is let in
// (blank.bin, the pass record, the path's screen) or nothing changes.

TEST_F(GateTest, PassThroughByLevelAtItsEdges) {
  struct Case {
    int line21, line22, level;
    bool passes;
  } cases[] = {
      {0, 52, 53, true},  {0, 52, 52, false},  {0, 52, 51, false},  // above, at, below
      {1, 52, 53, false}, {-1, 52, 90, false},                      // line 21 non-zero: nobody
      {0, 0, 1, true},    {0, 0, 0, false},    {0, -1, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.line21 << " " << c.line22 << " " << c.level);
    set_int(cfg::first_time_notice, c.line21);
    set_int(cfg::pass_through_level, c.line22);
    core::security_level = static_cast<int16_t>(c.level);
    if (c.passes) {
      double before = fake.now_seconds();
      EXPECT_EQ(ends([] { pass_through(); }), 0);
      EXPECT_NE(fake.out.find("[PASSTHRU.ASC]"), std::string::npos);
      EXPECT_GE(fake.now_seconds() - before, 2.9);  // on the 55 ms tick
      EXPECT_TRUE(let_in());
      next_case();
    } else {
      pass_through();
      EXPECT_TRUE(fake.out.empty());
      EXPECT_TRUE(hung_up()) << "nothing changed";
    }
  }
  EXPECT_EQ(log_text().find("PASSTHRU"), std::string::npos);
}

TEST_F(GateTest, CorrectPasswordLetsTheCallerIn) {
  fake.type("LetMeIn\r");
  EXPECT_EQ(ends([] { login(); }), 0);
  const std::string& out = fake.out;
  size_t prompt = out.find("[SYSPASS.ASC]\033[10;25H");
  ASSERT_NE(prompt, std::string::npos);
  EXPECT_NE(out.find("[LETTHRU.ASC]", prompt), std::string::npos);
  EXPECT_EQ(out.find("LetMeIn"), std::string::npos);
  EXPECT_TRUE(let_in());
  EXPECT_FALSE(fs::exists(home / "1.CFG")) << "the node copy is deleted on the way out";
  EXPECT_TRUE(log_in_order({"enter system password", "password correct"}));
  EXPECT_EQ(log_text().find("etMeIn"), std::string::npos);
  EXPECT_EQ(password_attempts, 1);
}

TEST_F(GateTest, ThirdWrongPasswordHangsUp) {
  for (int i = 1; i <= 2; ++i) {
    fake.type("wrong\rx");
    login();
    EXPECT_EQ(password_attempts, i);
  }
  EXPECT_EQ(count_of(fake.out, "[BADPASS.ASC]"), 2);
  EXPECT_EQ(fake.out.find("[YOUROUT.ASC]"), std::string::npos);
  fake.type("wrong\rx");
  EXPECT_EQ(ends([] { login(); }), 0);
  EXPECT_NE(fake.out.find("[YOUROUT.ASC]"), std::string::npos);
  EXPECT_NE(fake.out.find("[HANGUP.ASC]"), std::string::npos);
  EXPECT_TRUE(hung_up());
  EXPECT_TRUE(log_in_order({"bad password attempt", "bad password attempt", "bad password attempt",
                            "to many password attempts", "disconnect"}));
}

// The attempt limit against the count of wrong passwords: a limit of 0 or 1
// hangs up at the first, 2 and 3 at the second and third; none lets in.
TEST_F(GateTest, AttemptLimitAgainstTheCount) {
  for (int limit : {0, 1, 2, 3}) {
    SCOPED_TRACE(limit);
    set_int(cfg::login_attempts, limit);
    password_attempts = 0;
    const int last = std::max(limit, 1);
    for (int attempt = 1; attempt < last; ++attempt) {
      fake.type("wrong\rx");
      login();
      EXPECT_NE(fake.take_output().find("[BADPASS.ASC]"), std::string::npos) << attempt;
      EXPECT_TRUE(hung_up()) << "back at the menu after " << attempt;
    }
    fake.type("wrong\rx");
    EXPECT_EQ(ends([] { login(); }), 0);
    const std::string out = fake.out;
    EXPECT_NE(out.find("[BADPASS.ASC]"), std::string::npos);
    EXPECT_NE(out.find("[YOUROUT.ASC]"), std::string::npos);
    EXPECT_EQ(out.find("[LETTHRU.ASC]"), std::string::npos);
    EXPECT_TRUE(hung_up());
    EXPECT_EQ(password_attempts, last);
    next_case();
  }
}

// The compare of the typed text with the system password, each way it can
// differ by one step from a match, with lower-casing on and off.
TEST_F(GateTest, PasswordCompareAtItsEdges) {
  struct Case {
    std::string stored;
    std::string typed;
    int case_sensitive;
    bool matches;
  } cases[] = {
      {"letmein", "letmein", 0, true},
      {"letmein", "LetMeIn", 0, true},  // typed text is lower-cased
      {"letmein", "LetMeIn", 1, false},
      {"LetMeIn", "LetMeIn", 1, true},
      {"LetMeIn", "LetMeIn", 0, false},  // a capital cannot be typed when lower-casing
      {"LetMeIn", "letmein", 1, false},
      {"letmein", "", 0, false},  // empty typed
      {"", "", 0, false},         // an empty stored password matches nothing
      {"", "", 1, false},
      {"", "x", 0, false},
      {"letmein", "letmei", 0, false},    // a prefix
      {"letmein", "letmein2", 1, false},  // a longer string
      {"letmein", "letmein ", 0, false},
      {std::string("letmein\0", 8), "letmein", 0, false},  // a NUL is a byte like any other
  };
  set_int(cfg::login_attempts, 100);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << '"' << c.stored << "\" \"" << c.typed << "\" " << c.case_sensitive);
    set_str(cfg::system_password, c.stored);
    core::case_sensitive_passwords = static_cast<int16_t>(c.case_sensitive);
    if (c.matches) {
      fake.type(c.typed + "\r");
      EXPECT_EQ(ends([] { login(); }), 0);
      EXPECT_NE(fake.out.find("[LETTHRU.ASC]"), std::string::npos);
      EXPECT_TRUE(let_in());
      next_case();
    } else {
      fake.type(c.typed + "\rx");
      login();
      const std::string out = fake.take_output();
      EXPECT_NE(out.find("[BADPASS.ASC]"), std::string::npos);
      EXPECT_EQ(out.find("[LETTHRU.ASC]"), std::string::npos);
      EXPECT_TRUE(hung_up());
    }
  }
}

// The whole start-up as the BBS runs the door: its environment, the drop file
// of a caller of the given level and user number, HOMEDIR.DAT and data.cfg
// made of the lines as the test left them.
class GateStartUp : public GateTest {
 protected:
  void SetUp() override {
    GateTest::SetUp();
    write(home / "HOMEDIR.DAT", home.string() + "\r\n");
    write(home / "USECRYPT.DAT", "0\r\n");
    write(home / "NODE.DAB", "");
    write(home / "USER/NAME.DAT", "");
    // Listed as having had the password: no first-time notice to answer.
    write(home / "usercnt.dat", "1\r\n");
    write(home / "users.dat", "Joe Caller\r\n");
    fs::remove(node / "XTRN.DAT");
    setenv("SBBSNNUM", "1", 1);
    setenv("SBBSNODE", node.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("SBBSNNUM");
    unsetenv("SBBSNODE");
    GateTest::TearDown();
  }
  void caller(int level, int user) {
    std::string bytes;
    for (const auto& l : cfg) bytes += l + "\r\n";
    write(home / "data.cfg", bytes);
    std::vector<std::string> drop(17);
    drop[0] = "Joe Caller";
    drop[7] = "1";
    drop[12] = std::to_string(level);
    drop[16] = std::to_string(user);
    set_drop(drop);
    fake.take_output();
  }
};

// The sysop (level 99 or more and user number 1) leaves at start-up when line
// 17 is 0; each part of the rule on both sides of its edge.
TEST_F(GateStartUp, SysopsWayInAtItsEdges) {
  struct Case {
    int level, user, line17;
    bool leaves;
  } cases[] = {
      {99, 1, 0, true},  {100, 1, 0, true}, {98, 1, 0, false},  {99, 2, 0, false},
      {99, 0, 0, false}, {99, 1, 1, false}, {99, 1, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.level << " " << c.user << " " << c.line17);
    set_int(cfg::sysop_takes_gate, c.line17);
    caller(c.level, c.user);
    if (c.leaves) {
      EXPECT_EQ(ends([] { door_init(); }), 0);
      EXPECT_NE(fake.out.find("\033[12;27H"), std::string::npos) << "the sysop's welcome";
      EXPECT_EQ(fake.out.find("[MIX.ASC]"), std::string::npos) << "no intro";
      EXPECT_TRUE(let_in());
    } else {
      door_init();
      EXPECT_NE(fake.out.find("[MIX.ASC]"), std::string::npos);
      EXPECT_TRUE(hung_up()) << "the start-up's tnt.bin, no record";
    }
    next_case();
  }
}

// A DATA.CFG cut short or with a line emptied or mixed reads 0 (or the next
// line's number) for a switch whose 0 opens a way in: the door stops on the
// damaged line instead, with tnt.bin in place and no pass record.
TEST_F(GateStartUp, DamagedLineOfAWayInHangsUp) {
  enum Reached { start_up, passing, logging_in };
  struct Case {
    const char* what;
    std::function<void(std::vector<std::string>&)> damage;
    int level, user;
    Reached reached;
    const char* page;  // what the page says of the damaged line
  };
  const std::vector<Case> cases = {
      {"the first 40 lines only", [](auto& l) { l.resize(40); }, 50, 2, logging_in,
       "line 41 (password_required) is missing or empty"},
      {"line 41 emptied", [](auto& l) { l[40] = ""; }, 50, 2, logging_in,
       "line 41 (password_required) is missing or empty"},
      {"line 41 of blanks", [](auto& l) { l[40] = "  \t"; }, 50, 2, logging_in,
       "line 41 (password_required) is missing or empty"},
      {"line 41 a number and words", [](auto& l) { l[40] = "0 please"; }, 50, 2, logging_in,
       "line 41 (password_required) holds more than a number"},
      {"the first 21 lines only", [](auto& l) { l.resize(21); }, 50, 2, passing,
       "line 22 (first_time_notice) is missing or empty"},
      {"line 22 a word", [](auto& l) { l[21] = "no"; }, 50, 2, passing,
       "line 22 (first_time_notice) holds more than a number"},
      {"line 23 emptied, pass-through on", [](auto& l) { l[21] = "0", l[22] = ""; }, 50, 2, passing,
       "line 23 (pass_through_level) is missing or empty"},
      {"line 18 emptied, the sysop calls", [](auto& l) { l[17] = ""; }, 99, 1, start_up,
       "line 18 (sysop_takes_gate) is missing or empty"},
      {"line 12 emptied", [](auto& l) { l[11] = ""; }, 50, 2, start_up,
       "line 12 (min_security_level) is missing or empty"},
  };
  const std::vector<std::string> installed = cfg;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cfg = installed;
    c.damage(cfg);
    caller(c.level, c.user);
    EXPECT_EQ(ends([&] {
                door_init();
                EXPECT_NE(c.reached, start_up) << "the start-up went on";
                pass_through();
                EXPECT_EQ(c.reached, logging_in) << "passed through";
                login();
              }),
              0);
    const std::string& out = fake.out;
    EXPECT_NE(out.find(core::testing::crlf("\n\n(" + (home / "1.CFG").string() + ") - " + c.page +
                                           ", terminating program. error 4 \n\n")),
              std::string::npos)
        << out;
    for (const char* in : {"[PASSTHRU.ASC]", "[EXITING.ASC]", "[LETTHRU.ASC]", "[SYSPASS.ASC]"})
      EXPECT_EQ(out.find(in), std::string::npos) << in;
    EXPECT_NE(log_text().find("damaged setting [1.CFG " + std::string(c.page) + "]"),
              std::string::npos)
        << log_text();
    EXPECT_TRUE(hung_up());
    cfg = installed;
    next_case();
  }
}

// Only the lines of a way in are held to a number of their own: an emptied
// line of any other setting is read as before, the number on the next line.
TEST_F(GateStartUp, OtherSettingsKeepTheirReading) {
  cfg_line(cfg::login_attempts) = "";  // the attempt limit reads 20, the minimum level below it
  caller(50, 2);
  door_init();
  pass_through();
  for (int i = 0; i < 5; ++i) {
    fake.type("wrong\rx");
    login();
  }
  EXPECT_EQ(count_of(fake.out, "[BADPASS.ASC]"), 5);
  EXPECT_EQ(fake.out.find("[YOUROUT.ASC]"), std::string::npos);
  EXPECT_EQ(fake.out.find("Max alowable size"), std::string::npos);
  EXPECT_TRUE(hung_up());
}

TEST_F(GateTest, AboutCodeShowsAboutThenCountsAsWrong) {
  fake.type(std::string(kAboutCode) + "\rx");
  double before = fake.now_seconds();
  login();
  EXPECT_GE(fake.now_seconds() - before, 7.9);
  size_t about = fake.out.find("Threshwyn 2000");
  ASSERT_NE(about, std::string::npos);
  EXPECT_NE(fake.out.find("[BADPASS.ASC]", about), std::string::npos);
  // Unless it is the system password itself.
  set_str(cfg::system_password, std::string(kAboutCode));
  fake.type(std::string(kAboutCode) + "\r");
  EXPECT_EQ(ends([] { login(); }), 0);
  EXPECT_NE(fake.out.find("[LETTHRU.ASC]"), std::string::npos);
}

TEST_F(GateTest, UnvalidatedCallerIsNotAskedAndNotCounted) {
  // The minimum level is 20: one below it is not asked, at it he is.
  for (int level : {10, 19, 20}) {
    SCOPED_TRACE(level);
    core::security_level = static_cast<int16_t>(level);
    fake.type("wrong\rx");
    login();
    const std::string out = fake.take_output();
    EXPECT_EQ(out.find("[UNVALID.ASC]") != std::string::npos, level < 20);
    EXPECT_EQ(out.find("[SYSPASS.ASC]") != std::string::npos, level >= 20);
    EXPECT_EQ(password_attempts, level < 20 ? 0 : 1);
    EXPECT_TRUE(hung_up());
    fake.type("\r");  // what was left of the keys
  }
  EXPECT_TRUE(log_in_order({"enter system password", "you are not validated"}));
}

TEST_F(GateTest, NoPasswordRequiredOnlyWhenLineFortyIsZero) {
  for (int line40 : {0, 1, -1}) {
    SCOPED_TRACE(line40);
    set_int(cfg::password_required, line40);
    if (line40 == 0) {
      EXPECT_EQ(ends([] { login(); }), 0);
      EXPECT_NE(fake.out.find("[EXITING.ASC]"), std::string::npos);
      EXPECT_EQ(fake.out.find("[SYSPASS.ASC]"), std::string::npos);
      EXPECT_TRUE(let_in());
      EXPECT_TRUE(log_in_order({"granted access", "no password required"}));
      next_case();
    } else {
      fake.type("wrong\rx");
      login();
      const std::string out = fake.take_output();
      EXPECT_NE(out.find("[SYSPASS.ASC]"), std::string::npos) << "the password is asked";
      EXPECT_EQ(out.find("[EXITING.ASC]"), std::string::npos);
      EXPECT_TRUE(hung_up());
    }
  }
}

TEST_F(GateTest, SmallCommandsAndTheirGates) {
  fake.type("x");
  check_v_stat();
  EXPECT_NE(fake.take_output().find("[VALID.ASC]"), std::string::npos);
  core::security_level = 5;
  fake.type("xx");
  check_v_stat();
  get_sys_pw_gate();
  std::string out = fake.take_output();
  EXPECT_EQ(count_of(out, "[UNVALID.ASC]"), 2);
  core::security_level = 50;
  set_int(cfg::give_system_password, 0);
  set_int(cfg::messages_allowed, 0);
  fake.type("xx");
  get_sys_pw_gate();
  send_sysop_message_gate();
  out = fake.take_output();
  EXPECT_NE(out.find("[THEPASS.ASC]"), std::string::npos);
  EXPECT_NE(out.find("[NOTAVA.ASC]"), std::string::npos);
  EXPECT_TRUE(
      log_in_order({"check validation status", "check validation status", "you are not validated",
                    "get system password", "you are not validated", "get system password"}));
  EXPECT_EQ(log_text().find("send message to sysop"), std::string::npos);
}

TEST_F(GateTest, CommandPromptOnlyWhenSwitchedOn) {
  set_int(cfg::command_allowed, 0);
  command_prompt();
  EXPECT_EQ(fake.interactive_shells, 0);
  EXPECT_TRUE(fake.out.empty());
  EXPECT_EQ(log_text().find("drop to command prompt"), std::string::npos);
  set_int(cfg::command_allowed, 1);
  command_prompt();
  EXPECT_EQ(fake.interactive_shells, 1);
  EXPECT_NE(fake.out.find("\033[?7h\033[255D\033[0;1;33mType \033[32m[EXIT] \033[33mto return to "
                          "Threshwyn...\033[0m\r\n\r\n"),
            std::string::npos);
  EXPECT_NE(log_text().find("drop to command prompt"), std::string::npos);
}

TEST_F(GateTest, HangupAndExitCommands) {
  EXPECT_EQ(ends([] { run_command(menu::Command::hangup); }), 0);
  EXPECT_NE(fake.out.find("[HANGUP.ASC]"), std::string::npos);
  EXPECT_TRUE(hung_up());
  EXPECT_TRUE(log_in_order({"disconnect", "hangup"}));
  next_case();
  EXPECT_EQ(ends([] { run_command(menu::Command::exit); }), 0);
  EXPECT_NE(fake.out.find("[EXITING.ASC]"), std::string::npos);
  EXPECT_TRUE(let_in()) << "EXIT is a let-through path";
  EXPECT_TRUE(log_in_order({"exiting without hangup"}));
  next_case();
  run_command(std::nullopt);
  run_command(static_cast<menu::Command>(menu::kCommands.size() + 1));
  EXPECT_EQ(fake.out, "");
  EXPECT_TRUE(hung_up());
}

TEST_F(GateTest, CtrlBreakDuringStartUpShowsItsScreen) {
  host::set_break_handler(on_ctrl_break);
  // The break falls inside the two-second delay, and the key that follows later releases the
  // handler's wait.
  fake.break_after(0.5);
  fake.type_after(1, "x");
  kit::delay_ms(2000);
  EXPECT_NE(fake.out.find("[CTRLBRK.ASC]"), std::string::npos);
  EXPECT_NE(fake.out.find("<S19>"), std::string::npos);
  EXPECT_TRUE(log_in_order({"ctrl-break intercept"}));
}

TEST_F(GateTest, UsersListIsMatchedExactly) {
  write(home / "usercnt.dat", "3\r\n");
  // The second line differs from the caller's name only in case. A count of 3 reaches the exact
  // name, and a count of 2 stops at the near match, which must not be accepted.
  write(home / "users.dat", "Ann\r\njoe caller\r\nJoe Caller\r\n");
  EXPECT_TRUE(listed_in_users());
  write(home / "usercnt.dat", "2\r\n");
  EXPECT_FALSE(listed_in_users()) << "only the first count lines are names";
  write(home / "usercnt.dat", "0\r\n");
  fs::remove(home / "users.dat");
  EXPECT_FALSE(listed_in_users()) << "users.dat is not read with a count of 0";
  write(home / "usercnt.dat", "1\r\n");
  // A count above 0 makes the list necessary, so its absence ends the program with an error.
  EXPECT_EQ(ends([] { listed_in_users(); }), 0) << "missing users.dat";
  EXPECT_NE(fake.out.find("users.dat) - not found, terminating program. error 3"),
            std::string::npos);
  save_cfg();
  write(home / "usercnt.dat", "2\r\n");
  write(home / "users.dat", "Ann\r\n" + std::string(150, 'x') + "\r\n");
  EXPECT_EQ(ends([] { listed_in_users(); }), 0) << "an over-long name line";
}

TEST_F(GateTest, FirstTimeNoticeForValidatedCallersNotYetListed) {
  struct Case {
    bool listed;
    int level, line21;
    bool shown;
  } cases[] = {{false, 50, 1, true},
               {false, 20, 1, true},  // at the minimum level
               {false, 19, 1, false},
               {false, 50, 0, false},
               {true, 50, 1, false}};
  for (const auto& c : cases) {
    write(home / "usercnt.dat", "2\r\n");
    write(home / "users.dat", c.listed ? "Ann\r\nJoe Caller\r\n" : "Ann\r\nJOE CALLER\r\n");
    core::security_level = static_cast<int16_t>(c.level);
    set_int(cfg::first_time_notice, c.line21);
    fake.take_output();
    if (c.shown) fake.type("x");
    first_time_notice();
    EXPECT_EQ(fake.out.find("[FRSTTIME.ASC]") != std::string::npos, c.shown)
        << c.listed << " " << c.level << " " << c.line21;
  }
}

// Each of the two environment variables is missing in turn, and either one alone is enough to end
// the start-up with the error screen.
TEST_F(GateTest, MissingEnvironmentShowsErrorAns) {
  write(home / "error.ans", "[error.ans]");
  unsetenv("SBBSNNUM");
  setenv("SBBSNODE", node.c_str(), 1);
  EXPECT_EQ(ends([] { door_init(); }), 0);
  EXPECT_NE(fake.out.find("[error.ans]"), std::string::npos);
  setenv("SBBSNNUM", "1", 1);
  unsetenv("SBBSNODE");
  fake.take_output();
  EXPECT_EQ(ends([] { door_init(); }), 0);
  EXPECT_NE(fake.out.find("[error.ans]"), std::string::npos);
  // The environment belongs to the whole test process, so the variable is removed for the tests
  // that follow.
  unsetenv("SBBSNNUM");
}

}  // namespace
}  // namespace gate
