// The list of callers given the system password and its count file,
// through the gate door, end to end on a pseudo-terminal.
#include <gtest/gtest.h>

#include "tests/e2e/services_gate.hpp"

namespace {

using namespace std::chrono_literals;
using gate_e2e::GateDoor;
using services_e2e::act;
using services_e2e::choose;

// Whatever the count file held (empty: the list starts anew; damaged or
// short of the list: the names are kept), the caller given the password is
// on the list next time, so he sees ALREADY.ASC.
TEST(ServicesPassword, TheCallerIsFoundNextVisitWhateverTheCountHeld) {
  struct Case {
    const char* count;
    const char* names;
    const char* names_after;
    const char* count_after;
  };
  const Case cases[] = {
      {"", "Old One\r\n", "Joe Caller\r\n", "1"},
      {"lost", "A\r\nB\r\n", "A\r\nB\r\nJoe Caller\r\n", "3"},
      {"1", "A\r\nB\r\nC\r\n", "A\r\nB\r\nC\r\nJoe Caller\r\n", "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("count \"") + c.count + "\"");
    GateDoor door;
    door.listed = false;
    door.prepare = [&](harness::Sandbox& box) {
      box.write_file(box.home_dir() + "/users.dat", c.names);
      box.write_file(box.home_dir() + "/usercnt.dat", c.count);
    };
    door.start();
    STEP(door, SCREEN("FRSTTIME.ASC"));
    STEP(door, PROMPT(19));
    act(door, " ");
    ASSERT_TRUE(door.at_main_menu());
    choose(door, 1);
    STEP(door, SCREEN("THEPASS.ASC"));
    STEP(door, PROMPT(19));
    act(door, " ");
    ASSERT_TRUE(door.at_main_menu());
    door.session().hangup();
    ASSERT_TRUE(door.session().wait_exit(10s).ended);
    EXPECT_TRUE(door.decided(false));
    const std::string home = door.sandbox().home_dir();
    EXPECT_EQ(door.sandbox().read(home + "/users.dat"), c.names_after);
    EXPECT_EQ(door.sandbox().read(home + "/usercnt.dat"), c.count_after);

    door.prepare = nullptr;
    door.start(false);
    ASSERT_TRUE(door.at_main_menu());  // no first-time notice now
    choose(door, 1);
    STEP(door, SCREEN("ALREADY.ASC"));
    EXPECT_EQ(door.sandbox().read(home + "/users.dat"), c.names_after);
  }
}

}  // namespace
