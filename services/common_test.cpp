#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "services/services.hpp"
#include "services/test_home.hpp"

namespace services {
namespace {

namespace fs = std::filesystem;

using testing::HomeTest;
using testing::write;

TEST(Passwords, MatchOnlyTheWholeStoredText) {
  struct Case {
    const char* typed;
    const char* stored;
    bool match;
  };
  for (const Case& c : {Case{"abc", "abc", true}, Case{"abd", "abc", false},
                        Case{"ab", "abc", false}, Case{"abcd", "abc", false},
                        Case{"ABC", "abc", false}, Case{"", "", false}, Case{"x", "", false}}) {
    EXPECT_EQ(passwords_match(c.typed, c.stored), c.match) << c.typed << " / " << c.stored;
  }
}

TEST(StripControl, DropsTerminalControlBytesKeepsCp437) {
  std::string typed = std::string("a\033[2Jb\x7f\x01\x07") + std::string(1, '\0') + "c\xb0\xdb";
  EXPECT_EQ(strip_control(typed), "a[2Jbc\xb0\xdb");
}

TEST(ParseLevel, ReadsLikeTheCLibraryAndKeepsSixteenBits) {
  struct Case {
    const char* text;
    int16_t level;
  };
  for (const Case& c : {Case{"89", 89}, Case{"  +12abc", 12}, Case{"-3", -3}, Case{"", 0},
                        Case{"abc", 0}, Case{"65537", 1}, Case{"32768", -32768}}) {
    EXPECT_EQ(parse_level(c.text), c.level) << c.text;
  }
}

TEST(StatusBar, EightyBytesForLocalComPortAndLongName) {
  std::string local = status_bar_line(0, "Joe Caller", "555-555-0100", "0", "0", "0", "38400");
  EXPECT_EQ(local,
            "CTR-T CHAT \263        Joe Caller \263 555-555-0100 \263 Local \263 IRQ 0 \263    0 "
            "\263    38400 ");
  EXPECT_EQ(local.size(), 80u);

  std::string com = status_bar_line(1, "Joe Caller", "555-555-0100", "2", "4", "2F8", "38400");
  EXPECT_EQ(com.substr(0, 11), "CTR-T EXIT ");
  EXPECT_NE(com.find("\263 COM 2 \263 IRQ 4 \263  2F8 \263"), std::string::npos);
  EXPECT_EQ(com.size(), 80u);

  std::string name20 = "Abcdefghijklmnopqrst";
  std::string cut = status_bar_line(0, name20, "555-555-0100", "0", "0", "0", "38400");
  EXPECT_EQ(cut.substr(11, 21), "\263 Abcdefghijklmnopq \263");
  EXPECT_EQ(cut.size(), 80u);

  // Fields over their widths push the line past 80: cut, not wrapped.
  std::string wide = status_bar_line(0, name20, "1234567890123", "1234567890", "1234567890",
                                     "1234567890", "12345678901234567890");
  EXPECT_EQ(wide.size(), 80u);
  EXPECT_EQ(wide.substr(0, 32), cut.substr(0, 32));
}

TEST_F(HomeTest, MessageFilesComeInTheOrderOfTheirNumbers) {
  for (const char* n : {"10.msg", "2.msg", "1.msg", "notes.txt", "9.MSG"}) write(msgs / n, "x");
  EXPECT_EQ(message_files(msgs.string()),
            (std::vector<std::string>{"1.msg", "2.msg", "9.MSG", "10.msg", "notes.txt"}));
}

TEST_F(HomeTest, NewMessageTakesTheLowestFreeNumberAndReplacesNothing) {
  // 1, 2, 4, 5 after 3 was deleted: the count is 4, and 5 is taken.
  for (const char* n : {"1.msg", "2.msg", "4.msg", "5.MSG"}) write(msgs / n, n);
  NewMessage made = create_message_file(msgs.string(), 5);
  ASSERT_TRUE(made.file.is_open());
  EXPECT_EQ(made.path, (msgs / "6.msg").string());
  EXPECT_EQ(testing::slurp(msgs / "5.MSG"), "5.MSG");

  NewMessage nowhere = create_message_file((root / "no-such-folder").string(), 1);
  EXPECT_FALSE(nowhere.file.is_open());
}

}  // namespace
}  // namespace services
