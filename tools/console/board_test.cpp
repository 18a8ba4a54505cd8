/*
 * Checks how a BBS's node and home directories are found, how an overview line is laid out, and
 * how typed bytes become overview keys. The directory tests search a small board tree that is
 * built afresh for each test in a temporary directory. The line tests mostly fill one NodeView
 * step by step and carry it from check to check, so the order of their statements matters.
 */
#include "tools/console/board.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "host/fake_host.hpp"
#include "host/files.hpp"

namespace twconsole {
namespace {

namespace fs = std::filesystem;

class BoardTest : public testing::Test {
 protected:
  void SetUp() override {
    root = fake.temp_dir().string() + "/sbbs";
    // "nodes" has no number and must not be counted as a node. node10 shows that the order is by
    // number: sorted as text it would come before node2.
    for (const char* d : {"ctrl", "node1", "node2", "node10", "nodes", "xtrn/thwn"})
      fs::create_directories(root + "/" + d);
    ASSERT_TRUE(host::write_file(root + "/ctrl/NODE.DAB", std::string(45, '\0')));
  }
  std::vector<int> numbers(const std::vector<NodeDir>& nodes) {
    std::vector<int> out;
    for (const auto& n : nodes) out.push_back(n.number);
    return out;
  }
  host::FakeHost fake;
  std::string root;
};

TEST_F(BoardTest, FindsTheNodesOfARootACtrlDirectoryOrAList) {
  std::string error;
  EXPECT_EQ(numbers(find_nodes({root}, &error)), (std::vector<int>{1, 2, 10})) << error;
  EXPECT_EQ(numbers(find_nodes({root + "/ctrl/"}, &error)), (std::vector<int>{1, 2, 10}));
  // A node directory named on its own is numbered by its drop file.
  ASSERT_TRUE(
      host::write_file(root + "/node2/XTRN.DAT", "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\n4\r\n7\r\n"));
  // node10 is named first, yet the result is sorted by number. The 7 on the drop file's last line
  // overrides the 2 in node2's name, while node10 has no drop file and keeps the number of its
  // name.
  auto listed = find_nodes({root + "/node10", root + "/node2"}, &error);
  EXPECT_EQ(numbers(listed), (std::vector<int>{7, 10}));
  EXPECT_EQ(listed[0].dir, root + "/node2");
  // With nothing named, the BBS of $SBBSCTRL.
  ::setenv("SBBSCTRL", (root + "/ctrl").c_str(), 1);
  // The variable belongs to the whole process, so it is unset right after this call and cannot
  // lead later searches to this tree.
  EXPECT_EQ(numbers(find_nodes({}, &error)), (std::vector<int>{1, 2, 10}));
  ::unsetenv("SBBSCTRL");
  EXPECT_TRUE(find_nodes({root + "/missing"}, &error).empty());
  EXPECT_NE(error.find("not a directory"), std::string::npos);
  fs::create_directories(fake.temp_dir() / "empty/ctrl");
  EXPECT_TRUE(find_nodes({(fake.temp_dir() / "empty").string()}, &error).empty());
  EXPECT_NE(error.find("no node directories"), std::string::npos);
}

TEST_F(BoardTest, HomeDirectoryFromHomedirDatOrTheBbs) {
  auto nodes = find_nodes({root}, nullptr);
  EXPECT_EQ(find_home("", "", nodes), root + "/xtrn/thwn");
  fs::create_directories(root + "/elsewhere");
  const std::string prog = fake.temp_dir().string() + "/bin";
  fs::create_directories(prog);
  ASSERT_TRUE(host::write_file(prog + "/homedir.dat", root + "/elsewhere\r\n\r\n"));
  // homedir.dat beats the xtrn/thwn default, and its line end and blank line are no part of the
  // path. A directory given outright, as in the next check, beats both.
  EXPECT_EQ(find_home("", prog, nodes), root + "/elsewhere");
  EXPECT_EQ(find_home("/given/", prog, nodes), "/given");
  EXPECT_EQ(find_home("", "", {}), "");
}

TEST(OverviewLineTest, ShowsStateCallerAndAsMuchOfTheBarAsFits) {
  NodeView v;
  v.number = 3;
  EXPECT_EQ(overview_line(v, 20), "  3 no door         ");
  v.state = NodeView::door;
  v.caller = Caller{"Joe Caller", 50};
  v.status_bar = "CTR-T CHAT \xb3 Joe";
  std::string line = overview_line(v, 80);
  EXPECT_EQ(line.rfind("  3 door     Joe Caller", 0), 0u) << line;
  EXPECT_NE(line.find(" 50  CTR-T CHAT \xe2\x94\x82 Joe"), std::string::npos) << line;  // CP437 179
  // Cut to the width, whatever the bar holds; control bytes never reach the terminal.
  v.status_bar = std::string(200, 'x') + "\x1b[2J";
  EXPECT_EQ(overview_line(v, 80).size(), 80u);
  // Above, the cut alone would remove an escape that follows 200 letters. Here it comes first and
  // the line is wide enough to show it, so it has to be filtered out.
  v.status_bar = "\x1b[2J\a";
  EXPECT_EQ(overview_line(v, 120).find('\x1b'), std::string::npos);
  v.ringing = true;
  EXPECT_NE(overview_line(v, 80).find("PAGING"), std::string::npos);
  v.state = NodeView::foreign;
  v.owner = "mallory";
  EXPECT_NE(overview_line(v, 80).find("socket of mallory, not attached"), std::string::npos);
}

// What the door tells of its caller shows as a node list has it: minutes
// on, minutes left (rounded up), what he does, and a page's reason.
TEST(OverviewLineTest, ShowsTimesAndWhatTheCallerDoesAsTheDoorTellsThem) {
  NodeView v;
  v.number = 1;
  v.state = NodeView::door;
  v.caller = Caller{"Joe Caller", 50};
  v.status_bar = "CTR-T CHAT";
  apply_info(v, "rows=25\non=1000\nleft=4630\ndoing=at menu main\npage=need help\nnew=x\n");
  EXPECT_EQ(v.rows, 25);
  // now is 1190: 190 seconds since 1000 make 3 full minutes on, and 4630 - 1190 = 3440 seconds are
  // 57.3 minutes, shown as 58 left.
  const int64_t now = 1000 + 3 * 60 + 10;
  std::string line = overview_line(v, 80, now);
  EXPECT_EQ(line.substr(0, 66),
            "  1 door     Joe Caller                50    3m   58m at menu main")
      << line;
  // Under the overview's column heads.
  EXPECT_EQ(line.find("3m") + 2, overview_heading().find("On") + 2);
  EXPECT_EQ(line.find("58m") + 3, overview_heading().find("Left") + 4);
  EXPECT_EQ(line.find("at menu"), overview_heading().find("Doing"));
  EXPECT_EQ(line.find("CTR-T"), std::string::npos) << "the times take the bar's place";
  v.ringing = true;
  EXPECT_NE(overview_line(v, 80, now)
                .find("PAGING   Joe Caller                50    3m   58m "
                      "page: need help"),
            std::string::npos)
      << overview_line(v, 80, now);
  // The line is drawn again when either count changes: 4 minutes on at 1240,
  // 57 left at 4630 - 57 * 60 = 1210.
  EXPECT_EQ(next_minute_change(v, now), 1210);
  // Asked at the very second of a change, it gives the next one: 1240 comes before 1270, when 56
  // minutes would be left.
  EXPECT_EQ(next_minute_change(v, 1210), 1240);
  // Bad values are not taken; a door gone leaves nothing of it.
  apply_info(v, "rows=900\non=-5\nleft=soon\n");
  // Refused values put the fields back to 24 rows and 0 for the times; the earlier 25, 1000 and
  // 4630 are not kept.
  EXPECT_EQ(v.rows, 24);
  EXPECT_EQ(v.on, 0);
  EXPECT_EQ(v.left, 0);
  EXPECT_EQ(next_minute_change(v, now), 0);
  EXPECT_NE(overview_line(v, 80, now).find("CTR-T CHAT"), std::string::npos);
}

TEST(OverviewLineTest, TheKeysLineFitsAnEightyColumnConsole) {
  for (int width : {80, 100}) {
    std::string keys = overview_keys_text(width);
    EXPECT_LE(keys.size(), static_cast<size_t>(width)) << keys;
    for (const char* key : {"Enter open", "Ctrl-T answer", "a available/away", "r retry", "q quit"})
      EXPECT_NE(keys.find(key), std::string::npos) << width << ": " << keys;
  }
  EXPECT_EQ(overview_keys_text(10).size(), 10u);
}

TEST(OverviewKeysTest, ArrowsInEitherFormSplitOrWhole) {
  OverviewKeys keys;
  // The literal is split because \x14 followed directly by "a" would be read as one longer hex
  // escape.
  auto got = keys.feed(
      "\x1b[A\x1bOB\r\x14"
      "aq5");
  std::vector<OverviewKey> kinds;
  for (auto& k : got) kinds.push_back(k.key);
  EXPECT_EQ(kinds, (std::vector<OverviewKey>{OverviewKey::up, OverviewKey::down, OverviewKey::open,
                                             OverviewKey::answer, OverviewKey::availability,
                                             OverviewKey::quit, OverviewKey::none}));
  // The digit 5 is no command but picks a line, counted from 0.
  EXPECT_EQ(got.back().line, 4);
  EXPECT_TRUE(keys.feed("\x1b").empty());
  EXPECT_TRUE(keys.feed("[").empty());
  got = keys.feed("B");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].key, OverviewKey::down);
}

}  // namespace
}  // namespace twconsole
