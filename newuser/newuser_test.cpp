/*
 * Puts the new-user questionnaire through a fake host and compares the three files it keeps: the
 * name list, its count and the note file. Each test sets up the lists, queues three answers and a
 * confirmation, and calls questionnaire, which returns after a confirmed round but ends the
 * process for a caller already listed, a hang-up or a file it cannot open. Several tests also
 * check that the gate door's own records are untouched.
 */
#include "newuser/newuser.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "core/exit.hpp"
#include "core/globals.hpp"
#include "core/hooks.hpp"
#include "host/locks.hpp"
#include "services/test_home.hpp"

namespace newuser {
namespace {

namespace fs = std::filesystem;
using services::testing::count_of;
using services::testing::slurp;
using services::testing::write;

const std::string kStars(66, '*');

// Prepares a home in which the questionnaire can run and a gate decision exists to be preserved.
// The count file is written here because the door opens it without creating it, so a test without
// it would end in the write check. The helpers read the note file, build its expected text and
// compare the gate's two files with their starting contents.
class NewUser : public services::testing::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    // Ends the run through the short exit in place of the usual twexit hook.
    core::hooks.twexit = [] { core::short_twexit(); };
    core::pause_indent = 32;
    write(home / "TWNEWUSR.ASC", "[TWNEWUSR.ASC]");
    write(home / "newucnt.dat", "0");
    // The gate let this caller in before the BBS ran the new-user door.
    write(pass_record(), kGateRecord);
  }
  // The door leaves the gate's decision as it found it, on every way out.
  ::testing::AssertionResult gate_decision_kept() {
    const std::string module = slurp(exec / "hangup.bin");
    const std::string record = exists(pass_record()) ? slurp(pass_record()) : "(none)";
    if (module == "blank" && record == kGateRecord) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "hangup.bin holds \"" << module << "\", pass record " << record;
  }
  static constexpr const char* kGateRecord = "Threshwyn 2000 pass\nnode=1\nuser=2\ntime=1\n";
  std::string nfo() { return exists(home / "NEWUSER.NFO") ? file("NEWUSER.NFO") : ""; }
  std::string block(const std::string& name, int number, const std::string& a1,
                    const std::string& a2, const std::string& a3) {
    // The door builds its block with bare line feeds and converts it when appending, so the
    // expected text has CR LF throughout.
    return kStars + "\r\nUSER  : " + name + " #" + std::to_string(number) + "\r\nLINE 1:" + a1 +
           "\r\nLINE 2:" + a2 + "\r\nLINE 3:" + a3 + "\r\n" + kStars + "\r\n\r\n";
  }
};

TEST_F(NewUser, FirstCallerEverIsAskedAndRecorded) {
  write(home / "newusrs.dat", "Left Over\r\n");  // beyond a count of 0: dropped
  // Three answers and the confirmation, each ended by Enter.
  fake.type("Ham radio\rA friend\rNone\ry\r");
  questionnaire();
  EXPECT_EQ(file("newusrs.dat"), "Joe Caller\r\n");
  EXPECT_EQ(file("newucnt.dat"), "1");
  EXPECT_EQ(nfo(), block("Joe Caller", 2, "Ham radio", "A friend", "None"));
  const std::string& out = fake.out;
  EXPECT_NE(out.find("[TWNEWUSR.ASC]\r\n<S1>"), std::string::npos);
  EXPECT_NE(
      out.find(
          "\r\n\033[2J\033[H\r\n\r\n<S4>\r\n\r\n\033[37mHam radio\r\nA friend\r\nNone\r\n\r\n<S5>"),
      std::string::npos);
  EXPECT_TRUE(gate_decision_kept());
}

TEST_F(NewUser, RecordedCallerSeesNothingAndNoFileChanges) {
  write(home / "newusrs.dat", "Someone\r\nJoe Caller\r\n");
  // A count of 2 brings both names into the lookup, and the caller is the second.
  write(home / "newucnt.dat", "2");
  EXPECT_EQ(ends([] { questionnaire(); }), 0);
  EXPECT_EQ(fake.out, "");
  EXPECT_EQ(file("newusrs.dat"), "Someone\r\nJoe Caller\r\n");
  EXPECT_EQ(file("newucnt.dat"), "2");
  // The lookup comes before the write checks, which would have created the note file.
  EXPECT_FALSE(exists(home / "NEWUSER.NFO"));
  EXPECT_TRUE(gate_decision_kept());
}

TEST_F(NewUser, OnlyYConfirmsAndOtherAnswersAskEverythingAgain) {
  write(home / "newusrs.dat", "joe caller\r\n");  // differs in case: asked again
  write(home / "newucnt.dat", "1");
  // "yes" and an empty answer both start the round again; "Y" passes because the confirmation is
  // compared in lower case. Only the last round's g, h and i may be recorded.
  fake.type(
      "a\rb\rc\ryes\r"
      "d\re\rf\r\r"
      "g\rh\ri\rY\r");
  questionnaire();
  EXPECT_EQ(count_of(fake.out, "[TWNEWUSR.ASC]"), 3);
  EXPECT_EQ(nfo(), block("Joe Caller", 2, "g", "h", "i"));
  EXPECT_EQ(file("newusrs.dat"), "joe caller\r\nJoe Caller\r\n");
  EXPECT_EQ(file("newucnt.dat"), "2");
}

