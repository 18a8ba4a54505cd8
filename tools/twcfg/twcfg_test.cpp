// twcfg on sandbox installations: check against a table of broken ones, show,
// and set on plain and encrypted DATA.CFG, alone and two at once.
#include "tools/twcfg/twcfg.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/settings.hpp"
#include "host/crypto.hpp"
#include "host/locks.hpp"
#include "tests/harness/settings.hpp"
#include "tools/lib/cp437.hpp"
#include "tools/lib/sandbox.hpp"
#include "tools/twcfg/bbs_files.hpp"

namespace {

namespace fs = std::filesystem;
namespace cfg = core::cfg;
using core::SettingKind;
using harness::set;

// A good installation: the sandbox's tree with the secrets private, as the
// installer leaves them.
class Install : public testing::Test {
 protected:
  // The modes are set after write_all() because chmod needs both files to be there already. A
  // failed chmod is not reported here; it would show as an unexpected problem in the tests that
  // expect none.
  void SetUp() override {
    sb.write_all();
    make_private();
  }
  // Check names a data.cfg that other users can read (the table below has it at mode 0644), so
  // tests that expect no problems depend on these two calls. Call this again after replacing
  // either file in a way that may lose its mode.
  void make_private() {
    chmod((home() + "/data.cfg").c_str(), 0600);
    chmod((home() + "/THEPASS.ASC").c_str(), 0600);
  }
  std::string home() const { return sb.home_dir(); }
  std::string cfg() const { return home() + "/data.cfg"; }
  // A file that cannot be read comes back as "", so a before-and-after comparison sees a vanished
  // file as empty text and not as an error.
  std::string slurp(const std::string& p) const { return sb.read(p).value_or(""); }

  // Runs a whole check on each call, so the answer follows whatever the test has just changed on
  // disk. The lines come out as the user would see them, for example "data.cfg:7: ...".
  std::vector<std::string> problems() {
    std::vector<std::string> out;
    for (const twcfg::Problem& p : twcfg::check(home()).problems) out.push_back(twcfg::format(p));
    return out;
  }
  // The problems that hold every one of the words.
  testing::AssertionResult names(const std::vector<std::string>& words) {
    auto all = problems();
    for (const std::string& p : all) {
      // The words must all be found in the same problem: "log_dir" in one line and "mode 1777" in
      // another do not count as a match. Order does not matter, and an empty list of words would
      // match the first problem there is.
      bool every = true;
      for (const std::string& w : words) every = every && p.find(w) != std::string::npos;
      if (every) return testing::AssertionSuccess() << p;
    }
    // Lists all that was found next to what was wanted, so a failure caused by reworded text can
    // be told at once from one where check stayed silent.
    std::string list;
    for (const std::string& p : all) list += "\n  " + p;
    std::string want;
    for (const std::string& w : words) want += " [" + w + "]";
    return testing::AssertionFailure() << "no problem with" << want << "; found:" << list;
  }
  // Runs the whole program on the sandbox by putting "-C" and its home directory before the
  // arguments. `typed` is what the password reader hands back, and nullopt plays the part of two
  // typings that differ. The output strings are overwritten, not added to, so one string can serve
  // several runs in a row.
  int run(const std::vector<std::string>& args, std::string* out_text = nullptr,
          std::string* err_text = nullptr, std::optional<std::string> typed = std::nullopt) {
    std::ostringstream out, err;
    std::vector<std::string> full = {"-C", home()};
    full.insert(full.end(), args.begin(), args.end());
    int rc = twcfg::run(full, out, err, [&](const std::string&) { return typed; });
    if (out_text) *out_text = out.str();
    if (err_text) *err_text = err.str();
    return rc;
  }
  // Encrypts data.cfg in place with a fresh key and switches USECRYPT.DAT on.
  std::string encrypt_cfg() {
    // The old key file is removed before a new one is made, and the same key then encrypts
    // data.cfg. The key is returned so that a test can decrypt the file itself, without going
    // through twcfg.
    const std::string key_path = home() + "/twiosys.002";
    fs::remove(key_path);
    EXPECT_TRUE(host::crypto::make_key_file(key_path));
    auto key = host::crypto::read_key_file(key_path);
    const std::string plain = slurp(cfg());
    // The name "DATA.CFG" goes into the encryption here, and the tests that decrypt the file pass
    // the same name. Keep the two sides the same when changing either.
    sb.write_file(cfg(), host::crypto::encrypt(plain, *key, "DATA.CFG"));
    chmod(cfg().c_str(), 0600);
    sb.write_file(home() + "/USECRYPT.DAT", "1\r\n");
    return *key;
  }

  // Each test runs on a new fixture object and so gets its own sandbox tree. sb.cfg holds the
  // settings in memory; a change to it reaches data.cfg only with write_cfg().
  twlib::Sandbox sb;
};

// The tools' one test of a UTF-8 terminal: the first of LC_ALL, LC_CTYPE and
// LANG that is set decides, by its character set alone, installed or not.
TEST(Locale, Utf8ByTheFirstSettingsCharacterSet) {
  // A null pointer means that the variable is not set, while "" means set but empty. The two need
  // separate values because an empty variable has a row of its own below.
  struct Case {
    const char* all;
    const char* ctype;
    const char* lang;
    bool utf8;
  };
  // The rows fix the order and the parsing. LC_ALL=C beats LANG=C.UTF-8, but an empty LC_ALL is
  // passed over and LC_CTYPE decides. Only the part after the dot counts, in any case and without
  // "@euro", so a bare "utf8" is a locale's name and not a character set.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, "C.UTF-8", true},
      {nullptr, nullptr, "en_GB.utf8", true},
      {nullptr, nullptr, "xx_YY.Utf-8@euro", true},
      {nullptr, nullptr, "C", false},
      {nullptr, nullptr, "de_DE.ISO-8859-1", false},
      {nullptr, nullptr, "utf8", false},
      {"C", nullptr, "C.UTF-8", false},
      {"", "C.UTF-8", "C", true},
      {nullptr, "POSIX", "C.UTF-8", false},
  };
  // The environment belongs to the whole process, so the three variables are kept and put back for
  // the tests that run later. Each value is copied into a string because setenv may change what
  // getenv's pointer refers to.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    saved.emplace_back(var, v ? std::optional<std::string>(v) : std::nullopt);
  }
  // Keeps unset and empty apart: null removes the variable, while "" sets it to nothing. The 1
  // makes setenv replace a value that is already there.
  auto put = [](const char* var, const char* value) {
    if (value)
      setenv(var, value, 1);
    else
      unsetenv(var);
  };
  for (const Case& c : cases) {
    put("LC_ALL", c.all);
    put("LC_CTYPE", c.ctype);
    put("LANG", c.lang);
    EXPECT_EQ(twlib::locale_is_utf8(), c.utf8)
        << (c.all ? c.all : "-") << " " << (c.ctype ? c.ctype : "-") << " "
        << (c.lang ? c.lang : "-");
  }
  // Depends on the last row of the table still being in force: LC_ALL unset, LC_CTYPE=POSIX,
  // LANG=C.UTF-8. The first variable that is set gives the answer, so a row added at the end
  // changes what must be expected here.
  EXPECT_EQ(twlib::locale_setting(), "LC_CTYPE=POSIX");
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) put(var, nullptr);
  EXPECT_EQ(twlib::locale_setting(), "");
  // The checks above are EXPECTs and not ASSERTs, so a failing row does not leave the test before
  // this line puts the environment back.
  for (const auto& [var, value] : saved) put(var, value ? value->c_str() : nullptr);
}

