// The installer end to end: the whole dialogue typed on a pseudo-terminal,
// the tree it leaves, the ways out that must write nothing, and the gate
// door running from the installed tree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "install/lha_fixture.hpp"
#include "tests/harness/pty_session.hpp"
#include "tests/harness/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file and folder below a directory with its contents and mode.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st;
    lstat(e.path().c_str(), &st);
    std::string what = std::to_string(st.st_mode) + ":";
    if (e.is_regular_file()) what += slurp(e.path());
    out[fs::relative(e.path(), dir).string()] = what;
  }
  return out;
}

// A terminal with only the plainest capabilities, so the screen model reads
// what ncurses draws: cursor addressing, clears and colours, no scrolling
// regions or repeats.
const char* kTerminfo =
    "twplain|plain ANSI terminal for the installer tests,\n"
    "\tam, xenl, cols#80, lines#25, colors#8, pairs#64,\n"
    "\tbel=^G, cr=\\r, cud1=\\n, ind=\\n, cub1=^H, cuf1=\\E[C, cuu1=\\E[A,\n"
    "\tcup=\\E[%i%p1%d;%p2%dH, home=\\E[H, clear=\\E[H\\E[2J, el=\\E[K, ed=\\E[J,\n"
    "\tsetaf=\\E[3%p1%dm, setab=\\E[4%p1%dm, op=\\E[39;49m, sgr0=\\E[0m,\n"
    "\tbold=\\E[1m, rev=\\E[7m,\n";

class Installer : public testing::Test {
 protected:
  void SetUp() override {
    program = std::string(TW_BINARY_DIR) + "/install/install";
    dist = std::string(TW_BINARY_DIR) + "/dist";
    // Both are built before this test (its build dependencies): one missing
    // is a broken build, not a reason to skip.
    ASSERT_TRUE(fs::exists(program)) << program << " is not built";
    ASSERT_TRUE(fs::exists(dist + "/tw000.dat")) << dist << "/tw000.dat is not built";
    char tmpl[] = "/tmp/tw_install_e2e.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    top = tmpl;
    root = top + "/sbbs";
    release = top + "/release";
    fs::create_directories(root + "/exec");
    fs::create_directories(root + "/xtrn");
    fs::create_directories(release);
    for (const char* f : {"tw000.dat", "tw002.dat", "tw003.dat"})
      fs::copy_file(dist + "/" + f, release + "/" + f);
    // The BBS's script compiler, standing in for baja: X.src becomes X.bin
    // beside it, marked so the test can tell the modules apart.
    std::ofstream(root + "/exec/baja") << "#!/bin/sh\nout=\"${1%.src}.bin\"\n"
                                          "printf 'BIN:%s:' \"$1\" > \"$out\"\n"
                                          "cat \"$1\" >> \"$out\"\n";
    fs::permissions(root + "/exec/baja", fs::perms::owner_all);
    terminfo = top + "/terminfo";
    std::ofstream(top + "/twplain.src") << kTerminfo;
    std::string tic = "tic -o " + terminfo + " " + top + "/twplain.src 2>/dev/null";
    ASSERT_EQ(std::system(tic.c_str()), 0) << "tic is needed to describe the test terminal";
  }
  void TearDown() override {
    if (!top.empty()) fs::remove_all(top);
  }

  std::unique_ptr<harness::PtySession> start(bool quick, const std::string& path = "",
                                             int rows = 25) {
    harness::PtyOptions opts;
    opts.argv = {program};
    opts.env = {{"TERM", "twplain"},
                {"TERMINFO", terminfo},
                {"LANG", "C"},
                {"HOME", top},
                {"PAGER", "cat"}};
    if (quick) opts.env["TW_INSTALL_NODELAY"] = "1";
    if (!path.empty()) opts.env["PATH"] = path;
    if (const char* asan = std::getenv("ASAN_OPTIONS")) opts.env["ASAN_OPTIONS"] = asan;
    opts.cwd = release;
    opts.rows = rows;
    return std::make_unique<harness::PtySession>(opts);
  }

