/*
 * Exercises the drop file reader at two levels. The parsing tests build lines from a
 * harness::DropFile, join them into bytes and hand them to parse_drop_file with two fixed
 * directories, so they need no BBS on disk. The start-up tests write a sandboxed BBS tree, point
 * node_dir at it and run load_drop_file, then look at the globals it fills (drop_info, node_file,
 * the colour and output state) and at the text sent to the caller. Those globals outlive a single
 * load, so the tests dirty or reset them on purpose, and the tree must be written before the load.
 * The last test covers nopen's retries against a real lock.
 */
#include "kit/drop_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/files.hpp"
#include "host/locks.hpp"
#include "kit/test_support.hpp"
#include "tests/harness/sandbox.hpp"

namespace kit {
namespace {

// The two base directories differ so that a result shows which one a relative line was joined to:
// "/bbs/node1/..." or "/bbs/xtrn/thwn/...".
const std::string kNode = "/bbs/node1/";
const std::string kCwd = "/bbs/xtrn/thwn";

// Only the directories are pinned here; the other fields keep the harness defaults, which some
// tests below rely on (the chat names, a list count of 1).
harness::DropFile sample() {
  harness::DropFile d;
  d.ctrl_dir = "/bbs/ctrl/";
  d.data_dir = "/bbs/data/";
  return d;
}

// The line end goes after the last line too. Passing another `end`, such as "\n\r", gives files
// whose CRs stand in unusual places.
std::string bytes_of(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
  std::string s;
  for (const auto& l : lines) s += l + end;
  return s;
}

// An error message fails the calling test but does not stop it, so the record is still returned
// and compared.
DropInfo parse(const std::vector<std::string>& lines) {
  DropParse p = parse_drop_file(bytes_of(lines), kNode, kCwd);
  EXPECT_EQ(p.error, "");
  return p.info;
}

// Each field gets a value whose treatment shows in the result: the name is cut at its tab, the
// status address is read as decimal (305419896 is 0x12345678) and the yield as hex.
TEST(DropFileParse, EveryFieldOfAFullFile) {
  harness::DropFile d = sample();
  d.user_name = "Joe Caller\tjunk";
  d.node_count = 7;
  d.node_number = 3;
  d.time_left = 2700;
  d.rows = 25;
  d.level = 55;
  d.user_number = 321;
  d.com_port = 1;
  d.status_address = 305419896;
  // Leading blanks of a program name survive and trailing ones go, because the field treatment
  // trims the right-hand end only.
  d.program_names = {"  Threshwyn 2000  ", "Tradewars"};
  d.exemptions = "T";
  d.restrictions = "C";
  d.idle_mode = "3";
  d.input_yield = "1a2b3";
  // Begins with "..", so it counts as a "." line: "/bbs/node1/" + "../exec/" is then folded to
  // "/bbs/exec/", with the backslashes turned into slashes.
  d.exec_dir = "..\\exec\\";
  d.text_dir = "/bbs/text";
  // Has no leading dot and still lands under the node directory. The temp line has its own rule,
  // unlike the control and data lines, which would go under kCwd.
  d.temp_dir = "temp";
  DropInfo i = parse(d.lines());
  EXPECT_EQ(i.name, "Joe Caller");
  EXPECT_EQ(i.local_chat_name, "The Sysop");
  EXPECT_EQ(i.chat_partner_name, "The Guru");
  EXPECT_EQ(i.ctrl_dir, "/bbs/ctrl/");
  EXPECT_EQ(i.data_dir, "/bbs/data/");
  EXPECT_EQ(i.node_count, 7);
  EXPECT_EQ(i.node_number, 3);
  EXPECT_EQ(i.time_left, 2700);
  EXPECT_EQ(i.term_flags, 3);
  EXPECT_EQ(i.rows, 25);
  EXPECT_EQ(i.level, 55);
  EXPECT_EQ(i.user_number, 321);
  EXPECT_EQ(i.carrier_watch, 1);
  EXPECT_EQ(i.status_address, 0x12345678u);
  EXPECT_EQ(i.program_names, (std::vector<std::string>{"  Threshwyn 2000", "Tradewars"}));
  EXPECT_EQ(i.exemptions, "T\n");  // raw: a short line keeps its line feed
  EXPECT_EQ(i.restrictions, "C\n");
  EXPECT_EQ(i.idle_mode, 3);
  EXPECT_EQ(i.input_yield, 0xA2B3u);    // the low 16 bits only
  EXPECT_EQ(i.exec_dir, "/bbs/exec/");  // "." lines are relative to the node directory
  EXPECT_EQ(i.text_dir, "/bbs/text/");
  EXPECT_EQ(i.temp_dir, "/bbs/node1/temp/");
}

// The first character alone decides and its case matters: "Yes" counts as "Y", while "y" and "m"
// set no flag.
TEST(DropFileParse, TerminalFlagsFromLineTen) {
  const struct {
    const char* line;
    uint8_t flags;
  } cases[] = {{"Y", 3}, {"M", 1}, {"y", 0}, {"m", 0}, {"N", 0}, {"", 0}, {"Yes", 3}};
  for (const auto& c : cases) {
    harness::DropFile d = sample();
    d.ansi = c.line;
    EXPECT_EQ(parse(d.lines()).term_flags, c.flags) << c.line;
  }
}

// The control and data lines share one rule, so each case is put in both. A leading "." joins to
// the node directory, another relative path joins to the current directory, and an absolute path
// is only tidied: "/sbbs/./x/../ctrl  " loses its dot parts and its trailing blanks. An empty line
// is a relative path of no length and gives the current directory itself.
TEST(DropFileParse, DirectoryRule) {
  const struct {
    const char* line;
    const char* dir;
  } cases[] = {
      {".\\CTRL\\", "/bbs/node1/CTRL/"},
      {"..\\ctrl", "/bbs/ctrl/"},
      {"ctrl\\", "/bbs/xtrn/thwn/ctrl/"},
      {"/sbbs/ctrl/", "/sbbs/ctrl/"},
      {"/sbbs/./x/../ctrl  ", "/sbbs/ctrl/"},
      {"", "/bbs/xtrn/thwn/"},
      // Longer than DOS's 50 and 40 characters: kept whole.
      {"/home/sysop/sbbs/a-rather-long-directory-name/and-more/ctrl/",
       "/home/sysop/sbbs/a-rather-long-directory-name/and-more/ctrl/"},
  };
  for (const auto& c : cases) {
    harness::DropFile d = sample();
    d.ctrl_dir = c.line;
    d.data_dir = c.line;
    DropInfo i = parse(d.lines());
    EXPECT_EQ(i.ctrl_dir, c.dir) << c.line;
    EXPECT_EQ(i.data_dir, c.dir) << c.line;
  }
}

// Here a relative path joins to the node directory even without a leading dot, and an empty line
// gives the node directory itself. A leading backslash makes a path absolute just as a slash does.
TEST(DropFileParse, TempDirectoryRule) {
  const struct {
    const char* line;
    const char* dir;
  } cases[] = {{"TEMP\\", "/bbs/node1/TEMP/"},
               {"\\sbbs\\temp", "/sbbs/temp/"},
               {"/tmp/n1", "/tmp/n1/"},
               {"", "/bbs/node1/"}};
  for (const auto& c : cases) {
    harness::DropFile d = sample();
    d.temp_dir = c.line;
    EXPECT_EQ(parse(d.lines()).temp_dir, c.dir) << c.line;
  }
}

TEST(DropFileParse, EndingRightAfterLine32) {
  harness::DropFile d = sample();
  d.line_count = 32;
  DropInfo i = parse(d.lines());
  EXPECT_EQ(i.idle_mode, 0);
  EXPECT_EQ(i.input_yield, 0xFFFF8000u);
  // The default is plain text appended to the control directory, so the ".." stays in the path and
  // is not folded as it is for a directory read from a line.
  EXPECT_EQ(i.exec_dir, "/bbs/ctrl/../EXEC/");
  EXPECT_EQ(i.text_dir, "/bbs/ctrl/../TEXT/");
  EXPECT_EQ(i.temp_dir, "/bbs/node1/TEMP/");
  EXPECT_TRUE(i.program_names.empty());  // the count was 1, nothing followed
  // Lines past the end take the last line read again.
  EXPECT_EQ(i.exemptions, "1\n");
}

// Only three lines exist, so the third serves for the fields after it as well. As a directory
// "Sysop" is a relative path and lands under kCwd; as a number it has no digits and reads as 0.
TEST(DropFileParse, MissingLinesRepeatTheLastOne) {
  DropInfo i = parse({"Joe", "BBS", "Sysop"});
  EXPECT_EQ(i.chat_partner_name, "Sysop");
  EXPECT_EQ(i.ctrl_dir, "/bbs/xtrn/thwn/Sysop/");
  EXPECT_EQ(i.node_count, 0);
}

// Lines are read in pieces of at most 80 characters. The 100-character system name yields a piece
// of 80 and one of 20, and the second is taken for the next field, so the sysop's name moves to
// the chat partner and the partner's name to the control directory.
TEST(DropFileParse, ALongLineShiftsEveryLaterField) {
  harness::DropFile d = sample();
  d.system_name = std::string(80, 's') + "TWENTY-CHARS-MORE...";
  DropInfo i = parse(d.lines());
  EXPECT_EQ(i.local_chat_name, "TWENTY-CHARS-MORE...");
  EXPECT_EQ(i.chat_partner_name, "The Sysop");
  EXPECT_EQ(i.ctrl_dir, "/bbs/xtrn/thwn/The Guru/");
  EXPECT_EQ(i.node_count, 0);  // "/bbs/ctrl/"
  EXPECT_EQ(i.node_number, 4);
  // A line of exactly 80 characters is one line.
  d.system_name = std::string(80, 's');
  EXPECT_EQ(parse(d.lines()).local_chat_name, "The Sysop");
}

// The count is a claim made by the file, so the list may grow only with lines that are really
// there; a count of four thousand million must not size it. The exemptions are the third line
// after the list. With "2" the names are "one" and "two" and the third line after them is "five";
// with "-5" no name is taken and it is "third". When the list uses up all five lines, the last one
// is read again.
TEST(DropFileParse, ListCountIsBoundedByTheFile) {
  const struct {
    const char* count;
    size_t names;
    const char* exemptions;
  } cases[] = {
      {"2", 2, "five\n"},
      {"-5", 0, "third\n"},
      {"4000000000", 5, "five\n"},  // every line after the count, and no more
      {"99999999999999999999999", 5, "five\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines = sample().lines();
    lines.resize(31);
    lines.push_back(c.count);
    for (const char* n : {"one", "two", "third", "four", "five"}) lines.push_back(n);
    DropParse p = parse_drop_file(bytes_of(lines), kNode, kCwd);
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(p.info.program_names.size(), c.names) << c.count;
    EXPECT_EQ(p.info.exemptions, c.exemptions) << c.count;
  }
}

TEST(DropFileParse, FieldTreatments) {
  // The order shows here: the cut at the tab leaves "name ", and only then is the trailing blank
  // removed.
  EXPECT_EQ(trim_field("name \t more"), "name");
  EXPECT_EQ(trim_field("x \r\n\x01"), "x");
  EXPECT_EQ(parse_hex("ff \r\n"), 0xFFu);
  EXPECT_EQ(parse_hex(" ff"), 0u);  // reading stops at a blank
  EXPECT_EQ(parse_hex("1A2b 77"), 0x1A2Bu);
  EXPECT_EQ(parse_hex("g"), 0x10u);  // unchecked digits: 'g' & 0x0F plus 9
  EXPECT_EQ(add_backslash("/a"), "/a/");
  EXPECT_EQ(add_backslash("/a/"), "/a/");
  // Numbers wrap to their width.
  harness::DropFile d = sample();
  d.time_left = 65536 + 100;
  d.node_count = 258;
  d.level = -1;
  DropInfo i = parse(d.lines());
  // The time left is kept in 16 bits, so 65536 + 100 comes out as 100. The node count and level
  // are kept in 8 bits: 258 becomes 2 and -1 becomes 255.
  EXPECT_EQ(i.time_left, 100);
  EXPECT_EQ(i.node_count, 2);
  EXPECT_EQ(i.level, 255);
}

TEST(DropFileParse, BadInputNeverCrashes) {
  std::string binary;
  // The multiplier is odd, so the bytes run through all 256 values, zero and Ctrl-Z among them,
  // and are the same on each run.
  for (int i = 0; i < 5000; ++i) binary += static_cast<char>((i * 131 + 7) & 0xFF);
  std::string many;
  for (int i = 0; i < 100000; ++i) many += (i == 31 ? "90000" : std::to_string(i)) + "\r\n";
  std::string megabyte_lines = std::string(1 << 20, 'a') + "\n" + std::string(1 << 20, 'b') + "\n";
  std::string no_line_ends = std::string(2000, 'z');

  DropParse p = parse_drop_file(binary, kNode, kCwd);
  EXPECT_EQ(p.error, "");
  p = parse_drop_file(many, kNode, kCwd);
  EXPECT_EQ(p.info.program_names.size(), 90000u);
  EXPECT_EQ(p.info.program_names.back(), "90031");
  p = parse_drop_file(megabyte_lines, kNode, kCwd);
  // The line is cut to 80-character pieces first and each field then to its own width: 25 for the
  // caller's name, 40 for the sysop's, which comes from the third piece of the same line.
  EXPECT_EQ(p.info.name, std::string(25, 'a'));
  EXPECT_EQ(p.info.local_chat_name, std::string(40, 'a'));
  p = parse_drop_file(no_line_ends, kNode, kCwd);
  EXPECT_EQ(p.info.name, std::string(25, 'z'));
  // 2000 bytes are 25 pieces of 80: nothing beyond line 25.
  EXPECT_EQ(p.info.status_address, 0u);
  EXPECT_EQ(p.info.input_yield, 0xFFFF8000u);
  // A Ctrl-Z ends the file.
  p = parse_drop_file(
      "Joe\r\n\x1A"
      "Next\r\n",
      kNode, kCwd);
  // Nothing after the Ctrl-Z is read, so "Joe" is the last line and is repeated for the later
  // fields.
  EXPECT_EQ(p.info.local_chat_name, "Joe");
}

// The pieces are read over the bytes as the BBS wrote them where those are
// their DOS text but for the CR before each line end: every field comes out
// as from the DOS text itself, whatever CRs the file holds and wherever.
TEST(DropFileParse, CrsAnywhereReadAsTheirDosText) {
  harness::DropFile d = sample();
  d.exemptions = "T";  // shorter than its 26: its line end is kept
  std::vector<std::string> lines = d.lines();
  const std::string crlf = bytes_of(lines);
  // These two lengths straddle the 80-character piece. A CR counted as a character would push the
  // line end of the first into a piece of its own and shift the fields after it; the 81st
  // character of the second really does spill over. `crlf` was built before this change and keeps
  // the ordinary lines.
  lines[0] = std::string(80, 'n');  // a line of exactly 80, then of 81
  lines[2] = std::string(81, 'c');
  std::vector<std::string> files = {
      crlf,
      bytes_of(lines),
      crlf.substr(0, crlf.size() - 2) + "\r",  // a last line ending in a CR alone
      crlf + "\r",                             // a last line of a CR alone
      "Joe\r\nBBS\r\n\r",
      "Joe\r\r\nBBS\r\n",
      "J\roe\r\n" + crlf,
      bytes_of(lines, "\n\r"),
      "\r",
      "\r\n",
  };
  for (size_t n : {40u, 200u, 330u}) files.push_back(crlf.substr(0, n));  // cut short
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE("file " + std::to_string(i));
    const DropParse got = parse_drop_file(files[i], kNode, kCwd);
    // The same bytes converted to DOS text first are the yardstick, so no expected values are
    // needed for each file. A field added to DropInfo needs its own comparison below, or a
    // difference in it goes unnoticed.
    const DropParse want = parse_drop_file(host::from_dos_text(files[i]), kNode, kCwd);
    const DropInfo &a = got.info, &b = want.info;
    EXPECT_EQ(got.error, want.error);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.local_chat_name, b.local_chat_name);
    EXPECT_EQ(a.chat_partner_name, b.chat_partner_name);
    EXPECT_EQ(a.ctrl_dir, b.ctrl_dir);
    EXPECT_EQ(a.data_dir, b.data_dir);
    EXPECT_EQ(a.node_count, b.node_count);
    EXPECT_EQ(a.node_number, b.node_number);
    EXPECT_EQ(a.time_left, b.time_left);
    EXPECT_EQ(a.term_flags, b.term_flags);
    EXPECT_EQ(a.rows, b.rows);
    EXPECT_EQ(a.level, b.level);
    EXPECT_EQ(a.user_number, b.user_number);
    EXPECT_EQ(a.carrier_watch, b.carrier_watch);
    EXPECT_EQ(a.status_address, b.status_address);
    EXPECT_EQ(a.program_names, b.program_names);
    EXPECT_EQ(a.exemptions, b.exemptions);
    EXPECT_EQ(a.restrictions, b.restrictions);
    EXPECT_EQ(a.idle_mode, b.idle_mode);
    EXPECT_EQ(a.input_yield, b.input_yield);
    EXPECT_EQ(a.exec_dir, b.exec_dir);
    EXPECT_EQ(a.text_dir, b.text_dir);
    EXPECT_EQ(a.temp_dir, b.temp_dir);
  }
  // A fixed value as well, since the comparison above would also pass if both readings were wrong
  // in the same way: the CR is gone and the line feed stays.
  EXPECT_EQ(parse_drop_file(crlf, kNode, kCwd).info.exemptions, "T\n");
}

// Runs the real start-up against a BBS tree on disk. A test changes box.drop or the files, calls
// write(), then load(), and reads the globals afterwards.
class LoadDropFile : public KitTest {
 protected:
  LoadDropFile() {
    box.drop.time_left = 1800;
    box.drop.ansi = "Y";
    current_colour = 0;  // as at the start of a run
    channel_open = false;
  }
  // Also puts back files a test has removed, and sets node_dir again, so it can be called in
  // mid-test to start from a whole tree.
  void write() {
    box.write_bbs();
    node_dir = box.node_dir(box.drop.node_number) + "/";
  }
  // Gives the exit code when the start-up ends the process, and -1 when it returns normally, so -1
  // is the success value in these tests.
  int load() {
    return exit_code_of([] { load_drop_file(); });
  }
  harness::Sandbox box;
};

TEST_F(LoadDropFile, TakesOverTheSession) {
  write();
  // Left dirty on purpose, as is the line count, so the checks below show that the start-up clears
  // them.
  output_aborted = true;
  line_count = 9;
  ASSERT_EQ(load(), -1) << host.out;
  EXPECT_EQ(drop_info.name, "Joe Caller");
  EXPECT_EQ(drop_info.ctrl_dir, box.ctrl_dir() + "/");
  EXPECT_EQ(drop_info.time_left, 1800);
  EXPECT_EQ(drop_info.start_time, host::monotonic_seconds());
  EXPECT_EQ(drop_info.name_length, 25);
  EXPECT_EQ(host.out, "\033[0m");
  EXPECT_EQ(current_colour, 7);
  EXPECT_FALSE(output_aborted);
  EXPECT_EQ(line_count, 0);
  EXPECT_TRUE(node_file.is_open());
  // The kit's Ctrl-Break handler is in place.
  host.break_after(0);
  host::service_break();
  EXPECT_TRUE(output_aborted);
}

// The slash must be restored before the drop file is parsed, because the empty TEMP line gives the
// node directory as it stands.
TEST_F(LoadDropFile, NodeDirectoryWithoutItsSlash) {
  write();
  node_dir.pop_back();
  ASSERT_EQ(load(), -1) << host.out;
  EXPECT_EQ(node_dir, box.node_dir(1) + "/");
  EXPECT_EQ(drop_info.temp_dir, box.node_dir(1) + "/");  // an empty TEMP line
}

// INTRSBBS.DAT overrides the status address for one session only. It is deleted once read, as
// otherwise a stale address would be applied to the next run.
TEST_F(LoadDropFile, ConsumesIntrsbbsDat) {
  write();
  std::string intr = node_dir + "INTRSBBS.DAT";
  box.write_file(intr, "4660\r\n");
  ASSERT_EQ(load(), -1) << host.out;
  EXPECT_EQ(drop_info.status_address, 4660u);
  EXPECT_FALSE(std::filesystem::exists(intr));
  // The next run finds the drop file's own value.
  ASSERT_EQ(load(), -1);
  EXPECT_EQ(drop_info.status_address, 0u);
}

// Uses a second sandbox whose files have lower-case names. The fixture's own tree is never written
// here, so the names can only have come from the lower-case one.
TEST_F(LoadDropFile, FindsLowerCaseNames) {
  harness::Sandbox::Options o;
  o.lower_case_names = true;
  harness::Sandbox lower(o);
  lower.write_bbs();
  node_dir = lower.node_dir(1) + "/";
  ASSERT_EQ(load(), -1) << host.out;
  EXPECT_EQ(drop_info.name, "Joe Caller");
  EXPECT_TRUE(node_file.is_open());
  EXPECT_EQ(drop_info.name_length, 25);
  EXPECT_EQ(username(2), "Joe Caller");
}

TEST_F(LoadDropFile, ProbesThirtyCharacterNames) {
  write();
  box.write_file(box.data_dir() + "/USER/NAME.DAT", harness::name_dat_bytes({"Sysop", "Joe"}, 30));
  ASSERT_EQ(load(), -1) << host.out;
  EXPECT_EQ(drop_info.name_length, 30);
}

TEST_F(LoadDropFile, FatalErrors) {
  write();
  std::string dab = box.ctrl_dir() + "/NODE.DAB";
  std::filesystem::remove(dab);
  EXPECT_EQ(load(), 1);
  EXPECT_EQ(host.take_output(), "\033[0m\r\n\aError opening " + dab + "\r\n");

  write();
  // The first load left the colour at 7. Setting it back to 0 restores the starting state, so the
  // expected output opens with the reset sequence again.
  current_colour = 0;
  std::string names = box.data_dir() + "/USER/NAME.DAT";
  std::filesystem::remove(names);
  EXPECT_EQ(load(), 1);
  EXPECT_EQ(host.take_output(), "\033[0m\r\n\aError opening " + names + "\r\n");

  // NAME.DAT is still missing at this point, yet the message names XTRN.DAT: the drop file is
  // opened before the other files.
  std::filesystem::remove(node_dir + "XTRN.DAT");
  EXPECT_EQ(load(), 1);
  EXPECT_EQ(host.take_output(), "Can't open " + node_dir + "XTRN.DAT\r\n");
}

TEST_F(LoadDropFile, ShortAndOddFilesStillStart) {
  write();
  // A node file shorter than one record, and a name file of ETX bytes.
  box.write_file(box.ctrl_dir() + "/NODE.DAB", "\x03\x00\x01");
  box.write_file(box.data_dir() + "/USER/NAME.DAT", std::string(64, '\x03'));
  ASSERT_EQ(load(), -1) << host.out;
  EXPECT_EQ(drop_info.name_length, 30);
  host.take_output();
  NodeRecord r;
  // A marker: the failed read must leave the caller's record as it was.
  r.user = 77;
  EXPECT_FALSE(get_node_record(1, r, true));
  EXPECT_EQ(r.user, 77);
  EXPECT_EQ(host.take_output(), "\aError unlocking and reading NODE.DAB\r\n");
  // The first record holds only ETX bytes and so no name. 64 bytes cannot hold three 30-character
  // names, so user 3 lies past the end, and the two cases get different texts.
  EXPECT_EQ(username(1), "DELETED USER");
  EXPECT_EQ(username(3), "UNKNOWN USER");
}

// The parser accepts all of these bytes. Where the code is 1, the start-up fails later, on opening
// a BBS file under a directory that came from the damaged lines. In the megabyte case the first
// line alone gives over 13,000 pieces of 80, so the good lines behind it are never reached as
// fields.
TEST_F(LoadDropFile, DamagedDropFilesStartOrStopWithTheMessage) {
  write();
  std::string xtrn = node_dir + "XTRN.DAT";
  std::string good = box.read(xtrn).value();
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 197 + 3) & 0xFF);
  // Thirty-one good lines, then a list count the file backs with 100,000 lines.
  std::vector<std::string> lines = box.drop.lines();
  lines.resize(31);
  lines.push_back("100000");
  for (int i = 0; i < 100000; ++i) lines.push_back("program " + std::to_string(i));
  const struct {
    const char* what;
    std::string bytes;
    int code;
  } cases[] = {
      {"binary", binary, 1},
      {"100,000 lines", bytes_of(lines), -1},
      {"megabyte lines", std::string(1 << 20, 'x') + "\r\n" + good, 1},
      {"no line ends", std::string(5000, 'y'), 1},
      {"empty", "", 1},
  };
  for (const auto& c : cases) {
    box.write_file(xtrn, c.bytes);
    host.take_output();
    EXPECT_EQ(load(), c.code) << c.what;
    std::string out = host.take_output();
    if (c.code == 1) {
      // Only the start of the message is looked for, since the path after it is built from the
      // damaged bytes.
      EXPECT_NE(out.find("\r\n\aError opening "), std::string::npos) << c.what << out;
    } else {
      EXPECT_EQ(drop_info.program_names.size(), 100000u);
    }
  }
}