// The baseline for the rest: a test that breaks one thing and looks for its problem means little
// unless the unbroken tree is free of problems.
TEST_F(Install, AGoodInstallationHasNoProblems) {
  auto found = problems();
  // front() on an empty vector is undefined, but googletest evaluates the streamed message only
  // when the expectation fails, and then there is at least one problem. The same pattern is used
  // further down.
  EXPECT_TRUE(found.empty()) << found.front();
  std::string out;
  EXPECT_EQ(run({"check"}, &out), 0) << out;
  EXPECT_NE(out.find("no problems found"), std::string::npos);
}

TEST_F(Install, CheckChangesNoFile) {
  set(sb.cfg, cfg::door_time_limit, 20001);
  // Two faults are put in, a value over its limit and a missing module, so that check goes through
  // its reporting of problems here and not just the quiet path of a good installation.
  sb.write_cfg();
  fs::remove(home() + "/tnt.bin");
  // Maps each path under the sandbox's root to its bytes, so a file that is added, removed or
  // altered makes the two maps differ. Modes and empty directories are not compared.
  std::map<std::string, std::string> before;
  for (auto& e : fs::recursive_directory_iterator(sb.root()))
    if (e.is_regular_file()) before[e.path()] = slurp(e.path());
  // Exit status 1 says that problems were found; a good installation gives 0.
  EXPECT_EQ(run({"check"}), 1);
  std::map<std::string, std::string> after;
  for (auto& e : fs::recursive_directory_iterator(sb.root()))
    if (e.is_regular_file()) after[e.path()] = slurp(e.path());
  EXPECT_EQ(before, after);
}

// Every setting of the map one past its limit: check names its line.
TEST_F(Install, EverySettingOverItsLimitIsNamedWithItsLine) {
  for (const core::SettingLine& l : core::kDataCfgMap) {
    // Unused lines are left out because no door reads a value from them. Their length can still
    // matter, which the 256-character row of the table below covers.
    if (l.kind == SettingKind::unused) continue;
    SCOPED_TRACE(std::string(l.name));
    twlib::DataCfg saved = sb.cfg;
    if (l.kind == SettingKind::number) {
      // For a number the limit is the largest value, so one more is the smallest value that must
      // be refused.
      sb.cfg.set_line(l.physical_line, std::to_string(l.limit + 1));
    } else {
      // For text the limit is a length. A system password may have 25 characters, so here it gets
      // 26.
      sb.cfg.set_line(l.physical_line, std::string(size_t(l.limit) + 1, 'x'));
    }
    sb.write_cfg();
    // The colon after the number matters: without it "data.cfg:1" would also be found in
    // "data.cfg:10:". The line is the physical one in the file, for example 7 for door_time_limit.
    EXPECT_TRUE(names({"data.cfg:" + std::to_string(l.physical_line) + ":", std::string(l.name)}));
    // Puts the good value back in memory so that the next round has a single bad line. The file
    // itself is rewritten by the next write_cfg(), or by the one after the loop.
    sb.cfg = saved;
  }
  sb.write_cfg();
}

// One way to break an installation. mend_wrong gets a good sandbox and does the damage; if it
// changes the settings in memory, it must also call write_cfg() itself, or check will not see the
// change.
struct Broken {
  const char* what;
  std::function<void(twlib::Sandbox&)> mend_wrong;
  std::vector<std::string> words;  // all in one problem line
};

