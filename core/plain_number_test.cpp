#include <gtest/gtest.h>

#include "core/config.hpp"

namespace core {
namespace {

// A line of a switch that opens a way in holds one decimal number and
// nothing else; whatever the readers would take as 0 or as another line's
// number (nothing, a sign with no digits, words around it) does not count.
TEST(SwitchLine, HoldsOneNumberAndNothingElse) {
  struct Case {
    const char* line;
    bool plain;
  } cases[] = {
      {"0", true},    {"10000", true}, {"-1", true},  {"+5", true},   {" \t7 \t", true},
      {"", false},    {" \t", false},  {"-", false},  {"+", false},   {" - ", false},
      {"--1", false}, {"7x", false},   {"x7", false}, {"1 2", false}, {"0 please", false},
  };
  for (const Case& c : cases) EXPECT_EQ(plain_number(c.line), c.plain) << '"' << c.line << '"';
}

}  // namespace
}  // namespace core
