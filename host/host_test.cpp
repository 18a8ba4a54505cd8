#include "host/host.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "host/fake_host.hpp"

namespace host {
namespace {

TEST(WallTimeTest, CalendarFieldsOfAMoment) {
  struct Case {
    int64_t epoch;
    int hundredths;
    WallTime want;
  } cases[] = {
      {0, 0, {1970, 1, 1, 0, 0, 0, 0, 0}},
      {951782399, 99, {2000, 2, 28, 23, 59, 59, 99, 951782399}},  // the eve of a leap day
      {951868800, 5, {2000, 3, 1, 0, 0, 0, 5, 951868800}},
  };
  for (const auto& c : cases) {
    WallTime w = wall_time(c.epoch, c.hundredths, Zone::utc);
    EXPECT_EQ(
        std::tie(w.year, w.month, w.day, w.hour, w.minute, w.second, w.hundredths, w.epoch_seconds),
        std::tie(c.want.year, c.want.month, c.want.day, c.want.hour, c.want.minute, c.want.second,
                 c.want.hundredths, c.want.epoch_seconds))
        << c.epoch;
  }
  // The fake host's clock moves the wall clock with it, hundredths included.
  FakeHost fake;
  fake.set_wall(wall_time(951782399, 90, Zone::utc));
  fake.advance(1.5);
  WallTime later = fake.wall_now();
  EXPECT_EQ(std::tie(later.day, later.hour, later.second, later.hundredths),
            std::make_tuple(29, 0, 1, 40));
}

TEST(WriteTextTest, LineEndsGoOutAsCrLfAndEverythingElseUnchanged) {
  struct Case {
    std::string text;
    std::string sent;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\n", "\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"one\ntwo", "one\r\ntwo"},
      {"ends\n", "ends\r\n"},
      // A CR of its own stays, so CR LF in the text becomes CR CR LF, as a
      // DOS text stream wrote it.
      {"dos\r\n", "dos\r\r\n"},
      {std::string("\0\n\xdb\x1b[2J\n", 8), std::string("\0\r\n\xdb\x1b[2J\r\n", 10)},
  };
  for (const auto& c : cases) {
    FakeHost fake;
    write_text(c.text);
    EXPECT_EQ(fake.out, c.sent) << testing::PrintToString(c.text);
    write_binary(c.text);
    EXPECT_EQ(fake.out, c.sent + c.text) << "binary mode leaves the bytes alone";
  }
}

}  // namespace
}  // namespace host
