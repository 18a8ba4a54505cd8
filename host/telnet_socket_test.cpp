/*
 * Runs the telnet filter and the call link on in-memory bytes and local socket pairs. The filter
 * tests feed caller bytes through from_line and compare both the typed text it returns and the
 * answers it leaves in wire(); one sends door bytes through to_line and back through a second
 * filter. The link tests set process-wide state, which their fixture puts back after each test.
 */
#include "host/telnet_socket.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <string>

namespace host {
namespace {

using namespace std::string_literals;

const std::string IAC = "\xFF";
const std::string WILL = "\xFB", WONT = "\xFC", DO = "\xFD", DONT = "\xFE";
const std::string SB = "\xFA", SE = "\xF0";
// BINARY needs the s suffix: built from a plain literal, the string would end at its zero byte and
// be empty.
const std::string ECHO = "\x01", SGA = "\x03", TTYPE = "\x18", NAWS = "\x1F", BINARY = "\x00"s;

TEST(TelnetFilter, TakesTheProtocolOutOfTheCallersBytes) {
  struct Case {
    const char* what;
    std::string line, typed, answers;
  } cases[] = {
      {"plain keys", "abc\r\n", "abc\r\n", ""},
      {"a doubled 0xFF is one key", "a" + IAC + IAC + "b",
       "a\xFF"
       "b",
       ""},
      {"a command between keys", "a" + IAC + "\xF6" + "b", "ab", ""},  // AYT
      {"a sub-negotiation", "x" + IAC + SB + NAWS + "\x00\x50\x00\x18"s + IAC + SE + "y", "xy", ""},
      // What the BBS keeps on is confirmed, anything else refused.
      {"DO ECHO again", IAC + DO + ECHO, "", IAC + WILL + ECHO},
      {"DO SGA", IAC + DO + SGA, "", IAC + WILL + SGA},
      {"WILL BINARY", IAC + WILL + BINARY, "", IAC + DO + BINARY},
      {"WILL TTYPE", "k" + IAC + WILL + TTYPE, "k", IAC + DONT + TTYPE},
      {"DO NAWS", IAC + DO + NAWS + "k", "k", IAC + WONT + NAWS},
  };
  // Each case gets a fresh filter, since wire() keeps growing until it is emptied and negotiated
  // options would carry over.
  for (const auto& c : cases) {
    TelnetFilter f;
    EXPECT_EQ(f.from_line(c.line), c.typed) << c.what;
    EXPECT_EQ(f.wire(), c.answers) << c.what;
  }
}

TEST(TelnetFilter, ASequenceSplitAcrossReadsIsTakenWhole) {
  TelnetFilter f;
  const std::string line = "a" + IAC + IAC + "b" + IAC + SB + NAWS + "\x00\x50"s + IAC + SE + "c";
  std::string typed;
  // One byte per read splits every sequence, the doubled 0xFF included, so the filter must keep
  // its place between calls.
  for (char ch : line) typed += f.from_line(std::string(1, ch));
  EXPECT_EQ(typed,
            "a\xFF"
            "bc");
  EXPECT_EQ(f.wire(), "");
}

TEST(TelnetFilter, CompressedInputNobodyAgreedToIsNotTaken) {
  // "hello" a thousand times, deflated.
  const std::string plain(5000, 'h');
  uLongf size = compressBound(plain.size());
  std::string packed(size, '\0');
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &size,
                     reinterpret_cast<const Bytef*>(plain.data()), plain.size()),
            Z_OK);
  // compress has put the real length in size; the unused tail must not reach the filter.
  packed.resize(size);
  TelnetFilter f;
  // The sub-negotiation switches decompression on in the middle of this read, so on_event sets
  // failed_ and drops the inflated data that follows; "ok" came before it.
  EXPECT_EQ(f.from_line("ok" + IAC + SB + "\x56" + IAC + SE + packed), "ok");
  EXPECT_TRUE(f.failed());
  EXPECT_EQ(f.from_line("more"), "");
}

