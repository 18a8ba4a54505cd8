// The new-user door on a pseudo-terminal against a sandbox BBS.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "tests/e2e/services_e2e.hpp"
#include "tests/harness/pty_session.hpp"
#include "tests/harness/sandbox.hpp"

namespace {

// Both macros read a variable named door in the scope where they are used, so a test or helper
// that uses them must give its NewUserDoor exactly that name.
#define SCREEN(name) services_e2e::screen(door.box, name)
#define PROMPT(n) services_e2e::prompt(door.box, n)

using namespace std::chrono_literals;

// One caller's visit: a sandbox on disk and the door running in it. A test calls box.write_all()
// first, then changes single files, then start(); step() and act() then alternate, waiting for
// output and answering it.
class NewUserDoor {
 public:
  // Declared before session and so destroyed after it: the session goes first and the sandbox
  // outlives it.
  harness::Sandbox box;
  std::unique_ptr<harness::PtySession> session;

  std::string home(const std::string& name) const { return box.home_dir() + "/" + name; }

  // May be called again for a second visit. The new session replaces the old one and has its own
  // transcript, while the files in box stay as the first visit left them.
  void start() {
    const std::string door = harness::program_path("twnewusr");
    harness::PtyOptions opts;
    opts.argv = {door};
    opts.env = box.door_env();
    opts.cwd = box.home_dir();
    session = std::make_unique<harness::PtySession>(opts);
  }
  testing::AssertionResult step(const std::string& text) {
    return session->wait_for(text, 15000ms);
  }
  void act(const std::string& keys) {
    // Output seen so far is dropped before typing, so the next step() matches what the door prints
    // in reply. Without this, a screen that is shown twice could be matched by its first showing.
    session->consume();
    session->type(keys);
  }
  // The new-user door leaves the gate's decision as it found it: hangup.bin
  // as the sandbox laid it out (the gate let the caller in) and no pass
  // record of its own.
  testing::AssertionResult gate_decision_kept() {
    // Holds only for a sandbox where no pass record was planted; a test that plants one has to
    // compare the record itself.
    const std::string module = box.hangup_module();
    const bool recorded = box.exists(box.node_dir(1) + "/twpass.dat");
    if (module == "blank.bin" && !recorded) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "hangup.bin is \"" << module << "\", pass record "
                                       << (recorded ? "present" : "absent");
  }
};

// A macro and not a function because ASSERT_TRUE returns from the function it stands in. Inside a
// helper that ends the helper alone, and the test calling it runs on to its next check.
#define STEP(door, text) ASSERT_TRUE((door).step(text)) << (door).session->describe()

void answer_all(NewUserDoor& door, const std::string& a1, const std::string& a2,
                const std::string& a3, const std::string& confirm) {
  STEP(door, PROMPT(1));
  door.act(a1 + "\r");
  STEP(door, PROMPT(2));
  door.act(a2 + "\r");
  STEP(door, PROMPT(3));
  door.act(a3 + "\r");
  // Prompts 4 and 5 come without a key between them, so nothing is typed until the confirmation.
  STEP(door, PROMPT(4));
  STEP(door, PROMPT(5));
  door.act(confirm + "\r");
}

TEST(NewUser, FirstCallerEverAnswersConfirmsAndIsRecorded) {
  NewUserDoor door;
  door.box.write_all();
  door.start();
  STEP(door, SCREEN("TWNEWUSR.ASC"));
  answer_all(door, "a list", "files", "no", "yes");  // "yes" asks everything again
  STEP(door, SCREEN("TWNEWUSR.ASC"));
  answer_all(door, "BBS \033[31mlist", "doors", "The Keep", "Y");
  auto st = door.session->wait_exit(10s);
  ASSERT_TRUE(st.ended) << door.session->describe();
  EXPECT_EQ(st.code, 0);
  EXPECT_TRUE(door.gate_decision_kept());
  // One name and a count of 1 show that the round refused with "yes" recorded nothing; only the
  // confirmed round did.
  EXPECT_EQ(door.box.read(door.home("newusrs.dat")), "Joe Caller\r\n");
  EXPECT_EQ(door.box.read(door.home("newucnt.dat")), "1");
  const std::string stars(66, '*');
  // The file holds a single block with the second round's answers. The escape byte typed in the
  // first answer is gone from it, while the harmless rest, "[31m", stays as text.
  EXPECT_EQ(door.box.read(door.home("NEWUSER.NFO")),
            stars +
                "\r\nUSER  : Joe Caller #2\r\nLINE 1:BBS [31mlist\r\nLINE 2:doors\r\n"
                "LINE 3:The Keep\r\n" +
                stars + "\r\n\r\n");
  // The caller's own screen showed the answer as typed.
  EXPECT_NE(door.session->transcript().find("BBS \033[31mlist"), std::string::npos);
}

TEST(NewUser, RecordedCallerSeesNothingAndNothingChanges) {
  NewUserDoor door;
  door.box.write_all();
  // The caller stands last of two names and the count is 2, so he is found only if the search
  // reaches the last counted name.
  door.box.write_file(door.home("newusrs.dat"), "Someone\r\nJoe Caller\r\n");
  door.box.write_file(door.home("newucnt.dat"), "2");
  door.start();
  auto st = door.session->wait_exit(10s);
  ASSERT_TRUE(st.ended) << door.session->describe();
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(door.session->transcript().find(SCREEN("TWNEWUSR.ASC")), std::string::npos);
  EXPECT_EQ(door.box.read(door.home("newusrs.dat")), "Someone\r\nJoe Caller\r\n");
  EXPECT_EQ(door.box.read(door.home("newucnt.dat")), "2");
  EXPECT_FALSE(door.box.exists(door.home("NEWUSER.NFO")));
  EXPECT_TRUE(door.gate_decision_kept());
}

TEST(NewUser, SysopLeavesAtOnce) {
  NewUserDoor door;
  // The drop fields are set before write_all(), which lays them out for the door to read.
  door.box.drop.user_name = "Sysop";
  door.box.drop.level = 99;
  door.box.drop.user_number = 1;
  door.box.write_all();
  door.start();
  auto st = door.session->wait_exit(10s);
  ASSERT_TRUE(st.ended) << door.session->describe();
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(door.session->transcript().find(SCREEN("TWNEWUSR.ASC")), std::string::npos);
  EXPECT_EQ(door.box.read(door.home("newucnt.dat")), "0");
  EXPECT_TRUE(door.gate_decision_kept());
}

TEST(NewUser, NameDifferingInCaseIsAskedAndHangingUpWritesNothing) {
  NewUserDoor door;
  door.box.write_all();
  // The list differs from "Joe Caller" in case alone, and prompt 1 appearing shows that names are
  // compared exactly.
  door.box.write_file(door.home("newusrs.dat"), "joe caller\r\n");
  door.box.write_file(door.home("newucnt.dat"), "1");
  door.start();
  STEP(door, PROMPT(1));
  door.act("half an answer\r");
  // Prompt 2 proves that the first answer was taken, so the line drops with the questions half
  // done.
  STEP(door, PROMPT(2));
  door.session->hangup();
  ASSERT_TRUE(door.session->wait_exit(10s).ended);
  EXPECT_TRUE(door.gate_decision_kept());
  EXPECT_EQ(door.box.read(door.home("newusrs.dat")), "joe caller\r\n");
  EXPECT_EQ(door.box.read(door.home("newucnt.dat")), "1");
  // A missing file and an empty one both pass; what matters is that no answer was written.
  EXPECT_EQ(door.box.read(door.home("NEWUSER.NFO")).value_or(""), "");
}

// Whatever the count file held, a caller who answered is not asked again on
// his next visit.
TEST(NewUser, AnsweredCallerIsFoundNextVisitWhateverTheCountHeld) {
  struct Case {
    const char* count;
    const char* names;
    const char* names_after;
    const char* count_after;
  };
  // The new count follows the names really in the list, not the old count plus one. In the last
  // case, count 1 with three names gives 4; a stored 2 would not cover Joe Caller on the fourth
  // line. An empty count starts the list over, so Old One is dropped.
  const Case cases[] = {
      {"", "Old One\r\n", "Joe Caller\r\n", "1"},                      // empty: anew
      {"two", "A\r\nB\r\n", "A\r\nB\r\nJoe Caller\r\n", "3"},          // damaged
      {"1", "A\r\nB\r\nC\r\n", "A\r\nB\r\nC\r\nJoe Caller\r\n", "4"},  // short of the list
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("count \"") + c.count + "\"");
    NewUserDoor door;
    door.box.write_all();
    door.box.write_file(door.home("newusrs.dat"), c.names);
    door.box.write_file(door.home("newucnt.dat"), c.count);
    door.start();
    STEP(door, SCREEN("TWNEWUSR.ASC"));
    answer_all(door, "one", "two", "three", "y");
    ASSERT_TRUE(door.session->wait_exit(10s).ended) << door.session->describe();
    EXPECT_EQ(door.box.read(door.home("newusrs.dat")), c.names_after);
    EXPECT_EQ(door.box.read(door.home("newucnt.dat")), c.count_after);

    door.start();  // the next visit: nothing is shown, nothing written
    auto st = door.session->wait_exit(10s);
    ASSERT_TRUE(st.ended) << door.session->describe();
    EXPECT_EQ(door.session->transcript().find(SCREEN("TWNEWUSR.ASC")), std::string::npos);
    EXPECT_EQ(door.box.read(door.home("newusrs.dat")), c.names_after);
    EXPECT_EQ(door.box.read(door.home("newucnt.dat")), c.count_after);
    EXPECT_TRUE(door.gate_decision_kept());
  }
}

