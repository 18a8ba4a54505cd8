// A hostile caller's key bursts, end to end: the sysop's hot keys typed by
// the caller by the ten thousand, at the lightbar menu and in a field. The
// action opens once and takes the rest as ordinary keys (before, each key
// opened it again inside itself until the stack ran out and the crash let
// the caller in); the door stays responsive, and the caller's hang-up ends it
// at once with the BBS set to hang up.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/gate_session.hpp"

namespace {

using namespace std::chrono_literals;
using gate_e2e::GateDoor;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Row {
  const char* name;
  char key;
  bool in_field;       // in the system password field, else at the lightbar
  const char* opened;  // the screen the key's action starts with
};

void PrintTo(const Row& r, std::ostream* os) {
  *os << r.name;
}

class GateKeyBursts : public testing::TestWithParam<Row> {};

TEST_P(GateKeyBursts, OneActionThenTheCallersHangUpEndsTheDoor) {
  const Row& row = GetParam();
  GateDoor door;
  door.prepare = [&](harness::Sandbox&) {
    door.write_menus();
    for (const char* s : {"ENTCHAT.ASC", "VALID1.ASC", "SYSPASS.ASC", "BADPASS.ASC"})
      door.mark_screen(s);
  };
  door.start();
  harness::PtySession& s = door.session();
  ASSERT_TRUE(door.at_main_menu());
  if (row.in_field) {
    door.keys("\r");  // item 1: LOGIN
    ASSERT_TRUE(s.wait_for("[SYSPASS.ASC]"));
  }
  s.consume();
  s.type(std::string(20000, row.key));
  ASSERT_TRUE(s.wait_for(row.opened));
  // Enter ends the action's password field: every key of the burst has been
  // taken by then, and the door is back where the key was typed.
  s.type("\r");
  if (row.in_field)
    ASSERT_TRUE(s.wait_for("[BADPASS.ASC]", 10s));
  else
    ASSERT_TRUE(s.wait_for(door.first_item_selected(), 10s));
  EXPECT_EQ(count(std::string(s.unread()), row.opened), 1u) << "the action opened inside itself";
  EXPECT_TRUE(s.running());

  s.hangup();
  ASSERT_TRUE(door.exits_with(0, 1s));
  EXPECT_TRUE(door.decided(false));
}

INSTANTIATE_TEST_SUITE_P(Attacks, GateKeyBursts,
                         testing::Values(Row{"CtrlTAtTheMenu", '\x14', false, "[ENTCHAT.ASC]"},
                                         Row{"CtrlVAtTheMenu", '\x16', false, "[VALID1.ASC]"},
                                         Row{"CtrlTInAField", '\x14', true, "[ENTCHAT.ASC]"},
                                         Row{"CtrlVInAField", '\x16', true, "[VALID1.ASC]"}),
                         [](const testing::TestParamInfo<Row>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