  // The colours of the first cell of text on the screen (ANSI colour order:
  // 2 green, 3 brown, 4 blue, 7 white; bright is bold).
  static void expect_colour(const harness::PtySession& s, const std::string& text, int fg,
                            bool bold, int bg) {
    const auto& sc = s.screen();
    int row = sc.find_row(text);
    ASSERT_GE(row, 0) << text;
    int col = int(sc.text(row).find(text));
    const harness::Cell& c = sc.cell(row, col);
    EXPECT_EQ(int(c.fg), fg) << text;
    EXPECT_EQ(c.bold, bold) << text;
    EXPECT_EQ(int(c.bg), bg) << text;
  }

  // Types the answers up to the summary, checking each screen on the way.
  void answer_up_to_summary(harness::PtySession& s, bool print = false) {
    ASSERT_TRUE(s.wait_for_screen("Would you like to continue with the install?", 15s));
    ASSERT_TRUE(s.wait_for_screen("[Y/N] *>"));
    // Yellow (bright brown) on blue, the prompt light green (bright green).
    expect_colour(s, "Please note that this software", 3, true, 4);
    expect_colour(s, "[Y/N] *>", 2, true, 4);
    s.type("y\r");
    ASSERT_TRUE(s.wait_for_screen("you will find easy to follow instructions in THWN.DOC"));
    s.type("x");
    ASSERT_TRUE(s.wait_for_screen("Would you like to print this document"));
    // White on the green window, which starts at column 3.
    expect_colour(s, "You can get Threshwyn 2000", 7, true, 2);
    EXPECT_EQ(s.screen().text(s.screen().find_row("You can get")).find("You"), 3u);
    // Nothing of the note before it is left around the window's edges.
    EXPECT_FALSE(s.screen().contains("NOTE:"));
    for (int r = 0; r < s.screen().rows(); ++r)
      EXPECT_EQ(s.screen().text(r).substr(0, 2).find_first_not_of(' '), std::string::npos)
          << "row " << r + 1 << ": " << s.screen().text(r);
    if (print) {
      s.type("y\r");
      ASSERT_TRUE(s.wait_for_screen("printer is turned on."));
      expect_colour(s, "Please make sure that your", 7, true, 5);
      ASSERT_TRUE(s.wait_for_screen("[Hit A Key]"));
      s.type("x");
    } else {
      s.type("n\r");
    }
    ASSERT_TRUE(s.wait_for_screen("What is the full path to your Synchronet root directory?"));
    s.type(root + "\r");
    ASSERT_TRUE(s.wait_for_screen("The recommended install directory is: " + root + "/xtrn/thwn"));
    s.type("y\r");
    ASSERT_TRUE(s.wait_for_screen("\"Disabling the system password\" in THWN.DOC"));
    s.type("x");
    // A mismatch first: the pair is asked again.
    ASSERT_TRUE(s.wait_for_screen("Enter the system password that users will need"));
    s.type("Sesame\r");
    ASSERT_TRUE(s.wait_for_screen("Verify the system password"));
    s.type("Sesamf\r");
    ASSERT_TRUE(s.wait_for_screen("The passwords do not match."));
    s.type("x");
    ASSERT_TRUE(s.wait_for_screen("Enter the system password that users will need"));
    s.type("Sesame");
    ASSERT_TRUE(s.wait_for_screen("*>######")) << "typed passwords show as blocks only";
    EXPECT_FALSE(s.screen().contains("Sesame"));
    s.type("\r");
    ASSERT_TRUE(s.wait_for_screen("Verify the system password"));
    s.type("Sesame\r");
    // The gate lowers what callers type: the password is kept in lower case.
    ASSERT_TRUE(s.wait_for_screen("this one is saved in"));
    s.type("x");
    ASSERT_TRUE(s.wait_for_screen("Enter the password that you will use to validate users."));
    // Longer than the door's field of 15 characters: kept up to there.
    s.type("validate-the-caller!\r");
    ASSERT_TRUE(s.wait_for_screen("Verify the password that you will use to validate users."));
    s.type("validate-the-caller!\r");
    ASSERT_TRUE(s.wait_for_screen("The validation password holds at most 15 characters"));
    s.type("x");
    ASSERT_TRUE(s.wait_for_screen("initiate SysOp to user chat."));
    s.type("\r");
    ASSERT_TRUE(s.wait_for_screen("Verify the password that you will use to initiate"));
    s.type("\r");
    ASSERT_TRUE(s.wait_for_screen("The chat password is empty."));
    s.type("x");
    ASSERT_TRUE(s.wait_for_screen("What is the minimum user security level"));
    s.type("20\r");
    ASSERT_TRUE(s.wait_for_screen("[3] Internal Threshwyn 2000 Ringer"));
    s.type("4\r");  // not on the menu: asked again
    ASSERT_TRUE(s.wait_until(
        [](const harness::PtySession& p) {
          return p.screen().contains("Ringer") && !p.screen().contains("*>4");
        },
        "the pager menu again"));
    s.type("3\r");
    ASSERT_TRUE(s.wait_for_screen("Is the above information correct?"));
  }

