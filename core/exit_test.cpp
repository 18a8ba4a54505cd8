/*
 * Runs the door's exits, the hang-up module copies and the intro screens against a fake host, then
 * compares the output, console events, log and files they leave. Calls that do not return go
 * through ends(), whose result is compared with exit code 0. Elapsed times are read from the
 * fake's own clock.
 */
#include "core/exit.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "core/hangup.hpp"
#include "core/intro.hpp"
#include "core/test_home.hpp"
#include "host/files.hpp"

namespace core {
namespace {

using testing::crlf;
using testing::HomeTest;
using testing::slurp;
using testing::write;
namespace fs = std::filesystem;

class ExitTest : public HomeTest {};

TEST_F(ExitTest, TwexitReportsTheStreamsAndDeletesTheNodeCopy) {
  // Node 300: the kit keeps 44 of it in 8 bits, and node 44's copy is live.
  node_number = 300;
  node_cfg_name = "300.CFG";
  kit::drop_info.node_number = static_cast<uint8_t>(300);
  write(home / "300.CFG", "copy");
  write(home / "44.CFG", "node 44's copy");
  host::File a, b;
  ASSERT_TRUE(a.open((home / "STRINGS.DAT").string(), O_RDONLY));
  ASSERT_TRUE(b.open((home / "blank.bin").string(), O_RDONLY));
  EXPECT_EQ(ends([] { twexit(); }), 0);
  // The 2 counts a and b, still open when gate_twexit closes all streams; that is also why
  // a.is_open() is false below.
  EXPECT_EQ(fake.take_output(),
            crlf("\033[0m\033[255D\nstreams closed      - [\033[1;32m2\033[0m]\n"
                 "\033[0mtwexit()            - [\033[1;32mDONE\033[0m]\n\033[0m\033[255D"));
  EXPECT_FALSE(a.is_open());
  EXPECT_FALSE(fs::exists(home / "300.CFG"));
  EXPECT_EQ(slurp(home / "44.CFG"), "node 44's copy");
  EXPECT_TRUE(fs::exists(home / "1.CFG")) << "only the copy's own name is deleted";
  EXPECT_EQ(fake.console_events.back(), "cursor normal");
}

TEST_F(ExitTest, TheProgramsOwnTwexitRunsFirst) {
  bool ran = false;
  // short_twexit ends the process inside the hook, so twexit never goes on to gate_twexit and no
  // "streams closed" line appears.
  hooks.twexit = [&] {
    ran = true;
    short_twexit();
  };
  EXPECT_EQ(ends([] { twexit(); }), 0);
  EXPECT_TRUE(ran);
  // The short form reports nothing and keeps the node copy.
  EXPECT_EQ(fake.take_output(), "\033[0m\033[255D\033[0m\033[255D");
  EXPECT_TRUE(fs::exists(home / "1.CFG"));
}

TEST_F(ExitTest, ErrorBeep) {
  const double t0 = fake.now_seconds();
  error_beep();
  EXPECT_EQ(fake.console_events, std::vector<std::string>{"tone 2000 150"});
  // The tolerance is just over one tick of 0.055 s, so 0.094 to 0.206 s passes for the 150 ms
  // wait.
  EXPECT_NEAR(fake.now_seconds() - t0, 0.15, 0.056);
}

TEST_F(ExitTest, ExitWithoutHangupLetsInOnlyInAGateRun) {
  // The new-user door leaves the decision alone.
  EXPECT_EQ(ends([] { exit_without_hangup(); }), 0);
  EXPECT_NE(fake.take_output().find("[EXITING.ASC]"), std::string::npos);
  EXPECT_NE(log_text().find("> exiting without hangup\r\n"), std::string::npos);
  // This half must come before gate_started(): the unchanged module and the absent twpass.dat show
  // that let_caller_in did nothing outside a gate run.
  EXPECT_EQ(slurp(exec / "hangup.bin"), "old module");
  EXPECT_FALSE(fs::exists(node / "twpass.dat"));
  // The gate door lets the caller in.
  save_cfg();
  gate_started();
  EXPECT_EQ(ends([] { exit_without_hangup(); }), 0);
  EXPECT_NE(fake.take_output().find("[EXITING.ASC]"), std::string::npos);
  EXPECT_TRUE(let_in());
}

TEST_F(ExitTest, BootUserFollowsItsSwitch) {
  // With the switch at 0, boot_user returns before its log call, so the log stays empty as well as
  // the module unchanged.
  set_int(cfg::ctrl_b_boot, 0);
  EXPECT_EQ(boot_user(), 0);
  EXPECT_EQ(log_text(), "");
  EXPECT_EQ(slurp(exec / "hangup.bin"), "old module") << "nothing decided";
  set_int(cfg::ctrl_b_boot, 1);
  // With the switch on, boot_user leaves through request_hangup and does not return, hence ends()
  // here and a plain call above.
  EXPECT_EQ(ends([] { boot_user(); }), 0);
  EXPECT_NE(log_text().find("> ctrl-b boot off the system [hangup]\r\n"), std::string::npos);
  EXPECT_TRUE(hung_up());
}

TEST_F(ExitTest, RequestHangupWithoutTheServicesStillHangsUp) {
  gate_run = true;
  EXPECT_EQ(ends([] { request_hangup(); }), 0);
  EXPECT_TRUE(hung_up());
}

TEST_F(ExitTest, HangupModuleCopies) {
  set_str(cfg::exec_dir, exec.string() + "\\");  // a directory written with a DOS separator
  reset_hangup_module();
  EXPECT_EQ(slurp(exec / "hangup.bin"), "blank module");
  install_hangup_tnt();
  EXPECT_EQ(slurp(exec / "hangup.bin"), "tnt module");
  // Replaced by rename: a BBS that has the old module open keeps reading it whole.
  struct stat before, after;
  // A rename puts a new file under the old name, so the inode number changes; writing into the
  // existing file would have kept it.
  ASSERT_EQ(stat((exec / "hangup.bin").c_str(), &before), 0);
  reset_hangup_module();
  ASSERT_EQ(stat((exec / "hangup.bin").c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  for (const auto& e : fs::directory_iterator(exec))
    EXPECT_EQ(e.path().filename(), "hangup.bin") << "no temporary file is left";
}

// A failed copy must leave the installed module as it was and report only through the return value
// and the log, with nothing on the caller's screen.
TEST_F(ExitTest, MissingModuleIsLoggedNotShown) {
  fs::remove(home / "blank.bin");
  EXPECT_FALSE(reset_hangup_module());
  EXPECT_EQ(slurp(exec / "hangup.bin"), "old module");
  EXPECT_NE(log_text().find("cannot copy hang-up module"), std::string::npos);
  EXPECT_EQ(fake.take_output(), "");
}

class IntroTest : public HomeTest {};

std::string welcome_text() {
  return "\033[12;27H"
         "\033[0;1;32mW\033[0;32m.\033[1me\033[0;32m.\033[1ml\033[0;32m.\033[1mc\033[0;32m."
         "\033[1mo\033[0;32m.\033[1mm\033[0;32m.\033[1me  S\033[0;32m.\033[1my\033[0;32m."
         "\033[1ms\033[0;32m.\033[1mO\033[0;32m.\033[1mp";
}

TEST_F(IntroTest, SysopWelcomeWithAndWithoutBeeps) {
  struct Case {
    long setting;
    size_t tones;
  };
  // Only a setting of exactly 1 sounds the 23 tones; 2 behaves like 0. Text, cursor events and
  // duration must be the same in all three cases.
  for (const Case& c : {Case{1, 23}, Case{0, 0}, Case{2, 0}}) {
    SCOPED_TRACE(c.setting);
    set_int(cfg::welcome_beeps, c.setting);
    fake.console_events.clear();
    const double t0 = fake.now_seconds();
    sysop_welcome();
    EXPECT_EQ(fake.take_output(), welcome_text());
    size_t tones = 0;
    for (const auto& e : fake.console_events) tones += e == "tone 8500 25";
    EXPECT_EQ(tones, c.tones);
    EXPECT_EQ(fake.console_events.front(), "cursor hidden");
    EXPECT_EQ(fake.console_events.back(), "cursor normal");
    // 23 steps of 25 ms (one tick each) between the 50 and 200 ms waits.
    EXPECT_NEAR(fake.now_seconds() - t0, 0.055 + 23 * 0.055 + 0.22, 0.12);
  }
}

TEST_F(IntroTest, IntroScreenDrawsFourRowsOfSquares) {
  write(home / "MIX.ASC", "mix");
  // One square from each of the four rows takes 10 + 15 + 25 + 30 = 80 ms; 42 of each make 3.36 s,
  // and the 1.3 s of waits bring it to 4.66 s.
  const double t0 = fake.now_seconds();
  intro_screen();
  // 1000 ms, 42 squares of 10, 15, 25 and 30 ms, then 300 ms.
  EXPECT_NEAR(fake.now_seconds() - t0, 4.66, 0.001);
  std::string expected = "\033[2J\033[H" + crlf("\n") + "mix";
  const char* pieces[] = {"\033[0;35;47m\376\033[0m", "\033[0;1;35;47m\376\033[0m",
                          "\033[0;1;47m\376\033[0m", "\033[0;1;32;47m\376\033[0m"};
  // The squares fill screen rows 11 to 14, columns 19 to 60. Every square carries its own colour
  // and reset, so the expected text repeats the whole piece 42 times.
  for (int row = 0; row < 4; ++row) {
    expected += "\033[" + std::to_string(11 + row) + ";19H";
    for (int i = 0; i < 42; ++i) expected += pieces[row];
    expected += "\r\n";
  }
  EXPECT_EQ(fake.take_output(), expected);
}

// Without MIX.ASC, intro_screen ends the process instead of returning, so it needs ends(), and it
// does so before the first square byte (\376) is written.
TEST_F(IntroTest, MissingMixScreenDrawsNoSquare) {
  fs::remove(home / "MIX.ASC");
  EXPECT_EQ(ends([] { intro_screen(); }), 0);
  EXPECT_EQ(fake.take_output().find("\376"), std::string::npos);
}

}  // namespace
}  // namespace core
