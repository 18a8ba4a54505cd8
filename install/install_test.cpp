// The installer's file work: the data.cfg head, homedir.dat, the folder
// matching, the file writes and the unpacking of the distribution archive.
#include "install/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "install/getnfo.hpp"
#include "install/lha_fixture.hpp"
#include "tests/harness/cp437.hpp"

namespace install {
namespace {

namespace fs = std::filesystem;

// Each test built on this class gets a new, empty directory under /tmp, which is removed with all
// it holds afterwards. The aliases further down (MatchDir, Files, Unpack) are this same class
// under other names, so that test names are grouped by subject. Tests lay out folders and files
// with make_dir and make_file, call the installer's function with paths from path(), then look at
// the disk itself or read files back with slurp.
class TempDir : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tw_install_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
  }
  void TearDown() override { fs::remove_all(root); }

  std::string path(const std::string& rel) const { return root + "/" + rel; }
  void make_dir(const std::string& rel) const { fs::create_directories(path(rel)); }
  // The parent folder must exist already: a stream that cannot open reports nothing here, and the
  // file is simply missing later. An existing file is cut to the new contents.
  void make_file(const std::string& rel, const std::string& bytes) const {
    std::ofstream(path(rel), std::ios::binary) << bytes;
  }
  // A file that is missing reads as an empty string, so comparing with non-empty text also proves
  // that the file is there.
  static std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Has no slash at its end; the tests build expected paths as root + "/" + name and compare them
  // as plain text.
  std::string root;
};

// The settings are globals shared by the whole test program, so a test that reads them calls this
// first instead of relying on what an earlier test left. The validation password holds one
// backslash, which must reach data.cfg unchanged.
void set_settings() {
  tw_install_dir = "/home/bbs/sbbs/xtrn/thwn";
  sbbs_root = "/home/bbs/sbbs";
  sbbs_exec = "/home/bbs/sbbs/exec";
  system_password = "GATE";
  validate_password = "VAL\\ID";
  chat_password = "";
  min_sec_level = "20";
  pager_type = "3";
}

TEST(DataCfgHead, IsTheLineMapByteForByte) {
  set_settings();
  const std::string expected =
      "/h\r\n/home/bbs/sbbs/exec\r\n30\r\n25\r\n25\r\n60\r\n180\r\n1\r\n36\r\nGATE\r\n"
      "3\r\n20\r\n/home/bbs/sbbs/xtrn/thwn/LOGS\r\n0\r\n1\r\n/home/bbs/sbbs/xtrn/thwn/MSGS\r\n"
      "2\r\n0\r\n0\r\n\r\n0\r\n1\r\n52\r\n1\r\n120\r\n/home/bbs/sbbs/xtrn/thwn/MENU\r\n5\r\n"
      "VAL\\ID\r\n1\r\n0\r\n1\r\n3\r\nBATTLE.TON\r\n1\r\n1\r\n1\r\n1\r\n3000\r\n1\r\n25\r\n1\r\n"
      "/home/bbs/sbbs\r\n1\r\n1\r\n\r\n";
  EXPECT_EQ(data_cfg_head(), expected);
}

TEST(DataCfgHead, HasFortyFourLinesThenAnEmptyOne) {
  set_settings();
  std::string head = data_cfg_head();
  std::vector<std::string> lines;
  size_t start = 0;
  // Splits at each CR LF and moves start past it. When no more are found, start stands just after
  // the last one, so it equals the size of the text only if nothing follows that line end.
  for (size_t i; (i = head.find("\r\n", start)) != std::string::npos; start = i + 2)
    lines.push_back(head.substr(start, i - start));
  EXPECT_EQ(start, head.size()) << "every line ends in CR LF";
  ASSERT_EQ(lines.size(), 45u);
  EXPECT_EQ(lines[44], "");
  // The doors read integer N from physical line N + 1.
  EXPECT_EQ(lines[6 + 1 - 1], "180");  // integer 6, the door time limit
  EXPECT_EQ(lines[11 + 1 - 1], "20");  // integer 11, the minimum level
  EXPECT_EQ(lines[31 + 1 - 1], "3");   // integer 31, the pager type
  // The split was made at CR LF pairs, so a line feed still inside a line would be a bare one. A
  // reader that counts line feeds would then find the later settings one line too far down.
  for (const std::string& l : lines) EXPECT_EQ(l.find('\n'), std::string::npos);
}