// Eight door bytes, three of them 0xFF, become eleven on the line. The literals are split because
// "\xFFab" would be read as one hex escape.
TEST(TelnetFilter, DoorBytesReachTheLineWithEvery0xFFDoubled) {
  TelnetFilter out;
  out.to_line(
      "\xFF"
      "ab\xFF\xFF"
      "c\r\n");
  EXPECT_EQ(out.wire(),
            "\xFF\xFF"
            "ab\xFF\xFF\xFF\xFF"
            "c\r\n");
  // And they come back as sent through another filter.
  TelnetFilter in;
  EXPECT_EQ(in.from_line(out.wire()),
            "\xFF"
            "ab\xFF\xFF"
            "c\r\n");
}

class CallLink : public ::testing::Test {
 protected:
  void TearDown() override { reset_call_link(); }
};

TEST_F(CallLink, OnlyAStreamSocketBecomesTheCallersLine) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  int dgram[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, dgram), 0);
  EXPECT_FALSE(use_caller_socket(pipe_fds[0]));
  EXPECT_FALSE(use_caller_socket(dgram[0]));
  EXPECT_FALSE(use_caller_socket(-1));
  EXPECT_FALSE(use_caller_socket(999));
  // The refused descriptors left the link as it was.
  EXPECT_EQ(caller_socket(), -1);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  EXPECT_TRUE(use_caller_socket(sv[0]));
  EXPECT_EQ(caller_socket(), sv[0]);
  EXPECT_NE(fcntl(sv[0], F_GETFD) & FD_CLOEXEC, 0);
  for (int fd : {pipe_fds[0], pipe_fds[1], dgram[0], dgram[1], sv[0], sv[1]}) close(fd);
}

TEST_F(CallLink, ExitStatusCarriesTheDecisionOnlyWhenNothingElseCan) {
  struct Case {
    bool decides, hang_up;
    int code, want;
  } cases[] = {
      {false, true, 0, 0}, {false, false, 0, 0},
      {true, false, 0, 0}, {true, true, 0, kHangUpExitStatus},
      {true, true, 1, 1},  // the kit's start-up failure keeps its own
  };
  for (const auto& c : cases) {
    set_exit_status_decides(c.decides);
    set_hang_up_at_end(c.hang_up);
    EXPECT_EQ(exit_status_for(c.code), c.want) << c.decides << c.hang_up << c.code;
  }
}

TEST_F(CallLink, EndingTheCallReachesThePeerAfterTheLastBytes) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_TRUE(use_caller_socket(sv[0]));
  // Deadline 0 has long passed, but send_until tries to send before it looks at the clock, so
  // bytes that fit the socket's buffer still go.
  EXPECT_EQ(send_until(sv[0], "bye", 0), 3u);
  end_call_on_socket();
  char buf[16];
  EXPECT_EQ(read(sv[1], buf, sizeof buf), 3);
  // sv[0] is still open here, so the end comes from the shutdown and not from a close.
  EXPECT_EQ(read(sv[1], buf, sizeof buf), 0);  // the end, not a wait
  close(sv[0]);
  close(sv[1]);
}

TEST_F(CallLink, ALastWriteToACallerWhoStoppedReadingEndsAtItsDeadline) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const std::string lots(4 << 20, 'x');
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  const int64_t start = int64_t{t0.tv_sec} * 1000000 + t0.tv_nsec / 1000;
  // The deadline is absolute, on the same monotonic clock send_until reads: 100 ms from start.
  // Nobody reads sv[1], so the buffer fills and the rest of the time is spent in poll.
  const size_t sent = send_until(sv[0], lots, start + 100'000);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  const int64_t took = int64_t{t1.tv_sec} * 1000000 + t1.tv_nsec / 1000 - start;
  EXPECT_LT(sent, lots.size());
  EXPECT_GE(took, 90'000);
  EXPECT_LT(took, 2'000'000);
  close(sv[0]);
  close(sv[1]);
}

}  // namespace
}  // namespace host
