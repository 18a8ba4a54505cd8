#include "host/host.hpp"

#include <gtest/gtest.h>

#include "host/fake_host.hpp"

namespace host {
namespace {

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
