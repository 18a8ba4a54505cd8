#include "services/chat.hpp"

#include <gtest/gtest.h>

#include "services/hangup.hpp"
#include "services/test_home.hpp"

namespace services {
namespace {

namespace fs = std::filesystem;

using testing::slurp;

class Chat : public testing::HomeTest {
 protected:
  // Output of the chat itself: after the second chat screen.
  std::string chat_output() {
    size_t at = fake.out.rfind("[ENTCHAT.ASC]");
    return at == std::string::npos ? std::string() : fake.out.substr(at);
  }
  std::vector<std::string> bars() {
    std::vector<std::string> out;
    for (const auto& e : fake.console_events)
      if (e.starts_with("status ")) out.push_back(e.substr(7, 11));
    return out;
  }
};

TEST_F(Chat, WrongPasswordReturnsAndLeavesTheExitBar) {
  fake.type("nope\r");
  EXPECT_EQ(sysop_chat(), 0);
  EXPECT_EQ(bars(), (std::vector<std::string>{"CTR-T EXIT "}));
  EXPECT_EQ(fake.out.find("[ENDCHAT.ASC]"), std::string::npos);
}

TEST_F(Chat, KeysAreEchoedInTheChatColour) {
  set_int(8, 33);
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
  set_str(20, "");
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

}  // namespace
}  // namespace services
