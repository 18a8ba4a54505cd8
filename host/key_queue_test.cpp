#include "host/key_queue.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "host/fake_host.hpp"

namespace host {
namespace {

std::string drain(KeyQueue& q) {
  std::string keys;
  while (!q.empty()) keys += static_cast<char>(q.pop());
  return keys;
}

TEST(KeyQueueTest, TelnetEnterIsOneKeyEvenAcrossReads) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::vector<std::string> reads;  // what each read() brought
    std::string keys;
  } cases[] = {
      {"CR LF", {"pw\r\nnext\r\n"}, "pw\rnext\r"},
      {"CR NUL", {"pw\r\0next\r\0"s}, "pw\rnext\r"},
      {"CR, then LF in the next read", {"pw\r", "\nnext"}, "pw\rnext"},
      {"CR, then NUL in the next read", {"pw\r", "\0next"s}, "pw\rnext"},
      {"a lone LF stays", {"a\nb"}, "a\nb"},
      {"a lone NUL stays", {"a\0b"s}, "a\0b"s},
      {"CR CR LF: two Enters", {"\r\r\n"}, "\r\r"},
      {"CR LF LF: the second LF is a key", {"\r\n\n"}, "\r\n"},
      {"CR NUL LF: the LF is a key", {"\r\0\n"s}, "\r\n"},
      {"a bare CR", {"\r", "x"}, "\rx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyQueue q;
    for (const auto& r : c.reads) q.from_caller(r);
    EXPECT_EQ(drain(q), c.keys);
  }
}

TEST(KeyQueueTest, ConsoleKeysAreTakenAsTheyAre) {
  KeyQueue q;
  q.from_caller("\r");
  q.from_console("\n", 0);  // the sysop's own LF, between the caller's CR and LF
  q.from_caller("\n");
  EXPECT_EQ(drain(q), "\r\n");
}

// After a sysop's prompt his keys go: those waiting, and those that follow
// with less than the quiet spell between them. The caller's and the door's
// own put-back keys stay.
TEST(KeyQueueTest, DroppedConsoleKeysStayDroppedUntilTheConsoleIsQuiet) {
  constexpr int64_t kQuiet = KeyQueue::kConsoleQuietUs;
  KeyQueue q;
  q.from_console("ab", 0);
  q.from_caller("1");
  q.put_back("c");
  q.drop_console_keys(100);
  q.from_caller("2");
  q.from_console("x", 100 + kQuiet - 1);      // still the same typing
  q.from_console("y", 100 + 2 * kQuiet - 2);  // so is this: each key extends it
  q.put_back("d");                            // the door's own, never late
  q.from_console("z", 100 + 3 * kQuiet);      // after a quiet spell: counts
  q.from_console("w", 100 + 3 * kQuiet + 1);
  EXPECT_EQ(drain(q), "12dzw");
}

// The fake host's caller line follows the same rule, read by read, and a
// caller who drops ends the process as soon as a wait finds no key left.
TEST(FakeHostLineTest, EnterSplitOverTwoReadsIsOneKey) {
  FakeHost fake;
  fake.arrive_after(1, "pw\r");
  fake.arrive_after(2, std::string("\0x", 2));
  std::string keys;
  for (int i = 0; i < 4; ++i)
    keys += static_cast<char>(fake.next_key(fake.monotonic_us() + 5'000'000));
  EXPECT_EQ(keys, "pw\rx");
}

// The seconds from now until the wait ends the process with code 0, or -1
// when it returns instead.
template <class Wait>
double seconds_until_end(FakeHost& fake, Wait wait) {
  const double start = fake.now_seconds();
  try {
    wait();
  } catch (const ProcessEnded& e) {
    return e.code == 0 ? fake.now_seconds() - start : -1;
  }
  return -1;
}

TEST(FakeHostLineTest, EndOfInputEndsWaitsAtOnce) {
  constexpr int64_t kForEver = std::numeric_limits<int64_t>::max();
  FakeHost fake;
  fake.end_input_after(2);
  EXPECT_DOUBLE_EQ(seconds_until_end(fake, [&] { fake.next_key(kForEver); }), 2);
  FakeHost timed;
  timed.end_input_after(2);
  EXPECT_DOUBLE_EQ(
      seconds_until_end(timed, [&] { timed.next_key(timed.monotonic_us() + 30'000'000); }), 2);
  FakeHost sleeping;
  sleeping.end_input_after(2);
  EXPECT_DOUBLE_EQ(
      seconds_until_end(sleeping,
                        [&] { sleeping.sleep_until(sleeping.monotonic_us() + 30'000'000); }),
      2);
}

TEST(FakeHostLineTest, KeysTypedBeforeTheHangupAreReadFirst) {
  FakeHost fake;
  fake.type("k");
  fake.end_input_after(2);
  EXPECT_TRUE(fake.sleep_until(fake.monotonic_us() + 5'000'000)) << "a sleep runs to its end";
  EXPECT_EQ(fake.next_key(fake.monotonic_us() + 5'000'000), 'k');
  EXPECT_DOUBLE_EQ(seconds_until_end(fake, [&] { fake.key_pending(); }), 0);
}

}  // namespace
}  // namespace host
