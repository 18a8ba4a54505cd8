/*
 * Checks the caller-text filter, the level parser and the message-folder functions against exact
 * results, the folder tests on real files in the fixture's message directory.
 */
#include "services/common.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "services/messages.hpp"
#include "services/test_home.hpp"
#include "services/validate.hpp"

namespace services {
namespace {

namespace fs = std::filesystem;

using testing::HomeTest;
using testing::write;

TEST(StripControl, DropsTerminalControlBytesKeepsCp437) {
  // The zero byte is joined as a one-character string, since a literal would end at it. Only ESC
  // itself goes, so "[2J" stays as plain text.
  std::string typed = std::string("a\033[2Jb\x7f\x01\x07") + std::string(1, '\0') + "c\xb0\xdb";
  EXPECT_EQ(strip_control(typed), "a[2Jbc\xb0\xdb");
}

TEST(ParseLevel, ReadsLikeTheCLibraryAndKeepsSixteenBits) {
  struct Case {
    const char* text;
    int16_t level;
  };
  // The last two wrap: 65537 is 0x10001 and keeps 1, 32768 is 0x8000 and turns negative.
  for (const Case& c : {Case{"89", 89}, Case{"  +12abc", 12}, Case{"-3", -3}, Case{"", 0},
                        Case{"abc", 0}, Case{"65537", 1}, Case{"32768", -32768}}) {
    EXPECT_EQ(parse_level(c.text), c.level) << c.text;
  }
}

TEST_F(HomeTest, MessageFilesComeInTheOrderOfTheirNumbers) {
  for (const char* n : {"10.msg", "2.msg", "1.msg", "notes.txt", "9.MSG"}) write(msgs / n, "x");
  EXPECT_EQ(message_files(msgs.string()),
            (std::vector<std::string>{"1.msg", "2.msg", "9.MSG", "10.msg", "notes.txt"}));
}

TEST_F(HomeTest, NewMessageTakesTheLowestFreeNumberAndReplacesNothing) {
  // 1, 2, 4, 5 after 3 was deleted: the count is 4, and 5 is taken.
  for (const char* n : {"1.msg", "2.msg", "4.msg", "5.MSG"}) write(msgs / n, n);
  // The search starts at 5, so the gap at 3 stays; 5.MSG counts as taken despite its capitals.
  NewMessage made = create_message_file(msgs.string(), 5);
  ASSERT_TRUE(made.file.is_open());
  EXPECT_EQ(made.path, (msgs / "6.msg").string());
  EXPECT_EQ(testing::slurp(msgs / "5.MSG"), "5.MSG");

  NewMessage nowhere = create_message_file((root / "no-such-folder").string(), 1);
  EXPECT_FALSE(nowhere.file.is_open());
}

}  // namespace
}  // namespace services