// Every end of the new-user door deletes the node's copy of DATA.CFG (it
// holds the passwords) and leaves the gate door's decision as it was: the
// pass record and hangup.bin of a caller the gate let in stay.
TEST(NewUser, EveryEndDeletesTheNodeCopyAndKeepsTheGatesDecision) {
  const std::string record = "Threshwyn 2000 pass\nnode=1\nuser=2\ntime=1\n";
  struct Case {
    const char* name;
    // Runs after write_all(), so a change to the drop fields must be written out again with
    // write_node(). Null leaves the sandbox as it is.
    std::function<void(harness::Sandbox&)> prepare;  // before the start
    // Null means the door ends by itself without asking, so neither prompt 1 nor the node's copy
    // is waited for.
    std::function<void(NewUserDoor&)> end;           // once the questions are up
  } cases[] = {
      {"answered and confirmed", nullptr,
       [](NewUserDoor& door) { answer_all(door, "one", "two", "three", "y"); }},
      {"the caller hangs up", nullptr, [](NewUserDoor& door) { door.session->hangup(); }},
      {"SIGHUP", nullptr, [](NewUserDoor& door) { door.session->send_signal(SIGHUP); }},
      {"SIGTERM", nullptr, [](NewUserDoor& door) { door.session->send_signal(SIGTERM); }},
      {"already recorded",
       [](harness::Sandbox& sb) {
         sb.write_file(sb.home_dir() + "/newusrs.dat", "Joe Caller\r\n");
         sb.write_file(sb.home_dir() + "/newucnt.dat", "1");
       },
       nullptr},
      {"the sysop",
       [](harness::Sandbox& sb) {
         sb.drop.user_name = "Sysop";
         sb.drop.level = 99;
         sb.drop.user_number = 1;
         sb.write_node();
       },
       nullptr},
      {"an error page",
       [](harness::Sandbox& sb) { std::filesystem::remove(sb.home_dir() + "/TWNEWUSR.ASC"); },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewUserDoor door;
    door.box.write_all();
    door.box.write_file(door.box.node_dir(1) + "/twpass.dat", record);
    if (c.prepare) c.prepare(door.box);
    door.start();
    if (c.end) {
      // At prompt 1 the door is past its start, so the copy must exist; otherwise its absence at
      // the end would prove nothing.
      STEP(door, PROMPT(1));
      ASSERT_TRUE(door.box.exists(door.home("1.CFG"))) << "the copy is made at the start";
      c.end(door);
    }
    for (int i = 0; i < 4 && door.session->running(); ++i) {
      door.session->type(" ");  // through an error page's pauses
      door.session->drain(300ms);
    }
    ASSERT_TRUE(door.session->wait_exit(10s).ended) << door.session->describe();
    EXPECT_FALSE(door.box.exists(door.home("1.CFG")));
    // Compared whole, so a record rewritten or replaced by the door fails as well as a deleted
    // one.
    EXPECT_EQ(door.box.read(door.box.node_dir(1) + "/twpass.dat"), record);
    EXPECT_EQ(door.box.hangup_module(), "blank.bin");
  }
}

// Enter as telnet sends it: the LF or NUL after the CR is no part of the
// next answer, nor the confirmation's first key.
TEST(NewUser, TelnetEnterEndsEachAnswer) {
  // The length 2 keeps the NUL in the string; built from the literal alone it would stop after the
  // CR.
  for (const std::string& enter : {std::string("\r\n"), std::string("\r\0", 2)}) {
    SCOPED_TRACE(enter[1] == '\n' ? "CR LF" : "CR NUL");
    NewUserDoor door;
    door.box.write_all();
    door.start();
    STEP(door, SCREEN("TWNEWUSR.ASC"));
    for (int n = 1; n <= 3; ++n) {
      STEP(door, PROMPT(n));
      door.act("answer " + std::to_string(n) + enter);
    }
    STEP(door, PROMPT(5));
    door.act("Y" + enter);
    ASSERT_TRUE(door.session->wait_exit(10s).ended) << door.session->describe();
    EXPECT_TRUE(door.gate_decision_kept());
    EXPECT_EQ(door.box.read(door.home("newusrs.dat")), "Joe Caller\r\n");
    // A byte left over from Enter would show here as an empty answer, a shifted one or a stray
    // character before "answer 2".
    EXPECT_NE(door.box.read(door.home("NEWUSER.NFO"))
                  .value_or("")
                  .find("LINE 1:answer 1\r\nLINE 2:answer 2\r\nLINE 3:answer 3\r\n"),
              std::string::npos)
        << door.box.read(door.home("NEWUSER.NFO")).value_or("");
  }
}

}  // namespace
