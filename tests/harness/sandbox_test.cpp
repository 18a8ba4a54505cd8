/*
 * Checks the sandbox BBS writer from the bytes up. The first tests pin the layout of single files
 * (drop file, node records, name list, data.cfg) by line index or byte offset; the later ones lay
 * out whole trees with write_all() and read them back. Small distributions made in the temporary
 * folder stand for the shipped files, each with contents that tell where a copy came from.
 * Settings, users and drop file fields have to be set on the sandbox before write_all(), which
 * puts them on disk.
 */
#include "tests/harness/sandbox.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace harness {
namespace {

// An end mark closes a line and does not open another: "a\r\n" gives one line, "a\r\n\r\nb" gives
// three with an empty one in the middle. A last line without its mark is kept.
std::vector<std::string> split_lines(const std::string& s, const std::string& end) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find(end, i);
    if (j == std::string::npos) {
      out.push_back(s.substr(i));
      break;
    }
    out.push_back(s.substr(i, j - i));
    i = j + end.size();
  }
  return out;
}

TEST(DropFile, EveryLineInItsPlace) {
  DropFile d;
  d.user_name = "Ann";
  d.ctrl_dir = "/bbs/ctrl/";
  d.node_number = 3;
  d.time_left = 1234;
  d.level = 95;
  d.user_number = 17;
  d.com_port = 1;
  d.status_address = 65536;
  d.program_names = {"One", "Two"};
  d.exemptions = "T";
  d.restrictions = "C";
  d.idle_mode = "3";
  d.exec_dir = "/bbs/exec/";
  d.input_yield = "10";
  auto l = d.lines();
  // 32 lines come before the program names, the last of them the count of names; then the 2 names
  // and 18 more lines make 52.
  ASSERT_EQ(l.size(), 32u + 2 + 18);
  EXPECT_EQ(l[0], "Ann");
  EXPECT_EQ(l[4], "/bbs/ctrl/");
  EXPECT_EQ(l[7], "3");
  EXPECT_EQ(l[8], "1234");
  EXPECT_EQ(l[9], "Y");
  EXPECT_EQ(l[12], "95");
  EXPECT_EQ(l[16], "17");
  EXPECT_EQ(l[18], "1");
  EXPECT_EQ(l[30], "65536");
  EXPECT_EQ(l[31], "2");
  EXPECT_EQ(l[32], "One");
  EXPECT_EQ(l[33], "Two");
  // The names push everything behind them down, so these indexes count from 34: the exemptions are
  // at 36 and the input yield, the last line, at 51.
  const size_t after = 32 + 2;  // index of line 32+N+1
  EXPECT_EQ(l[after + 2], "T");
  EXPECT_EQ(l[after + 3], "C");
  EXPECT_EQ(l[after + 10], "3");
  EXPECT_EQ(l[after + 13], "/bbs/exec/");
  EXPECT_EQ(l[after + 17], "10");

  // A fixed line count cuts the file short: of the 52 lines the first 32 stay, which ends just
  // before the names.
  d.line_count = 32;
  EXPECT_EQ(d.lines().size(), 32u);
}

TEST(NodeDab, FieldsAreLittleEndianFifteenBytes) {
  NodeRecord r;
  r.status = 3;
  r.errors = 1;
  r.action = 8;
  // Each multi-byte value has bytes that differ, so a swapped order shows: 0x1234 must come out as
  // 34 12, and 750, which is 0x02EE, as ee 02. Three single bytes, four pairs and one group of
  // four make the 15.
  r.user = 0x1234;
  r.rate = 0xABCD;
  r.misc = 0x0811;
  r.aux = 750;
  r.extaux = 0x01020304;
  std::string b = node_dab_bytes({NodeRecord{}, r});
  ASSERT_EQ(b.size(), 30u);
  EXPECT_EQ(b.substr(0, 15), std::string(15, '\0'));
  EXPECT_EQ(b.substr(15), std::string("\x03\x01\x08\x34\x12\xcd\xab\x11\x08\xee\x02"
                                      "\x04\x03\x02\x01",
                                      15));
}