TEST_F(LoadDropFile, NopenGivesUpWhileAnotherNodeHoldsTheFile) {
  std::string path = (host.temp_dir() / "held.dat").string();
  host::write_file(path, "x");
  // A bare descriptor, so the lock lasts until the close() below, which has to come before the
  // next nopen can succeed.
  int other = host::open_shared(path, O_RDWR, host::Share::deny_all);
  ASSERT_GE(other, 0);
  channel_open = true;
  double start = host.now_seconds();
  EXPECT_FALSE(nopen(path, O_RDONLY).is_open());
  // All fifty retries were a collision too, and the message says so first.
  EXPECT_EQ(host.out, "\r\nNOPEN COLLISION - File: " + host::resolve(path) +
                          " Count: 50\r\n\a\r\nNOPEN: ACCESS DENIED\r\n\a");
  // Ten retries at once, forty after a 50 ms delay: each waits for the next
  // clock tick, the first one of them maybe less than a whole tick.
  EXPECT_GT(host.now_seconds() - start, 39 * 0.054925);
  // A tick is about 54.9 ms, slightly longer than the 50 ms delay, so each of the forty delayed
  // retries costs at most one tick, about 2.2 seconds in all. The small extra allows for rounding.
  EXPECT_LE(host.now_seconds() - start, 40 * 0.054925 + 0.000001);
  close(other);
  // Stays open to the end of the test, so that the shared opening below meets its lock.
  host::File reader = nopen(path, O_RDONLY);
  EXPECT_TRUE(reader.is_open());
  // Sharing with everybody is not refused by a reader's deny-write lock.
  host::File shared = nopen(path, O_RDWR | kDenyNone);
  EXPECT_TRUE(shared.is_open());
}

}  // namespace
}  // namespace kit