  // Yes at the summary, then the box about DATA.CFG and its key.
  // A problem list too long for the closing box below it stays on the
  // screen until a key; the box then comes on a screen of its own.
  void reach_closing_box_after_list(harness::PtySession& s) {
    ASSERT_TRUE(s.wait_for_screen("Mend each, then run", 15s));
    ASSERT_TRUE(s.wait_for_screen("[Hit A Key]"));
    EXPECT_FALSE(s.screen().contains("Install Complete!"));
    EXPECT_TRUE(s.screen().contains(" problem"));  // "twcfg check: N problems found."
    s.type("x");
    ASSERT_TRUE(s.wait_for_screen("Would you like to read THWN.DOC?"));
    EXPECT_FALSE(s.screen().contains("Mend each"));
  }

  void accept_summary(harness::PtySession& s) {
    s.type("y\r");
    ASSERT_TRUE(s.wait_for_screen("Which can be found/edited in the"));
    ASSERT_TRUE(s.wait_for_screen("[Hit A Key]"));
    s.type("x");
  }

  std::string program, dist, top, root, release, terminfo;
};

TEST_F(Installer, WholeDialogueLaysOutTheTreeAndASecondRunChangesNothing) {
  const std::string home = root + "/xtrn/thwn";
  {
    auto s = start(false);  // the real pauses once
    // The opening animation ends on the welcome line, at column 19 of row 12
    // (diamonds and squares drawn as + and o on a terminal without them).
    ASSERT_TRUE(s->wait_for_screen("+++ooo Welcome To Threshwyn 2000 ooo+++", 15s));
    EXPECT_EQ(s->screen().text(11).find("+++ooo Welcome"), 18u);
    answer_up_to_summary(*s);
    const auto& sc = s->screen();
    // The directory is long enough to wrap: its start is enough here.
    EXPECT_TRUE(sc.contains("[1] Threshwyn 2000 install directory   =: " + home.substr(0, 20)));
    EXPECT_TRUE(sc.contains("[2] Drive letter of install directory  =: /t"));
    EXPECT_TRUE(sc.contains("[3] Synchronet root directory          =: " + root));
    EXPECT_TRUE(sc.contains("[4] Synchronet exec directory          =: " + root + "/exec"));
    EXPECT_TRUE(sc.contains("[7] Chat password                      =: Not shown"));
    EXPECT_TRUE(sc.contains("[8] SysOp pager type                   =: 3"));
    EXPECT_TRUE(sc.contains("[9] Minimum security level             =: 20"));
    s->type("y\r");
    // The box about DATA.CFG, magenta from column 18 of row 8 over the summary.
    ASSERT_TRUE(s->wait_for_screen("[Hit A Key]"));
    EXPECT_EQ(sc.text(8).find("     Please Note that all information"), 17u);
    EXPECT_EQ(sc.text(11).find("               DATA.CFG"), 17u);
    EXPECT_EQ(sc.text(16).find("              [Hit A Key]"), 17u);
    expect_colour(*s, "Please Note that all information", 7, true, 5);
    expect_colour(*s, "DATA.CFG", 3, true, 5);
    expect_colour(*s, "Which can be found/edited in the", 7, true, 5);
    expect_colour(*s, "Threshwyn 2000 root directory.", 7, true, 5);
    expect_colour(*s, "[Hit A Key]", 2, true, 5);
    EXPECT_TRUE(sc.contains("[1] Threshwyn 2000 install directory"));
    s->type("x");
    ASSERT_TRUE(s->wait_for_screen("Would you like to read THWN.DOC?", 15s));
    // The summary was cleared away in black before the installation went on.
    EXPECT_FALSE(sc.contains("[1] Threshwyn 2000 install directory"));
    expect_colour(*s, "Directory created", 7, false, 0);
    // A short list of what is left to do stays in view above the box.
    EXPECT_GT(sc.find_row("Install Complete!"), sc.find_row("twcfg is not beside install"));
    s->type("y\r");  // PAGER is cat: the manual goes by
    ASSERT_TRUE(s->wait_for("All Done!"));
    auto st = s->wait_exit(10s);
    ASSERT_TRUE(st.ended) << s->describe();
    EXPECT_EQ(st.code, 0);
    EXPECT_NE(s->transcript().find("Encryption at rest"), std::string::npos)
        << "the manual was shown";
  }

  harness::DataCfg want(home, root + "/exec", root);
  want.set_system_password("sesame");
  want.set_validate_password("validate-the-ca");
  want.set_chat_password("");
  want.set_min_level(20);
  want.set_pager_type(3);
  const std::string cfg = slurp(home + "/data.cfg");
  const std::string tail = slurp(dist + "/tw002.dat");
  EXPECT_EQ(cfg, want.bytes() + tail) << "head of 44 lines, empty line 45, tail from 46";
  EXPECT_EQ(fs::status(home + "/data.cfg").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(home + "/THEPASS.ASC").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write)
      << "the screen the sysop writes the system password into";
  EXPECT_EQ(slurp(home + "/homedir.dat"), home + "\r\n\r\n");
  for (const char* d : {"TEXT", "MENU", "LOGS", "TONE", "BULLET", "MSGS"})
    EXPECT_TRUE(fs::is_directory(home + "/" + d)) << d;
  EXPECT_FALSE(fs::exists(home + "/tone")) << "the archive's tone folder went into TONE";
  EXPECT_TRUE(fs::exists(home + "/TONE/BATTLE.TON"));
  for (const char* f : {"STRINGS.DAT", "usercnt.dat", "newucnt.dat", "USECRYPT.DAT", "HELP.TXT",
                        "error.ans", "THWN.DOC", "SYSPASS.ASC", "MENU/main.cmd"})
    EXPECT_TRUE(fs::exists(home + "/" + f)) << f;
  const std::string blank = slurp(home + "/blank.bin");
  EXPECT_EQ(blank.rfind("BIN:blank.src:", 0), 0u) << "compiled from blank.src";
  EXPECT_EQ(slurp(home + "/tnt.bin").rfind("BIN:tnt.src:", 0), 0u);
  EXPECT_EQ(slurp(root + "/exec/hangup.bin"), blank);
  EXPECT_EQ(slurp(root + "/exec/ifless.src"), slurp(home + "/ifless.src"));
  EXPECT_FALSE(fs::exists(release + "/inst.lzh"));
  EXPECT_FALSE(fs::exists(release + "/lha.exe"));

  // Again into the same directory: stopped before anything is touched.
  const auto before = snapshot(top);
  auto s = start(true);
  answer_up_to_summary(*s);
  accept_summary(*s);
  ASSERT_TRUE(s->wait_for("ERROR! Unable to create directory"));
  auto st = s->wait_exit(10s);
  ASSERT_TRUE(st.ended) << s->describe();
  EXPECT_EQ(st.code, 1);
  EXPECT_EQ(snapshot(top), before);
}

