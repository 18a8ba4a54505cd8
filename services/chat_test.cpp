#include "services/chat.hpp"

#include <gtest/gtest.h>

#include "core/input.hpp"
#include "services/hangup.hpp"
#include "services/test_home.hpp"

namespace services {
namespace {

namespace fs = std::filesystem;
namespace cfg = core::cfg;

using testing::slurp;

class Chat : public testing::HomeTest {
 protected:
  // Output of the chat itself: after the second chat screen.
  std::string chat_output() {
    // The screen is shown once before the password and again after it, so the last match starts
    // the chat proper.
    size_t at = fake.out.rfind("[ENTCHAT.ASC]");
    return at == std::string::npos ? std::string() : fake.out.substr(at);
  }
  std::vector<std::string> bars() {
    std::vector<std::string> out;
    // Skips the seven characters of "status " and keeps the next 11, enough to tell the EXIT bar
    // from the CHAT bar.
    for (const auto& e : fake.console_events)
      if (e.starts_with("status ")) out.push_back(e.substr(7, 11));
    return out;
  }
};

TEST_F(Chat, WrongPasswordReturnsAndLeavesTheExitBar) {
  fake.type("nope\r");
  EXPECT_EQ(sysop_chat(), 0);
  // Bar 1 is set before the password is asked, and a refusal returns before bar 0 is restored.
  EXPECT_EQ(bars(), (std::vector<std::string>{"CTR-T EXIT "}));
  EXPECT_EQ(fake.out.find("[ENDCHAT.ASC]"), std::string::npos);
}

TEST_F(Chat, KeysAreEchoedInTheChatColour) {
  set_int(cfg::chat_colour, 33);
  // Backspace at the line start, a letter, Tab, Ctrl-C, Backspace, Enter, a
  // letter, then Ctrl-T ends the chat.
  fake.type(
      "chatpw\r"
      "\ba\t\x03\b\rz" +
      std::string(1, '\0') +
      "\x14"
      " ");
  EXPECT_EQ(sysop_chat(), 0);
  EXPECT_NE(chat_output().find("\r\n    \033[1;33ma     \b \b\r\n    \033[1;33mz\033[1;33m" +
                               std::string(1, '\0') + "     "),
            std::string::npos);
  EXPECT_NE(fake.out.find("[ENDCHAT.ASC]"), std::string::npos);
  EXPECT_EQ(bars(), (std::vector<std::string>{"CTR-T EXIT ", "CTR-T CHAT "}));
  std::string log = log_text();
  EXPECT_LT(log.find("start"), log.find("end"));
}

TEST_F(Chat, SeventiethColumnWraps) {
  fake.type("chatpw\r" + std::string(71, 'x') + "\x14 ");
  sysop_chat();
  std::string seventy;
  for (int i = 0; i < 70; ++i) seventy += "\033[1;36mx";
  EXPECT_NE(chat_output().find(seventy + "\r\n    \033[1;36mx"), std::string::npos);
}

TEST_F(Chat, EmptyChatPasswordOpensNothing) {
  set_str(cfg::chat_password, "");
  fake.type("\r");
  sysop_chat();
  EXPECT_EQ(fake.out.find("[ENDCHAT.ASC]"), std::string::npos);
}

TEST_F(Chat, CallerHangingUpEndsTheDoor) {
  gate_started();
  fake.type("chatpw\rab");
  fake.end_input_after(1);
  EXPECT_EQ(ends([] { sysop_chat(); }), 0);
  EXPECT_EQ(fake.out.find("[ENDCHAT.ASC]"), std::string::npos);
  EXPECT_TRUE(hung_up()) << "the start-up's tnt.bin stands";
}

TEST_F(Chat, HangupInstallsTheHangupModuleAndEnds) {
  EXPECT_EQ(ends([] { request_hangup(); }), 0);
  EXPECT_TRUE(hung_up());
  EXPECT_NE(fake.out.find("[HANGUP.ASC]"), std::string::npos);
  EXPECT_NE(log_text().find("disconnect"), std::string::npos);
}

// A chat password typed slowly meets the inactivity warning and the chat
// ends; the sysop, who cannot see his masked typing, goes on typing it. None
// of that reaches the caller's fields: his own keys do, and so do the
// sysop's once his console has been quiet for two seconds.
TEST_F(Chat, TheSysopsKeysNeverReachTheCallersNextField) {
  std::string login;
  fake.sysop_types_after(1, "\x14");  // Ctrl-T at the caller's password field
  fake.sysop_types_after(2, "c");
  fake.sysop_types_after(20, "h");  // the warning is up from 17 s: it answers it
  fake.sysop_types_after(20.8, "a");
  fake.sysop_types_after(22.0, "t");
  fake.sysop_types_after(23.5, "\r");
  fake.arrive_after(24, "pw\r");
  fake.sysop_types_after(30, "k\r");  // after a quiet spell: typed for the caller
  core::input_field(login, 30, 20, 0, 0);
  EXPECT_NE(fake.out.find("[WARNING.ASC]"), std::string::npos);
  EXPECT_EQ(fake.out.find("[ENDCHAT.ASC]"), std::string::npos) << "the chat never opened";
  std::string next;
  core::input_field(next, 30, 20, 0, 0);
  EXPECT_EQ(next, "pw");
  std::string after;
  core::input_field(after, 30, 20, 0, 0);
  EXPECT_EQ(after, "k");
}

// What the sysop typed ahead into a prompt of his that is over is dropped,
// while the caller's type-ahead stays his.
TEST_F(Chat, KeysTypedAheadAtTheConsoleEndWithThePrompt) {
  fake.sysop_types_after(1, "\x14wrong\rxyz\r");
  fake.arrive_after(1, "ok\r");
  std::string login, next;
  core::input_field(login, 30, 20, 0, 0);
  EXPECT_EQ(fake.out.find("[ENDCHAT.ASC]"), std::string::npos);
  core::input_field(next, 30, 20, 0, 0);
  EXPECT_EQ(next, "ok");
  EXPECT_FALSE(fake.key_pending());
}

}  // namespace
}  // namespace services
