/*
 * Types keys at send_sysop_message and read_sysop_messages through a fake host, then checks the
 * files, log and screen output they leave. Send goes through the delivery modes: 0 keeps a file
 * with its sender and a notice, 1 imports by smbutil, 2 keeps the text alone. Reader starts from
 * three stored messages. Where a call ends on a screen, the typed keys need one more to end its
 * wait.
 */
#include "services/messages.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/globals.hpp"
#include "services/test_home.hpp"

namespace services {
namespace {

namespace fs = std::filesystem;
namespace cfg = core::cfg;

using testing::count_of;
using testing::slurp;
using testing::write;

std::string empty_lines(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "\r\n";
  return s;
}

class Send : public testing::HomeTest {};

// Only the ESC and BEL bytes are dropped, so [2J and ]0;x stay as plain text. A message has ten
// lines; two typed ones leave eight empty.
TEST_F(Send, ByFileStoresTheLinesWithoutControlBytesAndLeavesANotice) {
  fake.type(
      "first\r"
      "see \033[2J\033]0;x\a here\r"
      "/s\r"
      "y\r"
      " ");
  EXPECT_EQ(send_sysop_message(), 0);
  EXPECT_EQ(slurp(msgs / "1.msg"),
            "2\r\nJoe Caller\r\nfirst\r\nsee [2J]0;x here\r\n" + empty_lines(8));
  EXPECT_EQ(file("newmsg.txt"),
            "\001a\033[0;36m[\033[1mJoe Caller          \033[0;36m] Sent you a message.\r\n");
  EXPECT_NE(fake.out.find("[SENTMES.ASC]"), std::string::npos);
  EXPECT_EQ(core::messages_sent, 1);
}

TEST_F(Send, SlashSOnTheFirstLineSavesTenEmptyLines) {
  set_int(cfg::message_delivery, 2);  // message file only
  fake.type("/s\ry\r ");
  send_sysop_message();
  EXPECT_EQ(slurp(msgs / "1.msg"), empty_lines(10));
  EXPECT_FALSE(exists(home / "newmsg.txt"));
}

// Commands match in lower case only, so /A and /S are stored as text. The answer "no" is neither y
// nor c: compose empties the lines and starts over, so "old" is gone.
TEST_F(Send, AbortCancelAndRestart) {
  struct Case {
    const char* keys;
    bool saved;
    bool restarted;
  };
  for (const Case& c :
       {Case{"hi\r/a\r ", false, false}, Case{"hi\r/s\rc\r", false, false},
        Case{"/A\r/S\r/s\ry\r ", true, false}, Case{"old\r/s\rno\rnew\r/s\ry\r ", true, true}}) {
    fs::remove_all(msgs);
    fs::create_directories(msgs);
    core::messages_sent = 0;
    fake.take_output();
    fake.type(c.keys);
    send_sysop_message();
    EXPECT_EQ(exists(msgs / "1.msg"), c.saved) << c.keys;
    EXPECT_EQ(core::messages_sent, c.saved ? 1 : 0) << c.keys;
    if (c.restarted) {
      EXPECT_EQ(count_of(fake.out, "[GMAIL.ASC]"), 2);
      EXPECT_EQ(slurp(msgs / "1.msg").substr(0, 30),
                "2\r\nJoe Caller\r\nnew\r\n\r\n\r\n\r\n\r\n\r\n");
    }
  }
  EXPECT_NE(fake.out.find("[SENTMES.ASC]"), std::string::npos);
}

TEST_F(Send, ThirdMessageOfTheVisitIsRefused) {
  core::messages_sent = 2;
  fake.type(" ");
  send_sysop_message();
  EXPECT_NE(fake.out.find("[NOBUG.ASC]"), std::string::npos);
  EXPECT_EQ(fake.out.find("[GMAIL.ASC]"), std::string::npos);
  EXPECT_NE(log_text().find("sent to many messages"), std::string::npos);
}

// Three files make the search start at 4, past the free 3. The exclusive create finds 4.msg taken
// and goes on to 5.
TEST_F(Send, NumberAfterAGapTakesTheNextFreeOne) {
  for (const char* n : {"1.msg", "2.msg", "4.msg"}) write(msgs / n, n);
  fake.type("/s\ry\r ");
  send_sysop_message();
  EXPECT_TRUE(exists(msgs / "5.msg"));
  EXPECT_EQ(slurp(msgs / "4.msg"), "4.msg");
}

// An error other than EEXIST ends the search at once; count and notice come only after a
// successful write.
TEST_F(Send, MissingFolderIsReportedAndNotCounted) {
  fs::remove_all(msgs);
  fake.type("/s\ry\r ");
  send_sysop_message();
  EXPECT_NE(fake.out.find("could not be written"), std::string::npos);
  EXPECT_EQ(fake.out.find("[SENTMES.ASC]"), std::string::npos);
  EXPECT_EQ(core::messages_sent, 0);
  EXPECT_FALSE(exists(home / "newmsg.txt"));
}

// The file holds the text alone, since the sender goes to smbutil on its input. The telegram is
// appended, and the file removed, only after exit code 0.
TEST_F(Send, ByMailRunsSmbutilWithTheHeaderOnItsInput) {
  set_int(cfg::message_delivery, 1);
  write(root / "data/msgs/0001.msg", "older\r\n");
  fake.type("hello\r/s\ry\r ");
  send_sysop_message();
  ASSERT_EQ(fake.programs.size(), 1u);
  EXPECT_EQ(fake.programs[0],
            (std::vector<std::string>{(exec / "smbutil").string(), "e" + (msgs / "1.msg").string(),
                                      (root / "data/mail").string()}));
  EXPECT_EQ(fake.program_stdin[0],
            "SysOp\r\n1\r\nJoe Caller\r\n2\r\nFeedback from Threshwyn 2000\r\n");
  EXPECT_EQ(slurp(root / "data/msgs/0001.msg"),
            "older\r\n\a\001n\001y\001hJoe Caller\001r sent you E-mail From \001h\001gThreshwyn "
            "\001c2000.\r\n");
  EXPECT_FALSE(exists(msgs / "1.msg"));
  EXPECT_FALSE(exists(home / "mail.hdr"));
  EXPECT_FALSE(exists(home / "newmsg.txt"));
}

// The run did not start, so the file is rewritten with number and name on top, which the text
// alone lacks.
TEST_F(Send, FailedImportKeepsTheMessageAsAFile) {
  set_int(cfg::message_delivery, 1);
  fake.program_results.push_back(host::SpawnResult{false, -1, "No such file or directory"});
  fake.type("keep me\r/s\ry\r ");
  send_sysop_message();
  EXPECT_EQ(slurp(msgs / "1.msg"), "2\r\nJoe Caller\r\nkeep me\r\n" + empty_lines(9));
  EXPECT_NE(file("newmsg.txt").find("] Sent you a message."), std::string::npos);
  EXPECT_FALSE(exists(root / "data/msgs/0001.msg"));
  EXPECT_NE(log_text().find("smbutil failed"), std::string::npos);
}

// Nodes that count alike try the same number; one create wins and the others move on. Fifty
// different texts show that none was overwritten.
TEST_F(Send, FiftyNodesAtOnceGetFiftyFiles) {
  set_int(cfg::message_delivery, 2);
  at_once(50, [&](int i) {
    fake.type("from " + std::to_string(i) + "\r/s\ry\r ");
    send_sysop_message();
    return core::messages_sent == 1 ? 0 : 2;
  });
  std::set<std::string> texts;
  for (const auto& e : fs::directory_iterator(msgs)) texts.insert(slurp(e.path()));
  EXPECT_EQ(texts.size(), 50u);
  for (int n = 1; n <= 50; ++n) EXPECT_TRUE(exists(msgs / (std::to_string(n) + ".msg"))) << n;
}

// The names 1, 2 and 10 tell numeric order from text order, which would put 10.msg before 2.msg.
class Reader : public testing::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    write(msgs / "1.msg", "5\r\nAnn\r\nfirst of Ann\r\n");
    write(msgs / "2.msg", "6\r\nBob\r\nfirst of Bob\r\n");
    write(msgs / "10.msg", "7\r\nCy\r\nfirst of Cy\r\n");
  }
};