TEST_F(Installer, NoAtTheFirstQuestionWritesNothing) {
  const auto before = snapshot(top);
  auto s = start(true);
  ASSERT_TRUE(s->wait_for_screen("Would you like to continue with the install?", 15s));
  s->type("n\r");
  ASSERT_TRUE(s->wait_for("Thank you for your interest in Threshwyn 2000."));
  ASSERT_TRUE(s->wait_for("Install Aborted..."));
  auto st = s->wait_exit(10s);
  ASSERT_TRUE(st.ended);
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(snapshot(top), before);
}

TEST_F(Installer, NoAtTheSummaryWritesNothing) {
  const auto before = snapshot(top);
  auto s = start(true);
  answer_up_to_summary(*s);
  s->type("n\r");
  ASSERT_TRUE(s->wait_for("this error to occur."));
  EXPECT_NE(s->transcript().find(
                "The beta version of this program does not support the specified command."),
            std::string::npos);
  auto st = s->wait_exit(10s);
  ASSERT_TRUE(st.ended);
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(snapshot(top), before);
}

// A tar archive of files made below dir, names as given (tar -P keeps ".."
// and leading "/"); the installer reads any archive format as it reads LHA.
void make_archive(const std::string& dir, const std::string& archive,
                  const std::vector<std::string>& names) {
  std::string cmd = "cd '" + dir + "' && tar -P -cf '" + archive + "'";
  for (const std::string& n : names) cmd += " '" + n + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST_F(Installer, ArchiveReachingOutsideIsRefusedBeforeAnythingIsWritten) {
  fs::create_directories(top + "/craft/sub");
  std::ofstream(top + "/craft/STRINGS.DAT") << "strings";
  std::ofstream(top + "/craft/evil") << "outside";
  fs::remove(release + "/tw000.dat");
  make_archive(top + "/craft/sub", release + "/tw000.dat", {"../STRINGS.DAT", "../evil"});
  const auto before = snapshot(top);
  auto s = start(true);
  answer_up_to_summary(*s);
  accept_summary(*s);
  ASSERT_TRUE(s->wait_for("would be written outside the install directory"));
  auto st = s->wait_exit(10s);
  ASSERT_TRUE(st.ended) << s->describe();
  EXPECT_EQ(st.code, 1);
  EXPECT_NE(s->transcript().find("../evil"), std::string::npos) << "the entry is named";
  EXPECT_EQ(snapshot(top), before);
}

TEST_F(Installer, LinkChainLeadingOutOrAnOversizedArchiveWritesNothing) {
  using install::lha_fixture::Entry;
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"a chain of links that leads out",
       {{"STRINGS.DAT", "strings"},
        {"a", "", Entry::folder},
        {"a/b", "", Entry::link, ".."},
        {"c", "", Entry::link, "a/b/.."}},
       "would be written outside the install directory"},
      {"an archive that unpacks to more than the cap",
       {{"STRINGS.DAT", "strings"}, {"BIG.ASC", "x", Entry::file, "", 65u << 20}},
       "unpacks to more than 64 MB in all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(release + "/tw000.dat", std::ios::binary | std::ios::trunc)
        << install::lha_fixture::archive(c.entries);
    const auto before = snapshot(top);
    auto s = start(true);
    answer_up_to_summary(*s);
    accept_summary(*s);
    ASSERT_TRUE(s->wait_for(c.message)) << s->describe();
    auto st = s->wait_exit(10s);
    ASSERT_TRUE(st.ended) << s->describe();
    EXPECT_EQ(st.code, 1);
    EXPECT_EQ(snapshot(top), before);
    EXPECT_FALSE(fs::exists(root + "/xtrn/thwn"));
  }
}

