/*
 * Checks the bar's layout by comparing whole lines or slices built by status_bar_line, then checks
 * status_bar itself by filling a drop file and reading what the fake host captured. The layout
 * tests need no fixture, since the formatter depends only on its arguments; the drop-file test
 * does, as it also reads the global caller name.
 */
#include "services/status_bar.hpp"

#include <gtest/gtest.h>

#include "services/test_home.hpp"

namespace services {
namespace {

class StatusBarHome : public testing::HomeTest {};

TEST(StatusBar, EightyBytesForLocalComPortAndLongName) {
  // With no field over its width the parts add up to 79 bytes, so one blank completes the line.
  std::string local = status_bar_line(0, "Joe Caller", "555-555-0100", "0", "0", "0", "38400");
  EXPECT_EQ(local,
            "CTR-T CHAT \263        Joe Caller \263 555-555-0100 \263 Local \263 IRQ 0 \263    0 "
            "\263    38400 ");
  EXPECT_EQ(local.size(), 80u);

  std::string com = status_bar_line(1, "Joe Caller", "555-555-0100", "2", "4", "2F8", "38400");
  EXPECT_EQ(com.substr(0, 11), "CTR-T EXIT ");
  // A one-digit port is padded to two cells, hence "COM 2".
  EXPECT_NE(com.find("\263 COM 2 \263 IRQ 4 \263  2F8 \263"), std::string::npos);
  EXPECT_EQ(com.size(), 80u);

  std::string name20 = "Abcdefghijklmnopqrst";
  std::string cut = status_bar_line(0, name20, "555-555-0100", "0", "0", "0", "38400");
  EXPECT_EQ(cut.substr(11, 21), "\263 Abcdefghijklmnopq \263");
  EXPECT_EQ(cut.size(), 80u);

  // Fields over their widths push the line past 80: cut, not wrapped.
  std::string wide = status_bar_line(0, name20, "1234567890123", "1234567890", "1234567890",
                                     "1234567890", "12345678901234567890");
  // Uncut, these fields would make 114 bytes.
  EXPECT_EQ(wide.size(), 80u);
  EXPECT_EQ(wide.substr(0, 32), cut.substr(0, 32));
}

TEST(StatusBar, AFieldEndsAtAZeroByte) {
  // A field is shown up to a zero byte in it, aligned as if it ended there.
  using namespace std::string_literals;
  // The port is padded by its full length before the zero byte ends it: "2\0x" counts as three
  // bytes, so the result is "COM2" without the inner blank.
  std::string line =
      status_bar_line(0, "Joe\0Caller"s, "555\0-0100"s, "2\0x"s, "4", "2F8", "38\0"s);
  EXPECT_EQ(line,
            "CTR-T CHAT \263               Joe \263          555 \263  COM2 \263 IRQ 4 \263  2F8 "
            "\263       38 ");
}

TEST_F(StatusBarHome, ReadsTheDropFile) {
  std::vector<std::string> drop(40, "");
  drop[17] = "555-555-0100";
  drop[18] = "2";
  drop[19] = "4";
  drop[20] = "2F8";
  drop[21] = "38400";
  set_drop(drop);
  core::user_name = "A Very Long Name Here";
  status_bar(0);
  EXPECT_EQ(fake.last_status_bar,
            status_bar_line(0, "A Very Long Name Here", "555-555-0100", "2", "4", "2F8", "38400"));
  EXPECT_NE(fake.last_status_bar.find("A Very Long Name "), std::string::npos);
  EXPECT_EQ(core::user_name, "A Very Long Name Here");
  EXPECT_TRUE(fake.out.empty());  // nothing reaches the caller
}

}  // namespace
}  // namespace services
