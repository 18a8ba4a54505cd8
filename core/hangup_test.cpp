#include "core/hangup.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <functional>

#include "core/config.hpp"
#include "core/exit.hpp"
#include "core/startup.hpp"
#include "core/test_home.hpp"
#include "host/crypto.hpp"
#include "host/files.hpp"
#include "host/telnet_socket.hpp"
#include "kit/drop_file.hpp"

namespace core {
namespace {

using testing::HomeTest;
using testing::settle;
using testing::slurp;
using testing::write;
namespace fs = std::filesystem;

class Decision : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    gate_run = true;
    gate_run_start = 1766500000;
    node_number = 3;
    user_number = 30000;
  }
  void TearDown() override {
    unsetenv("SBBSNODE");
    if (!saved_cwd.empty()) fs::current_path(saved_cwd);
    HomeTest::TearDown();
  }
  fs::path record() { return node / "twpass.dat"; }
  // What the start-up's first step finds: the BBS's environment, the home
  // directory pointer and data.cfg as the installer leaves them.
  void installed_home() {
    write(home / "HOMEDIR.DAT", home.string() + "\r\n");
    write(home / "USECRYPT.DAT", "0\r\n");
    fs::copy_file(home / "1.CFG", home / "data.cfg");
    setenv("SBBSNODE", node.c_str(), 1);
    saved_cwd = fs::current_path().string();
    fs::current_path(home);
  }
  std::string saved_cwd;
  // What let_caller_in would write now.
  std::string record_text_of_this_launch() {
    return pass_record_text(node_number, user_number, gate_run_start, drop_file_name,
                            drop_file_mtime);
  }
};

TEST_F(Decision, LetThroughPutsBlankAndWritesThePassRecord) {
  let_caller_in();
  EXPECT_EQ(hangup_module(), "blank module");
  EXPECT_EQ(slurp(record()), "Threshwyn 2000 pass\nnode=3\nuser=30000\ntime=1766500000\n");
  EXPECT_EQ(fake.out, "");
}

TEST_F(Decision, TheNewUserDoorLetsNobodyIn) {
  gate_run = false;
  write(record(), "the gate door's record");
  let_caller_in();
  EXPECT_EQ(hangup_module(), "old module");
  EXPECT_EQ(slurp(record()), "the gate door's record");
}

TEST_F(Decision, AFailedCopyIsLoggedAndWritesNoRecord) {
  fs::remove(home / "blank.bin");
  let_caller_in();
  EXPECT_EQ(hangup_module(), "old module");
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_NE(log_text().find("> cannot copy hang-up module [blank.bin to " + exec.string() +
                            "/hangup.bin]\r\n"),
            std::string::npos)
      << log_text();
  EXPECT_EQ(fake.out, "");
}

TEST_F(Decision, AFailedCopyWithAnUnreadableCopyEndsOnItsErrorPage) {
  load_node_key();  // no key file: the node copy cannot be decrypted
  use_encryption = 1;
  const std::string nowhere = (root / "no such dir").string();
  kit::drop_info.exec_dir = nowhere;
  EXPECT_EQ(ends([&] { install_hangup_module("tnt.bin", nowhere); }), 0);
  EXPECT_NE(fake.out.find("cannot be decrypted"), std::string::npos);
  use_encryption = 0;
}

TEST_F(Decision, FirstStepRemovesTheRecordAndHoldsTheCaller) {
  installed_home();
  write(record(), "Threshwyn 2000 pass\nnode=3\nuser=2\ntime=1\n");
  begin_gate_run();
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_EQ(hangup_module(), "tnt module");
  EXPECT_EQ(fake.out, "") << "nothing shown before the start-up's own checks";
}

TEST_F(Decision, FirstStepCopiesOnlyWhatDiffersFromTnt) {
  installed_home();
  // The last call was not let in: hangup.bin holds tnt.bin's bytes already.
  write(exec / "hangup.bin", "tnt module");
  fs::create_hard_link(exec / "hangup.bin", root / "last-call");
  begin_gate_run();
  EXPECT_TRUE(fs::equivalent(exec / "hangup.bin", root / "last-call"))
      << "the same bytes are not copied again";
  EXPECT_EQ(hangup_module(), "tnt module");
  // The last call was let in, or the file differs by a byte or is empty.
  for (const char* last : {"blank module", "tnt modulE", "tnt module\n", ""}) {
    SCOPED_TRACE(last);
    write(exec / "hangup.bin", last);
    begin_gate_run();
    EXPECT_EQ(hangup_module(), "tnt module");
  }
  // Nor when hangup.bin is missing.
  fs::remove(exec / "hangup.bin");
  begin_gate_run();
  EXPECT_EQ(hangup_module(), "tnt module");
}