TEST(NameDat, EtxPaddingAndCrLf) {
  // A record is 25 characters and CR LF, 27 bytes in all. "Sysop" gets 20 ETX bytes, and the name
  // of 40 is cut to 25 so that the records after it keep their offsets.
  std::string b = name_dat_bytes({"Sysop", "", std::string(40, 'n')});
  ASSERT_EQ(b.size(), 3u * 27);
  EXPECT_EQ(b.substr(0, 27), "Sysop" + std::string(20, '\x03') + "\r\n");
  EXPECT_EQ(b.substr(27, 27), std::string(25, '\x03') + "\r\n");  // a deleted user
  EXPECT_EQ(b.substr(54, 25), std::string(25, 'n'));
  // The second argument is the width of the name field: 30 and CR LF make 32.
  EXPECT_EQ(name_dat_bytes({"Al"}, 30).size(), 32u);
}

TEST(DataCfg, InstallerHeadWithEmptyLine45) {
  DataCfg c("/home/sysop/sbbs/xtrn/thwn", "/home/sysop/sbbs/exec", "/home/sysop/sbbs");
  c.set_system_password("open sesame");
  c.set_min_level(20);
  // set_line() counts from 1, while the split lines below count from 0, so this value is read back
  // at lines[40].
  c.set_line(41, "0");  // no password needed
  c.tail = "tail line\r\n";
  auto lines = split_lines(c.bytes(), "\r\n");
  // 45 lines of head, the last one empty, and one line of tail.
  ASSERT_EQ(lines.size(), 46u);
  EXPECT_EQ(lines[0], "/h");
  EXPECT_EQ(lines[1], "/home/sysop/sbbs/exec");
  EXPECT_EQ(lines[2], "30");
  EXPECT_EQ(lines[9], "open sesame");
  EXPECT_EQ(lines[11], "20");
  EXPECT_EQ(lines[12], "/home/sysop/sbbs/xtrn/thwn/LOGS");
  EXPECT_EQ(lines[15], "/home/sysop/sbbs/xtrn/thwn/MSGS");
  EXPECT_EQ(lines[25], "/home/sysop/sbbs/xtrn/thwn/MENU");
  EXPECT_EQ(lines[31], "1");
  EXPECT_EQ(lines[32], "BATTLE.TON");
  EXPECT_EQ(lines[40], "0");
  EXPECT_EQ(lines[41], "/home/sysop/sbbs");
  EXPECT_EQ(lines[43], "1");
  EXPECT_EQ(lines[44], "");
  EXPECT_EQ(lines[45], "tail line");
  EXPECT_THROW(c.set_line(45, "x"), std::out_of_range);
  EXPECT_THROW(c.set_line(0, "x"), std::out_of_range);
}