TEST_F(Install, BrokenInstallationsAreNamed) {
  const std::vector<Broken> table = {
      {"a missing screen",
       [](twlib::Sandbox& s) { fs::remove(s.home_dir() + "/HELP.TXT"); },
       {"HELP.TXT: missing", "error 6"}},
      {"a short menu record",
       [](twlib::Sandbox& s) {
         s.write_file(s.home_dir() + "/MENU/main.cmd", "2\r\n0 %NO_PW% *LOGIN\r\n10 %NO_PW%\r\n");
       },
       {"main.cmd:3:", "item 2 is short"}},
      {"a program record without its seven words",
       [](twlib::Sandbox& s) {
         s.write_file(s.home_dir() + "/MENU/main.cmd", "1\r\n0 %NO_PW% !C: /bbs door\r\n");
       },
       {"main.cmd:2:", "seven words"}},
      {"an unknown built-in command",
       [](twlib::Sandbox& s) {
         s.write_file(s.home_dir() + "/MENU/main.cmd", "1\r\n0 %NO_PW% *LOGON\r\n");
       },
       {"main.cmd:2:", "LOGON",
        "which does not exist (LOGIN, GET_SYS_PW, CHECK_V_STAT, PAGE_SYSOP, SEND_SYSOP_MESSAGE, "
        "HELP, HANGUP, EXIT, COMMAND, VALIDATE"}},
      {"a menu that goes nowhere",
       [](twlib::Sandbox& s) {
         s.write_file(s.home_dir() + "/MENU/main.cmd", "1\r\n0 %NO_PW% ~nothere\r\n");
       },
       {"main.cmd:2:", "nothere"}},
      {"a reachable menu with a broken record",
       [](twlib::Sandbox& s) {
         // main.cmd itself is good here. The fault lies in the menu it leads to, so this row fails
         // unless check follows "~second" to the other menu's files.
         s.write_file(s.home_dir() + "/MENU/main.cmd", "1\r\n0 %NO_PW% ~second\r\n");
         // second gets its .inp file so that the missing NOSUCH.ASC is what is wrong with it, and
         // not a missing menu.
         s.write_file(s.home_dir() + "/MENU/second.inp", "[second]\r\n");
         s.write_file(s.home_dir() + "/MENU/second.cmd", "1\r\n0 %NO_PW% @NOSUCH.ASC\r\n");
       },
       {"second.cmd:2:", "NOSUCH.ASC"}},
      {"both main.inp and main.xy",
       [](twlib::Sandbox& s) { s.write_file(s.home_dir() + "/MENU/main.inp", "x"); },
       {"main.inp", "main.xy are both there"}},
      {"a STRINGS.DAT line too long",
       [](twlib::Sandbox& s) {
         std::string t = s.read(s.home_dir() + "/STRINGS.DAT").value_or("");
         s.write_file(s.home_dir() + "/STRINGS.DAT", std::string(499, 'x') + "\r\n" + t);
       },
       {"STRINGS.DAT:1:", "499 characters"}},
      {"a missing hang-up module",
       [](twlib::Sandbox& s) { fs::remove(s.home_dir() + "/tnt.bin"); },
       {"tnt.bin: missing", "hang up"}},
      {"no hangup.bin in the BBS's exec directory",
       [](twlib::Sandbox& s) { fs::remove(s.exec_dir() + "/hangup.bin"); },
       {"exec/hangup.bin: missing"}},
      {"a world-readable DATA.CFG",
       [](twlib::Sandbox& s) { chmod((s.home_dir() + "/data.cfg").c_str(), 0644); },
       {"data.cfg: has mode 0644", "chmod 600 data.cfg"}},
      {"an exec directory every user may write to",
       [](twlib::Sandbox& s) { chmod(s.exec_dir().c_str(), 0777); },
       {"data.cfg:2:", "exec_dir", "every user of this machine", "swap hangup.bin"}},
      {"a log directory with the sticky bit, which still lets anyone make files",
       [](twlib::Sandbox& s) { chmod((s.home_dir() + "/LOGS").c_str(), 01777); },
       {"data.cfg:13:", "log_dir", "mode 1777", "forge log lines", "chmod go-w"}},
      {"a message directory every user may write to",
       [](twlib::Sandbox& s) { chmod((s.home_dir() + "/MSGS").c_str(), 0773); },
       {"data.cfg:16:", "message_dir", "plant messages"}},
      {"STRINGS.DAT a FIFO",
       [](twlib::Sandbox& s) {
         // mkfifo fails on a name that exists, so the file goes first. A plain open of a FIFO for
         // reading waits for a writer, so this row would hang, not fail, if check opened the file
         // before looking at its type.
         fs::remove(s.home_dir() + "/STRINGS.DAT");
         mkfifo((s.home_dir() + "/STRINGS.DAT").c_str(), 0600);
       },
       {"STRINGS.DAT: cannot be read (not an ordinary file)", "error 1"}},
      {"a screen over the size the doors show",
       [](twlib::Sandbox& s) { fs::resize_file(s.home_dir() + "/HELP.TXT", 5u << 20); },
       {"HELP.TXT: holds 5242880 bytes", "error 6"}},
      {"a menu's records that are a directory",
       [](twlib::Sandbox& s) {
         // The file must go first here too, since a directory cannot be made under a name that a
         // file holds.
         fs::remove(s.home_dir() + "/MENU/main.cmd");
         fs::create_directory(s.home_dir() + "/MENU/main.cmd");
       },
       {"main.cmd: cannot be read (not an ordinary file)"}},
      {"a missing log directory",
       [](twlib::Sandbox& s) { fs::remove_all(s.home_dir() + "/LOGS"); },
       {"data.cfg:13:", "log_dir", "not a directory"}},
      {"a count file that disagrees with its list",
       [](twlib::Sandbox& s) {
         // The count says 1 while the list holds two names, Joe and Ann. The problem is expected
         // at the count file and must give the number found in the list.
         s.write_file(s.home_dir() + "/usercnt.dat", "1\r\n");
         s.write_file(s.home_dir() + "/users.dat", "Joe\r\nAnn\r\n");
       },
       {"usercnt.dat:1:", "holds 2"}},
      {"a missing USECRYPT.DAT",
       [](twlib::Sandbox& s) { fs::remove(s.home_dir() + "/USECRYPT.DAT"); },
       {"USECRYPT.DAT: missing", "error 7"}},
      {"a number line that holds no number",
       [](twlib::Sandbox& s) {
         set(s.cfg, cfg::door_time_limit, "three minutes");
         s.write_cfg();
       },
       {"data.cfg:7:", "door_time_limit", "not a number", "read 0"}},
      {"an empty number line",
       [](twlib::Sandbox& s) {
         set(s.cfg, cfg::door_time_limit, "");
         // An empty number line does not read as 0: the reading goes on to the next line. The
         // expected text therefore quotes the 1 that stands there as the value the doors would
         // take.
         s.write_cfg();
       },
       {"data.cfg:7:", "empty", "next line (1)"}},
      {"an empty number line of a way in",
       [](twlib::Sandbox& s) {
         set(s.cfg, cfg::password_required, "");
         // The same empty line, but on a setting that decides who gets in. Here the message must
         // say that the gate stops, and not that the next line's value is used.
         s.write_cfg();
       },
       {"data.cfg:41:", "password_required is empty", "the gate stops on it"}},
      {"a system password nobody can type",
       [](twlib::Sandbox& s) {
         // Passwords are not case sensitive in this installation, so what a caller types is
         // lower-cased before it is compared. A stored "Sesame" can then never be matched.
         s.cfg.set_system_password("Sesame");
         s.write_cfg();
       },
       {"data.cfg:10:", "system_password holds capitals"}},
      {"a menu password nobody can type",
       [](twlib::Sandbox& s) {
         s.write_file(s.home_dir() + "/MENU/main.cmd", "1\r\n0 Secret *LOGIN\r\n");
       },
       {"main.cmd:2:", "password of item 1 holds capitals"}},
      {"a line over 255 characters before the lines read after it",
       [](twlib::Sandbox& s) {
         set(s.cfg, cfg::unused_3, std::string(256, '3'));
         s.write_cfg();
       },
       {"data.cfg:3:", "256 characters"}},
  };
  for (const Broken& row : table) {
    SCOPED_TRACE(row.what);
    // Each row starts from its own good tree and not from the fixture's, so the damage of one row
    // cannot hide or cause the problem that the next one looks for.
    twlib::Sandbox fresh;
    fresh.write_all();
    // The modes are made private before the row does its damage. The other way round, the
    // world-readable DATA.CFG row would be undone before check ran.
    chmod((fresh.home_dir() + "/data.cfg").c_str(), 0600);
    chmod((fresh.home_dir() + "/THEPASS.ASC").c_str(), 0600);
    row.mend_wrong(fresh);
    std::vector<std::string> found;
    for (const twcfg::Problem& p : twcfg::check(fresh.home_dir()).problems)
      found.push_back(twcfg::format(p));
    // One matching problem is enough, and others may stand beside it, since a single fault can
    // rightly be reported in more than one place.
    bool hit = false;
    for (const std::string& p : found) {
      bool every = true;
      for (const std::string& w : row.words) every = every && p.find(w) != std::string::npos;
      hit = hit || every;
    }
    std::string list;
    for (const std::string& p : found) list += "\n  " + p;
    EXPECT_TRUE(hit) << "found:" << list;
  }
}

