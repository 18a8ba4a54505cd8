#include "tools/runner/telnet_link.hpp"

#include <gtest/gtest.h>

namespace twrun {
namespace {

const char IAC = '\xff', WILL = '\xfb', WONT = '\xfc', DO = '\xfd', DONT = '\xfe';
const char BINARY = 0, ECHO_ = 1, SGA = 3, TTYPE = 24, NAWS = 31;

std::string cmd(char verb, char option) {
  return {IAC, verb, option};
}

TEST(TelnetLink, OpensAsABbsDoes) {
  TelnetLink link;
  EXPECT_EQ(link.outgoing().pending(),
            cmd(WILL, ECHO_) + cmd(WILL, SGA) + cmd(DO, SGA) + cmd(WILL, BINARY) + cmd(DO, BINARY));
  EXPECT_FALSE(link.binary_to_caller());
}

TEST(TelnetLink, AnswersTheCallersOptionsAndKeepsHisKeys) {
  TelnetLink link;
  link.outgoing().clear();
  // The client agrees to what was asked and offers what the BBS does not use.
  std::string typed =
      link.from_caller(cmd(DO, ECHO_) + cmd(DO, SGA) + cmd(WILL, SGA) + cmd(DO, BINARY) +
                       cmd(WILL, BINARY) + "ab" + cmd(WILL, TTYPE) + cmd(WILL, NAWS) + "c\r");
  EXPECT_EQ(typed, "abc\r");
  EXPECT_TRUE(link.binary_to_caller());
  EXPECT_TRUE(link.binary_from_caller());
  // Agreements to its own requests need no answer; the rest is refused.
  EXPECT_EQ(link.outgoing().pending(), cmd(DONT, TTYPE) + cmd(DONT, NAWS));
  // Turned off again by the client.
  link.outgoing().clear();
  link.from_caller(cmd(DONT, BINARY));
  EXPECT_FALSE(link.binary_to_caller());
  EXPECT_EQ(link.outgoing().pending(), cmd(WONT, BINARY));
}

TEST(TelnetLink, ByteFFIsEscapedBothWaysEvenSplitBetweenReads) {
  TelnetLink link;
  link.outgoing().clear();
  EXPECT_EQ(link.from_caller(std::string("x") + IAC), "x");
  EXPECT_EQ(link.from_caller(std::string(1, IAC) + "\xe9"), "\xff\xe9");
  link.to_caller("\xdb\xff\xb0");
  EXPECT_EQ(link.outgoing().pending(), "\xdb\xff\xff\xb0");
}

TEST(TelnetLink, CompressionTheCallerStartsUnaskedEndsTheLink) {
  // IAC SB COMPRESS2 IAC SE, then a deflate stream of a megabyte of "A"s:
  // none of it becomes keys, and the link says why it must end.
  TelnetLink link;
  const std::string start = {IAC, '\xfa', 86, IAC, '\xf0'};
  // zlib's stream for 65,536 "A"s.
  const char* hex =
      "78daedc181000000008020b6fda516a90a00000000000000000000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000006a1e8703d0";
  std::string deflated;
  for (const char* h = hex; h[0] && h[1]; h += 2)
    deflated += static_cast<char>(std::stoi(std::string(h, 2), nullptr, 16));
  std::string typed = link.from_caller("ab" + start + deflated);
  EXPECT_EQ(typed, "ab");
  EXPECT_TRUE(link.failed());
  EXPECT_STREQ(link.why(), "compressed input that was never agreed to");
  EXPECT_EQ(link.from_caller(std::string(4096, 'A')), "");
}

TEST(LineBuffer, DrainsInPiecesAndKeepsWhatIsLeft) {
  LineBuffer b;
  std::string all;
  for (int i = 0; i < 5000; ++i) all += std::to_string(i) + ",";
  b.append(all);
  std::string out;
  bool added = false;
  while (!b.empty()) {
    const size_t n = std::min<size_t>(7, b.size());
    out += b.pending().substr(0, n);
    b.consume(n);
    // Bytes appended while the front has gone (and been dropped) follow.
    if (!added && out.size() >= 20000) {
      b.append("tail");
      added = true;
    }
  }
  EXPECT_EQ(out, all + "tail");
}

}  // namespace
}  // namespace twrun