TEST(Sandbox, LaysOutTheBbsAndTheHome) {
  namespace fs = std::filesystem;
  // The process number in the name keeps test runs going on at the same time out of each other's
  // folder.
  fs::path dist = fs::temp_directory_path() / ("twdist." + std::to_string(getpid()));
  fs::create_directories(dist / "sub");
  {
    // Used only for its write_file(), which also makes missing folders such as tone. It must not
    // remove its root at the end of the block, since the next sandbox copies from there.
    Sandbox scratch({.root = dist.string(), .remove_on_exit = false});
    scratch.write_file((dist / "MAIN.ASC").string(), "screen");
    // The two modules need different contents: hangup_module() tells by the bytes of hangup.bin
    // which of them is installed.
    scratch.write_file((dist / "blank.bin").string(), "blank");
    scratch.write_file((dist / "tnt.bin").string(), "tnt");
    scratch.write_file((dist / "sub" / "main.cmd").string(), "menu");
    scratch.write_file((dist / "DATACFG.TAIL").string(), "the tail\n");
    // This file, README, the tools folder and DATACFG.TAIL are in the distribution but must not
    // turn up in the home directory.
    scratch.write_file((dist / "CMakeLists.txt").string(), "# build");
    scratch.write_file((dist / "README").string(), "notes");
    scratch.write_file((dist / "tools" / "look.py").string(), "#");
    scratch.write_file((dist / "tone" / "BATTLE.TON").string(), "tune");
    scratch.write_file((dist / "THEPASS.ASC").string(), "the password is");
  }
  std::string root;
  {
    Sandbox s({.dist_dir = dist.string()});
    // Kept outside the block, so that the removal can be checked after the sandbox is gone.
    root = s.root();
    s.drop.node_number = 2;
    s.drop.user_name = "Ann";
    s.users = {"Sysop", "Ann"};
    s.write_all();

    const std::string home = s.home_dir();
    EXPECT_EQ(s.read(home + "/MAIN.ASC"), "screen");
    EXPECT_EQ(s.read(home + "/sub/main.cmd"), "menu");
    EXPECT_FALSE(s.exists(home + "/CMakeLists.txt"));
    for (const char* left_out : {"DATACFG.TAIL", "README", "tools"})
      EXPECT_FALSE(s.exists(home + "/" + left_out)) << left_out;
    for (const char* d : {"TEXT", "MENU", "LOGS", "TONE", "BULLET", "MSGS"})
      EXPECT_TRUE(fs::is_directory(home + "/" + d)) << d;
    // As the installer unpacks: the tone folder goes into TONE, and the two
    // files that hold passwords are their owner's alone.
    EXPECT_EQ(s.read(home + "/TONE/BATTLE.TON"), "tune");
    EXPECT_FALSE(s.exists(home + "/tone"));
    // The mask leaves the nine permission bits, which must be exactly 0600.
    for (const char* secret : {"data.cfg", "THEPASS.ASC"})
      EXPECT_EQ(fs::status(home + "/" + secret).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write)
          << secret;
    EXPECT_EQ(s.read(home + "/homedir.dat"), home + "\r\n\r\n");
    auto cfg = s.read(home + "/data.cfg");
    ASSERT_TRUE(cfg);
    EXPECT_NE(cfg->find("\r\n\r\nthe tail\r\n"), std::string::npos);
    EXPECT_EQ(split_lines(*cfg, "\r\n")[1], s.exec_dir());
    EXPECT_EQ(s.hangup_module(), "blank.bin");

    auto xtrn = s.read(s.node_dir(2) + "/XTRN.DAT");
    ASSERT_TRUE(xtrn);
    auto l = split_lines(*xtrn, "\r\n");
    EXPECT_EQ(l[0], "Ann");
    EXPECT_EQ(l[4], s.ctrl_dir() + "/");
    EXPECT_EQ(l[5], s.data_dir() + "/");
    EXPECT_EQ(l[7], "2");
    // Four records of 15 bytes, though the caller is on node 2.
    EXPECT_EQ(s.read(s.ctrl_dir() + "/NODE.DAB")->size(), 4u * 15);
    // The second record starts at byte 27, behind the first name's 25 characters and CR LF.
    EXPECT_EQ(s.read(s.data_dir() + "/USER/NAME.DAT")->substr(27, 3), "Ann");
    EXPECT_TRUE(fs::is_directory(s.data_dir() + "/msgs"));

    auto env = s.door_env();
    EXPECT_EQ(env["SBBSNODE"], s.node_dir(2) + "/");
    EXPECT_EQ(env["SBBSNNUM"], "2");

    // The module a hang-up installs, then one that matches neither.
    s.write_file(s.exec_dir() + "/hangup.bin", "tnt");
    EXPECT_EQ(s.hangup_module(), "tnt.bin");
    s.write_file(s.exec_dir() + "/hangup.bin", "half");
    EXPECT_EQ(s.hangup_module(), "");
  }
  EXPECT_FALSE(fs::exists(root));  // a fresh sandbox is removed
  fs::remove_all(dist);
}

TEST(Sandbox, NodeRecordsAndNamesReadBackAsWritten) {
  // The fields of the second record all differ, so two that changed places would show.
  const std::vector<NodeRecord> nodes = {{}, {3, 1, 2, 0x1234, 0x5678, 0x9abc, 0xdef0, 0x89abcdef}};
  const std::string bytes = node_dab_bytes(nodes);
  auto back = node_dab_records(bytes + "short");  // a torn last record is dropped
  ASSERT_EQ(back.size(), 2u);
  // The records are compared by writing them out again; the byte layout itself is pinned by the
  // NodeDab test.
  EXPECT_EQ(node_dab_bytes(back), bytes);
  const std::vector<std::string> names = {"Sysop", "", "Ann Other"};
  // The padding must come off again, and the empty name in the middle must stay, or the names
  // after it would move up one place.
  EXPECT_EQ(name_dat_names(name_dat_bytes(names)), names);
}

