#include "core/config.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "core/screens.hpp"
#include "core/test_home.hpp"
#include "host/crypto.hpp"
#include "host/files.hpp"
#include "kit/drop_file.hpp"

namespace core {
namespace {

using testing::crlf;
using testing::HomeTest;
using testing::settle;
using testing::slurp;
using testing::write;
namespace fs = std::filesystem;

// Scans bytes in memory, so a failure comes back as a status and shows no page. The result holds
// its own strings and outlives the local reader.
LineScan scan_str(const std::string& bytes, int line, int limit) {
  host::TextReader in;
  in.open_memory(bytes);
  return scan_string_line(in, line, limit);
}

LineScan scan_int(const std::string& bytes, int line, int limit) {
  host::TextReader in;
  in.open_memory(bytes);
  return scan_int_line(in, line, limit);
}

// These stand on either side of the bound for earlier lines: 255 characters may be passed over,
// 256 may not.
const std::string kLong255(255, 'x');
const std::string kLong256(256, 'x');

TEST(ScanStringLine, LineNumbersLimitsAndOddBytes) {
  struct Case {
    const char* what;
    std::string file;
    int line, limit;
    LineScan::Status status;
    std::string code, text;
    int lines_read;
  };
  // The binary row gives its lengths, since a plain literal would end at the NUL. The Ctrl-Z
  // literal is split because a hex escape would take the following b as one more digit. In the
  // first CR-only row the text runs together as "onetwothree", of which limit 5 keeps six
  // characters, "onetwo".
  const std::vector<Case> cases = {
      {"line N is physical line N", "one\r\ntwo\r\nthree\r\n", 2, 25, LineScan::ok, "", "two", 2},
      {"exactly the limit", "abcde\n", 1, 5, LineScan::ok, "", "abcde", 1},
      {"one past the limit", "abcdef\n", 1, 5, LineScan::too_long, "gl1", "abcdef", 1},
      {"earlier line of 255 passes", kLong255 + "\nok\n", 2, 5, LineScan::ok, "", "ok", 2},
      {"earlier line of 256 stops", "a\n" + kLong256 + "\nok\n", 3, 5, LineScan::too_long, "gl2",
       "", 2},
      {"last line without line end", "a\nlast", 2, 25, LineScan::ok, "", "last", 2},
      {"past the end of the file", "a\nb\n", 7, 25, LineScan::ok, "", "", 2},
      {"empty file", "", 1, 25, LineScan::ok, "", "", 0},
      {"Ctrl-Z ends the file",
       "a\n\x1a"
       "b\n",
       2, 25, LineScan::ok, "", "", 1},
      {"binary and NUL bytes are kept", std::string("a\0\xff\x01z\n", 6), 1, 25, LineScan::ok, "",
       std::string("a\0\xff\x01z", 5), 1},
      // A lone CR is dropped, so a CR-only file is one long line.
      {"CR-only line ends: wanted line", "one\rtwo\rthree\r", 1, 5, LineScan::too_long, "gl1",
       "onetwo", 1},
      {"CR-only line ends: earlier line", std::string(300, 'y') + "\r", 2, 5, LineScan::too_long,
       "gl2", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LineScan s = scan_str(c.file, c.line, c.limit);
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.code, c.code);
    EXPECT_EQ(s.text, c.text);
    EXPECT_EQ(s.lines_read, c.lines_read);
  }
}

// The two codes fill last_passed differently. With gl1 it is the whole line before the wanted one;
// with gl2 it is the part read of the long line itself, its 256th character included, and that
// character is also stop_char.
TEST(ScanStringLine, DiagnosticsOfALongLine) {
  LineScan gl1 = scan_str("first\nabcdefgh\n", 2, 5);
  EXPECT_EQ(gl1.last_passed, "first");
  EXPECT_EQ(gl1.stop_char, 'f');  // the first character past the limit

  LineScan gl2 = scan_str("first\n" + std::string(255, 'a') + "Zrest\n", 3, 5);
  EXPECT_EQ(gl2.last_passed, std::string(255, 'a') + "Z");
  EXPECT_EQ(gl2.stop_char, 'Z');
}

// The line is 8 MiB long, yet a scan keeps just one character past the bound that stopped it: 100
// + 1 for the wanted line and 255 + 1 for an earlier one.
TEST(ScanStringLine, MegabyteLineIsReadWithABound) {
  std::string huge(8 << 20, 'm');
  LineScan wanted = scan_str(huge, 1, 100);
  EXPECT_EQ(wanted.code, "gl1");
  EXPECT_EQ(wanted.text.size(), 101u);
  LineScan earlier = scan_str(huge + "\nx\n", 2, 100);
  EXPECT_EQ(earlier.code, "gl2");
  EXPECT_EQ(earlier.last_passed.size(), 256u);
}

TEST(ScanIntLine, AddressingParsingAndLimits) {
  struct Case {
    const char* what;
    std::string file;
    int line, limit;
    LineScan::Status status;
    int64_t number;
    int lines_read;
  };
  const std::string numbered = "11\r\n22\r\n33\r\n44\r\n";
  // Parsing skips white space, line ends included, so an empty line yields the number found
  // further down, 42 in that row. Letters, a sign alone or the end of the file yield 0, which
  // passes. In 16 bits 40000 would become -25536 and slip under the limit of 10000.
  const std::vector<Case> cases = {
      {"line 1 is physical line 1", numbered, 1, 100, LineScan::ok, 11, 0},
      {"line 2 is physical line 3", numbered, 2, 100, LineScan::ok, 33, 2},
      {"line 3 is physical line 4", numbered, 3, 100, LineScan::ok, 44, 3},
      {"digits then letters", "12abc\n", 1, 100, LineScan::ok, 12, 0},
      {"letters only", "abc\n7\n", 1, 100, LineScan::ok, 0, 0},
      {"negative passes every limit", "-5\n", 1, 0, LineScan::ok, -5, 0},
      {"blanks and tabs before the number", " \t 9\n", 1, 100, LineScan::ok, 9, 0},
      {"empty line takes the next number", "a\nb\n\n\n  \n42\n", 2, 100, LineScan::ok, 42, 2},
      {"past the end", "1\n", 5, 100, LineScan::ok, 0, 1},
      {"sign alone", "-\n5\n", 1, 100, LineScan::ok, 0, 0},
      {"exactly the limit", "100\n", 1, 100, LineScan::ok, 100, 0},
      {"over the limit", "101\n", 1, 100, LineScan::over_limit, 101, 0},
      {"over the limit on line N+1", "a\nb\n20001\n", 2, 20000, LineScan::over_limit, 20001, 2},
      // Beyond 16 bits the value must not wrap round to a negative that passes.
      {"huge value stays over the limit", "40000\n", 1, 10000, LineScan::over_limit, 40000, 0},
      {"earlier line of 256 stops", kLong256 + "\n1\n5\n", 2, 100, LineScan::too_long, 0, 1},
      {"CR-only file", "1\r2\r3\r", 2, 100, LineScan::ok, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LineScan s = scan_int(c.file, c.line, c.limit);
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.number, c.number);
    EXPECT_EQ(s.lines_read, c.lines_read);
    if (s.status != LineScan::ok) {
      EXPECT_EQ(s.code, "igl2");
    }
  }
  // A negative value passes the limit however large it is, so the narrowing to 16 bits must clamp
  // it to the lowest value and not wrap.
  EXPECT_EQ(scan_value(scan_int("-99999999\n", 1, 5)), -32768);
}

// The bytes twexit writes at the end of every fatal error.
std::string exit_tail() {
  return crlf(
      "\033[0m\033[255D\nstreams closed      - [\033[1;32m0\033[0m]\n"
      "\033[0mtwexit()            - [\033[1;32mDONE\033[0m]\n\033[0m\033[255D");
}

// A gate run's start: the readers' error pages end it, leaving "hang up".
class ReaderTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    gate_started();
  }
};