TEST_F(Installer, DataCfgThatCannotBeCreatedIsNamed) {
  // An archive whose data.cfg is a folder: the file cannot be written.
  fs::create_directories(top + "/craft/data.cfg");
  std::ofstream(top + "/craft/data.cfg/x") << "x";
  std::ofstream(top + "/craft/STRINGS.DAT") << "strings";
  fs::remove(release + "/tw000.dat");
  make_archive(top + "/craft", release + "/tw000.dat", {"STRINGS.DAT", "data.cfg/x"});
  // The pages asked for on a machine without lp: one line, and on.
  auto s = start(true, "/usr/bin:/bin");
  answer_up_to_summary(*s, true);
  accept_summary(*s);
  ASSERT_TRUE(s->wait_for("No printer is set up (there is no lp command): print tw003.dat later."));
  ASSERT_TRUE(s->wait_for("ERROR! Unable to create " + root + "/xtrn/thwn/data.cfg"));
  auto st = s->wait_exit(10s);
  ASSERT_TRUE(st.ended) << s->describe();
  EXPECT_NE(st.code, 0);
  EXPECT_FALSE(fs::exists(root + "/xtrn/thwn/homedir.dat"));
}

// Without the BBS's baja the hang-up modules are not made: the check that
// ends the installation names them, and says so again after "All Done!".
TEST_F(Installer, TheClosingCheckNamesWhatTheSysopMustStillDo) {
  fs::remove(root + "/exec/baja");
  fs::copy_file(harness::program_path("twcfg"), release + "/twcfg");
  auto s = start(true, "", 24);  // the smallest terminal the installer takes
  answer_up_to_summary(*s);
  accept_summary(*s);
  reach_closing_box_after_list(*s);
  s->type("n\r");
  auto st = s->wait_exit(10s);
  ASSERT_TRUE(st.ended && st.code == 0) << s->describe();
  const std::string t = s->transcript();
  const size_t done = t.find("All Done!");
  ASSERT_NE(done, std::string::npos);
  const std::string after = t.substr(done);
  const std::string home = root + "/xtrn/thwn";
  for (const std::string& want :
       {std::string("twcfg check found what the doors would stop at"), home + "/tnt.bin: missing",
        home + "/blank.bin: missing", root + "/exec/hangup.bin: missing",
        "twcfg -C " + home + " check"})
    EXPECT_NE(after.find(want), std::string::npos) << want << "\n" << after;
}

