// Paging the sysop through the gate door, end to end: the sysop away, no
// answer and the message offer, and the sysop answering at the local console.
#include <gtest/gtest.h>

#include "host/console_client.hpp"
#include "tests/e2e/services_gate.hpp"
#include "tests/harness/settings.hpp"

namespace {

namespace cfg = core::cfg;
using harness::set;

using gate_e2e::GateDoor;
using services_e2e::act;

void page(GateDoor& door) {
  door.session().consume();
  door.keys("ddd\r");  // Page the Sysop is the fourth item
}

void sysop_available(GateDoor& door, bool on) {
  const std::string flag = door.sandbox().home_dir() + "/SYSOP.AVL";
  if (on)
    door.sandbox().write_file(flag, "");
  else
    std::remove(flag.c_str());
}

// Reads console events until the status bar begins with the text.
bool bar_shows(host::ConsoleClient& console, const std::string& start) {
  for (int i = 0; i < 200 && console.status_bar().rfind(start, 0) != 0; ++i)
    if (!console.next_event(10000)) break;
  return console.status_bar().rfind(start, 0) == 0;
}

TEST(ServicesPage, AwayThenNoAnswerThenTheMessageOfferThenNoMore) {
  GateDoor door;
  auto& data = door.sandbox().cfg;
  set(data, cfg::page_when_away, 0);      // no paging while the sysop is away
  set(data, cfg::pager_rings, 1);         // one ring
  set(data, cfg::bell_pause, 500);        // of the bell pager, 500 ms
  set(data, cfg::extra_time_seconds, 2);  // two seconds of extra time
  door.start();
  ASSERT_TRUE(door.at_main_menu());

  sysop_available(door, false);
  page(door);
  STEP(door, SCREEN("SYNOTAVA.ASC"));
  STEP(door, PROMPT(19));
  act(door, " ");
  ASSERT_TRUE(door.at_main_menu());

  sysop_available(door, true);
  page(door);
  STEP(door, SCREEN("WHYPAGE.ASC"));
  act(door, "disk is full\r");
  STEP(door, SCREEN("PAGING.ASC"));
  STEP(door, "disk is full");
  STEP(door, "\a");
  STEP(door, SCREEN("XTRATIME.ASC"));
  STEP(door, SCREEN("NOANSWER.ASC"));
  STEP(door, PROMPT(28));
  act(door, "y\r");
  STEP(door, SCREEN("GMAIL.ASC"));
  act(door, "/a\r");
  STEP(door, PROMPT(19));
  act(door, " ");
  ASSERT_TRUE(door.at_main_menu());

  page(door);  // one page per visit
  STEP(door, SCREEN("NOBUG.ASC"));
  EXPECT_TRUE(door.log_in_order({"to many pages", "dont bug the sysop"}));
}

TEST(ServicesPage, SysopAnswersWithCtrlTAtTheLocalConsole) {
  GateDoor door;
  door.start();
  sysop_available(door, true);
  host::ConsoleClient console;
  ASSERT_TRUE(console.connect(door.sandbox().node_dir(1) + "/", 10000));
  ASSERT_TRUE(door.at_main_menu());
  ASSERT_TRUE(bar_shows(console, "CTR-T CHAT \263        Joe Caller \263"));
  EXPECT_EQ(console.status_bar().size(), 80u);
  EXPECT_EQ(door.session().transcript().find("CTR-T"), std::string::npos);

  page(door);
  STEP(door, SCREEN("WHYPAGE.ASC"));
  act(door, "hello?\r");
  STEP(door, SCREEN("PAGING.ASC"));
  door.session().consume();
  ASSERT_TRUE(console.send_keys("\x14"));
  STEP(door, SCREEN("ENTCHAT.ASC"));
  ASSERT_TRUE(bar_shows(console, "CTR-T EXIT"));
  STEP(door, PROMPT(18));
  act(door, "chat\r");
  STEP(door, SCREEN("ENTCHAT.ASC"));
  act(door, "hi");
  STEP(door, "\033[1;36mi");
  ASSERT_TRUE(console.send_keys("\x14"));
  STEP(door, SCREEN("ENDCHAT.ASC"));
  ASSERT_TRUE(bar_shows(console, "CTR-T CHAT"));
  act(door, " ");
  ASSERT_TRUE(door.at_main_menu());
  EXPECT_EQ(door.session().transcript().find(SCREEN("NOANSWER.ASC")), std::string::npos);
  EXPECT_TRUE(door.log_in_order({"sysop to user chat", "start", "sysop to user chat", "end"}));
}

}  // namespace