TEST_F(ReaderTest, MissingFileScreensNameTheRoutine) {
  struct Case {
    const char* what;
    std::function<void()> read;
    std::string path;
    std::string number;
  };
  const std::string h = home.string() + "/", n = node.string() + "/";
  const std::vector<Case> cases = {
      {"print_string_line", [] { print_string_line("NONE.DAT", 1); }, h + "NONE.DAT", "1"},
      {"read_line_str", [] { read_line_str("NONE.DAT", 1, 10); }, h + "NONE.DAT", "3"},
      {"read_cfg_int", [] { read_cfg_int("9.CFG", 1, 10); }, h + "9.CFG", "4 "},
      {"read_cfg_str", [] { read_cfg_str("9.CFG", 1, 10); }, h + "9.CFG", "5"},
      {"read_line_int", [] { read_line_int("NONE.DAT", 1, 10); }, h + "NONE.DAT", "7"},
      {"read_drop_int", [] { read_drop_int("none.dat", 1, 10); }, n + "none.dat", "8"},
      {"read_drop_str", [] { read_drop_str("none.dat", 1, 10); }, n + "none.dat", "9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.take_output();
    fake.console_events.clear();
    write(home / "1.CFG", "node copy");
    EXPECT_EQ(ends(c.read), 0);
    EXPECT_EQ(fake.take_output(),
              "\033[2J\033[H" +
                  crlf("\n\n(" + c.path + ") - not found, terminating program. error " + c.number +
                       "\n\n") +
                  exit_tail());
    EXPECT_EQ(fake.console_events.front(), "tone 2000 150");
    EXPECT_FALSE(fs::exists(home / "1.CFG")) << "twexit deletes the node copy";
    EXPECT_TRUE(hung_up());
  }
}

TEST_F(ReaderTest, NamesAreFoundWithoutRegardToCase) {
  write(home / "Users.Dat", "Joe Caller\n");
  EXPECT_EQ(read_line_str("users.dat", 1, 100), "Joe Caller");
  EXPECT_EQ(read_cfg_int("1.cfg", reader_line(setting_line(cfg::door_time_limit)), 20000), 180);
  EXPECT_EQ(read_drop_str("XTRN.DAT", 1, 25), "Joe Caller");
  EXPECT_EQ(read_drop_int("xtrn.dat", 7, 5000), 1);
}

// The readers keep a file for the run and check it with a stat: whatever
// changed since the last read is read at the next one.
TEST_F(ReaderTest, AnEditToAKeptFileIsReadAtTheNextRead) {
  // "first" and "secnd" have the same length, so in the first two rows the size cannot betray the
  // edit and the time or the file's identity has to. The last two rows change which file the name
  // stands for: an exact match wins over one that differs in case.
  struct Case {
    const char* what;
    std::function<void()> edit;
    std::string now;
  };
  const fs::path on_disk = home / "List.Dat";  // asked for as "list.dat"
  const std::vector<Case> cases = {
      {"rewritten in place, same size", [&] { write(on_disk, "secnd\r\n"); }, "secnd"},
      {"replaced by a rename, same size",
       [&] {
         write(home / "list.new", "secnd\r\n");
         fs::rename(home / "list.new", on_disk);
       },
       "secnd"},
      {"grown", [&] { write(on_disk, "second\r\n"); }, "second"},
      {"the exact name made beside it", [&] { write(home / "list.dat", "exact\r\n"); }, "exact"},
      {"the exact name made, then the variant gone",
       [&] {
         write(home / "list.dat", "exact\r\n");
         fs::remove(on_disk);
       },
       "exact"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An exact name left by an earlier row would win over List.Dat, and the first read would not
    // see "first".
    fs::remove(home / "list.dat");
    write(on_disk, "first\r\n");
    // A file written a moment ago has stamps that are not trusted yet. Settling it first lets the
    // kept text be used, so the row tests that the edit is noticed in spite of it.
    settle({on_disk});
    EXPECT_EQ(read_line_str("list.dat", 1, 10), "first");
    // The second read of the unchanged file gives the kept text a chance to be used before the
    // edit.
    EXPECT_EQ(read_line_str("list.dat", 1, 10), "first");
    c.edit();
    EXPECT_EQ(read_line_str("list.dat", 1, 10), c.now);
  }
}

// The reads of one step, taken together, see each file as one read saw it;
// the first read after the step, or after an error page inside it, sees
// what changed.
TEST_F(ReaderTest, ReadsTakenTogetherSeeOneReadOfEachFile) {
  write(home / "LIST.DAT", "first\r\n");
  settle({home / "LIST.DAT"});
  {
    ReadTogether together;
    EXPECT_EQ(read_line_str("LIST.DAT", 1, 10), "first");
    write(home / "LIST.DAT", "secnd\r\n");
    EXPECT_EQ(read_line_str("LIST.DAT", 1, 10), "first");
    {
      // The end of the inner object must not end the outer step, so the read after this block
      // still has to give the old text.
      ReadTogether inner;
      EXPECT_EQ(read_line_str("LIST.DAT", 1, 10), "first") << "an inner step is part of it";
    }
    EXPECT_EQ(read_line_str("LIST.DAT", 1, 10), "first");
  }
  EXPECT_EQ(read_line_str("LIST.DAT", 1, 10), "secnd");

  // A file written just now, whose stamps cannot be trusted yet, too.
  write(home / "NEW.DAT", "first\r\n");
  {
    ReadTogether together;
    EXPECT_EQ(read_line_str("NEW.DAT", 1, 10), "first");
    write(home / "NEW.DAT", "secnd\r\n");
    EXPECT_EQ(read_line_str("NEW.DAT", 1, 10), "first");
  }
  EXPECT_EQ(read_line_str("NEW.DAT", 1, 10), "secnd");

  settle({home / "LIST.DAT"});
  // This one lives to the end of the test, so it is the error page, and not a destructor, that
  // must let the last read see "third".
  ReadTogether together;
  EXPECT_EQ(read_line_str("LIST.DAT", 1, 10), "secnd");
  write(home / "LIST.DAT", "third\r\n");
  EXPECT_EQ(ends([] { read_line_str("NONE.DAT", 1, 10); }), 0);
  EXPECT_EQ(read_line_str("LIST.DAT", 1, 10), "third") << "the page waited";
}

// A step never spans a wait: whatever waits inside one (a pause, a key
// wait, a lock another program holds) ends it, and the next read sees what
// changed meanwhile.
TEST_F(ReaderTest, AWaitEndsTheReadsTakenTogether) {
  // Both waits last a tenth of a second. No key has been typed, so the key wait runs to its
  // deadline.
  const std::pair<const char*, void (*)()> waits[] = {
      {"a pause", [] { host::sleep_until(host::monotonic_us() + 100'000); }},
      {"a key wait", [] { host::next_key(host::monotonic_us() + 100'000); }},
  };
  for (const auto& [what, wait] : waits) {
    SCOPED_TRACE(what);
    write(home / "LIST.DAT", "first\r\n");
    settle({home / "LIST.DAT"});
    // Being local to the loop, the step ends with each round, and the next round's "first" is read
    // from the file again.
    ReadTogether together;
    EXPECT_EQ(read_line_str("LIST.DAT", 1, 10), "first");
    write(home / "LIST.DAT", "secnd\r\n");
    wait();
    EXPECT_EQ(read_line_str("LIST.DAT", 1, 10), "secnd");
    // The wait ends one step and the next read starts another under the same object, so this
    // second edit stays unseen while no further wait comes.
    write(home / "LIST.DAT", "third\r\n");
    EXPECT_EQ(read_line_str("LIST.DAT", 1, 10), "secnd") << "a new step from the wait on";
  }
}

// In a step, the presence check of a kept file is the look its later reads
// share; a file gone since it was kept is missing to the check of a new step.
TEST_F(ReaderTest, APresenceCheckInAStepIsTheLookItsReadsShare) {
  const std::string path = (home / "LIST.DAT").string();
  write(home / "LIST.DAT", "first\r\n");
  settle({home / "LIST.DAT"});
  EXPECT_EQ(read_line_str("LIST.DAT", 1, 10), "first");
  {
    ReadTogether together;
    EXPECT_TRUE(file_present(path));
    write(home / "LIST.DAT", "secnd\r\n");
    EXPECT_EQ(read_line_str("LIST.DAT", 1, 10), "first");
  }
  settle({home / "LIST.DAT"});
  {
    ReadTogether together;
    EXPECT_TRUE(file_present(path));
    EXPECT_EQ(read_line_str("LIST.DAT", 1, 10), "secnd") << "the check read the change";
  }
  fs::remove(home / "LIST.DAT");
  ReadTogether together;
  EXPECT_FALSE(file_present(path));
}

TEST_F(ReaderTest, InstalledConfigurationReadsByTheLineMap) {
  EXPECT_EQ(cfg_str(cfg::exec_dir, 255), exec.string());
  EXPECT_EQ(cfg_int(cfg::menu_timeout, 10000), 25);
  EXPECT_EQ(cfg_int(cfg::door_time_limit, 20000), 180);
  EXPECT_EQ(cfg_str(cfg::system_password, 25), "letmein");
  EXPECT_EQ(cfg_int(cfg::min_security_level, 10000), 20);
  EXPECT_EQ(cfg_int(cfg::welcome_beeps, 10000), 1);
}

// The first error page up to the pause prompt, then the second.
std::string first_page(int limit, int k, const std::string& file) {
  return "\033[1;31m\n\nMax alowable size..: " + std::to_string(limit) +
         "\nLine...............: " + std::to_string(k) + "\nFile...............: " + file +
         "\nError..............: line " + std::to_string(k) +
         " to long\033[1;36m\n\n"
         "Sorry, ther are more then the alowable amount of charitors defined\n"
         "On the line of the file stated above. please check to make sher that\n"
         "Ther is not a few trailing (witespace) or (tab-space) charitcors on\n"
         "That perticular line. the maxumum size of the string on the line above\n"
         "Is also listed. please use your text editor to ajust that line to its\n"
         "Correct size.\n\n"
         "If this page does not make the fault plain, we will gladly help you.\n"
         "Note the file and line above and the details on the next page, then\n"
         "contact Threshwyn 2000 support. Most faults of this kind are mended\n"
         "with a single edit in a plain text editor.\n"
         "\n"
         "   Manual ........: THWN.DOC in the door's home directory\n"
         "   Support .......: the Threshwyn 2000 support area of your BBS network\n" +
         std::string(45, ' ') + "\n\n";
}

const std::string kSecondHead =
    "\033[1;33m\n\n"
    "The folowing information was genorated so that we can better assist\n"
    "You in your problem. pleae have this information ready for us when\n"
    "You call for tech support.\n\n"
    "\033[1;34m";

std::string pause_prompt() {
  return std::string(30, ' ') + "<S19>";
}

TEST_F(ReaderTest, StringLineTooLongShowsBothPages) {
  write(home / "users.dat", "Ann\nBartholomew Longname\n");
  // Each of the two pages waits for a key, so two are typed ahead.
  fake.type("xy");
  EXPECT_EQ(ends([] { read_line_str("users.dat", 2, 10); }), 0);
  const std::string path = home.string() + "/users.dat";
  // With limit 10 the scan stops at the eleventh character, the w that ends "Bartholomew", so the
  // text shown is 11 long and w is the stop character. The line passed before it, "Ann", has its
  // own row.
  const std::string expected =
      "\033[2J\033[H" + crlf(first_page(10, 2, "users.dat") + pause_prompt()) + "\033[2J\033[H" +
      crlf(kSecondHead +
           "[A] [ediz] ........: Line 2 to long\n"
           "[B] [err ] ........: gl1\n"
           "[C] [file] ........: users.dat\n"
           "[D] [str ] ........: Bartholomew\n"
           "[E] [strl] ........: 11\n"
           "[F] [lnum] ........: 2\n"
           "[G] [stch] ........: 1\n"
           "[H] [ovr ] ........: 0\n"
           "[I] [siz ] ........: 10\n"
           "[J] [ch  ] ........: w\n"
           "[K] [dzfl] ........: " +
           path +
           "\n"
           "[L] [goln] ........: \n"
           "[M] [gtln] ........: Ann\n"
           "[N] [cnt ] ........: 2\n\n" +
           pause_prompt()) +
      exit_tail();
  EXPECT_EQ(fake.take_output(), expected);
  EXPECT_EQ(fake.console_events.front(), "tone 2000 150");
}

// A read made while the pages wait (here the sysop's chat, from a hot key)
// leaves the page's own file on the page after it.
TEST_F(ReaderTest, AReadWhileThePagesWaitLeavesTheirFileNamed) {
  write(home / "users.dat", "Ann\nBartholomew Longname\n");
  std::string read_meanwhile;
  hooks.sysop_chat = [&] { read_meanwhile = read_drop_str("xtrn.dat", 1, 25); };
  fake.type("\x14xy");
  EXPECT_EQ(ends([] { read_line_str("users.dat", 2, 10); }), 0);
  EXPECT_EQ(read_meanwhile, "Joe Caller");
  const std::string out = fake.take_output();
  EXPECT_NE(out.find("[K] [dzfl] ........: " + home.string() + "/users.dat\r\n"), std::string::npos)
      << out;
}

TEST_F(ReaderTest, EarlierLineTooLongIsGl2) {
  write(home / "users.dat", "Ann\n" + std::string(300, 'q') + "\nCy\n");
  fake.type("xy");
  EXPECT_EQ(ends([] { read_line_str("users.dat", 3, 100); }), 0);
  const std::string out = fake.take_output();
  EXPECT_NE(out.find(crlf(first_page(100, 2, "users.dat"))), std::string::npos);
  EXPECT_NE(out.find(crlf("[B] [err ] ........: gl2\n[C] [file] ........: users.dat\n"
                          "[D] [str ] ........: \n[E] [strl] ........: 0\n")),
            std::string::npos);
  EXPECT_NE(out.find(crlf("[M] [gtln] ........: " + std::string(256, 'q') + "\n")),
            std::string::npos);
}

// Once the start-up names the drop file by the name the kit found it by, the
// readers ask for that name alone; what another process writes to it is
// still read at the next read, a name it leaves is still found in any case,
// and the error pages still name the file "xtrn.dat".
TEST_F(ReaderTest, TheDropFileIsAskedForByTheNameTheKitFound) {
  fs::remove(node / "xtrn.dat");
  write(node / "XTRN.DAT", "Joe Caller\r\n");
  drop_file_found_as("XTRN.DAT");
  EXPECT_EQ(read_drop_str("xtrn.dat", 1, 25), "Joe Caller");
  write(node / "XTRN.DAT", "Ann Other\r\n");
  EXPECT_EQ(read_drop_str("xtrn.dat", 1, 25), "Ann Other") << "rewritten by another process";
  fs::remove(node / "XTRN.DAT");
  write(node / "xtrn.dat", "Cy Lower\r\n");
  EXPECT_EQ(read_drop_str("XTRN.DAT", 1, 25), "Cy Lower") << "renamed by the BBS";

  write(node / "xtrn.dat", "Bartholomew the Long Named\r\n");
  fake.type("xy");
  EXPECT_EQ(ends([] { read_drop_str("xtrn.dat", 1, 10); }), 0);
  const std::string out = fake.take_output();
  EXPECT_NE(out.find(crlf(first_page(10, 1, "xtrn.dat"))), std::string::npos) << out;
  EXPECT_NE(out.find("[K] [dzfl] ........: " + node.string() + "/XTRN.DAT\r\n"), std::string::npos)
      << out;
}

TEST_F(ReaderTest, IntegerOverTheLimitShowsBothPages) {
  set_int(cfg::door_time_limit, 30000);
  fake.type("xy");
  EXPECT_EQ(ends([] { cfg_int(cfg::door_time_limit, 20000); }), 0);
  const std::string path = home.string() + "/1.CFG";
  const std::string expected =
      "\033[2J\033[H" + crlf(first_page(20000, 6, "1.CFG") + pause_prompt()) + "\033[2J\033[H" +
      crlf(kSecondHead +
           "[A] [ediz] ........: Line 6 to long\n"
           "[B] [err ] ........: igl2\n"
           "[C] [file] ........: 1.CFG\n"
           "[D] [str ] ........: 60\n"
           "[E] [strl] ........: 2\n"
           "[F] [lnum] ........: 6\n"
           "[G] [siz ] ........: 20000\n"
           "[H] [dzfl] ........: " +
           path +
           "\n"
           "[I] [cnt ] ........: 6\n"
           "[J] [data] ........: 30000\n\n" +
           pause_prompt()) +
      exit_tail();
  EXPECT_EQ(fake.take_output(), expected);
}

TEST_F(ReaderTest, ErrorPagesNeverShowAPassword) {
  // The pages go to the caller's screen: password lines are named, not shown.
  struct Case {
    const char* what;
    std::function<void()> setup, read;
    std::string secret, shown;
  };
  const std::vector<Case> cases = {
      {"attempt limit over its limit, beside the system password",
       [&] {
         set_str(cfg::system_password, "Sesame-42");
         set_int(cfg::login_attempts, 99999);
       },
       [] { cfg_int(cfg::login_attempts, 10000); }, "Sesame-42",
       "[D] [str ] ........: (hidden: a password line)\n[E] [strl] ........: 9\n"},
      {"system password too long",
       [&] { set_str(cfg::system_password, std::string(30, 'S') + "ecret"); },
       [] { cfg_str(cfg::system_password, 25); }, "SSSSSSSSSSSSSSSSSSSSSSSSSS",
       "[D] [str ] ........: (hidden: a password line)\n[E] [strl] ........: 26\n"},
      {"validation password line too long before a wanted line",
       [&] { set_str(cfg::validate_password, std::string(300, 'V')); },
       [] { cfg_int(cfg::page_when_away, 10); }, "VVVVVVVVVV",
       "[D] [str ] ........: (hidden: a password line)\n[E] [strl] ........: 256\n"},
      {"menu record too long",
       [&] {
         write(home / "MENU/main.cmd", "1\nitem10 Swordfish " + std::string(200, 'x') + "\n");
       },
       [] { read_line_str("MENU/main.cmd", 2, 200); }, "Swordfish", "[J] [ch  ] ........: *\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    save_cfg();
    c.setup();
    fake.take_output();
    fake.type("xy");
    EXPECT_EQ(ends(c.read), 0);
    const std::string out = fake.take_output();
    EXPECT_EQ(out.find(c.secret), std::string::npos);
    EXPECT_NE(out.find(crlf(c.shown)), std::string::npos);
    EXPECT_TRUE(hung_up());
    cfg_line(cfg::system_password) = "letmein", cfg_line(cfg::login_attempts) = "3",
    cfg_line(cfg::validate_password) = "validpw";
  }
}

TEST_F(ReaderTest, NodeNumberOverItsLimitShowsBothPagesBeforeTheCopyExists) {
  // The node number is read before the node's copy is made: the pauses of
  // its error pages have no time-out to read and must still wait for keys.
  node_cfg_name.clear();
  fs::remove(home / "1.CFG");
  set_drop({"Joe Caller", "", "", "", "", "", "", "6000"});
  // The keys come after 40 and 80 seconds, far beyond the point where a 25 second time-out would
  // have shown its warning. The checks below want no warning and no key left over, which shows
  // that both pages waited.
  fake.type_after(40, "x");
  fake.type_after(80, "y");
  EXPECT_EQ(ends([] { copy_node_cfg(); }), 0);
  const std::string out = fake.take_output();
  EXPECT_EQ(out.find("not found"), std::string::npos);
  EXPECT_EQ(out.find("[WARNING.ASC]"), std::string::npos);
  EXPECT_NE(out.find(crlf("[B] [err ] ........: igl2\n[C] [file] ........: xtrn.dat\n")),
            std::string::npos);
  EXPECT_NE(out.find(crlf("[J] [data] ........: 6000\n\n") + pause_prompt()), std::string::npos);
  EXPECT_FALSE(fake.key_pending());
}

TEST_F(ReaderTest, ABadTimeOutStillShowsBothPagesWithTheInstalledTimeOut) {
  // The pause of the error pages reads integer line 4 itself; a bad value
  // there neither opens the pages again nor cuts them short: each page waits
  // with the installed 25 seconds, so the warning comes after 15.
  for (double after : {14.0, 16.0}) {
    set_int(cfg::key_timeout, 99999);  // anew: the door's end deleted the copy
    fake.take_output();
    fake.type_after(after, " ");
    fake.type_after(after + 1, " ");
    EXPECT_EQ(ends([] { cfg_int(cfg::key_timeout, 10000); }), 0);
    const std::string out = fake.take_output();
    EXPECT_EQ(testing::count_of(out, "Max alowable size"), 1) << after;
    EXPECT_NE(out.find("The folowing information"), std::string::npos) << after;
    EXPECT_EQ(out.find("[WARNING.ASC]") != std::string::npos, after > 15) << after;
  }
}

// Turns the node's copy into an encrypted one before each test. `plain` is read before the copy is
// overwritten, so encrypt_copy can seal the same text again after a test has spoiled the copy or
// the door's end has deleted it.
class EncryptedTest : public HomeTest {
 protected:
  std::string plain;
  void SetUp() override {
    HomeTest::SetUp();
    plain = slurp(home / "1.CFG");
    encrypt_copy();
    use_encryption = 1;
  }
  // A new key file and the copy encrypted with it.
  void encrypt_copy() {
    fs::remove(home / "twiosys.002");
    ASSERT_TRUE(host::crypto::make_key_file((home / "twiosys.002").string()));
    auto key = host::crypto::read_key_file((home / "twiosys.002").string());
    ASSERT_TRUE(key);
    // The name is part of what is sealed: the copy is called 1.CFG but must be encrypted under
    // "DATA.CFG", and text sealed under another name is refused.
    write(home / "1.CFG", host::crypto::encrypt(plain, *key, "DATA.CFG"));
    // Reads use the key held and not the key file, so the new key has to be loaded or the new copy
    // could not be decrypted.
    load_node_key();
  }
};

TEST_F(EncryptedTest, ReadsDecryptInMemoryAndLeaveTheCopyEncrypted) {
  const std::string before = slurp(home / "1.CFG");
  EXPECT_EQ(cfg_int(cfg::door_time_limit, 20000), 180);
  EXPECT_EQ(cfg_str(cfg::system_password, 25), "letmein");
  EXPECT_EQ(slurp(home / "1.CFG"), before);
  EXPECT_TRUE(host::crypto::is_encrypted(slurp(home / "1.CFG")));
  EXPECT_FALSE(fs::exists(home / "crypt.tmp"));
  EXPECT_FALSE(fs::exists(home / "CRYPT.TMP"));
}

TEST_F(EncryptedTest, CopyThatCannotBeDecryptedEndsTheDoor) {
  struct Case {
    const char* what;
    std::function<void()> spoil;
  };
  const std::vector<Case> cases = {
      {"wrong key",
       [&] {
         fs::remove(home / "twiosys.002");
         host::crypto::make_key_file((home / "twiosys.002").string());
       }},
      {"damaged copy",
       [&] {
         std::string c = slurp(home / "1.CFG");
         c[c.size() / 2] ^= 0x20;
         write(home / "1.CFG", c);
       }},
      {"missing key file", [&] { fs::remove(home / "twiosys.002"); }},
      {"copy of another file",
       [&] {
         auto key = host::crypto::read_key_file((home / "twiosys.002").string());
         write(home / "1.CFG", host::crypto::encrypt(plain, *key, "STRINGS.DAT"));
       }},
      {"plain copy", [&] { write(home / "1.CFG", plain); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    encrypt_copy();
    c.spoil();
    load_node_key();  // as the door's start-up does
    write(exec / "hangup.bin", "old module");
    // Line 2 cannot be read: the BBS's exec directory comes from the drop
    // file, and the caller is hung up.
    kit::drop_info.exec_dir = exec.string() + "/";
    fake.take_output();
    EXPECT_EQ(ends([] { cfg_int(cfg::door_time_limit, 20000); }), 0);
    EXPECT_EQ(slurp(exec / "hangup.bin"), "tnt module");
    kit::drop_info.exec_dir.clear();
    EXPECT_EQ(fake.take_output(),
              "\033[2J\033[H" +
                  crlf("\n\n(" + home.string() +
                       "/1.CFG) - cannot be decrypted with twiosys.002, terminating program. "
                       "error 4 \n\n") +
                  exit_tail());
  }
}

TEST_F(EncryptedTest, TheKeyIsReadOncePerRun) {
  // The sysop makes a new key while the caller is on: the running door keeps
  // the key its copy was made with.
  fs::remove(home / "twiosys.002");
  ASSERT_TRUE(host::crypto::make_key_file((home / "twiosys.002").string()));
  EXPECT_EQ(cfg_str(cfg::system_password, 25), "letmein");
  fs::remove(home / "twiosys.002");
  EXPECT_EQ(cfg_int(cfg::door_time_limit, 20000), 180);
}

TEST_F(EncryptedTest, CopyThatCannotBeReadEndsTheDoor) {
  // Run in a child that cannot read the copy: as root, the child gives up
  // its privileges first (the tests run as root in CI).
  for (int encrypted : {0, 1}) {
    SCOPED_TRACE(encrypted);
    // Made anew each time: a child that is the copy's own user deletes it on
    // its way out.
    if (encrypted)
      encrypt_copy();
    else
      write(home / "1.CFG", plain);
    use_encryption = static_cast<int16_t>(encrypted);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (fs::path p = home; p != root.parent_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::add);
      fs::permissions(home / "1.CFG", fs::perms::none);
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
      fake.take_output();
      const int code = ends([] { cfg_int(cfg::door_time_limit, 20000); });
      const std::string want = "\033[2J\033[H" +
                               crlf("\n\n(" + home.string() +
                                    "/1.CFG) - cannot be read, terminating program. error 4 \n\n") +
                               exit_tail();
      const std::string got = fake.take_output();
      if (code != 0 || got != want) {
        std::fprintf(stderr, "got: %s\n", got.c_str());
        _exit(1);
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// The byte 1 starts a code: h gives bold, n the reset with white, 6 a background colour. With a
// letter that is no code, such as a, the mark vanishes and the letter is printed, and a mark at
// the end of the line prints nothing. The literal is split so that the a and the 6 are not taken
// into the hex escapes.
TEST_F(ReaderTest, PrintStringLineTranslatesCodesWithoutTheBeep) {
  write(home / "STRINGS.DAT",
        "one\r\n\x01hBright\x01n \x01"
        "a\x01"
        "6x\x01\r\nthree\r\n");
  print_string_line("STRINGS.DAT", 2);
  EXPECT_EQ(fake.take_output(), "\033[1mBright\033[0m\033[37m a\033[46mx");
  EXPECT_TRUE(fake.console_events.empty());
  // A line past the end of the file prints nothing and is no error, unlike a missing file.
  print_string_line("STRINGS.DAT", 9);
  EXPECT_EQ(fake.take_output(), "");
}

TEST_F(ReaderTest, PrintStringLinePassesLongLinesInPieces) {
  // 499 characters and the line end are two pieces, so "second" is line 3.
  write(home / "STRINGS.DAT", std::string(499, 'a') + "\nsecond\n");
  print_string_line("STRINGS.DAT", 3);
  EXPECT_EQ(fake.take_output(), "second");
  write(home / "STRINGS.DAT", std::string(498, 'a') + "\nsecond\n");
  print_string_line("STRINGS.DAT", 2);
  EXPECT_EQ(fake.take_output(), "second");
}

TEST_F(ReaderTest, PrintStringLineDropsZeroBytes) {
  // The length of 7 is given so that the zero bytes get into the file. One stands between letters
  // and one right after a colour mark, and neither may print or cut the line short.
  write(home / "STRINGS.DAT", std::string("a\0b\x01\0c\n", 7));
  print_string_line("STRINGS.DAT", 1);
  EXPECT_EQ(fake.take_output(), "abc");
}

TEST_F(ReaderTest, CopyNodeCfgReadsTheKeyForAnEncryptedCopy) {
  // DATA.CFG encrypted by the sysop, the node copy taken byte for byte and
  // read with the key that start-up held.
  set_drop({"Joe Caller", "", "", "", "", "", "", "7"});
  ASSERT_TRUE(host::crypto::make_key_file((home / "twiosys.002").string()));
  auto key = host::crypto::read_key_file((home / "twiosys.002").string());
  const std::string sealed = host::crypto::encrypt(slurp(home / "1.CFG"), *key, "DATA.CFG");
  write(home / "DATA.CFG", sealed);
  // The start-up's first look at DATA.CFG reads the run's key; a key file
  // changed after it is not read again in this run.
  EXPECT_EQ(quiet_str_line((home / "DATA.CFG").string(), reader_line(setting_line(cfg::exec_dir)),
                           100, true, home.string()),
            exec.string());
  fs::remove(home / "twiosys.002");
  ASSERT_TRUE(host::crypto::make_key_file((home / "twiosys.002").string()));
  copy_node_cfg();
  use_encryption = 1;
  EXPECT_EQ(slurp(home / "7.CFG"), sealed);
  EXPECT_EQ(cfg_str(cfg::system_password, 25), "letmein");
}

// The readers answer from the kept file's index, which for most files lies
// over the bytes as read (each line end's CR left in place): every answer
// must be the one the scan of the DOS text gives, whatever CRs and Ctrl-Zs
// the file holds and wherever they stand, and a node copy made of such a
// DATA.CFG reads the same.
TEST_F(ReaderTest, KeptFilesAnswerAsTheScanOfTheirDosText) {
  const std::vector<std::string> files = {
      "one\r\n22\r\n -7\r\nfour\r\n",
      "one\n22\n -7\nfour",
      "one\r\n22\r\n -7\r\nfour\r",  // last line ends in a CR
      "one\r\n\r",                   // a last line of a CR alone
      "\r",
      "\r\n\r\n5\r\n",
      "o\rne\r\n2\r2\r\n-\r\n4\r\n",  // CRs within lines
      "one\r\r\n22\r\n",
      "one\r\n22\r\n-7\r\nfo\rur\r\n5\r\n",  // found once the lines before it are read
      "one\r\n22\x1a\r\n33\r\n",             // a Ctrl-Z ends the text
      "\x1a",
      "",
      "+\r\n9\r\n12345678901234\r\nx\r\n",
      std::string(300, 'x') + "\r\n8\r\n8\r\n",  // a long line first
      "1\r\n" + std::string(300, 'y') + "\r\n3\r\n",
  };
  set_drop({"Joe Caller", "", "", "", "", "", "", "7"});
  const std::string list = (home / "LIST.DAT").string();
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE("file " + std::to_string(i));
    write(home / "LIST.DAT", files[i]);
    write(home / "DATA.CFG", files[i]);
    settle({home / "LIST.DAT", home / "DATA.CFG"});
    // The first step's look keeps DATA.CFG; the copy takes it over.
    quiet_str_line((home / "data.cfg").string(), 2, 255, false, home.string());
    copy_node_cfg();
    ASSERT_EQ(node_cfg_name, "7.CFG");
    EXPECT_EQ(slurp(home / "7.CFG"), files[i]);
    for (int line = 0; line <= 6; ++line) {
      for (int limit : {0, 2, 5, 100, 400}) {
        SCOPED_TRACE("line " + std::to_string(line) + " limit " + std::to_string(limit));
        const LineScan str = scan_str(files[i], line, limit);
        const LineScan num = scan_int(files[i], line, limit);
        const auto quiet_str = quiet_str_line(list, line, limit, false, home.string());
        const auto quiet_num = quiet_int_line(list, line, limit, false, home.string());
        EXPECT_EQ(quiet_str.has_value(), str.status == LineScan::ok);
        EXPECT_EQ(quiet_num.has_value(), num.status == LineScan::ok);
        if (str.status == LineScan::ok) {
          EXPECT_EQ(quiet_str, str.text);
          EXPECT_EQ(read_line_str("LIST.DAT", line, limit), str.text);
          EXPECT_EQ(read_cfg_str("7.CFG", line, limit), str.text);
        }
        if (num.status == LineScan::ok) {
          EXPECT_EQ(quiet_num, num.number);
          EXPECT_EQ(read_line_int("LIST.DAT", line, limit), scan_value(num));
          EXPECT_EQ(read_cfg_int("7.CFG", line, limit), scan_value(num));
        }
      }
    }
  }
}

// The node number 7 in the drop file gives both node_number and the name 7.CFG. The contents need
// not be a valid configuration, since they are copied unread.
TEST_F(ReaderTest, CopyNodeCfgMakesAPrivateCopy) {
  set_drop({"Joe Caller", "", "", "", "", "", "", "7"});
  write(home / "DATA.CFG", "the configuration\r\n");
  copy_node_cfg();
  EXPECT_EQ(node_number, 7);
  EXPECT_EQ(node_cfg_name, "7.CFG");
  EXPECT_EQ(slurp(home / "7.CFG"), "the configuration\r\n");
  struct stat st;
  ASSERT_EQ(stat((home / "7.CFG").c_str(), &st), 0);
  // The mask leaves the permission bits alone: the owner may read and write, and no one else has
  // access to the passwords in the copy.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace core

namespace core {
namespace {

// Files that are no ordinary file, or far larger than any the door keeps:
// each gets the page of a file that cannot be read at once, without a read
// that never ends, a memory the size of the file, or an open that waits for
// a writer.
TEST_F(ReaderTest, FifosDevicesDirectoriesAndHugeFilesCannotBeRead) {
  alarm(20);  // a read that blocks fails the test rather than hanging it
  const std::string h = home.string() + "/";
  const auto fifo = [](const fs::path& p) {
    fs::remove(p);
    ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
  };
  const auto zero = [](const fs::path& p) {
    fs::remove(p);
    fs::create_symlink("/dev/zero", p);
  };
  const auto sparse = [](const fs::path& p, uintmax_t size) {
    fs::remove(p);
    write(p, "x\r\n");
    fs::resize_file(p, size);
  };
  struct Case {
    const char* what;
    std::function<void()> spoil;
    std::function<void()> read;
    std::string path;
    std::string number;
  };
  const std::vector<Case> cases = {
      {"STRINGS.DAT a FIFO", [&] { fifo(home / "STRINGS.DAT"); },
       [] { print_string_line("STRINGS.DAT", 19); }, h + "STRINGS.DAT", "1"},
      {"STRINGS.DAT /dev/zero", [&] { zero(home / "STRINGS.DAT"); },
       [] { print_string_line("STRINGS.DAT", 19); }, h + "STRINGS.DAT", "1"},
      {"STRINGS.DAT of a gigabyte", [&] { sparse(home / "STRINGS.DAT", uintmax_t{1} << 30); },
       [] { print_string_line("STRINGS.DAT", 19); }, h + "STRINGS.DAT", "1"},
      {"a screen that is a FIFO", [&] { fifo(home / "LETTHRU.ASC"); },
       [&] { show_screen(home_dir, "LETTHRU.ASC"); }, h + "LETTHRU.ASC", "6"},
      {"a screen that is /dev/zero", [&] { zero(home / "LETTHRU.ASC"); },
       [&] { show_screen(home_dir, "LETTHRU.ASC"); }, h + "LETTHRU.ASC", "6"},
      {"a screen over its cap", [&] { sparse(home / "LETTHRU.ASC", host::kScreenCap + 1); },
       [&] { show_screen(home_dir, "LETTHRU.ASC"); }, h + "LETTHRU.ASC", "6"},
      {"a list that is a directory",
       [&] {
         fs::remove(home / "users.dat");
         fs::create_directory(home / "users.dat");
       },
       [] { read_line_str("users.dat", 1, 100); }, h + "users.dat", "3"},
      {"a list over its cap", [&] { sparse(home / "users.dat", host::kLineFileCap + 1); },
       [] { read_line_str("users.dat", 1, 100); }, h + "users.dat", "3"},
      {"the drop file a FIFO", [&] { fifo(node / "xtrn.dat"); },
       [] { read_drop_str("xtrn.dat", 1, 25); }, node.string() + "/xtrn.dat", "9"},
  };
  const std::string strings = slurp(home / "STRINGS.DAT"), drop = slurp(node / "xtrn.dat");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    fake.take_output();
    EXPECT_EQ(ends(c.read), 0);
    const std::string out = fake.take_output();
    EXPECT_NE(out.find(crlf("\n\n(" + c.path + ") - cannot be read, terminating program. error " +
                            c.number + "\n\n")),
              std::string::npos)
        << out.substr(0, 300);
    EXPECT_LT(out.size(), 4096u);
    EXPECT_TRUE(hung_up());
    fs::remove_all(home / "users.dat");
    fs::remove(home / "LETTHRU.ASC");
    fs::remove(home / "STRINGS.DAT");
    write(home / "STRINGS.DAT", strings);
    fs::remove(node / "xtrn.dat");
    write(node / "xtrn.dat", drop);
  }
  alarm(0);
}

TEST_F(ReaderTest, DataCfgOverItsCapIsNotReadWholeAndHangsUp) {
  // A sparse DATA.CFG of a gigabyte: the copy is refused without reading it,
  // the page names DATA.CFG, and tnt.bin goes where the drop file puts the
  // exec directory, since the node copy that names it was never made.
  set_drop({"Joe Caller", "", "", "", "", "", "", "7"});
  fs::remove(home / "1.CFG");
  write(home / "DATA.CFG", "x\r\n");
  fs::resize_file(home / "DATA.CFG", uintmax_t{1} << 30);
  write(exec / "hangup.bin", "old module");
  kit::drop_info.exec_dir = exec.string() + "/";
  struct rusage before {};
  getrusage(RUSAGE_SELF, &before);
  fake.take_output();
  EXPECT_EQ(ends([] { copy_node_cfg(); }), 0);
  struct rusage after {};
  getrusage(RUSAGE_SELF, &after);
  kit::drop_info.exec_dir.clear();
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes more at the peak";
  EXPECT_NE(fake.take_output().find(crlf("\n\n(" + home.string() +
                                         "/data.cfg) - cannot be read, terminating program. "
                                         "error 5\n\n")),
            std::string::npos);
  EXPECT_EQ(slurp(exec / "hangup.bin"), "tnt module");
  EXPECT_FALSE(fs::exists(home / "7.CFG"));
}

}  // namespace
}  // namespace core
