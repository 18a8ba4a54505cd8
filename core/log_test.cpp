#include "core/log.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "core/test_home.hpp"
#include "host/locks.hpp"

namespace core {
namespace {

using testing::HomeTest;
using testing::slurp;
using testing::write;
namespace fs = std::filesystem;

host::WallTime at(int y, int mo, int d, int h, int mi, int s, int cs) {
  host::WallTime t;
  t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s, t.hundredths = cs;
  return t;
}

TEST(LogEntry, HeaderBlockAndEntryLines) {
  // Only the hour is padded with a blank, the other parts with zeros, so 7, 5, 9, 3 gives "
  // 7:05:09.03" and two blanks follow the colon. The detail "ignored" must stay out because
  // with_detail is false.
  const host::WallTime t = at(2026, 3, 4, 7, 5, 9, 3);
  EXPECT_EQ(log_entry(t, "Joe Caller", "enterd program", "ignored", true, false),
            "\n************************************************\n"
            "Time     :  7:05:09.03\n"
            "User     : Joe Caller\n"
            "************************************************\n"
            ":  7:05:09.03 > enterd program\n");
  EXPECT_EQ(log_entry(t, "x", "get system password", "you are not validated", false, true),
            ":  7:05:09.03 > get system password [you are not validated]\n");
  EXPECT_EQ(log_entry(at(2026, 3, 4, 23, 59, 0, 99), "x", "help", "", false, false),
            ": 23:59:00.99 > help\n");
}

// The clock as "%2d:%02d:%02d.%02d" gives it, whatever the fields hold.
TEST(LogEntry, ClockAsPrintfGivesIt) {
  const int values[] = {0, 1, 9, 10, 59, 99, 100, 123, -1, -10};
  for (int v : values) {
    for (int field = 0; field < 4; ++field) {
      host::WallTime t = at(2026, 3, 4, 7, 5, 9, 3);
      (field == 0 ? t.hour : field == 1 ? t.minute : field == 2 ? t.second : t.hundredths) = v;
      char clock[64];
      std::snprintf(clock, sizeof clock, "%2d:%02d:%02d.%02d", t.hour, t.minute, t.second,
                    t.hundredths);
      EXPECT_EQ(log_entry(t, "x", "help", "", false, false),
                ": " + std::string(clock) + " > help\n")
          << "field " << field << " = " << v;
    }
  }
}

// The level typed at a validation goes into the detail as typed: a line feed
// in it made a second line that read like an entry of its own.
TEST(LogEntry, ControlBytesInADetailAreShownNotActedOn) {
  const host::WallTime t = at(2026, 3, 4, 7, 5, 9, 3);
  // Caret form flips bit 0x40: 0x0A becomes 'J', 0x1B '[', 0x7F '?' and 0x00 '@'. The zero-byte
  // case passes its length of 3, since the string would otherwise end at "x".
  const struct {
    std::string detail, shown;
  } cases[] = {
      {"new_sec_level = 12\n: 7:05:10.00 > password correct",
       "new_sec_level = 12^J: 7:05:10.00 > password correct"},
      {"a\rb\x1b[2Jc\x7f\x14", "a^Mb^[[2Jc^?^T"},
      {std::string("x\0y", 3), "x^@y"},
      {"\xb0\xdb ok [1]", "\xb0\xdb ok [1]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(log_entry(t, "x", "user has been validated", c.detail, false, true),
              ":  7:05:09.03 > user has been validated [" + c.shown + "]\n")
        << ::testing::PrintToString(c.detail);
}

TEST(LogEntry, FileNameRunsMonthDayAndYearTogether) {
  EXPECT_EQ(log_file_name(at(2026, 12, 22, 0, 0, 0, 0)), "12222026.LOG");
  EXPECT_EQ(log_file_name(at(2027, 1, 5, 0, 0, 0, 0)), "152027.LOG");
  // The 11th of January and the 1st of November share a file.
  EXPECT_EQ(log_file_name(at(2027, 1, 11, 0, 0, 0, 0)), log_file_name(at(2027, 11, 1, 0, 0, 0, 0)));
}

class LogTest : public HomeTest {};

// Every line end of an entry is a DOS one, a line end in its text too.
TEST_F(LogTest, EntriesHaveDosLineEnds) {
  log_event("two\nlines", "a\nb");
  log_event("plain", "", true, false);
  EXPECT_EQ(slurp(logs / "12222026.LOG"),
            ": 14:30:00.00 > two\r\nlines [a^Jb]\r\n"
            "\r\n************************************************\r\n"
            "Time     : 14:30:00.00\r\n"
            "User     : Joe Caller\r\n"
            "************************************************\r\n"
            ": 14:30:00.00 > plain\r\n");
}

TEST_F(LogTest, EntriesAppendToTheDaysFileInTheLogDirectory) {
  // The fake wall clock reads 2026-12-22 14:30:00.00.
  log_event("enterd program", "", true, false);
  // The two short overloads pass header as false, so the later entries follow with no second
  // header block.
  fake.advance(1.25);
  log_event("bad password attempt");
  log_event("disconnect", "hangup");
  EXPECT_EQ(slurp(logs / "12222026.LOG"),
            "\r\n************************************************\r\n"
            "Time     : 14:30:00.00\r\n"
            "User     : Joe Caller\r\n"
            "************************************************\r\n"
            ": 14:30:00.00 > enterd program\r\n"
            ": 14:30:01.25 > bad password attempt\r\n"
            ": 14:30:01.25 > disconnect [hangup]\r\n");
}

TEST_F(LogTest, LogDirectoryWrittenWithBackslashesAndLongerThanDos) {
  fs::path deep = root / std::string(120, 'd') / "LOGS";
  fs::create_directories(deep);
  set_str(cfg::log_dir, (root / std::string(120, 'd')).string() + "\\LOGS");
  log_event("help");
  EXPECT_EQ(slurp(deep / "12222026.LOG"), ": 14:30:00.00 > help\r\n");
}

TEST_F(LogTest, MissingLogDirectoryWritesInTheCurrentDirectory) {
  set_str(cfg::log_dir, (root / "nowhere").string());
  const std::string cwd = fs::current_path();
  fs::current_path(home);
  log_event("help");
  fs::current_path(cwd);
  EXPECT_EQ(slurp(home / "12222026.LOG"), ": 14:30:00.00 > help\r\n");
}

// Where an entry goes as the log directory stands: the day's file there or
// not yet, the directory under another case, or something else at its name.
TEST_F(LogTest, TheEntryGoesWhereTheLogDirectoryIs) {
  const fs::path variant = home / "lOgS";
  struct Case {
    const char* what;
    std::function<void()> make;
    fs::path lands;
    std::string before;  // what the file held before the entry
  };
  const Case cases[] = {
      {"the day's file there",
       [&] {
         fs::create_directories(logs);
         write(logs / "12222026.LOG", "old\r\n");
       },
       logs / "12222026.LOG", "old\r\n"},
      {"the directory alone", [&] { fs::create_directories(logs); }, logs / "12222026.LOG", ""},
      {"the directory in another case", [&] { fs::create_directories(variant); },
       variant / "12222026.LOG", ""},
      {"a file at the directory's name", [&] { write(logs, "not a directory"); },
       home / "12222026.LOG", ""},
  };
  const std::string cwd = fs::current_path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(logs);
    fs::remove_all(variant);
    fs::remove(home / "12222026.LOG");
    c.make();
    fs::current_path(home);
    log_event("help");
    fs::current_path(cwd);
    EXPECT_EQ(slurp(c.lands), c.before + ": 14:30:00.00 > help\r\n");
  }
}

TEST_F(LogTest, MissingNodeCopyEndsTheDoorWithError2) {
  gate_started();
  fs::remove(home / "1.CFG");
  EXPECT_EQ(ends([] { log_event("help"); }), 0);
  EXPECT_TRUE(hung_up());
  std::string out = fake.take_output();
  EXPECT_EQ(out.substr(0, 7), "\033[2J\033[H");
  EXPECT_NE(out.find("\r\n\r\n(" + home.string() +
                     "/1.CFG) - not found, terminating program. error 2\r\n\r\n"),
            std::string::npos);
  EXPECT_EQ(fake.console_events.front(), "tone 2000 150");
}

TEST_F(LogTest, UnwritableLogLosesTheEntryAndGoesOn) {
  // Unlike permission bits, this blocks the append even when the tests run as root.
  fs::create_directories(logs / "12222026.LOG");  // a directory where the file should be
  log_event("help");
  EXPECT_EQ(fake.take_output(), "");
}

// A read lock another program keeps on the day's file (any member of the
// BBS's group can take one) neither holds an entry nor loses it: the log
// takes no lock, so nothing waits.
TEST_F(LogTest, ALockHeldOnTheDaysFileNeverDelaysAnEntry) {
  write(logs / "12222026.LOG", "");
  const int held = ::open((logs / "12222026.LOG").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_TRUE(host::lock_range(held, 0, 0, false));
  const uint64_t waits = host::waits();
  log_event("help");
  log_event("disconnect", "hangup");
  EXPECT_EQ(host::waits(), waits);
  EXPECT_EQ(slurp(logs / "12222026.LOG"),
            ": 14:30:00.00 > help\r\n: 14:30:00.00 > disconnect [hangup]\r\n");
  ::close(held);
}

TEST_F(LogTest, EntriesOfTwoNodesNeverMix) {
  // Two processes append long entries at once: every entry must arrive whole.
  const std::string detail(3000, 'z');
  const int kEntries = 200;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // Every tenth entry carries a header, so blocks of several lines compete with single ones.
  for (int i = 0; i < kEntries; ++i)
    log_event(child == 0 ? "child" : "parent", detail, i % 10 == 0, true);
  // _exit keeps the child from running the rest of the test program or flushing output buffers
  // copied from the parent.
  if (child == 0) _exit(0);
  int status = 0;
  // The file is complete only once the child has ended.
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));

  std::string text = slurp(logs / "12222026.LOG");
  const std::string entry_end = " [" + detail + "]\r\n";
  int whole = 0;
  // Both processes stamp the same time, as the fork copies the fake clock. A header's "Time" line
  // lacks the " > " and is not counted.
  for (size_t at = 0; (at = text.find(": 14:30:00.00 > ", at)) != std::string::npos; ++whole) {
    // The marker is 16 bytes long, so this is where the text "child" or "parent" starts.
    size_t name = at + 16;
    size_t end = text.find('\n', name);
    std::string line = text.substr(name, end + 1 - name);
    EXPECT_TRUE(line == "child" + entry_end || line == "parent" + entry_end) << line.substr(0, 40);
    at = end;
  }
  // 400 in all: a lost entry would pass the line checks above and show only here.
  EXPECT_EQ(whole, 2 * kEntries);
}

}  // namespace
}  // namespace core