// A sandbox laid out again over an earlier one: what the doors and an
// earlier distribution left stays as each policy says; the settings follow
// the new layout.
TEST(Sandbox, LayingOutAgainKeepsWhatThePolicyKeeps) {
  namespace fs = std::filesystem;
  using Existing = Sandbox::Options::Existing;
  const fs::path top = fs::temp_directory_path() / ("twagain." + std::to_string(getpid()));
  const fs::path first = top / "first", second = top / "second";
  // MAIN.ASC stands for the files of the distribution and usercnt.dat for the counts a door keeps;
  // together they tell the three policies apart.
  struct Case {
    Existing existing;
    const char* screen;  // MAIN.ASC after the second layout
    const char* count;   // usercnt.dat after it
  };
  const Case cases[] = {
      {Existing::replace, "second", "0"},
      {Existing::keep, "first", "2"},
      {Existing::keep_counts, "second", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.existing));
    // Each policy starts from nothing, so no row sees what the row before it left.
    fs::remove_all(top);
    Sandbox scratch({.root = top.string(), .remove_on_exit = false});
    for (const fs::path& d : {first, second}) {
      // The file holds its folder's name, so its text tells which distribution it came from.
      scratch.write_file((d / "MAIN.ASC").string(), d.filename().string());
      scratch.write_file((d / "usercnt.dat").string(), "0");
      scratch.write_file((d / "USECRYPT.DAT").string(), "0");
    }
    // Only in the second distribution: it has to arrive under each policy, keep included, as there
    // is nothing older to keep.
    scratch.write_file((second / "NEW.ASC").string(), "new");
    const std::string root = (top / "bbs").string();
    {
      Sandbox s({.root = root, .dist_dir = first.string(), .remove_on_exit = false});
      s.write_all();
      // Changes made between the two layouts, as by use. users.dat is in neither distribution, so
      // no policy may touch it.
      s.write_file(s.home_dir() + "/usercnt.dat", "2");
      s.write_file(s.home_dir() + "/USECRYPT.DAT", "1");
      s.write_file(s.home_dir() + "/users.dat", "Ann\r\nBob\r\n");
    }
    Sandbox s({.root = root,
               .dist_dir = second.string(),
               .remove_on_exit = false,
               .existing = c.existing});
    // A password the first layout did not have: finding it afterwards proves that data.cfg was
    // written anew even under keep.
    s.cfg.set_system_password("again");
    s.write_all();
    const std::string home = s.home_dir();
    EXPECT_EQ(s.read(home + "/MAIN.ASC"), c.screen);
    EXPECT_EQ(s.read(home + "/usercnt.dat"), c.count);
    EXPECT_EQ(s.read(home + "/users.dat"), "Ann\r\nBob\r\n");
    EXPECT_EQ(s.read(home + "/NEW.ASC"), "new");
    EXPECT_EQ(s.read(home + "/USECRYPT.DAT"), "0") << "the switch follows the plain data.cfg";
    EXPECT_NE(s.read(home + "/data.cfg").value_or("").find("\r\nagain\r\n"), std::string::npos);
  }
  fs::remove_all(top);
}

TEST(Sandbox, LowerCaseNamesAndStandInModules) {
  // With no distribution to copy from, the sandbox has to make its own modules.
  Sandbox s({.dist_dir = "/nonexistent", .lower_case_names = true});
  s.write_all();
  EXPECT_EQ(s.hangup_module(), "blank.bin");
  // They must differ, or hangup_module() could not tell them apart. Two missing files would
  // compare equal, so this also fails when neither was written.
  EXPECT_NE(s.read(s.home_dir() + "/blank.bin"), s.read(s.home_dir() + "/tnt.bin"));
  EXPECT_TRUE(s.exists(s.node_dir(1) + "/xtrn.dat"));
  EXPECT_TRUE(s.exists(s.ctrl_dir() + "/node.dab"));
  EXPECT_TRUE(s.exists(s.data_dir() + "/user/name.dat"));
}

}  // namespace
}  // namespace harness