TEST_F(NewUser, AnswersReachTheNoteFileWithoutControlBytesAndCutAt70) {
  // A typed NUL ends the field's text, as it ended the DOS buffer.
  std::string nasty = std::string("\033[2J\033]0;own\a\xb0\xdb ok") + std::string(1, '\0') + "gone";
  fake.type(nasty + "\r" + std::string(500, 'x') +
            "\r\x7f"
            "end\r"
            "y\r");
  questionnaire();
  // The escape and bell bytes go, but the printable rest of their sequences and the high bytes
  // stay. The 500 x's stop at the field's 70 characters, and the 7F byte before "end" leaves no
  // trace.
  EXPECT_EQ(nfo(), block("Joe Caller", 2, "[2J]0;own\xb0\xdb ok", std::string(70, 'x'), "end"));
}

TEST_F(NewUser, CallerWhoHangsUpLeavesNothingWritten) {
  write(home / "newusrs.dat", "A\r\n");
  write(home / "newucnt.dat", "1");
  // Input stops during the third question, so the confirmation and the recording are never
  // reached.
  fake.type("first\rsecond\r");
  fake.end_input_after(1);
  EXPECT_EQ(ends([] { questionnaire(); }), 0);
  // The note file may exist by now, since the write check creates it before the first question;
  // what counts is that it is empty.
  EXPECT_EQ(nfo(), "");
  EXPECT_EQ(file("newusrs.dat"), "A\r\n");
  EXPECT_EQ(file("newucnt.dat"), "1");
  EXPECT_TRUE(gate_decision_kept());
}

TEST_F(NewUser, UnwritableNoteFileEndsBeforeTheQuestions) {
  // A directory of that name cannot be opened for writing, which makes the check fail before the
  // first screen.
  fs::create_directories(home / "NEWUSER.NFO");
  EXPECT_EQ(ends([] { questionnaire(); }), 0);
  EXPECT_NE(fake.out.find("NEWUSER.NFO) - cannot be opened for writing"), std::string::npos);
  EXPECT_EQ(fake.out.find("[TWNEWUSR.ASC]"), std::string::npos);
  EXPECT_EQ(file("newucnt.dat"), "0");
  EXPECT_TRUE(gate_decision_kept());
}

// Another program keeps the lists' lock or the note file's past the bounded
// wait: the confirmed questionnaire is not written at all (no block, no
// name, no count), the skip is logged, and the caller, told nothing more,
// leaves as after a confirmation; he is asked again on his next call.
TEST_F(NewUser, ALockKeptFromTheListsOrTheNoteFileSkipsTheWholeRecord) {
  // The lock file, the name list and the note file are held in turn; any one of them must stop all
  // three writes.
  for (const char* held_file : {"newusrs.lck", "newusrs.dat", "NEWUSER.NFO"}) {
    SCOPED_TRACE(held_file);
    // Sets the fake host's lock-wait limits afresh for each round.
    host::begin_lock_waits(host::FakeHost::kFakeLockWaitUs, host::FakeHost::kFakeLockWaitAgainUs);
    write(home / "newusrs.dat", "A\r\n");
    write(home / "newucnt.dat", "1");
    write(home / "NEWUSER.NFO", "");
    if (!exists(home / held_file)) write(home / held_file, "");
    // This descriptor plays the other program: its lock lasts until it is closed after the
    // questionnaire has returned.
    const int held = ::open((home / held_file).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(host::lock_range(held, 0, 0, false));
    fake.take_output();
    fake.type("first\rsecond\rthird\ry\r");
    questionnaire();  // returns: the door's normal end follows
    ::close(held);
    EXPECT_EQ(fake.out.find("cannot be opened"), std::string::npos);
    EXPECT_EQ(nfo(), "");
    EXPECT_EQ(file("newusrs.dat"), "A\r\n");
    EXPECT_EQ(file("newucnt.dat"), "1");
    // A held lock file is reported under the name list it protects, so two of the three rounds log
    // the same path.
    const std::string skipped =
        held_file == std::string("NEWUSER.NFO") ? "NEWUSER.NFO" : "newusrs.dat";
    EXPECT_EQ(count_of(log_text(), "file locked by another program, update skipped [" +
                                       (home / skipped).string() + "]"),
              1);
    // Leaves an empty log directory, so the next round counts only its own skipped update.
    fs::remove_all(logs);
    fs::create_directories(logs);
  }
}

// Each caller has his own name, number and first answer, so a lost name, a doubled record or a
// block mixed with another's shows up in the counts below.
TEST_F(NewUser, FiftyCallersConfirmingAtOnceAreAllKept) {
  at_once(50, [&](int i) {
    core::user_name = "Caller " + std::to_string(i);
    core::user_number = static_cast<int16_t>(100 + i);
    fake.type("one " + std::to_string(i) + "\rtwo\rthree\ry\r");
    questionnaire();
    return 0;
  });
  EXPECT_EQ(file("newucnt.dat"), "50");
  std::string names = file("newusrs.dat");
  std::string notes = nfo();
  for (int i = 0; i < 50; ++i) {
    std::string name = "Caller " + std::to_string(i);
    EXPECT_EQ(count_of(names, name + "\r\n"), 1) << name;
    EXPECT_EQ(count_of(notes, block(name, 100 + i, "one " + std::to_string(i), "two", "three")), 1)
        << name;
  }
  // The total leaves no room for stray or torn bytes beside the 50 whole blocks. Callers 0 to 9
  // save one digit in the name and one in the first answer, 10 times 2 bytes; the user numbers 100
  // to 149 all have three digits.
  EXPECT_EQ(notes.size(), 50 * block("Caller 10", 110, "one 10", "two", "three").size() -
                              20);  // Callers 0 to 9 are two bytes shorter
}

}  // namespace
}  // namespace newuser
