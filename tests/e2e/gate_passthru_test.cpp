// Callers who pass the gate without the menu: by level, and the sysop, end to end.
#include <gtest/gtest.h>

#include "tests/e2e/gate_session.hpp"
#include "tests/harness/settings.hpp"

namespace {

namespace cfg = core::cfg;
using harness::set;

using namespace std::chrono_literals;
using gate_e2e::GateDoor;

TEST(GatePassThrough, ByLevel) {
  GateDoor door;
  set(door.sandbox().cfg, cfg::first_time_notice, 0);
  set(door.sandbox().cfg, cfg::pass_through_level, 52);
  // One above the pass-through level of 52. The drop file values must be set before start(), which
  // writes the sandbox out.
  door.sandbox().drop.level = 53;
  door.prepare = [&](harness::Sandbox&) { door.mark_screen("PASSTHRU.ASC"); };
  door.start();
  ASSERT_TRUE(door.session().wait_for("[PASSTHRU.ASC]", 15s));
  ASSERT_TRUE(door.exits_with(0, 10s));
  // The logon module run in here removes the pass record, so a second call in the same test would
  // fail.
  EXPECT_TRUE(door.decided(true));
  EXPECT_EQ(door.session().transcript().find(door.first_item_selected()), std::string::npos)
      << "no menu for a caller who passes through";
  const std::string log = door.log_text();
  EXPECT_NE(log.find("enterd program"), std::string::npos);
  // A password login logs "enter system password" and "password correct"; the missing word rules
  // out both.
  EXPECT_EQ(log.find("password"), std::string::npos);
}

TEST(GatePassThrough, SysopGoesStraightIn) {
  GateDoor door;
  door.sandbox().drop.level = 99;
  door.sandbox().drop.user_number = 1;
  set(door.sandbox().cfg, cfg::sysop_takes_gate, 0);
  set(door.sandbox().cfg, cfg::welcome_beeps, 0);
  door.start();
  ASSERT_TRUE(door.exits_with(0, 10s));
  const std::string& t = door.session().transcript();
  // Row 12, column 27. The next check wants a W in bold green (1;32) after a reset; neither check
  // ties one to the other's position.
  EXPECT_NE(t.find("\033[12;27H"), std::string::npos);
  EXPECT_NE(t.find("\033[0;1;32mW"), std::string::npos);
  EXPECT_EQ(t.find(door.first_item_selected()), std::string::npos) << "no menu for the sysop";
  EXPECT_TRUE(door.decided(true));
  // Node 1's live configuration copy must not outlast the door.
  EXPECT_FALSE(door.sandbox().exists(door.sandbox().home_dir() + "/1.CFG"));
}

}  // namespace