// After 2 shows Bob, d removes 2.msg and lowers the range from 3 to 2. That 2 is looked up in a
// new listing of 1.msg and 10.msg, which gives Cy.
TEST_F(Reader, ListsReadsAndDeletesInTheOrderOfTheNumbers) {
  write(home / "NEWMSG.TXT", "[NEWMSG.TXT]");  // found under any case
  core::display_logging = 1;
  fake.type(
      "y"
      "2\r"
      "d\r"
      "q\r");
  read_sysop_messages();
  std::string out = fake.out;
  size_t ann = out.find("[\033[1m1\033[0;32m] From: \033[1mAnn #5");
  size_t bob = out.find("[\033[1m2\033[0;32m] From: \033[1mBob #6");
  size_t cy = out.find("[\033[1m3\033[0;32m] From: \033[1mCy #7");
  ASSERT_NE(ann, std::string::npos);
  ASSERT_NE(bob, std::string::npos);
  ASSERT_NE(cy, std::string::npos);
  EXPECT_LT(ann, bob);
  EXPECT_LT(bob, cy);
  EXPECT_NE(out.find("[NEWMSG.TXT]"), std::string::npos);
  EXPECT_FALSE(exists(home / "NEWMSG.TXT"));
  // Shown from a copy taken aside, but logged under the name the sysop knows.
  EXPECT_NE(log_text().find("display file [" + (home / "NEWMSG.TXT").string() + "]"),
            std::string::npos)
      << log_text();
  EXPECT_EQ(log_text().find("newmsg."), std::string::npos) << log_text();
  EXPECT_NE(out.find("\033[36mFrom: \033[37mBob #6\r\n"), std::string::npos);
  // D deleted the message shown, then showed the one in place 2 of the rest.
  EXPECT_FALSE(exists(msgs / "2.msg"));
  EXPECT_TRUE(exists(msgs / "1.msg"));
  EXPECT_TRUE(exists(msgs / "10.msg"));
  EXPECT_NE(out.find("\033[36mFrom: \033[37mCy #7\r\n"), std::string::npos);
  EXPECT_NE(out.find("(\033[1m1\033[0;36m-\033[1m2\033[0;36m) (\033[1mD\033[0;36m)elete"),
            std::string::npos);
}