TEST_F(Installer, InstalledTreeRunsTheGateDoor) {
  const std::string door = harness::program_path("twdoor");
  ASSERT_TRUE(!door.empty() && fs::exists(door)) << "twdoor is not built";
  {
    // The setup pages go to lp, with the installation going on.
    fs::create_directories(top + "/bin");
    std::ofstream(top + "/bin/lp") << "#!/bin/sh\ncat \"$1\" > \"" << top << "/printed\"\n";
    fs::permissions(top + "/bin/lp", fs::perms::owner_all);
    // twcfg ships beside the installer: it checks what was installed.
    fs::copy_file(harness::program_path("twcfg"), release + "/twcfg");
    auto s = start(true, top + "/bin:/usr/bin:/bin");
    answer_up_to_summary(*s, true);
    accept_summary(*s);
    ASSERT_TRUE(s->wait_for_screen("Setup pages sent to the printer", 15s));
    reach_closing_box_after_list(*s);
    s->type("n\r");
    auto st = s->wait_exit(10s);
    ASSERT_TRUE(st.ended && st.code == 0) << s->describe();
    // The one thing left for the sysop that a check can see: the password
    // screen still holds its placeholder.
    const std::string t = s->transcript();
    const std::string after = t.substr(std::min(t.find("All Done!"), t.size()));
    EXPECT_NE(after.find("THEPASS.ASC: still shows the placeholder"), std::string::npos) << after;
    EXPECT_NE(after.find("twcfg check: 1 problem found."), std::string::npos) << after;
    EXPECT_EQ(slurp(top + "/printed"), slurp(release + "/tw003.dat"));
  }
  // The BBS around the installed home directory: a node with a caller.
  harness::Sandbox bbs(harness::Sandbox::Options{.root = root, .remove_on_exit = false});
  bbs.write_bbs();
  const std::string home = bbs.home_dir();
  // A caller who already has the system password skips the first-time notice.
  bbs.write_file(home + "/usercnt.dat", "1\r\n");
  bbs.write_file(home + "/users.dat", bbs.drop.user_name + "\r\n");

  harness::PtyOptions opts;
  opts.argv = {door};
  opts.env = bbs.door_env();
  opts.cwd = home;
  harness::PtySession s(opts);
  auto at_menu = [&] { return s.wait_for(" Log In", 15s); };
  ASSERT_TRUE(at_menu());
  s.type("\r");  // LOGIN
  ASSERT_TRUE(s.wait_for("\033[10;25H"));
  s.type("open\r");
  ASSERT_TRUE(s.wait_for_screen("That password is not correct."));
  s.consume();
  s.type("x");
  ASSERT_TRUE(at_menu()) << "a wrong password leads back to the menu";
  s.type("\r");
  ASSERT_TRUE(s.wait_for("\033[10;25H"));
  s.type("SESAME\r");
  auto st = s.wait_exit(15s);
  ASSERT_TRUE(st.ended) << s.describe();
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(bbs.hangup_module(), "blank.bin");
}

}  // namespace
