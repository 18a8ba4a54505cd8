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
  EXPECT_EQ(link.outgoing(),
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
  EXPECT_EQ(link.outgoing(), cmd(DONT, TTYPE) + cmd(DONT, NAWS));
  // Turned off again by the client.
  link.outgoing().clear();
  link.from_caller(cmd(DONT, BINARY));
  EXPECT_FALSE(link.binary_to_caller());
  EXPECT_EQ(link.outgoing(), cmd(WONT, BINARY));
}

TEST(TelnetLink, ByteFFIsEscapedBothWaysEvenSplitBetweenReads) {
  TelnetLink link;
  link.outgoing().clear();
  EXPECT_EQ(link.from_caller(std::string("x") + IAC), "x");
  EXPECT_EQ(link.from_caller(std::string(1, IAC) + "\xe9"), "\xff\xe9");
  link.to_caller("\xdb\xff\xb0");
  EXPECT_EQ(link.outgoing(), "\xdb\xff\xff\xb0");
}

}  // namespace
}  // namespace twrun
