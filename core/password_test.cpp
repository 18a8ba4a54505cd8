/*
 * Checks password comparison, wiping, the masked input field and the whole password step. The
 * first two tests call the functions directly. The others use the HomeTest fixture: they write
 * small screen files into its home directory, queue keys on the fake host, then look at the output
 * and the log. Both set the global case_sensitive_passwords, which ask_password reads.
 */
#include "core/password.hpp"

#include <gtest/gtest.h>

#include "core/globals.hpp"
#include "core/test_home.hpp"

namespace core {
namespace {

using testing::HomeTest;
using testing::write;

TEST(Passwords, MatchOnlyTheWholeStoredText) {
  struct Case {
    std::string typed;
    std::string stored;
    bool match;
  };
  // The explicit length keeps the zero byte and the "b" after it; built from the bare literal, the
  // string would stop at "a" and the last case would wrongly match.
  const std::string nul("a\0b", 3);
  for (const Case& c :
       {Case{"abc", "abc", true}, Case{"abd", "abc", false}, Case{"ab", "abc", false},
        Case{"abcd", "abc", false}, Case{"ABC", "abc", false}, Case{"", "", false},
        Case{"x", "", false}, Case{nul, nul, true}, Case{nul, "a", false}}) {
    EXPECT_EQ(passwords_match(c.typed, c.stored), c.match) << c.typed << " / " << c.stored;
  }
}

TEST(Passwords, WipeLeavesNothing) {
  std::string s = "secret";
  wipe(s);
  EXPECT_TRUE(s.empty());
  Secret held(std::string("secret"));
  Secret moved(std::move(held));
  EXPECT_EQ(moved.view(), "secret");
  // The move constructor clears its source itself, since a moved-from std::string is only promised
  // to be valid, not empty.
  EXPECT_TRUE(held.view().empty()) << "a moved-from secret keeps no copy";
}

// The field on its screen, masked, at most 30 characters, lower-cased only
// when passwords are not case sensitive.
TEST_F(HomeTest, AskPasswordReadsTheMaskedFieldOnItsScreen) {
  write(home / "ASK.ASC", "[ASK.ASC]");
  for (int sensitive : {0, 1}) {
    case_sensitive_passwords = static_cast<int16_t>(sensitive);
    fake.out.clear();
    fake.type("MiXeD\xc4" + std::string(30, 'Z') + "\r");
    const Secret typed = ask_password("ASK.ASC");
    // 36 characters are typed before Enter: 5 letters, the byte C4 and 30 Zs. The field keeps 30,
    // so 24 Zs remain. C4 is outside ASCII and stays unchanged by the lower-casing.
    const std::string want =
        sensitive ? "MiXeD\xc4" + std::string(24, 'Z') : "mixed\xc4" + std::string(24, 'z');
    EXPECT_EQ(typed.view(), want) << "case sensitive " << sensitive;
    const size_t screen = fake.out.find("[ASK.ASC]\033[10;25H");
    ASSERT_NE(screen, std::string::npos) << fake.out;
    EXPECT_EQ(fake.out.find("MiXeD", screen), std::string::npos) << "the field is masked";
  }
  case_sensitive_passwords = 0;
}

// The step: what was typed reaches the hook before the stored password is
// read, and only a wrong one brings BADPASS.ASC and its pause.
TEST_F(HomeTest, PasswordStepLogsAndShowsBadPassOnlyWhenWrong) {
  write(home / "ASK.ASC", "[ASK.ASC]");
  write(home / "BADPASS.ASC", "[BADPASS.ASC]");
  case_sensitive_passwords = 0;
  for (bool right : {true, false}) {
    fake.out.clear();
    // "Sesame" matches "sesame" because the typed text is lower-cased. After "sesamo" and its
    // Enter, the extra keys are there for the wait that follows BADPASS.ASC.
    fake.type(right ? "Sesame\r" : "sesamo\r \r");
    std::string order;
    const bool ok = password_step(
        "ASK.ASC",
        [&order] {
          order += "stored ";
          return std::string("sesame");
        },
        [&order](std::string_view typed) { order += "typed:" + std::string(typed) + " "; });
    EXPECT_EQ(ok, right);
    EXPECT_EQ(order, right ? "typed:sesame stored " : "typed:sesamo stored ");
    EXPECT_EQ(fake.out.find("[BADPASS.ASC]") != std::string::npos, !right) << fake.out;
  }
  const std::string log = log_text();
  // The right password is entered first, so the failure is searched for from this position on,
  // which checks the order of the entries too.
  const size_t correct = log.find("password correct");
  ASSERT_NE(correct, std::string::npos) << log;
  EXPECT_NE(log.find("bad password attempt", correct), std::string::npos) << log;
}

}  // namespace
}  // namespace core