TEST_F(Install, TheLogonModuleIsANoteNotAProblem) {
  // Joins the notes of a new check into one text, so that a search can span them all and "" means
  // that there are none.
  auto notes = [&] {
    std::string all;
    for (const std::string& n : twcfg::check(home()).notes) all += n + "\n";
    return all;
  };
  // The three states in turn: no logon module, one that does not load the gate's module, and one
  // that does. The first two give a note and no more, because the gate may be started in a way
  // that check cannot see.
  EXPECT_NE(notes().find("No logon.js"), std::string::npos) << notes();
  sb.write_file(sb.root() + "/mods/logon.js", "// the sysop's logon\n");
  EXPECT_NE(notes().find("does not load twgate.js"), std::string::npos) << notes();
  sb.write_file(sb.root() + "/mods/logon.js", "load(\"" + home() + "/twgate.js\");\n");
  EXPECT_EQ(notes(), "");
  EXPECT_TRUE(problems().empty());

  // A DATA.CFG the check cannot read names no BBS directories: its problem
  // is reported, and no guess of where the logon module might be.
  fs::remove(sb.root() + "/mods/logon.js");
  // The file is encrypted but USECRYPT.DAT is then set to 0, so check cannot read the settings
  // that would tell it where the BBS's directories are.
  encrypt_cfg();
  sb.write_file(home() + "/USECRYPT.DAT", "0\r\n");
  EXPECT_TRUE(names({"data.cfg: is encrypted"}));
  EXPECT_EQ(notes().find(home()), std::string::npos) << notes();
}

TEST_F(Install, EncryptionSetUp) {
  encrypt_cfg();
  // encrypt_cfg() leaves the key file's mode alone, so it is made private here before a check that
  // must find nothing. The steps after this each spoil one thing and build on the state left by
  // the one before.
  chmod((home() + "/twiosys.002").c_str(), 0600);
  auto found = problems();
  EXPECT_TRUE(found.empty()) << found.front();

  chmod((home() + "/twiosys.002").c_str(), 0644);
  EXPECT_TRUE(names({"twiosys.002: has mode 0644"}));
  chmod((home() + "/twiosys.002").c_str(), 0600);

  // A wrong key: another key file in its place.
  fs::remove(home() + "/twiosys.002");
  // An ASSERT because without a new key file the next line would meet the missing-key case and
  // fail for the wrong reason.
  ASSERT_TRUE(host::crypto::make_key_file(home() + "/twiosys.002"));
  EXPECT_TRUE(names({"data.cfg: does not decrypt", "wrong key"}));

  fs::remove(home() + "/twiosys.002");
  // USECRYPT.DAT still says 1 at this point, so a key is needed and its absence is the problem.
  EXPECT_TRUE(names({"twiosys.002: missing"}));

  sb.write_file(home() + "/USECRYPT.DAT", "0\r\n");
  EXPECT_TRUE(names({"data.cfg: is encrypted", "USECRYPT.DAT line 1 is 0"}));
}

TEST_F(Install, ShowHidesPasswordsUnlessAsked) {
  std::string out;
  ASSERT_EQ(run({"show"}, &out), 0);
  // "sesame" is the sandbox's system password. It must not turn up anywhere in the whole listing,
  // so this also catches a leak through another column or line.
  EXPECT_EQ(out.find("sesame"), std::string::npos);
  EXPECT_NE(out.find("  10  system_password"), std::string::npos);
  EXPECT_NE(out.find("(set)"), std::string::npos);
  // Integer line 6 is physical line 7.
  EXPECT_NE(out.find("   7  door_time_limit           180 "), std::string::npos) << out;

  ASSERT_EQ(run({"show", "--show-secrets", "system_password"}, &out), 0);
  EXPECT_NE(out.find("sesame"), std::string::npos);
  EXPECT_EQ(out.find("door_time_limit"), std::string::npos) << "only the named line";

  // An empty password must be told apart from a hidden one: "(empty)" gives nothing away and shows
  // that the password is not set.
  sb.cfg.set_chat_password("");
  sb.write_cfg();
  ASSERT_EQ(run({"show", "chat_password"}, &out), 0);
  EXPECT_NE(out.find("(empty)"), std::string::npos);

  std::string err;
  // Status 2 is for a name that does not exist. A known setting with a bad value gives 1, as the
  // tests of `set` show.
  EXPECT_EQ(run({"show", "no_such"}, &out, &err), 2);
  EXPECT_NE(err.find("no setting no_such"), std::string::npos);
}

// The bytes of every line but one unchanged, CR LF kept, the mode kept.
void expect_only_line_changed(const std::string& before, const std::string& after, int line,
                              const std::string& value) {
  std::vector<std::string> a, b;
  // Cuts the text after each newline and leaves the newline on its piece, so a lost or added
  // carriage return shows up as a changed line.
  auto split = [](const std::string& s, std::vector<std::string>& out) {
    size_t at = 0;
    while (at < s.size()) {
      size_t nl = s.find('\n', at);
      // A last line without a newline ends at the last byte. For "ab\ncd" the second piece starts
      // at 3, nl becomes 4, and the piece is "cd", after which the loop ends.
      if (nl == std::string::npos) nl = s.size() - 1;
      out.push_back(s.substr(at, nl + 1 - at));
      at = nl + 1;
    }
  };
  split(before, a);
  split(after, b);
  // Stops this helper before the loop when a line was added or lost; b[k] could otherwise run past
  // the end.
  ASSERT_EQ(a.size(), b.size());
  for (size_t k = 0; k < a.size(); ++k) {
    if (int(k) + 1 == line)
      EXPECT_EQ(b[k], value + "\r\n");
    else
      EXPECT_EQ(b[k], a[k]) << "line " << k + 1;
  }
}

