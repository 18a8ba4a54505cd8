/*
 * Runs page_sysop against a fake host with its own clock and checks who may page, how each pager
 * rings and what ends the wait. Keys queued with type answer the prompts, and type_after puts
 * later ones into the rings or the extra wait; the time decides which code reads them. In the
 * output <S20> marks one ring and <S32> one second of extra time. SYSOP.AVL, security_level,
 * page_count and the settings choose the path before each call.
 */
#include "services/page.hpp"

#include <gtest/gtest.h>

#include "core/globals.hpp"
#include "services/test_home.hpp"

namespace services {
namespace {

namespace fs = std::filesystem;
namespace cfg = core::cfg;

using testing::count_of;
using testing::write;

class Page : public testing::HomeTest {
 protected:
  void available(bool on) {
    if (on)
      write(home / "SYSOP.AVL", "");
    else
      fs::remove(home / "SYSOP.AVL");
  }
  // One loud ring of the internal ringer is 14 rounds of 4 tones, so it adds 56.
  int tones() {
    int n = 0;
    for (const auto& e : fake.console_events) n += e.starts_with("tone ");
    return n;
  }
};

// The level passed to page_sysop is not used: the check reads core::security_level, and it returns
// before the page is counted.
TEST_F(Page, CallerBelowTheMinimumLevelIsRefused) {
  core::security_level = 10;
  fake.type(" ");
  page_sysop(10);
  EXPECT_NE(fake.out.find("[NOPAGE.ASC]"), std::string::npos);
  EXPECT_EQ(fake.out.find("[WHYPAGE.ASC]"), std::string::npos);
  EXPECT_EQ(core::page_count, 0);
}

TEST_F(Page, UnavailableSysopWithPagingOffIsNotCounted) {
  available(false);
  set_int(cfg::page_when_away, 0);
  fake.type(" ");
  page_sysop(50);
  EXPECT_NE(fake.out.find("[SYNOTAVA.ASC]"), std::string::npos);
  EXPECT_EQ(core::page_count, 0);
}

// The count goes up before it is compared, so a refused page counts too: 1 becomes 2, above a
// limit of 1.
TEST_F(Page, SecondPageOfTheVisitIsRefused) {
  core::page_count = 1;
  fake.type(" ");
  page_sysop(50);
  EXPECT_NE(fake.out.find("[NOBUG.ASC]"), std::string::npos);
  EXPECT_EQ(core::page_count, 2);
  EXPECT_NE(log_text().find("dont bug the sysop"), std::string::npos);
}

TEST_F(Page, NoAnswerRingsThenExtraTimeThenTheMessageOffer) {
  available(true);  // ringer type 3, loud while the sysop is available
  fake.type("need help\r");
  double start = fake.now_seconds();
  // A key that waits earlier would cut the rings or the extra time short; the bound below for both
  // is 27.25 + 24 = 51.25 seconds.
  fake.type_after(60, "n\r");  // after the rings and the 25 extra seconds
  page_sysop(50);
  EXPECT_EQ(tones(), 5 * 56);
  EXPECT_EQ(count_of(fake.out, "<S20>"), 5);
  EXPECT_EQ(count_of(fake.out, "<S32>"), 25);
  EXPECT_NE(fake.out.find("<S27>need help\r\n\r\n"), std::string::npos);
  size_t extra = fake.out.find("[XTRATIME.ASC]");
  size_t offer = fake.out.find("[NOANSWER.ASC]\r\n<S28>");
  ASSERT_NE(extra, std::string::npos);
  ASSERT_NE(offer, std::string::npos);
  EXPECT_LT(extra, offer);
  // Five rings of 56 ticks of tone and 2.5 s, then 25 one-second steps.
  EXPECT_GE(fake.now_seconds() - start, 5 * (3.0 + 2.45) + 24);
  EXPECT_EQ(core::page_count, 1);
}

TEST_F(Page, SilentRingsWhenTheSysopIsAway) {
  available(false);                // line 30 is 1: silent while away
  set_int(cfg::offer_message, 0);  // no message offer
  set_int(cfg::extra_time, 0);     // no extra time
  fake.type("x\r");
  page_sysop(50);
  EXPECT_EQ(tones(), 0);
  EXPECT_EQ(count_of(fake.out, "<S20>"), 5);
  EXPECT_EQ(fake.out.find("[NOANSWER.ASC]"), std::string::npos);
}

TEST_F(Page, CtrlTDuringTheRingsStartsTheChatAndOffersNoMessage) {
  available(true);
  fake.type("hello\r");
  // The Ctrl-T literal stands apart because \x14c would be read as one hex escape.
  fake.type_after(2,
                  "\x14"
                  "chatpw\r"
                  "hi\x14"
                  " ");
  page_sysop(50);
  EXPECT_NE(fake.out.find("[ENDCHAT.ASC]"), std::string::npos);
  EXPECT_EQ(fake.out.find("[XTRATIME.ASC]"), std::string::npos);
  EXPECT_EQ(fake.out.find("[NOANSWER.ASC]"), std::string::npos);
  // A ring is not cut off: the key comes in the first and is seen at the second, after its <S20>
  // is printed.
  EXPECT_EQ(count_of(fake.out, "<S20>"), 2);
}

// A burst of Ctrl-T answers the page once: the chat's own password field
// takes the rest as ordinary keys instead of opening a chat inside it.
TEST_F(Page, ABurstOfCtrlTOpensOneChat) {
  available(true);
  fake.type("hello\r");
  fake.type_after(2, std::string(2000, '\x14') + "chatpw\rhi\x14 ");
  page_sysop(50);
  EXPECT_EQ(count_of(fake.out, "[ENTCHAT.ASC]"), 2);  // the password, then the chat
  EXPECT_EQ(count_of(fake.out, "[ENDCHAT.ASC]"), 1);
  EXPECT_EQ(fake.out.find("[NOANSWER.ASC]"), std::string::npos);
}

TEST_F(Page, OtherLocalKeySkipsExtraTime) {
  available(true);
  fake.type("hello\r");
  // Read at the start of the second ring, x marks the page as ended by a key, so extra_time is not
  // called. The offer then takes Y as y.
  fake.type_after(2, "x");
  fake.type_after(10, "Y\r/a\r ");  // the offer, then abort the message
  page_sysop(50);
  EXPECT_EQ(fake.out.find("[XTRATIME.ASC]"), std::string::npos);
  EXPECT_NE(fake.out.find("[NOANSWER.ASC]"), std::string::npos);
  EXPECT_NE(fake.out.find("[ABORTMES.ASC]"), std::string::npos);
}

TEST_F(Page, CtrlTDuringExtraTimeStartsTheChat) {
  set_int(cfg::pager_rings, 0);  // no rings at all
  fake.type("hello\r");
  // At 3 s no key waits yet, so the loop sleeps once more and prints the fourth <S32> before it
  // sees the key.
  fake.type_after(3.5,
                  "\x14"
                  "chatpw\r\x14"
                  " ");
  page_sysop(50);
  EXPECT_EQ(count_of(fake.out, "<S20>"), 0);
  EXPECT_EQ(count_of(fake.out, "<S32>"), 4);  // the key comes in the fourth second
  EXPECT_NE(fake.out.find("[ENDCHAT.ASC]"), std::string::npos);
  EXPECT_EQ(fake.out.find("[NOANSWER.ASC]"), std::string::npos);
}

// The console hears a page ring from its first ring until it is answered or
// the caller's wait is over, once, and never for a refused page.
TEST_F(Page, TheConsoleHearsThePageUntilItIsAnsweredOrOver) {
  struct Case {
    const char* what;
    int rings;
    std::string typed_later;
    bool refused;
    const char* after_off;  // the first console event after "page off"
  };
  const Case cases[] = {
      {"answered with Ctrl-T", 5,
       "\x14"
       "chatpw\r\x14"
       " ",
       false, "status CTR-T EXIT"},
      {"answered in the extra time", 0,
       "\x14"
       "chatpw\r\x14"
       " ",
       false, "status CTR-T EXIT"},
      {"not answered", 1, "n\r", false, ""},
      {"refused", 5, " ", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.console_events.clear();
    fake.console_infos.clear();
    core::page_count = c.refused ? 1 : 0;
    available(true);
    set_int(cfg::pager_rings, c.rings);
    // A refused page does not ask for a reason, so a typed one would be left for other waits to
    // read.
    if (!c.refused) fake.type("hello\r");
    // With one ring, about 5.5 s, and 25 s of extra time, a key at 40 s meets the message offer;
    // at 2 s it lands in the rings, the extra wait or the refusal screen.
    fake.type_after(c.rings == 1 ? 40 : 2, c.typed_later);
    page_sysop(50);
    std::vector<std::string> pages;
    size_t off_at = 0;
    for (size_t i = 0; i < fake.console_events.size(); ++i) {
      const std::string& e = fake.console_events[i];
      if (e.starts_with("page ")) pages.push_back(e);
      if (e == "page off") off_at = i;
    }
    if (c.refused) {
      EXPECT_TRUE(pages.empty());
      continue;
    }
    // over() runs again when Ringing is destroyed, but set_ringing ignores an unchanged state, so
    // the console hears one off.
    EXPECT_EQ(pages, (std::vector<std::string>{"page on", "page off"}));
    // The overview has the caller's reason while it rings, and not after.
    ASSERT_FALSE(fake.console_infos.empty());
    EXPECT_NE(fake.console_infos.front().find("page=hello\n"), std::string::npos);
    EXPECT_EQ(fake.console_infos.back().find("page="), std::string::npos);
    // The ringing is ended before the chat opens, so the chat's status line comes next.
    std::string next =
        off_at + 1 < fake.console_events.size() ? fake.console_events[off_at + 1] : "";
    EXPECT_TRUE(next.starts_with(c.after_off)) << next;
    // Every string starts with an empty one, so this case needs a check of its own.
    if (std::string(c.after_off).empty()) {
      EXPECT_FALSE(next.starts_with("tone")) << "rings after the page is over";
    }
  }
}

// The loud tone pager runs the utility once in place of the ring loop, so no <S20> is printed.
TEST_F(Page, ToneUtilityRunsOnceThenExtraTime) {
  available(true);
  set_int(cfg::pager_type, 2);
  set_int(cfg::extra_time, 0);
  set_int(cfg::offer_message, 0);
  fake.type("x\r");
  page_sysop(50);
  ASSERT_EQ(fake.programs.size(), 1u);
  EXPECT_EQ(fake.programs[0],
            (std::vector<std::string>{(home / "tone/tone").string(), "+BATTLE.TON"}));
  EXPECT_EQ(count_of(fake.out, "<S20>"), 0);
  EXPECT_TRUE(fake.shell_commands.empty());
}

TEST_F(Page, ToneUtilityIsFoundInTheInstallersUpperCaseFolder) {
  std::filesystem::create_directories(home / "TONE");
  write((home / "TONE" / "tone").string(), "");
  available(true);
  set_int(cfg::pager_type, 2);
  set_int(cfg::extra_time, 0);
  set_int(cfg::offer_message, 0);
  fake.type("x\r");
  page_sysop(50);
  ASSERT_EQ(fake.programs.size(), 1u);
  EXPECT_EQ(fake.programs[0][0], (home / "TONE" / "tone").string());
}

// Silence is tested along with the type, so a silent type 2 falls into the ring loop and uses
// silent_ring.
TEST_F(Page, SilentToneTypeRingsSilentlyWithoutTheUtility) {
  available(false);  // line 30 is 1: silent while away
  set_int(cfg::pager_type, 2);
  set_int(cfg::pager_rings, 2);
  set_int(cfg::extra_time, 0);
  set_int(cfg::offer_message, 0);
  fake.type("x\r");
  page_sysop(50);
  EXPECT_TRUE(fake.programs.empty());
  EXPECT_EQ(count_of(fake.out, "<S20>"), 2);
  EXPECT_EQ(tones(), 0);
}

TEST_F(Page, BellPagerRingsTheCallersBell) {
  available(true);
  set_int(cfg::pager_type, 1);
  set_int(cfg::pager_rings, 2);
  set_int(cfg::extra_time, 0);
  set_int(cfg::offer_message, 0);
  fake.type("x\r");
  fake.take_output();
  double start = fake.now_seconds();
  page_sysop(50);
  // The BEL follows <S20> directly, and the pause after it is the bell_pause setting, at least 2.9
  // s a ring here.
  EXPECT_EQ(count_of(fake.out, "<S20>\a"), 2);
  EXPECT_GE(fake.now_seconds() - start, 2 * 2.9);
}

// An unknown type does not enter pager, so nothing is asked or counted.
TEST_F(Page, UnknownPagerTypeShowsTheErrorOnly) {
  set_int(cfg::pager_type, 9);
  page_sysop(50);
  EXPECT_NE(fake.out.find("\a\r\n\r\npage_sysop() -[ERROR]- REF s298h721\a\r\n\r\n"),
            std::string::npos);
  EXPECT_EQ(fake.out.find("[WHYPAGE.ASC]"), std::string::npos);
  EXPECT_EQ(core::page_count, 0);
}

// The typed space ends the wait after the help screen.
TEST_F(Page, HelpShowsTheHelpFile) {
  fake.type(" ");
  show_help();
  EXPECT_NE(fake.out.find("[HELP.TXT]"), std::string::npos);
  EXPECT_NE(log_text().find("help"), std::string::npos);
}

}  // namespace
}  // namespace services
