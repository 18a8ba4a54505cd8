#include "core/console_info.hpp"

#include "core/globals.hpp"
#include "core/test_home.hpp"
#include "kit/state.hpp"

namespace core {
namespace {

class ConsoleInfoTest : public testing::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    host::WallTime t;
    t.epoch_seconds = 1'800'000'000;
    fake.set_wall(t);
    kit::drop_info.rows = 24;
    kit::drop_info.start_time = fake.now_seconds();
    kit::drop_info.start_wall = host::wall_now();
    kit::drop_info.time_left = 3600;
    door_start_time = static_cast<int64_t>(fake.now_seconds());
  }
};

// On and left are wall-clock moments, so the console counts by itself;
// left is the sooner of the BBS's time and the gate's own limit.
TEST_F(ConsoleInfoTest, TellsTheTimesAndWhatTheCallerDoesOnlyWhenItChanges) {
  const std::string on = "on=1800000000\n";
  struct Case {
    int limit;
    std::string left;
  } cases[] = {{180, "left=1800000180\n"}, {20000, "left=1800003600\n"}};
  for (const auto& c : cases) {
    door_time_limit = static_cast<int16_t>(c.limit);
    EXPECT_EQ(console_info_text(), "rows=24\n" + on + c.left);
  }
  fake.console_infos.clear();
  fake.advance(30);
  console_doing("at menu main");
  console_doing("at menu main");  // the same again: nothing sent
  {
    ConsoleDoing chat("chat with the sysop");
    console_page_reason("need \x1b[2Jhelp\r\n");  // the caller's bytes, never controls
  }
  console_page_reason("");
  const std::string head = "rows=24\n" + on + "left=1800003600\n";
  EXPECT_EQ(fake.console_infos, (std::vector<std::string>{
                                    head + "doing=at menu main\n",
                                    head + "doing=chat with the sysop\n",
                                    head + "doing=chat with the sysop\npage=need  [2Jhelp  \n",
                                    head + "doing=at menu main\npage=need  [2Jhelp  \n",
                                    head + "doing=at menu main\n",
                                }));
}

// Before the drop file is read there is nothing to tell but what he does.
TEST_F(ConsoleInfoTest, NothingKnownIsLeftOut) {
  kit::drop_info = {};
  console_doing("start");
  EXPECT_EQ(fake.console_infos, std::vector<std::string>{"doing=start\n"});
}

}  // namespace
}  // namespace core