TEST(DataCfgHead, DriveLineHoldsWhatThereIs) {
  set_settings();
  tw_install_dir = "t";
  std::string head = data_cfg_head();
  EXPECT_EQ(head.substr(0, 3), "t\r\n") << "no NUL byte for a missing second character";
}

TEST(HomedirDat, IsTheDirectoryThenAnEmptyLine) {
  EXPECT_EQ(homedir_text("/sbbs/xtrn/thwn"), "/sbbs/xtrn/thwn\r\n\r\n");
}

using MatchDir = TempDir;

TEST_F(MatchDir, FolderNamesAreMatchedWithoutRegardToCase) {
  make_dir("a/XTRN");
  make_dir("b/xtrn");
  make_dir("b/Xtrn");
  make_dir("c");
  // A plain file whose name differs only in case tests that the match looks for folders and not
  // just for names.
  make_file("c/EXEC", "a file, not a folder");
  make_dir("d/Exec");
  make_dir("d/xtrn/THWN");
  struct Case {
    std::string parent, name, want;
  } cases[] = {
      {"a", "xtrn", "a/XTRN"},  // the board's own spelling is kept
      {"b", "xtrn", "b/xtrn"},  // the exact spelling first
      {"c", "exec", "c/exec"},  // a file is not a folder
      {"e", "exec", "e/exec"},  // no parent at all: as given
      {"d", "exec", "d/Exec"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(match_dir(path(c.parent), c.name), path(c.want)) << c.parent << " " << c.name;
  EXPECT_EQ(recommended_install_dir(path("d")), path("d/xtrn/THWN"));
  // Each part is matched by itself: XTRN exists and keeps its spelling, while thwn is missing
  // inside it and is added as given.
  EXPECT_EQ(recommended_install_dir(path("a")), path("a/XTRN/thwn"));
  // The slash typed at the end must not be doubled, as the result is compared as text; the root
  // directory "/" below is the same case at its shortest.
  EXPECT_EQ(exec_dir_of(path("d") + "/"), path("d/Exec")) << "a root typed with a slash";
  EXPECT_EQ(join_path("/", "exec"), "/exec");
}

TEST_F(MatchDir, RelativeDirectoriesAreTakenFromTheCurrentOne) {
  // The current directory belongs to the whole process, so it is put back at the end. The checks
  // between are EXPECT and not ASSERT, because a fatal one would return before that and leave
  // later tests in a deleted directory.
  const auto here = fs::current_path();
  fs::current_path(root);
  EXPECT_EQ(absolute_path("sbbs"), root + "/sbbs");
  // The "." and ".." parts are worked out in the text, as neither sbbs nor bbs exists here, and
  // the slash at the end is kept.
  EXPECT_EQ(absolute_path("./sbbs/../bbs/"), root + "/bbs/");
  EXPECT_EQ(absolute_path("/home/bbs/sbbs"), "/home/bbs/sbbs");
  EXPECT_EQ(absolute_path(""), "");
  fs::current_path(here);
}

using Files = TempDir;

TEST_F(Files, PrivateFileIsOwnerOnlyEvenOverAnOlderOne) {
  make_file("data.cfg", "old");
  // The mode given to open counts only when the file is created. Starting from an existing 0644
  // file shows that the mode is also set on a file being replaced; otherwise the passwords in it
  // would stay readable by others.
  chmod(path("data.cfg").c_str(), 0644);
  std::string err;
  ASSERT_TRUE(write_whole_file(path("data.cfg"), "secret\r\n", 0600, &err)) << err;
  struct stat st;
  ASSERT_EQ(stat(path("data.cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(slurp(path("data.cfg")), "secret\r\n");
}

TEST_F(Files, WriteFailureGivesTheReason) {
  std::string err;
  // The folder "missing" does not exist, so the file cannot be created and the system's reason is
  // ENOENT.
  EXPECT_FALSE(write_whole_file(path("missing/data.cfg"), "x", 0600, &err));
  EXPECT_EQ(err, std::strerror(ENOENT));
}

TEST_F(Files, AtomicCopyReplacesAndLeavesNoTemporary) {
  make_file("blank.bin", "BLANK");
  make_file("hangup.bin", "OLD MODULE");
  std::string err;
  ASSERT_TRUE(copy_atomic(path("blank.bin"), path("hangup.bin"), &err)) << err;
  EXPECT_EQ(slurp(path("hangup.bin")), "BLANK");
  int entries = 0;
  // Counts what is left in the directory: the source and the target make two, so a forgotten
  // temporary file would make three.
  for (auto& e : fs::directory_iterator(root)) (void)e, ++entries;
  EXPECT_EQ(entries, 2);
  EXPECT_FALSE(copy_atomic(path("nothing.bin"), path("hangup.bin"), &err));
  EXPECT_EQ(slurp(path("hangup.bin")), "BLANK") << "a failed copy leaves the module alone";
}

TEST_F(Files, RootGivesTheTreeToTheBbsUser) {
  // Giving files to another user takes root's rights, so an ordinary run skips this test.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const uid_t bbs_uid = 65534;
  make_dir("exec");
  make_dir("thwn/LOGS");
  make_file("thwn/LOGS/x.log", "log");
  make_file("exec/hangup.bin", "module");
  make_file("other", "not ours");
  ASSERT_EQ(chown(path("exec").c_str(), bbs_uid, bbs_uid), 0);
  // The folder is given with its contents, the module as a single file. The file "other" is not in
  // the list and must stay root's.
  EXPECT_NE(give_to_owner_of(path("exec"), {path("thwn"), path("exec/hangup.bin")}), "");
  struct stat st;
  for (const char* p : {"thwn", "thwn/LOGS", "thwn/LOGS/x.log", "exec/hangup.bin"}) {
    ASSERT_EQ(lstat(path(p).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, bbs_uid) << p;
  }
  ASSERT_EQ(lstat(path("other").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  // An exec directory of root's own: nothing to give.
  EXPECT_EQ(give_to_owner_of(path("thwn/.."), {path("other")}), "");
}

TEST_F(Files, FindCaseFindsAnyVariant) {
  make_file("THWN.DOC", "manual");
  EXPECT_EQ(find_case(root, "thwn.doc"), path("THWN.DOC"));
  EXPECT_EQ(find_case(root, "none.doc"), "");
}

// An archive written with libarchive: tar, which the unpacker reads as it
// reads LHA.
struct Member {
  // The defaults let a test write a plain file as a name and its data; a link passes empty data,
  // its type and its target.
  Member(std::string n, std::string d, mode_t t = AE_IFREG, std::string l = {})
      : name(std::move(n)), data(std::move(d)), type(t), link(std::move(l)) {}
  std::string name;
  std::string data;
  mode_t type;
  std::string link;  // symlink target
};

// The archives made here are tar even where a test names them .lzh, so the unpacker has to go by
// the contents. A failed ASSERT returns from this helper alone, and the calling test goes on.
void write_archive(const std::string& file, const std::vector<Member>& members) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, file.c_str()), ARCHIVE_OK);
  for (const Member& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_filetype(e, m.type);
    archive_entry_set_perm(e, m.type == AE_IFDIR ? 0755 : 0644);
    if (m.type == AE_IFLNK) archive_entry_set_symlink(e, m.link.c_str());
    // The size stands in the tar header, ahead of the data, so it must be set before the header is
    // written. Folders, links and fifos carry no data and get 0.
    archive_entry_set_size(e, m.type == AE_IFREG ? la_int64_t(m.data.size()) : 0);
    archive_write_header(a, e);
    if (m.type == AE_IFREG) archive_write_data(a, m.data.data(), m.data.size());
    archive_entry_free(e);
  }
  // Closing writes out what is still held back and the end of the archive; the tests read the file
  // right after this call.
  archive_write_close(a);
  archive_write_free(a);
}

using Unpack = TempDir;

TEST_F(Unpack, RefusesEntriesThatReachOutside) {
  make_dir("home/thwn/TONE");
  // The absolute name points into the temporary directory, so that if the entry were ever written,
  // it would land where TearDown removes it.
  const std::string abs_target = path("abs-evil");
  write_archive(path("crafted.lzh"), {{"STRINGS.DAT", "strings"},
                                      {"../evil", "outside"},
                                      {abs_target, "absolute"},
                                      {"tone/BATTLE.TON", "tone"},
                                      {"out", "", AE_IFLNK, "../../elsewhere"},
                                      {"in", "", AE_IFLNK, "tone/BATTLE.TON"},
                                      {"fifo", "", AE_IFIFO},
                                      {"MENU/main.cmd", "menu"}});
  const std::string dest = path("home/thwn");

  Unpacked check = unpack_archive(path("crafted.lzh"), dest, true);
  EXPECT_TRUE(check.error.empty()) << check.error;
  // The refused names are listed as the archive spells them and in its order. The link "in" is not
  // among them, since its target is relative and has no "..".
  const std::vector<std::string> refused = {"../evil", abs_target, "out", "fifo"};
  EXPECT_EQ(check.refused, refused);
  EXPECT_FALSE(fs::exists(path("home/thwn/STRINGS.DAT"))) << "checking writes nothing";

  // Refused entries do not stop the unpacking: the others are still written, including
  // MENU/main.cmd, which comes after the last refused one.
  Unpacked done = unpack_archive(path("crafted.lzh"), dest, false);
  EXPECT_TRUE(done.error.empty()) << done.error;
  EXPECT_EQ(done.refused, refused);
  EXPECT_FALSE(fs::exists(path("home/evil")));
  EXPECT_FALSE(fs::exists(abs_target));
  EXPECT_FALSE(fs::exists(path("home/thwn/out")));
  EXPECT_FALSE(fs::exists(path("home/thwn/fifo")));
  EXPECT_EQ(slurp(path("home/thwn/STRINGS.DAT")), "strings");
  EXPECT_EQ(slurp(path("home/thwn/TONE/BATTLE.TON")), "tone") << "the existing TONE folder is used";
  EXPECT_FALSE(fs::exists(path("home/thwn/tone")));
  EXPECT_EQ(slurp(path("home/thwn/MENU/main.cmd")), "menu");
  EXPECT_TRUE(fs::is_symlink(path("home/thwn/in")));
}

TEST_F(Unpack, LinksAreJudgedWhereTheyReallyLead) {
  // A real LHA archive with Unix links. "a/b" points at the install folder
  // and "c" through it at "a/b/..", which reads as "a" but is the folder
  // above the install directory: every ".." in a link's target is refused,
  // as are absolute targets and entries written through a link.
  using lha_fixture::Entry;
  make_dir("home/thwn/TEXT");
  make_file("crafted.lzh", lha_fixture::archive({
                               {"STRINGS.DAT", "strings"},
                               {"a", "", Entry::folder},
                               {"a/b", "", Entry::link, ".."},
                               {"c", "", Entry::link, "a/b/.."},
                               {"up", "", Entry::link, "TEXT/../.."},
                               {"etc", "", Entry::link, "/etc"},
                               {"lnk", "", Entry::link, "TEXT"},
                               {"LNK/x.asc", "through the link"},
                               {"again", "", Entry::link, "lnk/y"},
                               {"TEXT.ALT/z", "z"},
                           }));
  const std::string dest = path("home/thwn");
  // LNK/x.asc is refused because LNK is the link lnk under another case. TEXT.ALT/z passes: it
  // merely begins like the folder TEXT, and names are compared by whole parts.
  const std::vector<std::string> refused = {"a/b", "c", "up", "etc", "LNK/x.asc"};

  Unpacked check = unpack_archive(path("crafted.lzh"), dest, true);
  EXPECT_TRUE(check.error.empty()) << check.error;
  EXPECT_EQ(check.refused, refused);
  // Folders are listed with a slash at the end, hence "a/". The link "again" is accepted though
  // its target runs through another link, as the target holds no "..".
  EXPECT_EQ(check.written,
            (std::vector<std::string>{"STRINGS.DAT", "a/", "lnk", "again", "TEXT.ALT/z"}));
  EXPECT_FALSE(fs::exists(path("home/thwn/STRINGS.DAT"))) << "checking writes nothing";

  // Unpacked anyway: the same entries refused, nothing outside.
  Unpacked done = unpack_archive(path("crafted.lzh"), dest, false);
  EXPECT_TRUE(done.error.empty()) << done.error;
  EXPECT_EQ(done.refused, refused);
  // symlink_status looks at the link itself, so a link that leads nowhere would still be noticed
  // here.
  for (const char* gone : {"a/b", "c", "up", "etc"})
    EXPECT_FALSE(fs::symlink_status(dest + "/" + gone).type() != fs::file_type::not_found) << gone;
  // This is where the entry would have landed had it been written through lnk, which points at
  // TEXT.
  EXPECT_FALSE(fs::exists(path("home/thwn/TEXT/x.asc")));
  EXPECT_EQ(slurp(dest + "/STRINGS.DAT"), "strings");
  EXPECT_EQ(fs::read_symlink(dest + "/again"), "lnk/y") << "a link to a link inside is kept";
}

TEST_F(Unpack, ArchiveOverTheSizeCapWritesNothing) {
  make_dir("dest");
  struct Case {
    const char* what;
    std::string bytes;
    bool over;
  };
  using lha_fixture::Entry;
  // The cap below is 1000 bytes: 600 + 400 just fits, 600 + 401 is one byte over. The third
  // archive holds a single byte but declares 4000000000.
  const std::vector<Case> cases = {
      {"at the cap",
       lha_fixture::archive({{"A", std::string(600, 'a')}, {"B", std::string(400, 'b')}}), false},
      {"over it in all",
       lha_fixture::archive({{"A", std::string(600, 'a')}, {"B", std::string(401, 'b')}}), true},
      // The header claims more than the cap: refused before any data is read.
      {"a size that claims too much",
       lha_fixture::archive({{"A", "a", Entry::file, "", 4000000000u}}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_file("a.lzh", c.bytes);
    Unpacked check = unpack_archive(path("a.lzh"), path("dest"), true, 1000);
    EXPECT_EQ(check.over_limit, c.over);
    if (c.over) {
      EXPECT_NE(check.error.find("unpacks to more than 1000 bytes in all"), std::string::npos)
          << check.error;
      Unpacked done = unpack_archive(path("a.lzh"), path("dest"), false, 1000);
      EXPECT_TRUE(done.over_limit);
      // A real run may have written A, with its 600 bytes, before B breaks the cap, so A may exist
      // but not exceed the cap. The existence check comes first because file_size throws for a
      // missing file.
      EXPECT_LE(fs::exists(path("dest/A")) ? fs::file_size(path("dest/A")) : 0, 1000u);
      EXPECT_FALSE(fs::exists(path("dest/B")));
    } else {
      EXPECT_TRUE(check.ok()) << check.error;
      EXPECT_EQ(check.bytes, 1000u);
    }
  }
  EXPECT_EQ(kUnpackLimit, 64u << 20);
}

TEST_F(Unpack, ArchiveOverTheEntryCapWritesNothingAndManyNamesKeepTheirFolders) {
  // Six names, two of them in a folder that exists under another case.
  make_dir("dest/TONE");
  std::vector<Member> six;
  for (int i = 0; i < 4; ++i) six.push_back({"F" + std::to_string(i) + ".ASC", "x"});
  six.push_back({"tone/A.TON", "a"});
  six.push_back({"Tone/B.TON", "b"});
  write_archive(path("six.lzh"), six);
  // The limit is inclusive: six entries fail against 5 and pass against 6 below. The byte limit is
  // passed only to reach the parameter after it.
  Unpacked check = unpack_archive(path("six.lzh"), path("dest"), true, kUnpackLimit, 5);
  EXPECT_TRUE(check.over_limit);
  EXPECT_EQ(check.error, "holds more than 5 entries");
  EXPECT_TRUE(fs::is_empty(path("dest/TONE")));
  EXPECT_FALSE(fs::exists(path("dest/F0.ASC")));

  Unpacked done = unpack_archive(path("six.lzh"), path("dest"), false, kUnpackLimit, 6);
  EXPECT_TRUE(done.ok()) << done.error;
  EXPECT_EQ(slurp(path("dest/TONE/A.TON")), "a");
  EXPECT_EQ(slurp(path("dest/TONE/B.TON")), "b");
  EXPECT_FALSE(fs::exists(path("dest/tone")));
  EXPECT_FALSE(fs::exists(path("dest/Tone")));
  EXPECT_EQ(kEntryLimit, 10000u);

  // A folder the archive makes itself, named in two cases: both land in the
  // first, as in a folder that was there before.
  write_archive(path("made.lzh"), {{"NEW/one", "1"}, {"new/two", "2"}});
  ASSERT_TRUE(unpack_archive(path("made.lzh"), path("dest"), false).ok());
  EXPECT_EQ(slurp(path("dest/NEW/two")), "2");
  EXPECT_FALSE(fs::exists(path("dest/new")));
}

TEST_F(Unpack, DamagedOrMissingArchiveIsAnError) {
  write_archive(path("good.lzh"), {{"A.ASC", std::string(20000, 'a')}});
  std::string bytes = slurp(path("good.lzh"));
  // The cut falls within the 20000 bytes of data, so the entry's header is still whole. The damage
  // shows only when the data is read, which a check must therefore do too.
  std::ofstream(path("cut.lzh"), std::ios::binary) << bytes.substr(0, 1500);
  make_dir("dest");
  EXPECT_FALSE(unpack_archive(path("cut.lzh"), path("dest"), true).error.empty());
  EXPECT_FALSE(unpack_archive(path("none.lzh"), path("dest"), true).error.empty());
  Unpacked ok = unpack_archive(path("good.lzh"), path("dest"), false);
  EXPECT_TRUE(ok.ok()) << ok.error;
  EXPECT_EQ(fs::file_size(path("dest/A.ASC")), 20000u);
}

TEST(KeyText, ControlKeysAreNeverKept) {
  // Control characters give no text, including 127 (delete) and 0x9B, which lies in the second
  // control range from 0x80 to 0x9F.
  for (int key : {0, 3, 26, 27, 127, 0x9B}) EXPECT_EQ(key_text(key, true), "") << key;
  EXPECT_EQ(key_text('a', true), "a");
  // With true the key is a Unicode code point and comes back as UTF-8: two bytes for 0xE9, three
  // for 0x2588. With false, 0xE9 stays the single byte it is.
  EXPECT_EQ(key_text(0xE9, true), "\xC3\xA9");
  EXPECT_EQ(key_text(0x2588, true), "\xE2\x96\x88");
  EXPECT_EQ(key_text(0xE9, false), "\xE9");
  std::string s = "a\xC3\xA9";
  // The text is three bytes but two characters. Dropping the last one must take both bytes of the
  // é, or half a character would remain.
  EXPECT_EQ(char_count(s), 2);
  drop_last_char(s);
  EXPECT_EQ(s, "a");
}

TEST(Cp437, PasswordsAreKeptAsCallersTerminalsSendThem) {
  // Every character of the code page, typed on a UTF-8 console, becomes its
  // byte again.
  for (int b = 128; b < 256; ++b) {
    std::string typed;
    harness::append_utf8(typed, harness::cp437_code_point(uint8_t(b)));
    std::string out;
    ASSERT_TRUE(utf8_to_cp437(typed, &out)) << b;
    EXPECT_EQ(out, std::string(1, char(b))) << b;
  }
  std::string out;
  ASSERT_TRUE(utf8_to_cp437("Caf\xC3\xA9 \xE2\x96\x88!", &out));
  EXPECT_EQ(out, "Caf\x82 \xDB!");
  // In turn: the euro sign and an emoji, which code page 437 does not have, then a sequence cut
  // short and a continuation byte with no lead byte.
  for (const char* bad : {"\xE2\x82\xAC", "\xF0\x9F\x98\x80", "a\xC3", "\xA9"})
    EXPECT_FALSE(utf8_to_cp437(bad, &out)) << "no code page 437 byte for it";
}

TEST(ShellWord, QuotesWhatTheShellWouldSplit) {
  EXPECT_EQ(shell_word("/sbbs/exec/baja"), "/sbbs/exec/baja");
  EXPECT_EQ(shell_word("/home/my bbs"), "'/home/my bbs'");
  // Nothing can be escaped inside single quotes, so the quoted part is closed, a quote is added
  // with a backslash, and a new quoted part is opened: 'it' then \' then 's'.
  EXPECT_EQ(shell_word("it's"), "'it'\\''s'");
}

}  // namespace
}  // namespace install
