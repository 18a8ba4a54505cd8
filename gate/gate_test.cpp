/*
 * Drives the gate's functions against a fake host and the home and node directories of the base
 * fixture. Keys are queued with fake.type before the call, and settings are changed with set_int
 * and set_str. A path expected to end the process is wrapped in ends, while a path expected to
 * return is called directly. The outcome is then read from the fake's output, the log, the hang-up
 * module and the pass record. A run that ended has removed the node copy of the configuration, so
 * save_cfg has to come before another run that needs it.
 */
#include "gate/gate.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/globals.hpp"
#include "core/test_home.hpp"
#include "host/host.hpp"
#include "kit/timers.hpp"

namespace gate {
namespace {

namespace fs = std::filesystem;
using core::testing::count_of;
using core::testing::slurp;
using core::testing::write;

// The hang-up module starts with known contents: hangup_module() still gives "tnt" after a
// disconnect and "blank" after a path that lets the caller in.
class GateTest : public core::testing::MenuHomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    write(exec / "hangup.bin", "tnt");  // so a reset is visible
    core::gate_run = true;
  }
  // The pass record the let-through paths leave in the node directory.
  bool passed() { return fs::exists(node / "twpass.dat"); }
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
      // Continues behind the match, so an entry listed three times has to occur three times in the
      // log.
      at += e.size();
    }
    return true;
  }
};

TEST_F(GateTest, PassThroughComparisons) {
  struct Case {
    int line21, line22, level;
    bool passes;
  } cases[] = {
      {0, 52, 53, true},                       // above the level
      {0, 52, 52, false},                      // exactly at it
      {0, 52, 10, false}, {1, 52, 90, false},  // line 21 non-zero: nobody
      {0, -1, 0, true},
  };
  for (const auto& c : cases) {
    set_int(21, c.line21);
    set_int(22, c.line22);
    core::security_level = static_cast<int16_t>(c.level);
    // Drops the output of the previous case, so the checks below see only this one.
    fake.take_output();
    if (c.passes) {
      double before = fake.now_seconds();
      EXPECT_EQ(ends([] { pass_through(); }), 0);
      EXPECT_NE(fake.out.find("[PASSTHRU.ASC]"), std::string::npos);
      // 3000 ms is about 54.5 ticks of 55 ms, so the wait may come to 54 ticks, or 2.97 seconds.
      EXPECT_GE(fake.now_seconds() - before, 2.9);  // on the 55 ms tick
      save_cfg();                                   // twexit removed the node copy
    } else {
      pass_through();
      EXPECT_TRUE(fake.out.empty()) << c.line21 << " " << c.line22 << " " << c.level;
    }
  }
  EXPECT_EQ(log_text().find("PASSTHRU"), std::string::npos);
}

// The password is typed with its capitals and accepted, which needs case sensitivity to be on in
// the fixture.
TEST_F(GateTest, CorrectPasswordLetsTheCallerIn) {
  fake.type("LetMeIn\r");
  EXPECT_EQ(ends([] { login(); }), 0);
  const std::string& out = fake.out;
  size_t prompt = out.find("[SYSPASS.ASC]\033[10;25H");
  ASSERT_NE(prompt, std::string::npos);
  EXPECT_NE(out.find("[LETTHRU.ASC]", prompt), std::string::npos);
  // What the caller types must not be echoed in readable form.
  EXPECT_EQ(out.find("LetMeIn"), std::string::npos);
  EXPECT_EQ(hangup_module(), "blank");
  EXPECT_TRUE(passed());
  EXPECT_FALSE(fs::exists(home / "1.CFG")) << "the node copy is deleted on the way out";
  EXPECT_TRUE(log_in_order({"enter system password", "password correct"}));
  // The first letter is left out of the search, so a logged password with that letter changed is
  // found as well.
  EXPECT_EQ(log_text().find("etMeIn"), std::string::npos);
  EXPECT_EQ(core::password_attempts, 1);
}

