#include "services/sys_pw.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "core/globals.hpp"
#include "services/state.hpp"
#include "services/test_home.hpp"

namespace services {
namespace {

namespace fs = std::filesystem;

using testing::count_of;
using testing::write;

class SysPw : public testing::HomeTest {};

TEST_F(SysPw, FirstTimeCallerIsShownThePasswordAndRecordedOnce) {
  write(home / "users.dat", "Old Name\r\n");  // a count of 0 starts the list anew
  fake.type(" ");
  get_sys_pw();
  EXPECT_NE(fake.out.find("[THEPASS.ASC]"), std::string::npos);
  EXPECT_EQ(file("users.dat"), "Joe Caller\r\n");
  EXPECT_EQ(file("usercnt.dat"), "1");

  fake.take_output();
  fake.type(" ");
  get_sys_pw();  // again in the same visit: the password again, nothing written
  EXPECT_NE(fake.out.find("[THEPASS.ASC]"), std::string::npos);
  EXPECT_EQ(file("users.dat"), "Joe Caller\r\n");
  EXPECT_EQ(file("usercnt.dat"), "1");
  EXPECT_EQ(count_of(log_text(), "get system password"), 2);
}

TEST_F(SysPw, LaterVisitGetsAlreadyAndTheMessageOffer) {
  write(home / "users.dat", "Someone\r\nJoe Caller\r\n");
  write(home / "usercnt.dat", "2");
  struct Case {
    const char* answer;
    bool message;
  };
  for (const Case& c : {Case{"Y\r", true}, Case{"yes\r", false}, Case{"\r", false}}) {
    fake.take_output();
    services::messages_sent = 0;
    fake.type(c.answer);
    if (c.message) fake.type("/s\rc\r");  // compose, then cancel
    get_sys_pw();
    EXPECT_EQ(fake.out.find("[THEPASS.ASC]"), std::string::npos) << c.answer;
    EXPECT_NE(fake.out.find("[ALREADY.ASC]<S6>"), std::string::npos) << c.answer;
    EXPECT_EQ(fake.out.find("[GMAIL.ASC]") != std::string::npos, c.message) << c.answer;
  }
  EXPECT_EQ(file("usercnt.dat"), "2");
  EXPECT_NE(log_text().find("user already has system password"), std::string::npos);
}

// Whatever the count held, the caller just recorded is on the list the next
// time he asks: the new count is the number of names the list holds.
TEST_F(SysPw, CountFileCasesAllFindTheCallerOnHisNextVisit) {
  struct Case {
    const char* count;
    const char* users;
    const char* users_after;
    const char* count_after;
  };
  const Case cases[] = {
      // only the counted lines form the list; the name goes after all of them
      {"2", "A\r\nB\r\nJoe Caller\r\nD\r\nE\r\n",
       "A\r\nB\r\nJoe Caller\r\nD\r\nE\r\nJoe Caller\r\n", "6"},
      // an empty count, or one of blank lines, is 0: the list starts anew
      {"", "Old Name\r\n", "Joe Caller\r\n", "1"},
      {" \r\n\r\n", "Old Name\r\n", "Joe Caller\r\n", "1"},
      // a damaged count keeps the names
      {"-5", "A\r\nB\r\n", "A\r\nB\r\nJoe Caller\r\n", "3"},
      {"many", "A\r\nB\r\n", "A\r\nB\r\nJoe Caller\r\n", "3"},
      {"many", "A\r\nB", "A\r\nB\r\nJoe Caller\r\n", "3"},
  };
  for (const Case& c : cases) {
    write(home / "users.dat", c.users);
    write(home / "usercnt.dat", c.count);
    sys_pw_given = sys_pw_recorded = false;
    fake.take_output();
    fake.type(" ");
    get_sys_pw();
    EXPECT_NE(fake.out.find("[THEPASS.ASC]"), std::string::npos) << c.count;
    EXPECT_EQ(file("users.dat"), c.users_after) << c.count;
    EXPECT_EQ(file("usercnt.dat"), c.count_after) << c.count;

    sys_pw_given = sys_pw_recorded = false;  // the next visit
    fake.take_output();
    fake.type("\r");
    get_sys_pw();
    EXPECT_NE(fake.out.find("[ALREADY.ASC]"), std::string::npos) << c.count;
    EXPECT_EQ(file("users.dat"), c.users_after) << c.count;
  }
}

TEST_F(SysPw, ListWithoutItsLastLineEndKeepsEveryNameWhole) {
  for (const std::string& users :
       {std::string("A\r\nB"), std::string("A\r\nB\x1a"), std::string("A\r\nB\r\n\x1a")}) {
    write(home / "users.dat", users);
    write(home / "usercnt.dat", "2");
    sys_pw_given = sys_pw_recorded = false;
    fake.type(" ");
    get_sys_pw();
    EXPECT_EQ(file("users.dat"), "A\r\nB\r\nJoe Caller\r\n");
    EXPECT_EQ(file("usercnt.dat"), "3");
  }
}

TEST_F(SysPw, NameDifferingInCaseIsANewCaller) {
  write(home / "users.dat", "joe caller\r\n");
  write(home / "usercnt.dat", "1");
  fake.type(" ");
  get_sys_pw();
  EXPECT_NE(fake.out.find("[THEPASS.ASC]"), std::string::npos);
  EXPECT_EQ(file("users.dat"), "joe caller\r\nJoe Caller\r\n");
}

TEST_F(SysPw, OverLimitCountOrLongNameStopsWithTheErrorScreensAndChangesNothing) {
  struct Case {
    const char* count;
    std::string users;
  };
  for (const Case& c : {Case{"99999", "A\r\n"}, Case{"1", std::string(101, 'x') + "\r\n"}}) {
    write(home / "users.dat", c.users);
    write(home / "usercnt.dat", c.count);
    fake.take_output();
    fake.type("    ");
    ends([] { get_sys_pw(); });
    EXPECT_NE(fake.out.find("to long"), std::string::npos) << c.count;
    EXPECT_EQ(file("users.dat"), c.users);
    EXPECT_EQ(file("usercnt.dat"), c.count);
  }
}

TEST_F(SysPw, UnwritableListIsReportedAndNotCounted) {
  fs::remove(home / "users.dat");
  fs::create_directories(home / "users.dat");  // cannot be replaced by a file
  fake.type(" ");
  get_sys_pw();
  EXPECT_NE(fake.out.find("could not be written"), std::string::npos);
  EXPECT_EQ(file("usercnt.dat"), "0");
  EXPECT_NE(log_text().find("could not write file"), std::string::npos);
}

// Fifty nodes hand out the password at the same moment.
TEST_F(SysPw, FiftyNodesAtOnceLoseNoName) {
  at_once(50, [&](int i) {
    core::user_name = "Caller " + std::to_string(i);
    fake.type(" ");
    get_sys_pw();
    return 0;
  });
  EXPECT_EQ(file("usercnt.dat"), "50");
  std::istringstream lines(file("users.dat"));
  std::multiset<std::string> names;
  for (std::string line; std::getline(lines, line);) names.insert(line);
  EXPECT_EQ(names.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(names.count("Caller " + std::to_string(i) + "\r"), 1u);
}

}  // namespace
}  // namespace services