// A board whose module is only there in another case keeps that one file:
// tnt.bin's bytes go over it, and no second hangup.bin is made beside it.
TEST_F(Decision, FirstStepHoldsTheModuleUnderTheNameItHas) {
  installed_home();
  fs::remove(exec / "hangup.bin");
  for (const char* last : {"blank module", "tnt module"}) {
    SCOPED_TRACE(last);
    write(exec / "HANGUP.BIN", last);
    begin_gate_run();
    EXPECT_EQ(slurp(exec / "HANGUP.BIN"), "tnt module");
    EXPECT_FALSE(fs::exists(exec / "hangup.bin"));
  }
  // The exact name, once there, is the one held.
  write(exec / "hangup.bin", "blank module");
  begin_gate_run();
  EXPECT_EQ(hangup_module(), "tnt module");
  EXPECT_EQ(slurp(exec / "HANGUP.BIN"), "tnt module");
}

TEST_F(Decision, FirstStepWithoutHomedirDatHoldsFromTheStartUpDirectory) {
  // HOMEDIR.DAT missing, or naming a place without the door's files: the
  // door was started in the home directory, which still holds them.
  installed_home();
  for (const char* homedir : {"", "/nowhere/thwn\r\n"}) {
    SCOPED_TRACE(homedir);
    if (*homedir)
      write(home / "HOMEDIR.DAT", homedir);
    else
      fs::remove(home / "HOMEDIR.DAT");
    write(exec / "hangup.bin", "old module");
    write(record(), "old");
    begin_gate_run();
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_EQ(hangup_module(), "tnt module");
    EXPECT_EQ(fake.out, "");
  }
}

TEST_F(Decision, FirstStepReadsTheKeyFromTheHomeItReadsDataCfgIn) {
  // HOMEDIR.DAT names a place left over from an older set-up, encryption
  // on but no data.cfg; the start-up directory holds the encrypted files.
  installed_home();
  ASSERT_TRUE(host::crypto::make_key_file((home / "twiosys.002").string()));
  auto key = host::crypto::read_key_file((home / "twiosys.002").string());
  ASSERT_TRUE(key);
  write(home / "data.cfg", host::crypto::encrypt(slurp(home / "data.cfg"), *key, "DATA.CFG"));
  write(home / "USECRYPT.DAT", "1\r\n");
  const fs::path old_home = root / "old home";
  fs::create_directory(old_home);
  write(old_home / "USECRYPT.DAT", "1\r\n");
  write(home / "HOMEDIR.DAT", old_home.string() + "\r\n");
  write(exec / "hangup.bin", "blank module");
  begin_gate_run();
  EXPECT_EQ(hangup_module(), "tnt module");
}

TEST_F(Decision, FirstStepWithNothingReadableStillRemovesTheRecord) {
  installed_home();
  fs::remove(home / "HOMEDIR.DAT");
  fs::current_path(root);  // started elsewhere: no door files here either
  write(record(), "old");
  begin_gate_run();  // does not end the door: the start-up reports what is missing
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_EQ(hangup_module(), "old module");
  EXPECT_EQ(fake.out, "");
}

TEST_F(Decision, SecondStepKeepsTheFirstStepsCopyAndMendsAnyOther) {
  installed_home();
  begin_gate_run();
  fs::create_hard_link(exec / "hangup.bin", root / "first-copy");
  hold_hangup_module();
  EXPECT_TRUE(fs::equivalent(exec / "hangup.bin", root / "first-copy"))
      << "the same bytes are not copied again";
  EXPECT_EQ(hangup_module(), "tnt module");
  // Another node's let-through, or a sysop, changed the module in between.
  for (const char* other : {"blank module", "tnt modulE", ""}) {
    SCOPED_TRACE(other);
    begin_gate_run();
    write(exec / "hangup.bin", other);
    hold_hangup_module();
    EXPECT_EQ(hangup_module(), "tnt module");
  }
}