// The first d counts as 0, which becomes 4, above the three listed, so it asks again. The current
// file is preset to the last, 10.msg, which the second d removes.
TEST_F(Reader, DAtTheFirstPromptIsInvalidThenDeletesTheLastListed) {
  fake.type(
      "y"
      "d\r"
      "d\r"
      "q\r");
  read_sysop_messages();
  EXPECT_FALSE(exists(msgs / "10.msg"));
  EXPECT_TRUE(exists(msgs / "1.msg"));
  EXPECT_TRUE(exists(msgs / "2.msg"));
}

// 9 is above 3 and an empty answer becomes 4, so both ask again; the first prompt has no delete,
// which leaves two.
TEST_F(Reader, NumberAboveTheCountAsksAgainAndNoReadsNothing) {
  fake.type(
      "y"
      "9\r"
      "\r"
      "q\r");
  read_sysop_messages();
  EXPECT_EQ(count_of(fake.out, ")elete"), 2);
  EXPECT_EQ(fake.out.find("\033[36mFrom:"), std::string::npos);

  fake.take_output();
  fake.type("n");
  read_sysop_messages();
  EXPECT_EQ(fake.out.find("] From:"), std::string::npos);
}

TEST_F(Reader, BinaryLinesAreShownWithoutTheirControlBytes) {
  // The zero byte is joined as a string of length one, since inside the literal it would end the
  // text.
  std::string binary = "8\r\nEve\033[2J\r\nline\001\002\033[31mred" + std::string(1, '\0') +
                       "\xdb\r\n" + std::string(500, 'z') + "\r\n";
  write(msgs / "1.msg", binary);
  fake.type(
      "y"
      "1\r"
      "q\r");
  read_sysop_messages();
  EXPECT_NE(fake.out.find("From: \033[37mEve[2J #8\r\n"), std::string::npos);
  EXPECT_NE(fake.out.find("\033[1;37mline[31mred\xdb\r\n" + std::string(200, 'z') + "\r\n"),
            std::string::npos);
  EXPECT_EQ(slurp(msgs / "1.msg"), binary);
}

// The break makes the blocking read return below zero with input still open, so the loop reads
// again and gets the y.
TEST_F(Reader, CtrlBreakAtTheReadNowQuestionStillWaitsForTheKey) {
  // Well after the intro, while the question waits.
  fake.break_after(30);
  fake.type_after(31, "y1\rq\r");
  read_sysop_messages();
  EXPECT_NE(fake.out.find("\033[36mFrom: \033[37mAnn #5\r\n"), std::string::npos);
}

// With no files the reader returns before the intro screen, so not one byte is written.
TEST_F(Reader, EmptyOrMissingFolderShowsNothing) {
  fs::remove_all(msgs);
  EXPECT_EQ(read_sysop_messages(), 0);
  EXPECT_EQ(fake.out, "");
}

}  // namespace
}  // namespace services