TEST_F(Install, SetRewritesOneLineOfAPlainFile) {
  // Not the installer's 0600, so a rewrite that simply used a fixed private mode would be caught
  // below.
  chmod(cfg().c_str(), 0640);
  const std::string before = slurp(cfg());
  std::string out, err;
  ASSERT_EQ(run({"set", "door_time_limit", "600"}, &out, &err), 0) << err;
  expect_only_line_changed(before, slurp(cfg()), 7, "600");
  struct stat st;
  ASSERT_EQ(stat(cfg().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_TRUE(fs::exists(cfg())) << "under the name it had";
  // The new file is built under a name containing ".twcfg." and then takes the old one's place.
  // None may be left behind once the set is done.
  for (auto& e : fs::directory_iterator(home()))
    EXPECT_EQ(e.path().filename().string().find(".twcfg."), std::string::npos) << e.path();
}

// Root sets a value in the BBS user's installation: DATA.CFG and the lock
// stay the BBS user's, so his own twcfg can still take the lock.
TEST_F(Install, SetAsRootLeavesTheFilesTheOwners) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  // chown takes plain numbers, so no account with this id has to exist on the machine.
  ASSERT_EQ(chown(cfg().c_str(), 4321, 4321), 0);
  std::string err;
  ASSERT_EQ(run({"set", "door_time_limit", "300"}, nullptr, &err), 0) << err;
  struct stat st;
  ASSERT_EQ(stat(cfg().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  // The lock file is made by this very run, as root. Its group is checked as well as its owner,
  // since both must follow data.cfg.
  ASSERT_EQ(stat((home() + "/twcfg.lck").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4321u);
}

// Root checks the BBS user's installation: a directory the doors write is
// judged for that user (DATA.CFG's owner), not for root, who may write anywhere.
TEST_F(Install, CheckAsRootJudgesTheDirectoriesForTheDoorsUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  // lchown changes a symbolic link itself and does not touch what it points to, which might lie
  // outside the sandbox. The iterator visits what is under the root and not the root directory
  // itself.
  for (auto& e : fs::recursive_directory_iterator(sb.root()))
    ASSERT_EQ(lchown(e.path().c_str(), 4321, 4321), 0);
  EXPECT_TRUE(problems().empty()) << problems().front();
  // Owned by root at 0755, the directory is closed to user 4321 but open to the process running
  // this test. A check that asked only what it may do itself would find nothing wrong.
  ASSERT_EQ(chown((home() + "/LOGS").c_str(), 0, 0), 0);
  chmod((home() + "/LOGS").c_str(), 0755);
  EXPECT_TRUE(names({"data.cfg:13:", "log_dir", "not writable"}));
  // Writable by everyone, the doors' user can write there, and so can the
  // rest; given back to the doors' user it is right.
  chmod((home() + "/LOGS").c_str(), 0777);
  EXPECT_TRUE(names({"data.cfg:13:", "log_dir", "every user of this machine"}));
  // Exactly one problem: at 0777 the directory must not be called unwritable as well.
  EXPECT_EQ(problems().size(), 1u);
  ASSERT_EQ(chown((home() + "/LOGS").c_str(), 4321, 4321), 0);
  chmod((home() + "/LOGS").c_str(), 0755);
  EXPECT_TRUE(problems().empty()) << problems().front();
  // A directory another user owns is that user's to change.
  ASSERT_EQ(chown((home() + "/LOGS").c_str(), 4322, 4321), 0);
  EXPECT_TRUE(names({"data.cfg:13:", "log_dir", "its owner 4322"}));
}

TEST_F(Install, SetRefusesWhatTheDoorsWouldReject) {
  struct Case {
    const char* name;
    std::string value;
    const char* reason;
  };
  // The length rows are one past the limit: 26 characters where 25 are allowed, 16 where 15 are. A
  // value with a line break must be refused because settings are found by line number, and one
  // extra line would shift all those below it.
  const std::vector<Case> cases = {
      {"door_time_limit", "20001", "over the limit"},
      {"min_security_level", "201", "over the limit"},
      {"door_time_limit", "3 minutes", "whole number"},
      {"door_time_limit", "", "whole number"},
      {"system_password", std::string(26, 'a'), "at most 25"},
      {"chat_password", std::string(16, 'a'), "at most 15"},
      {"menu_dir", "/no/such/dir", "not a directory"},
      {"tone_file", std::string(26, 't'), "at most 25"},
      {"unused_25", "1", "read by no door"},
      {"system_password", "two\r\nlines", "line break"},
  };
  const std::string before = slurp(cfg());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.value);
    std::string err;
    EXPECT_EQ(run({"set", c.name, c.value}, nullptr, &err), 1);
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
  }
  // Compared once after all the cases, so a single refused value that still reached the file is
  // enough to fail.
  EXPECT_EQ(slurp(cfg()), before);
  std::string err;
  EXPECT_EQ(run({"set", "no_such", "1"}, nullptr, &err), 2);
}

TEST_F(Install, PasswordsAreStoredAsTheInstallerStoresThem) {
  std::string out, err;
  // Not case sensitive (installed 0): the system password is kept lower-cased.
  ASSERT_EQ(run({"set", "system_password", "-"}, &out, &err, "OpenSesame"), 0) << err;
  // The line breaks on both sides make this a search for a whole line, so "opensesame" inside a
  // longer value would not pass.
  EXPECT_EQ(sb.read(cfg()).value_or("").find("\r\nopensesame\r\n") != std::string::npos, true);
  EXPECT_NE(out.find("lower case"), std::string::npos);
  // Even the changed form of the password must stay out of the output; the user is told only that
  // it was lower-cased.
  EXPECT_EQ(out.find("opensesame"), std::string::npos) << "the password is not echoed";

  // The next set must read this new value from the file: with 1 stored here, "MixedCase" has to be
  // kept as it was given.
  ASSERT_EQ(run({"set", "case_sensitive_passwords", "1"}), 0);
  ASSERT_EQ(run({"set", "system_password", "MixedCase"}), 0);
  EXPECT_NE(slurp(cfg()).find("\r\nMixedCase\r\n"), std::string::npos);

  // The two typings differed.
  EXPECT_EQ(run({"set", "chat_password", "-"}, &out, &err, std::nullopt), 1);
  EXPECT_NE(err.find("typings differ"), std::string::npos);

  // On a UTF-8 terminal, typed or given: kept as the code page 437 bytes
  // callers send, and a character code page 437 lacks is refused.
  setenv("LC_ALL", "C.UTF-8", 1);
  // The runs are made while LC_ALL is set and judged after it is removed. The two UTF-8 bytes c3
  // a9 must be stored as the single byte 82.
  const int typed = run({"set", "chat_password", "-"}, nullptr, &err, "caf\xc3\xa9");
  // The literal is cut in two because a hex escape takes in every hex digit that follows: written
  // in one piece, the "be" of "ber" would become part of the escape.
  const int given = run({"set", "validate_password",
                         "\xc3\xbc"
                         "ber"});
  const int euro = run({"set", "chat_password", "5\xe2\x82\xac"}, nullptr, &err);
  unsetenv("LC_ALL");
  EXPECT_EQ(typed, 0);
  EXPECT_EQ(given, 0);
  EXPECT_NE(slurp(cfg()).find("\r\ncaf\x82\r\n"), std::string::npos);
  EXPECT_NE(slurp(cfg()).find("\r\n\x81"
                              "ber\r\n"),
            std::string::npos);
  // `err` still holds the text of this run, because it was the last to be given that string.
  EXPECT_EQ(euro, 1);
  EXPECT_NE(err.find("not in code page 437"), std::string::npos) << err;
}

TEST_F(Install, SetOnAnEncryptedFileKeepsItEncrypted) {
  const std::string key = encrypt_cfg();
  const std::string before =
      host::crypto::decrypt(slurp(cfg()), key, "DATA.CFG").value_or("(undecryptable)");
  std::string err;
  ASSERT_EQ(run({"set", "validate_password", "newval"}, nullptr, &err), 0) << err;
  const std::string raw = slurp(cfg());
  EXPECT_TRUE(host::crypto::is_encrypted(raw));
  // The new password must not be readable in the raw bytes, which shows that it was not written in
  // the clear after the encrypted part.
  EXPECT_EQ(raw.find("newval"), std::string::npos);
  auto after = host::crypto::decrypt(raw, key, "DATA.CFG");
  ASSERT_TRUE(after);
  // The comparison is of the decrypted texts. The raw bytes would be no use for it, since one
  // changed line may alter far more of the encrypted file.
  expect_only_line_changed(before, *after, 28, "newval");
  struct stat st;
  ASSERT_EQ(stat(cfg().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Closes the circle: twcfg itself must be able to read back what it has just encrypted.
  std::string out;
  ASSERT_EQ(run({"show", "--show-secrets", "validate_password"}, &out), 0);
  EXPECT_NE(out.find("newval"), std::string::npos);
}

// Two sets at once, each in its own process, many times over: neither is lost.
TEST_F(Install, TwoSetsAtOnceLoseNeither) {
  for (int round = 0; round < 20; ++round) {
    // Values differ between the two settings and from round to round (100 and 200, then 101 and
    // 201), so finding one proves that this round wrote it and that it is not left from an earlier
    // one.
    const std::string a = std::to_string(100 + round), b = std::to_string(200 + round);
    pid_t pids[2];
    const char* names[2] = {"door_time_limit", "bell_pause"};
    const std::string* values[2] = {&a, &b};
    for (int k = 0; k < 2; ++k) {
      // Separate processes running the real program, as two users would. Both start before either
      // is waited for, so their reading and rewriting of the file can overlap.
      pids[k] = fork();
      if (pids[k] == 0) {
        // Only the child's normal output is thrown away. Its errors still reach the test's log,
        // where they explain a failed round.
        freopen("/dev/null", "w", stdout);
        execl(TWCFG_PROGRAM, "twcfg", "-C", home().c_str(), "set", names[k], values[k]->c_str(),
              (char*)nullptr);
        // Reached only when execl fails. _exit leaves without running the test program's exit
        // handlers or flushing output buffers copied by the fork, and 127 makes the wait below
        // fail.
        _exit(127);
      }
    }
    for (pid_t p : pids) {
      int st = 0;
      waitpid(p, &st, 0);
      // Both must succeed, so the one that comes second has to wait for the lock and not give up.
      ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    // Without a lock held from reading to replacing, both could start from the same old file, and
    // the one that finished last would put back the other's old value.
    const std::string now = slurp(cfg());
    ASSERT_NE(now.find("\r\n" + a + "\r\n"), std::string::npos) << "round " << round;
    ASSERT_NE(now.find("\r\n" + b + "\r\n"), std::string::npos) << "round " << round;
  }
}

// Another program holding the lock past the bounded wait: nothing is written,
// and the message says to try again (not to change users).
TEST_F(Install, SetWhileAnotherProgramHoldsTheLockChangesNothingAndSaysSo) {
  const std::string before = slurp(cfg());
  // Takes the lock file that `set` uses and keeps it until the test ends, so the run below goes
  // through its whole wait before it gives up.
  host::ExclusiveLock other(home() + "/twcfg.lck");
  // Without the lock in hand, the set would simply succeed and the test would prove nothing.
  ASSERT_TRUE(other.held());
  std::string err;
  EXPECT_EQ(run({"set", "door_time_limit", "600"}, nullptr, &err), 1);
  EXPECT_EQ(slurp(cfg()), before);
  EXPECT_NE(err.find("another program holds the lock"), std::string::npos) << err;
  EXPECT_EQ(err.find("owns the home directory"), std::string::npos) << err;
}

TEST_F(Install, RunsFromTheHomeDirectoryAndSaysWhatToDoElsewhere) {
  std::ostringstream out, err;
  // The current directory belongs to the whole process, so it is put back before any expectation
  // is judged.
  const fs::path was = fs::current_path();
  fs::current_path(home());
  // No -C here, so the current directory must be taken as the start. The password reader is an
  // empty function, and calling it would throw, so this also shows that `check` never asks for a
  // password.
  int here = twcfg::run({"check"}, out, err, {});
  fs::current_path(sb.root());
  int elsewhere = twcfg::run({"check"}, out, err, {});
  fs::current_path(was);
  EXPECT_EQ(here, 0) << out.str();
  EXPECT_EQ(elsewhere, 1);
  EXPECT_NE(out.str().find("HOMEDIR.DAT: missing"), std::string::npos);
  EXPECT_NE(out.str().find("-C DIR"), std::string::npos);
}

}  // namespace

namespace bbs_files_cases {

TEST(BbsFiles, CommentsAreBlankedAndStringsKept) {
  // `loads` says whether the name is still there once comments are blanked. The rows set comment
  // marks inside strings against quotes inside comments, including an escaped quote and a comment
  // that is never closed.
  const struct {
    const char* source;
    bool loads;
  } cases[] = {
      {"load(\"/sbbs/xtrn/thwn/twgate.js\");\n", true},
      {"// load(\"/sbbs/xtrn/thwn/twgate.js\");\n", false},
      {"/* load(\"twgate.js\");\n   more */ bbs.exec_bin(\"x\");\n", false},
      {"x = 1; /* */ load('twgate.js'); // after\n", true},
      {"s = \"http://host/\"; load(\"twgate.js\");\n", true},  // "//" inside a string
      {"s = \"/*\"; load(\"twgate.js\"); t = \"*/\";\n", true},
      {"s = 'it\\'s'; // load('twgate.js')\n", false},
      {"/* unclosed load(\"twgate.js\")\n", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(twcfg::js_without_comments(c.source).find("twgate.js") != std::string::npos, c.loads)
        << c.source;
  }
  EXPECT_EQ(twcfg::js_without_comments("a // b\nc /* d\ne */ f"), "a \nc \n  f");
  EXPECT_EQ(twcfg::string_holding("x; load( '/a b/twgate.js' );", "twgate.js"), "/a b/twgate.js");
  // Only the one literal that holds the name is returned. The directory added in front is not
  // worked out, so the result is a bare file name.
  EXPECT_EQ(twcfg::string_holding("load(dir + \"twgate.js\")", "twgate.js"), "twgate.js");
  // The name stands outside any quotes here, and so there is no string to return.
  EXPECT_EQ(twcfg::string_holding("var twgate.js;\nx = \"\";", "twgate.js"), std::nullopt);
}

TEST(BbsFiles, IniValuesAsTheBbsReadsThem) {
  const std::string ini =
      "; eval_last = commented\n"
      "[logon]\n"
      "  Eval_Last =  load(\"twgate.js\")  \r\n"
      "# fast_logon = true\n"
      "[Other]\n"
      "fast_logon = true\n"
      "[LOGON]\n"
      "fast_logon = yes\n";
  // Section and key match in any case, the commented line is passed over, and the spaces and
  // carriage return around the value are dropped while its quotes stay.
  EXPECT_EQ(twcfg::ini_value(ini, "logon", "eval_last"), "load(\"twgate.js\")");
  // The value comes from the second [LOGON] heading, which counts as the same section. The "true"
  // under [Other] and the one behind # must both be ignored.
  EXPECT_EQ(twcfg::ini_value(ini, "logon", "fast_logon"), "yes");
  EXPECT_EQ(twcfg::ini_value(ini, "logon", "eval_first"), std::nullopt);
  // A number counts as true when it is not zero, so "-1" does as well. A word that is not known,
  // such as "maybe", counts as false.
  for (const char* yes : {"true", "TRUE", "Yes", "on", "1", "-1"})
    EXPECT_TRUE(twcfg::ini_true(yes)) << yes;
  for (const char* no : {"false", "no", "off", "0", "", "maybe"})
    EXPECT_FALSE(twcfg::ini_true(no)) << no;
}

TEST(BbsFiles, ScreenTextDropsColoursAndBreaksAtMoves) {
  // Byte 01 with the letter after it and the colour sequence vanish, so "pass" and "word" join
  // with the X. The cursor move becomes a space, because what follows stands elsewhere on the
  // screen, and byte 1a ends the text.
  const std::string shown =
      twcfg::screen_text("\x01h\x01ypass\x01nword\x1b[1;33mX\x1b[8;10Hnext\x1a hidden");
  EXPECT_EQ(shown, "passwordX next");
  EXPECT_TRUE(twcfg::holds_word(shown, "passwordX"));
  EXPECT_FALSE(twcfg::holds_word(shown, "password"));  // part of a longer word
  EXPECT_TRUE(twcfg::holds_word("(sesame)", "sesame"));
  EXPECT_FALSE(twcfg::holds_word("sesame2", "sesame"));
  EXPECT_FALSE(twcfg::holds_word(shown, "hidden"));
}

}  // namespace bbs_files_cases

namespace {

// THEPASS.ASC's row where the sandbox wrote the password, rewritten.
void show_in_thepass(twlib::Sandbox& sb, const std::string& shown) {
  // Finds the row by the cursor move to row 8, column 10, and replaces everything up to the
  // newline. The new text starts with the same move, so the helper can be used again on its own
  // result, and it ends with a carriage return to keep the line ending whole.
  const std::string p = sb.home_dir() + "/THEPASS.ASC";
  std::string bytes = sb.read(p).value_or("");
  const size_t at = bytes.find("\x1b[8;10H");
  // replace() throws when its start lies past the end, so a screen without that cursor move stops
  // here with a clear failure.
  ASSERT_NE(at, std::string::npos);
  const size_t end = bytes.find('\n', at);
  bytes.replace(at, end - at, "\x1b[8;10H\x01h\x01y" + shown + "\r");
  sb.write_file(p, bytes);
  chmod(p.c_str(), 0600);
}

TEST_F(Install, ThePasswordScreenMustShowThePasswordLogInTakes) {
  // The system password stays "sesame" throughout; only the screen and the case setting change.
  // "sesame2" fails because the password must stand as a word of its own, while "open sesame now"
  // is good.
  const struct {
    const char* shown;
    int case_sensitive;
    bool problem;
    const char* words;
  } cases[] = {
      {"sesame", 0, false, ""},
      {"SESAME", 0, false, ""},  // the gate lowers what is typed
      {"SESAME", 1, true, "does not show the system password"},
      {"open sesame now", 1, false, ""},
      {"sesame2", 0, true, "does not show the system password"},
      {"wrongpw", 0, true, "line 10"},
      {">> SYSOP: EDIT THEPASS.ASC <<", 0, true, "still shows the placeholder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    show_in_thepass(sb, c.shown);
    set(sb.cfg, cfg::case_sensitive_passwords, std::to_string(c.case_sensitive));
    sb.write_cfg();
    if (c.problem) {
      EXPECT_TRUE(names({"THEPASS.ASC: ", c.words}));
    } else {
      auto found = problems();
      EXPECT_TRUE(found.empty()) << found.front();
    }
  }
}

TEST_F(Install, TheLogonHookIsFoundWhereTheBbsRunsIt) {
  auto notes = [&] {
    std::string all;
    for (const std::string& n : twcfg::check(home()).notes) all += n + "\n";
    return all;
  };
  const std::string modopts = sb.ctrl_dir() + "/modopts.ini";
  // A load inside a comment is no load.
  sb.write_file(sb.root() + "/exec/logon.js",
                "/* load(\"/sbbs/xtrn/thwn/twgate.js\"); */\n// load(\"twgate.js\");\n");
  EXPECT_NE(notes().find("does not load twgate.js"), std::string::npos) << notes();
  // The stock logon module's eval_last is the one-line hook.
  sb.write_file(modopts, "[logon]\neval_last = load(\"" + home() + "/twgate.js\")\n");
  // exec/logon.js still has its loads commented out, but the eval_last line is enough by itself.
  // It is also enough with no logon.js at all, as the next step shows.
  EXPECT_EQ(notes(), "");
  fs::remove(sb.root() + "/exec/logon.js");
  EXPECT_EQ(notes(), "");
  sb.write_file(modopts, "[logon]\n; eval_last = load(\"" + home() + "/twgate.js\")\n");
  EXPECT_NE(notes().find("No logon.js"), std::string::npos) << notes();
  // A hook that cannot be found is a note and never a problem, so check would still exit with 0
  // here.
  EXPECT_TRUE(problems().empty());

  // A load of a path with no module there fails, and nothing checks.
  sb.write_file(modopts, "[logon]\neval_last = load('/sbbs/xtrn/thwn/twgate.js')\n");
  EXPECT_TRUE(
      names({"modopts.ini: [logon] eval_last loads /sbbs/xtrn/thwn/twgate.js, which "
             "does not exist",
             home() + "/twgate.js"}));
  // Now the path is wrong in the module and no longer in modopts.ini. The message must name the
  // file that holds the bad load.
  sb.write_file(sb.root() + "/mods/logon.js", "load(\"/nowhere/twgate.js\");\n");
  sb.write_file(modopts, "[logon]\n");
  EXPECT_TRUE(names({"mods/logon.js: loads /nowhere/twgate.js, which does not exist"}));
  fs::remove(sb.root() + "/mods/logon.js");

  // Fast logon skips the gate: a problem, whichever hook loads the module.
  sb.write_file(modopts,
                "[logon]\neval_last = load(\"twgate.js\")\nfast_logon = true\n"
                "rlogin_xtrn_logon = false\n");
  EXPECT_TRUE(names({"modopts.ini: [logon] fast_logon is true", "hangs up on them"}));
  EXPECT_NE(notes().find("rlogin_xtrn_logon is false"), std::string::npos) << notes();
  std::string out;
  EXPECT_EQ(run({"check"}, &out), 1) << out;
  // A bare "twgate.js" has no path to look up, so it must not be reported as a file that does not
  // exist.
  sb.write_file(modopts, "[logon]\neval_last = load(\"twgate.js\")\nfast_logon = false\n");
  EXPECT_TRUE(problems().empty());

  // The older module left in beside the gate's is worth a note.
  sb.write_file(sb.root() + "/mods/logon.js",
                "load(\"" + home() + "/twgate.js\");\nbbs.exec_bin( \"hangup\" );\n");
  EXPECT_NE(notes().find("still runs hangup.bin beside twgate.js"), std::string::npos) << notes();
  // The old call is now in a comment, so it does not count. Comments are dropped for this search
  // as well as for the one for the load.
  sb.write_file(sb.root() + "/mods/logon.js",
                "load(\"" + home() + "/twgate.js\");\n// bbs.exec_bin(\"hangup\");\n");
  EXPECT_EQ(notes(), "");
}

TEST_F(Install, ValuesThatMakeTheBoardUnusableAreRefusedAndNamed) {
  const struct {
    const char* name;
    int line;
    const char* value;
    const char* words;
  } cases[] = {
      {"door_time_limit", 7, "-5", "hangs up every caller"},
      {"door_time_limit", 7, "0", "hangs up every caller"},
      {"menu_timeout", 4, "10", "inactivity warning at once"},
      {"key_timeout", 5, "-1", "inactivity warning at once"},
      {"long_key_timeout", 6, "3", "inactivity warning at once"},
  };
  const std::string before = slurp(cfg());
  // Both the bytes and the settings in memory are kept. Each round ends by writing the saved
  // settings back, which must give the same bytes as `before`, or the next round's comparison
  // fails.
  const twlib::DataCfg saved = sb.cfg;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.value);
    std::string err;
    EXPECT_EQ(run({"set", c.name, c.value}, nullptr, &err), 1);
    EXPECT_NE(err.find(c.words), std::string::npos) << err;
    EXPECT_EQ(slurp(cfg()), before);
    // Goes round `set`, which has just refused the value, to show that check judges by the same
    // rule and uses the same words.
    sb.cfg.set_line(c.line, c.value);  // written by hand: check names it
    sb.write_cfg();
    EXPECT_TRUE(names({"data.cfg:" + std::to_string(c.line) + ":", c.name, c.words}));
    sb.cfg = saved;
    sb.write_cfg();
  }
  // The edge from the other side: 1 is accepted where 0 was refused, and 11 where 10 was.
  EXPECT_EQ(run({"set", "door_time_limit", "1"}), 0);
  EXPECT_EQ(run({"set", "menu_timeout", "11"}), 0);
}

TEST_F(Install, ShowWritesControlBytesEscaped) {
  set(sb.cfg, cfg::tone_file, "tone\x1b[2J\x07\x9b");
  sb.cfg.set_system_password("pw\x1b]0;x");
  sb.write_cfg();
  std::string out;
  ASSERT_EQ(run({"show", "--show-secrets", "tone_file", "system_password"}, &out), 0);
  // Each control byte is shown as a backslash, an x and two hex digits, while the printable
  // characters around it stay as they are.
  EXPECT_NE(out.find("tone\\x1b[2J\\x07\\x9b"), std::string::npos) << out;
  EXPECT_NE(out.find("pw\\x1b]0;x"), std::string::npos) << out;
  // Looks for the raw bytes as well, since the escaped form could be printed beside them. A
  // terminal would act on them, for example by clearing the screen on ESC [2J.
  for (char ch : out) EXPECT_FALSE(ch == '\x1b' || ch == '\x07' || ch == '\x9b') << out;
}

}  // namespace