// Two calls return and the third ends the run, which fits only a limit of 3 in the fixture's
// configuration.
TEST_F(GateTest, ThirdWrongPasswordHangsUp) {
  for (int i = 1; i <= 2; ++i) {
    // The x is the key for the wait after the bad password screen.
    fake.type("wrong\rx");
    login();
    EXPECT_EQ(core::password_attempts, i);
  }
  EXPECT_EQ(count_of(fake.out, "[BADPASS.ASC]"), 2);
  EXPECT_EQ(fake.out.find("[YOUROUT.ASC]"), std::string::npos);
  fake.type("wrong\rx");
  EXPECT_EQ(ends([] { login(); }), 0);
  // A hang-up leaves the module as it was and writes no pass record, unlike the let-through paths.
  EXPECT_NE(fake.out.find("[YOUROUT.ASC]"), std::string::npos);
  EXPECT_EQ(hangup_module(), "tnt");
  EXPECT_FALSE(passed());
  EXPECT_TRUE(log_in_order({"bad password attempt", "bad password attempt", "bad password attempt",
                            "to many password attempts", "disconnect"}));
}

// The counter is 1 after the first attempt, and neither 0 nor 1 is greater than that, so both
// limits allow one try.
TEST_F(GateTest, AttemptLimitOfOneOrZeroHangsUpAtOnce) {
  for (int limit : {0, 1}) {
    // The first round ended its run and took the node copy with it, so the second round needs a
    // new one.
    save_cfg();
    set_int(10, limit);
    // The counter is a global that keeps its value between runs.
    core::password_attempts = 0;
    fake.type("wrong\rx");
    EXPECT_EQ(ends([] { login(); }), 0) << limit;
  }
}

TEST_F(GateTest, PasswordsThatNeverMatch) {
  struct Case {
    const char* stored;
    const char* typed;
    int case_sensitive;
  } cases[] = {
      {"", "", 0},  // an empty stored password matches nothing
      {"", "", 1},
      {"LetMeIn", "LetMeIn", 0},  // a capital cannot be typed when lower-casing
      {"letmein", "letmein2", 1},
      {"letmein", "LETMEIN", 1},
  };
  for (const auto& c : cases) {
    set_str(10, c.stored);
    // A high limit keeps the five failures from ending the run. The numbers are counted apart from
    // the strings: string 10 is the password and number 10 the attempt limit.
    set_int(10, 100);
    core::case_sensitive_passwords = static_cast<int16_t>(c.case_sensitive);
    fake.type(std::string(c.typed) + "\rx");
    login();
    EXPECT_NE(fake.take_output().find("[BADPASS.ASC]"), std::string::npos) << c.stored;
  }
  // The counterpart to the third case: the same password is accepted once lower-casing is off.
  set_str(10, "LetMeIn");
  core::case_sensitive_passwords = 1;
  fake.type("LetMeIn\r");
  EXPECT_EQ(ends([] { login(); }), 0);
  EXPECT_NE(fake.out.find("[LETTHRU.ASC]"), std::string::npos);
}

TEST_F(GateTest, AboutCodeShowsAboutThenCountsAsWrong) {
  fake.type(std::string(kAboutCode) + "\rx");
  double before = fake.now_seconds();
  login();
  // The about screen waits 8000 ms, about 145 ticks of 55 ms or 7.975 seconds, hence the slightly
  // lower bound.
  EXPECT_GE(fake.now_seconds() - before, 7.9);
  size_t about = fake.out.find("Threshwyn 2000");
  ASSERT_NE(about, std::string::npos);
  EXPECT_NE(fake.out.find("[BADPASS.ASC]", about), std::string::npos);
  // Unless it is the system password itself.
  set_str(10, std::string(kAboutCode));
  // No key follows the return here, since the accepted path uses a delay and not a key wait.
  fake.type(std::string(kAboutCode) + "\r");
  EXPECT_EQ(ends([] { login(); }), 0);
  EXPECT_NE(fake.out.find("[LETTHRU.ASC]"), std::string::npos);
}

TEST_F(GateTest, UnvalidatedCallerIsNotAskedAndNotCounted) {
  core::security_level = 10;
  // This key is for the wait after the refusal screen; no password is read.
  fake.type("x");
  login();
  EXPECT_NE(fake.out.find("[UNVALID.ASC]"), std::string::npos);
  EXPECT_EQ(fake.out.find("[SYSPASS.ASC]"), std::string::npos);
  EXPECT_EQ(core::password_attempts, 0);
  EXPECT_TRUE(log_in_order({"enter system password", "you are not validated"}));
}

