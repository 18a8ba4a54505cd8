/*
 * Checks the tick delay, the carrier check and the time limit against a fake host whose clock and
 * input the tests steer. A check that ends the process surfaces as host::ProcessEnded, which
 * exit_code_of turns into its code; -1 means the call returned.
 */
#include "kit/timers.hpp"

#include <gtest/gtest.h>

#include "kit/test_support.hpp"

namespace kit {
namespace {

using Timers = KitTest;

TEST_F(Timers, DelayCountsWholeTicks) {
  // Milliseconds asked, and the tick changes the wait lasts: the budget
  // (ms - 10) / 55 plus one.
  const struct {
    uint16_t ms;
    int64_t ticks;
  } cases[] = {{0, 1},   {1, 1},   {10, 1},    {50, 1},      {100, 2},
               {150, 3}, {500, 9}, {3500, 64}, {30000, 546}, {65000, 546}};
  // For 3500, (3500 - 10) / 55 is 63, so 64 ticks; 65000 is capped at 30000 and gives the same
  // 546.
  for (const auto& c : cases) {
    int64_t start = host::tick_count();
    delay_ms(c.ms);
    EXPECT_EQ(host::tick_count() - start, c.ticks) << c.ms << " ms";
    // It wakes on the tick boundary itself, not somewhere after it.
    EXPECT_EQ(host::monotonic_us(), host::tick_start_us(host::tick_count())) << c.ms << " ms";
  }
}

TEST_F(Timers, CtrlBreakEndsADelayAtOnce) {
  double start = host.now_seconds();
  // Uninterrupted, the delay would last 64 ticks, about 3.5 seconds.
  host.break_after(0.5);
  delay_ms(3500);
  EXPECT_NEAR(host.now_seconds() - start, 0.5, 0.001);
  // The kit's own break handling ran as well.
  EXPECT_TRUE(output_aborted);
  EXPECT_FALSE(host.break_pending());
}

TEST_F(Timers, CarrierCheck) {
  drop_info.carrier_watch = 0;
  // With the watch off, check_carrier returns before it looks at the input.
  host.end_input_after(0);
  EXPECT_EQ(exit_code_of([] { check_carrier(); }), -1);
  drop_info.carrier_watch = 1;
  EXPECT_EQ(exit_code_of([] { check_carrier(); }), 0);
  EXPECT_EQ(host.out, "");
}

TEST_F(Timers, CarrierCheckWhileTheCallerIsThere) {
  drop_info.carrier_watch = 1;
  EXPECT_EQ(exit_code_of([] { check_carrier(); }), -1);
}

TEST_F(Timers, TimeCheck) {
  const struct {
    uint8_t level;
    const char* exemptions;
    double used;
    int code;
  } cases[] = {
      {50, "", 600, -1},
      {50, "", 601, 0},
      {89, "ABC", 700, 0},
      {90, "", 5000, -1},
      {50, "   T      ", 5000, -1},
  };
  for (const auto& c : cases) {
    // The reset empties drop_info, so the terminal and the record are filled in after it. The
    // limit is strict: 600 of 600 seconds used passes, 601 ends the run.
    reset_kit_state();
    terminal(3);
    drop_info.level = c.level;
    drop_info.exemptions = c.exemptions;
    drop_info.time_left = 600;
    drop_info.start_time = host::monotonic_seconds();
    host.advance(c.used);
    host.take_output();
    EXPECT_EQ(exit_code_of([] { time_check(); }), c.code) << int(c.level) << " " << c.used;
    EXPECT_EQ(host.take_output(), c.code == 0 ? "\n\033[31m\033[1mTime's up.\n" : "");
  }
}

}  // namespace
}  // namespace kit
