#include "core/startup.hpp"

#include "core/test_home.hpp"

namespace core {
namespace {

using testing::HomeTest;

class DoorGlobals : public HomeTest {
 protected:
  // The start-up's error pages leave the gate's first step's "hang up".
  void SetUp() override {
    HomeTest::SetUp();
    gate_started();
  }
  // A drop file with the caller's name on line 1, the security level on
  // integer line 12 and the user number on integer line 16.
  void drop(const std::string& name, const std::string& level, const std::string& number) {
    std::vector<std::string> lines(17);
    lines[0] = name;
    lines[12] = level;
    lines[16] = number;
    set_drop(lines);
  }
};

TEST_F(DoorGlobals, ReadsEveryValueFromItsLine) {
  drop("Joe Caller", "60", "1234");
  set_str(cfg::drive_command, "c:");
  set_int(cfg::carrier_check, 1);
  set_int(cfg::min_security_level, 20);
  set_int(cfg::display_logging, 1);
  set_int(cfg::door_time_limit, 900);
  set_int(cfg::case_sensitive_passwords, 1);
  set_str(cfg::menu_dir, "C:\\BBS\\MENUS");
  user_name = "someone before";
  fake.advance(5);

  read_door_globals();

  EXPECT_EQ(drive_command, "c:");
  EXPECT_EQ(carrier_check, 1);
  EXPECT_EQ(security_level, 60);
  EXPECT_EQ(min_security_level, 20);
  EXPECT_EQ(display_logging, 1);
  EXPECT_EQ(user_number, 1234);
  EXPECT_EQ(door_start_time, fake.monotonic_us() / 1000000);
  EXPECT_EQ(door_time_limit, 900);
  EXPECT_EQ(case_sensitive_passwords, 1);
  EXPECT_EQ(menu_dir, "C:/BBS/MENUS");
  EXPECT_EQ(user_name, "Joe Caller");
}

TEST_F(DoorGlobals, MenuDirectoryTakesAFullLinuxPath) {
  drop("Joe Caller", "60", "7");
  const std::string long_dir = "/" + std::string(254, 'm');
  set_str(cfg::menu_dir, long_dir);
  read_door_globals();
  EXPECT_EQ(menu_dir, long_dir);

  set_str(cfg::menu_dir, long_dir + "x");
  fake.type("xy");
  EXPECT_EQ(ends([] { read_door_globals(); }), 0);
  EXPECT_TRUE(hung_up());
  EXPECT_NE(fake.out.find("Line 26 to long"), std::string::npos);
}

TEST_F(DoorGlobals, StopsAtTheFirstBadLineInOrder) {
  // The minimum level is read after the caller's level and before the user
  // number: a bad minimum leaves the later values untouched.
  drop("Joe Caller", "60", "7");
  set_int(cfg::min_security_level, 10001);
  security_level = -1;
  user_number = -1;
  user_name = "untouched";
  fake.type("xy");
  EXPECT_EQ(ends([] { read_door_globals(); }), 0);
  EXPECT_TRUE(hung_up());
  EXPECT_NE(fake.out.find("igl2"), std::string::npos);
  EXPECT_EQ(security_level, 60);
  EXPECT_EQ(user_number, -1);
  EXPECT_EQ(user_name, "untouched");
}

TEST_F(DoorGlobals, UserNumberTakesItsFullRange) {
  // The BBS's own range: no error page up to 65535.
  drop("Joe Caller", "99", "65535");
  read_door_globals();
  EXPECT_EQ(user_number, 65535);
  drop("Joe Caller", "99", "65536");
  fake.type("xy");
  EXPECT_EQ(ends([] { read_door_globals(); }), 0);
  EXPECT_TRUE(hung_up());
  EXPECT_NE(fake.out.find("igl2"), std::string::npos);
}

TEST(NodeDir, TrailingSeparatorOnlyWhenMissing) {
  struct Case {
    const char* env;
    const char* want;
  } cases[] = {{"/sbbs/node1", "/sbbs/node1/"},
               {"/sbbs/node1/", "/sbbs/node1/"},
               {"\\sbbs\\node1\\", "/sbbs/node1/"},
               {"\\sbbs\\node1", "/sbbs/node1/"},
               {"", "/"}};
  for (const auto& c : cases) EXPECT_EQ(node_dir_from(c.env), c.want) << c.env;
}

}  // namespace
}  // namespace core
