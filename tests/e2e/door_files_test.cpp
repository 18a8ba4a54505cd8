// The modes of the files the doors make, end to end: run under umask 0, so
// the mode each open asks for is the mode the file gets, every file a door
// creates with callers' data is readable by its group at most, and the
// node's copy of the configuration (it holds the passwords) by its owner only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/e2e/services_gate.hpp"
#include "tests/harness/settings.hpp"

namespace {

namespace cfg = core::cfg;
using harness::set;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using gate_e2e::GateDoor;
using services_e2e::act;
using services_e2e::leave_message;

std::map<std::string, unsigned> modes_below(const std::string& root) {
  std::map<std::string, unsigned> modes;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
      modes[e.path().string()] = st.st_mode & 07777;
  }
  return modes;
}

// The files made since `before`, with a mode beyond 0640.
std::string too_open(const std::map<std::string, unsigned>& before,
                     const std::map<std::string, unsigned>& after, size_t* made) {
  std::string list;
  *made = 0;
  for (const auto& [path, mode] : after) {
    if (before.count(path)) continue;
    ++*made;
    if (mode & ~0640u) {
      char text[16];
      std::snprintf(text, sizeof text, "%04o", mode);
      list += path + " " + text + "\n";
    }
  }
  return list;
}

// Starts the door with umask 0 (only the door's own processes get it).
template <typename Door>
void start_unmasked(Door& door) {
  const mode_t old = ::umask(0);
  door.start();
  ::umask(old);
}

TEST(DoorFiles, WhatTheGateMakesIsNotWorldReadable) {
  GateDoor door;
  door.listed = false;
  set(door.sandbox().cfg, cfg::message_delivery, 0);  // messages to the sysop go to a file
  std::map<std::string, unsigned> before;
  door.prepare = [&](harness::Sandbox& sb) { before = modes_below(sb.root()); };
  start_unmasked(door);
  const std::string home = door.sandbox().home_dir();
  STEP(door, SCREEN("FRSTTIME.ASC"));
  STEP(door, PROMPT(19));
  act(door, " ");
  ASSERT_TRUE(door.at_main_menu());
  struct stat st {};
  ASSERT_EQ(::stat((home + "/1.CFG").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "the node copy holds the passwords";

  door.session().consume();
  door.keys("d\r");  // GET_SYS_PW: users.dat and usercnt.dat
  STEP(door, SCREEN("THEPASS.ASC"));
  STEP(door, PROMPT(19));
  act(door, " ");
  ASSERT_TRUE(door.at_main_menu());
  ASSERT_NO_FATAL_FAILURE(leave_message(door, "A note"));  // a message to the sysop
  act(door, "\x16");  // the sysop validates: door.sys, and the caller is let in
  STEP(door, SCREEN("VALID1.ASC"));
  act(door, "validate\r");
  STEP(door, PROMPT(25));
  act(door, "50\r");
  ASSERT_TRUE(door.exits_with(0, 15s));
  ASSERT_TRUE(door.pass_record().has_value());

  size_t made = 0;
  EXPECT_EQ(too_open(before, modes_below(door.sandbox().root()), &made), "");
  for (const char* file : {"/users.dat", "/usercnt.dat", "/MSGS/1.msg"})
    EXPECT_TRUE(door.sandbox().exists(home + file)) << file;
  EXPECT_TRUE(door.sandbox().exists(door.sandbox().node_dir(1) + "/door.sys"));
  EXPECT_TRUE(door.sandbox().exists(door.sandbox().node_dir(1) + "/MODUSER.DAT"));
  EXPECT_GE(made, 7u) << "the log, the lists, the message, door.sys, MODUSER.DAT, the pass record";
  EXPECT_TRUE(door.decided(true)) << "a validated caller is let in";
}

TEST(DoorFiles, WhatTheNewUserDoorMakesIsNotWorldReadable) {
  harness::Sandbox box;
  box.write_all();
  const std::string home = box.home_dir();
  const auto before = modes_below(box.root());
  harness::PtyOptions opts;
  opts.argv = {harness::program_path("twnewusr")};
  opts.env = box.door_env();
  opts.cwd = home;
  const mode_t old = ::umask(0);
  harness::PtySession s(opts);
  ::umask(old);
  for (int n = 1; n <= 3; ++n) {
    ASSERT_TRUE(s.wait_for(services_e2e::prompt(box, n), 15s)) << s.describe();
    s.consume();
    s.type("answer " + std::to_string(n) + "\r");
  }
  ASSERT_TRUE(s.wait_for(services_e2e::prompt(box, 5), 15s)) << s.describe();
  s.type("y\r");
  ASSERT_TRUE(s.wait_exit(10s).ended) << s.describe();

  size_t made = 0;
  EXPECT_EQ(too_open(before, modes_below(box.root()), &made), "");
  for (const char* file : {"/newusrs.dat", "/NEWUSER.NFO"})
    EXPECT_TRUE(box.exists(home + file)) << file;
  EXPECT_GE(made, 3u) << "the log, the list and the answers";
}

}  // namespace