// No keys are queued, because this path neither prompts nor waits for one.
TEST_F(GateTest, NoPasswordRequired) {
  set_int(40, 0);
  EXPECT_EQ(ends([] { login(); }), 0);
  EXPECT_NE(fake.out.find("[EXITING.ASC]"), std::string::npos);
  EXPECT_EQ(fake.out.find("[SYSPASS.ASC]"), std::string::npos);
  EXPECT_EQ(hangup_module(), "blank");
  EXPECT_TRUE(passed());
  EXPECT_TRUE(log_in_order({"granted access", "no password required"}));
}

TEST_F(GateTest, SmallCommandsAndTheirGates) {
  fake.type("x");
  check_v_stat();
  EXPECT_NE(fake.take_output().find("[VALID.ASC]"), std::string::npos);
  core::security_level = 5;
  // One key for each of the two refusal screens.
  fake.type("xx");
  check_v_stat();
  get_sys_pw_gate();
  std::string out = fake.take_output();
  EXPECT_EQ(count_of(out, "[UNVALID.ASC]"), 2);
  core::security_level = 50;
  // With both settings at 0 a validated caller gets the fixed screens instead of the services
  // behind them.
  set_int(23, 0);
  set_int(14, 0);
  fake.type("xx");
  get_sys_pw_gate();
  send_sysop_message_gate();
  out = fake.take_output();
  EXPECT_NE(out.find("[THEPASS.ASC]"), std::string::npos);
  EXPECT_NE(out.find("[NOTAVA.ASC]"), std::string::npos);
  EXPECT_TRUE(
      log_in_order({"check validation status", "check validation status", "you are not validated",
                    "get system password", "you are not validated", "get system password"}));
  // A refused message leaves no entry, while the refused password request above does.
  EXPECT_EQ(log_text().find("send message to sysop"), std::string::npos);
}

// Switched off, the command leaves no trace at all: no shell, no output and no log entry.
TEST_F(GateTest, CommandPromptOnlyWhenSwitchedOn) {
  set_int(35, 0);
  command_prompt();
  EXPECT_EQ(fake.interactive_shells, 0);
  EXPECT_TRUE(fake.out.empty());
  EXPECT_EQ(log_text().find("drop to command prompt"), std::string::npos);
  set_int(35, 1);
  command_prompt();
  EXPECT_EQ(fake.interactive_shells, 1);
  // The code writes plain line feeds; the output carries each as a carriage return and a line
  // feed.
  EXPECT_NE(fake.out.find("\033[?7h\033[255D\033[0;1;33mType \033[32m[EXIT] \033[33mto return to "
                          "Threshwyn...\033[0m\r\n\r\n"),
            std::string::npos);
  EXPECT_NE(log_text().find("drop to command prompt"), std::string::npos);
}

TEST_F(GateTest, HangupAndExitCommands) {
  EXPECT_EQ(ends([] { run_command(7); }), 0);
  EXPECT_EQ(hangup_module(), "tnt");
  EXPECT_FALSE(passed());
  EXPECT_TRUE(log_in_order({"disconnect", "hangup"}));
  save_cfg();
  EXPECT_EQ(ends([] { run_command(8); }), 0);
  EXPECT_NE(fake.out.find("[EXITING.ASC]"), std::string::npos);
  EXPECT_EQ(hangup_module(), "blank") << "EXIT is a let-through path";
  EXPECT_TRUE(passed());
  EXPECT_TRUE(log_in_order({"exiting without hangup"}));
  // Numbers outside 1 to 10 are called without ends, because they have to return and do nothing.
  run_command(0);
  run_command(11);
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
    // The capitals in the second list make it a different name, so that caller still counts as
    // unlisted.
    write(home / "users.dat", c.listed ? "Ann\r\nJoe Caller\r\n" : "Ann\r\nJOE CALLER\r\n");
    core::security_level = static_cast<int16_t>(c.level);
    set_int(21, c.line21);
    fake.take_output();
    // A key is queued only where the notice is expected, as the other cases return without
    // waiting.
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
