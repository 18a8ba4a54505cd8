/*
 * Drives validate_user with typed keys through its outcomes: switched off, wrong password, refused
 * level, failed write and the exit after success. Each test queues keys on a fake host, runs the
 * service, then compares the screen output, the log, the two level files in the node directory or
 * the decision in hangup.bin. Paths that return are called directly and must give 0; paths that
 * end the door run inside ends().
 */
#include "services/validate.hpp"

#include <gtest/gtest.h>

#include "services/state.hpp"
#include "services/test_home.hpp"

namespace services {
namespace {

namespace fs = std::filesystem;
namespace cfg = core::cfg;

using testing::count_of;
using testing::slurp;

class Validate : public testing::HomeTest {
 protected:
  fs::path door_sys() { return node / "door.sys"; }
  fs::path moduser() { return node / "MODUSER.DAT"; }
};

TEST_F(Validate, SwitchedOffDoesNothing) {
  set_int(cfg::validate_service, 0);
  EXPECT_EQ(validate_user(), 0);
  EXPECT_EQ(fake.out, "");
  EXPECT_EQ(log_text().find("validate user"), std::string::npos);
}

TEST_F(Validate, LevelFiftyWritesDoorSysAndLeavesWithoutHangup) {
  gate_started();
  // Both answers are queued beforehand: the first input_field takes the text up to the first
  // return, the second takes the level.
  fake.type("validpw\r50\r");
  EXPECT_EQ(ends([] { validate_user(); }), 0);
  std::string expected;
  for (int i = 0; i < 14; ++i) expected += "\r\n";
  expected += "50\r\n";
  EXPECT_EQ(slurp(door_sys()), expected);
  EXPECT_EQ(slurp(moduser()), "0\r\n50\r\n");
  EXPECT_EQ(fs::status(moduser()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_NE(fake.out.find("[VALID2.ASC]"), std::string::npos);
  EXPECT_NE(fake.out.find("[EXITING.ASC]"), std::string::npos);
  EXPECT_TRUE(let_in()) << "the exit after a validation is a way in";
  EXPECT_NE(log_text().find("new_sec_level = 50"), std::string::npos);
  EXPECT_EQ(log_text().find("validpw"), std::string::npos);  // typed passwords never logged
}

TEST_F(Validate, LevelsOutsideOneToEightyNineAreRefused) {
  // 65626 is 65536 + 90, so its low 16 bits give 90, which is over 89. The empty entry and "abc"
  // read as 0 and fail the lower bound, as -5 does.
  for (const char* level : {"90", "0", "", "abc", "-5", "65626"}) {
    host::FakeHost one;  // a fresh key queue for each case
    core::node_dir = node.string() + "/";
    // The trailing blank is the key for wait_key after the refusal.
    one.type(std::string("validpw\r") + level + "\r ");
    EXPECT_EQ(validate_user(), 0) << level;
    EXPECT_NE(one.out.find("\r\n\r\n\033[0;1mThe security level specified is to high.\r\n"
                           "Valid secuirty level range is (1-89).\r\n\r\n"),
              std::string::npos)
        << level;
    EXPECT_FALSE(fs::exists(door_sys())) << level;
    EXPECT_EQ(slurp(exec / "hangup.bin"), "blank") << "nothing decided";
    EXPECT_FALSE(fs::exists(pass_record()));
    EXPECT_FALSE(fs::exists(moduser())) << level;
  }
  EXPECT_EQ(count_of(log_text(), "the security level specified is to high"), 6);
}

TEST_F(Validate, DigitsBeforeLettersCountAndEightyNineIsWritten) {
  for (const char* level : {"12abc", "89", "1"}) {
    host::FakeHost one;
    gate_started();
    one.type(std::string("validpw\r") + level + "\r");
    EXPECT_EQ(ends([] { validate_user(); }), 0);
    EXPECT_TRUE(let_in()) << level;
    save_cfg();  // twexit deleted the node copy
    std::string text = slurp(door_sys());
    // Fourteen CR LF pairs take 28 bytes, so the level starts at offset 28; "12abc" leaves "12"
    // there.
    EXPECT_EQ(text.substr(28), std::to_string(parse_level(level)) + "\r\n") << level;
  }
}

TEST_F(Validate, SecondWrongPasswordOfTheRunHangsUp) {
  fake.type("guess\r");
  EXPECT_EQ(validate_user(), 0);
  EXPECT_EQ(slurp(exec / "hangup.bin"), "blank");
  fake.type("validpw2\r");
  // The count reaches 2 here, and request_hangup does not return, hence ends().
  EXPECT_EQ(ends([] { validate_user(); }), 0);
  EXPECT_TRUE(hung_up());
  EXPECT_NE(fake.out.find("[HANGUP.ASC]"), std::string::npos);
  EXPECT_EQ(count_of(log_text(), "bad validation password attempt"), 2);
  EXPECT_FALSE(fs::exists(door_sys()));
  EXPECT_FALSE(fs::exists(moduser()));
}

// The validation password is compared whole and case for case: one step
// from it either way is a wrong password, and nothing is decided.
TEST_F(Validate, PasswordCompareAtItsEdges) {
  for (const char* typed : {"validp", "validpw2", "VALIDPW", "Validpw", " validpw", ""}) {
    SCOPED_TRACE(typed);
    // Without this reset the second entry would bring the count to 2 and hang up instead of
    // returning.
    bad_validation_attempts = 0;
    fake.type(std::string(typed) + "\r");
    EXPECT_EQ(validate_user(), 0);
    EXPECT_EQ(bad_validation_attempts, 1);
    EXPECT_EQ(fake.take_output().find("<S25>"), std::string::npos) << "no level asked";
    EXPECT_EQ(slurp(exec / "hangup.bin"), "blank") << "nothing decided";
    EXPECT_FALSE(fs::exists(pass_record()));
  }
}

// Typed and stored text are equal here, both empty, yet the attempt must count as wrong.
TEST_F(Validate, EmptyConfiguredPasswordLetsNobodyIn) {
  set_str(cfg::validate_password, "");
  fake.type("\r");
  EXPECT_EQ(validate_user(), 0);
  EXPECT_EQ(bad_validation_attempts, 1);
  EXPECT_EQ(fake.out.find("<S25>"), std::string::npos);
  EXPECT_EQ(slurp(exec / "hangup.bin"), "blank") << "nothing decided";
  EXPECT_FALSE(fs::exists(pass_record()));
}

// Either file failing leaves neither behind and the caller in the door: the
// BBS must not take a level the sysop was told was not written.
TEST_F(Validate, LevelFileThatCannotBeWrittenIsReportedAndNeitherIsLeft) {
  // MODUSER.DAT is written first. With door.sys blocked it already exists and must be removed
  // again; with MODUSER.DAT blocked the service returns before it touches door.sys.
  for (bool door_sys_fails : {true, false}) {
    fs::path blocked = door_sys_fails ? door_sys() : moduser();
    fs::create_directories(blocked);  // a directory cannot be replaced by the file
    host::FakeHost one;
    one.type("validpw\r50\r ");
    EXPECT_EQ(validate_user(), 0);
    EXPECT_NE(one.out.find("(" + blocked.string() + ") - could not be written"), std::string::npos);
    EXPECT_EQ(one.out.find("[VALID2.ASC]"), std::string::npos);
    EXPECT_EQ(slurp(exec / "hangup.bin"), "blank");  // nothing changed the decision
    EXPECT_FALSE(fs::exists(pass_record()));
    // The blocking directory goes first, so the checks below see only what the service left.
    fs::remove(blocked);
    EXPECT_FALSE(fs::exists(door_sys()));
    EXPECT_FALSE(fs::exists(moduser()));
  }
  EXPECT_EQ(log_text().find("user has been validated"), std::string::npos);
}

}  // namespace
}  // namespace services