// The first step found tnt.bin's bytes in place and kept both files' stamps:
// whatever changed in either since is still mended by the second step.
TEST_F(Decision, SecondStepSeesEveryChangeSinceTheFirstStepsLook) {
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string tnt;  // tnt.bin's bytes afterwards
  };
  const std::vector<Case> cases = {
      {"nothing", [] {}, "tnt module"},
      {"hangup.bin rewritten in place", [&] { write(exec / "hangup.bin", "tnt modulE"); },
       "tnt module"},
      {"hangup.bin replaced",
       [&] {
         write(root / "other", "blank module");
         fs::rename(root / "other", exec / "hangup.bin");
       },
       "tnt module"},
      {"tnt.bin rewritten in place", [&] { write(home / "tnt.bin", "TNT module"); }, "TNT module"},
  };
  installed_home();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_modules("blank module", "tnt module", "tnt module");
    settle({exec / "hangup.bin", home / "tnt.bin"});
    begin_gate_run();
    c.change();
    hold_hangup_module();
    EXPECT_EQ(hangup_module(), c.tnt);
  }
}

// The start-up reads again what the first step read (HOMEDIR.DAT, data.cfg),
// and what the kit read (the drop file): a change made in between, or after
// the start-up, is what it reads.
TEST_F(Decision, TheStartUpReadsWhatChangedSinceTheFirstLook) {
  installed_home();
  setenv("SBBSNNUM", "1", 1);
  // The drop file names no directories: the BBS's files are in the current one.
  write(home / "NODE.DAB", "");
  write(home / "USER/NAME.DAT", "");
  const std::string alias = (root / "xtrn/thwX").string();  // as long as home's path
  fs::create_directory_symlink(home, alias);
  struct Case {
    const char* what;
    std::function<void()> between, after;
    std::function<void()> check;
  };
  const std::string drop = slurp(node / "xtrn.dat");
  const std::string installed = slurp(home / "data.cfg");
  std::string edited = installed;
  edited.replace(edited.find("\r\n30\r\n"), 6, "\r\n31\r\n");
  const std::vector<Case> cases = {
      {"data.cfg rewritten in place", [&] { write(home / "data.cfg", edited); }, [] {},
       [&] { EXPECT_EQ(slurp(home / "1.CFG"), edited); }},
      {"HOMEDIR.DAT rewritten in place", [&] { write(home / "HOMEDIR.DAT", alias + "\r\n"); },
       [] {}, [&] { EXPECT_EQ(home_dir, alias); }},
      {"the drop file rewritten after the start-up", [] {},
       [&] { write(node / "xtrn.dat", "Joe Callee" + drop.substr(10)); },
       [&] { EXPECT_EQ(read_drop_str("xtrn.dat", 1, 25), "Joe Callee"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(home / "HOMEDIR.DAT", home.string() + "\r\n");
    write(home / "data.cfg", installed);
    write(node / "xtrn.dat", drop);
    settle({home / "HOMEDIR.DAT", home / "data.cfg", node / "xtrn.dat"});
    begin_gate_run();
    c.between();
    start_door(false);
    c.after();
    c.check();
  }
  unsetenv("SBBSNNUM");
}

// Either module missing, or something that is no ordinary file in its place
// (which could never be copied over hangup.bin), stops the start-up.
TEST_F(Decision, StartUpNeedsBothModules) {
  hold_hangup_module();
  EXPECT_EQ(hangup_module(), "tnt module");
  struct Case {
    const char* what;
    void (*make)(const fs::path&);  // what stands under the name, if anything
    const char* page;
    const char* logged;
  };
  const Case cases[] = {
      {"missing", nullptr, "not found", "hang-up module missing"},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "cannot be read",
       "hang-up module cannot be read"},
      {"a directory", [](const fs::path& p) { fs::create_directory(p); }, "cannot be read",
       "hang-up module cannot be read"},
  };
  for (const char* module : {"blank.bin", "tnt.bin"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(module) + " " + c.what);
      write_modules("blank module", "tnt module", "old module");
      fs::remove(home / module);
      if (c.make) c.make(home / module);
      save_cfg();
      fake.take_output();
      EXPECT_EQ(ends([] { hold_hangup_module(); }), 0);
      const std::string path = home.string() + "/" + module;
      EXPECT_NE(fake.out.find("(" + path + ") - " + c.page + ", terminating program. error 11"),
                std::string::npos)
          << fake.out;
      EXPECT_NE(log_text().find("> " + std::string(c.logged) + " [" + path + "]"),
                std::string::npos);
      EXPECT_EQ(hangup_module(), "old module") << "nothing let in";
      fs::remove_all(home / module);
    }
  }
}

// An emptied exec_dir line names no place for hangup.bin: the BBS's module,
// left blank.bin by an earlier call let in, would let this caller in too.
// tnt.bin goes to the exec directory the drop file gives, and the door stops.
TEST_F(Decision, StartUpWithoutTheExecDirectoryHangsUpWhereTheDropFileSays) {
  write(exec / "hangup.bin", "blank module");
  kit::drop_info.exec_dir = exec.string() + "/";
  set_str(cfg::exec_dir, "");
  EXPECT_EQ(ends([] { hold_hangup_module(); }), 0);
  EXPECT_EQ(hangup_module(), "tnt module");
  EXPECT_FALSE(fs::exists(home / "hangup.bin")) << "no module in the home directory";
  EXPECT_NE(fake.out.find("\033[2J\033[H" +
                          testing::crlf("\n\n(" + (home / "1.CFG").string() +
                                        ") - line 2 (exec_dir) is missing or empty, terminating "
                                        "program. error 5\n\n")),
            std::string::npos)
      << fake.out;
  EXPECT_NE(log_text().find("> damaged setting [1.CFG line 2 (exec_dir) is missing or empty]"),
            std::string::npos)
      << log_text();
}

// A door started as the BBS starts it, up to the start-up's end: the drop
// file dated `drop_seconds` and a fraction.
class LaunchedGate : public Decision {
 protected:
  void SetUp() override {
    Decision::SetUp();
    installed_home();
    setenv("SBBSNNUM", "3", 1);
    write(home / "NODE.DAB", std::string(15 * 3, '\0'));
    write(home / "USER/NAME.DAT", "");
  }
  void TearDown() override {
    unsetenv("SBBSNNUM");
    Decision::TearDown();
  }
  void launch(int64_t drop_seconds) {
    const timespec at[2] = {{drop_seconds, 700000000}, {drop_seconds, 700000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, (node / "xtrn.dat").c_str(), at, 0), 0);
    start_door(true);
    node_number = 3;
    user_number = 30000;
  }
};

TEST_F(LaunchedGate, ThePassRecordNamesTheDropFileOfThisLaunch) {
  launch(1766500002);
  let_caller_in();
  EXPECT_EQ(slurp(record()), "Threshwyn 2000 pass\nnode=3\nuser=30000\ntime=" +
                                 std::to_string(gate_run_start) + "\ndrop=xtrn.dat 1766500002\n");
  EXPECT_EQ(hangup_module(), "blank module");
}

// Whatever ends the run, the node's record stays only after the let-through
// path's own end; every other way out leaves none, also one written by this
// run before a hang-up, or one the first step could not remove. The same
// holds for a door that ends the call itself: only that end leaves it open.
TEST_F(LaunchedGate, OnlyTheLetThroughEndKeepsThePassRecord) {
  struct Case {
    const char* way_out;
    std::function<void()> run;
    bool kept;
    const char* module;
    bool hangs_up;  // a door holding the call ends it (socket, exit status)
  } cases[] = {
      {"let in, then the door's end",
       [] {
         let_caller_in();
         twexit();
       },
       true, "blank module", false},
      {"let in, then the caller hangs up",
       [] {
         let_caller_in();
         host::end_process(0);
       },
       false, "blank module", true},
      {"let in, then a hang-up",
       [] {
         let_caller_in();
         request_hangup();
       },
       false, "tnt module", true},
      {"a record there already, then an error page's end",
       [this] {
         write(record(), record_text_of_this_launch());
         twexit();
       },
       false, "tnt module", true},
      {"a record there already, then the caller hangs up",
       [this] {
         write(record(), record_text_of_this_launch());
         host::end_process(0);
       },
       false, "tnt module", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way_out);
    write(exec / "hangup.bin", "old module");
    fs::remove(record());
    launch(1766500002);
    EXPECT_EQ(ends(c.run), 0);
    EXPECT_EQ(fs::exists(record()), c.kept);
    EXPECT_EQ(hangup_module(), c.module);
    EXPECT_EQ(host::hang_up_at_end(), c.hangs_up);
  }
  host::reset_call_link();
}

}  // namespace
}  // namespace core
