/*
 * Checks the file that marks the sysop as available and the console's frame format, without a
 * server or a socket. The frame test joins several frames into one stream and feeds it back in
 * pieces, as a socket may deliver it.
 */
#include "host/console.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "host/console_protocol.hpp"
#include "host/fake_host.hpp"
#include "host/files.hpp"

namespace host {
namespace {

TEST(SysopAvailableTest, FollowsTheFileInAnyCase) {
  FakeHost fake;
  const std::string home = fake.temp_dir().string();
  EXPECT_FALSE(sysop_available(home));
  ASSERT_TRUE(write_file(join(home, "sysop.avl"), ""));
  EXPECT_TRUE(sysop_available(home));
  EXPECT_TRUE(sysop_available(home + "/"));
  ASSERT_TRUE(remove_file(join(home, "SYSOP.AVL")));
  EXPECT_FALSE(sysop_available(home));
  // A directory that does not exist counts as not available.
  EXPECT_FALSE(sysop_available(join(home, "missing")));
}

}  // namespace
}  // namespace host

namespace host::console_proto {
namespace {

TEST(ConsoleFramesTest, FramesSurviveAnySplitOfTheStream) {
  std::string stream = frame(status_bar, std::string(80, 'S')) + frame(clear) +
                       frame(tone, tone_payload(2000, 150)) +
                       frame(screen, std::string(kMaxPayload, '\xdb'));
  // 80 is 0x0050, high byte first. The literal needs its length because of the zero in it.
  ASSERT_EQ(stream.substr(0, 3), std::string("S\x00\x50", 3));
  // Steps of 1 and 2 cut even the 3-byte headers; the last step delivers all four frames at once.
  for (size_t step : {size_t{1}, size_t{2}, size_t{7}, stream.size()}) {
    std::string buffer;
    std::vector<Frame> got;
    for (size_t at = 0; at < stream.size(); at += step) {
      buffer += stream.substr(at, step);
      while (auto f = take_frame(buffer)) got.push_back(*f);
    }
    ASSERT_EQ(got.size(), 4u) << "step " << step;
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(got[0].type, status_bar);
    EXPECT_EQ(got[0].payload, std::string(80, 'S'));
    EXPECT_EQ(got[1].type, clear);
    EXPECT_TRUE(got[1].payload.empty());
    int hz = 0, ms = 0;
    EXPECT_TRUE(parse_tone(got[2].payload, &hz, &ms));
    EXPECT_EQ(hz, 2000);
    EXPECT_EQ(ms, 150);
    EXPECT_EQ(got[3].payload.size(), kMaxPayload);
  }
  int hz = 0, ms = 0;
  // Five bytes cannot hold the two 32-bit values.
  EXPECT_FALSE(parse_tone("short", &hz, &ms));
}

}  // namespace
}  // namespace host::console_proto
