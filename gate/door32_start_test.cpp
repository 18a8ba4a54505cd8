// The gate door's start-up on a board that writes DOOR32.SYS: the decision
// it leaves for its end, and on a board of another BBS package (DOOR32.SYS
// alone) what it runs with and what it tells the sysop it runs without.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "core/config.hpp"
#include "core/globals.hpp"
#include "core/hangup.hpp"
#include "core/hooks.hpp"
#include "core/startup.hpp"
#include "host/fake_host.hpp"
#include "host/files.hpp"
#include "host/telnet_socket.hpp"
#include "kit/state.hpp"
#include "services/hooks.hpp"
#include "tests/harness/sandbox.hpp"

namespace gate {
namespace {

namespace fs = std::filesystem;

class Door32Start : public ::testing::Test {
 protected:
  host::FakeHost fake;
  harness::Sandbox box;
  std::string old_cwd = fs::current_path().string();

  void SetUp() override { services::install_hooks(); }
  void TearDown() override {
    core::hooks = core::Hooks{};
    fs::current_path(old_cwd);
    unsetenv("SBBSNODE");
    unsetenv("SBBSNNUM");
    host::reset_call_link();
    core::stand_in_drop_file("");
  }
  std::string node() const { return box.node_dir(1) + "/"; }
  // The board of another BBS package: no XTRN.DAT, node file or user file.
  void other_board(const std::string& door32) {
    box.write_all();
    fs::remove(node() + "XTRN.DAT");
    fs::remove(box.ctrl_dir() + "/NODE.DAB");
    fs::remove(box.data_dir() + "/USER/NAME.DAT");
    box.write_file(node() + "door32.sys", door32);
  }
  void start() {
    for (const auto& [k, v] : box.door_env()) setenv(k.c_str(), v.c_str(), 1);
    fs::current_path(box.home_dir());
    core::start_door(true);
  }
  std::string log() {
    std::string all;
    for (const auto& e : fs::directory_iterator(box.home_dir() + "/LOGS"))
      all += box.read(e.path().string()).value_or("");
    return all;
  }
};

TEST_F(Door32Start, AloneTheCallerComesFromItAndTheLogSaysWhatIsOff) {
  other_board("0\r\n0\r\n38400\r\nENiGMA 0.0.14\r\n7\r\nAnn Real\r\nAnn\r\n55\r\n30\r\n1\r\n1\r\n");
  start();
  EXPECT_EQ(core::user_name, "Ann");
  EXPECT_EQ(core::security_level, 55);
  EXPECT_EQ(core::user_number, 7);
  EXPECT_EQ(core::node_number, 1);
  EXPECT_EQ(kit::drop_info.time_left, 1800);
  const std::string text = log();
  for (const char* off : {"node file off", "user file off", "node messages off",
                          "cannot end the call", "exit status 2"})
    EXPECT_NE(text.find(off), std::string::npos) << off << "\n" << text;
  // On standard I/O the exit status carries the decision: hang up, until a
  // let-through path.
  EXPECT_TRUE(host::exit_status_decides());
  EXPECT_EQ(host::exit_status_for(0), host::kHangUpExitStatus);
  core::let_caller_in();
  // The record names this launch's drop file, as the logon module checks it.
  EXPECT_NE(box.read(node() + "twpass.dat").value_or("").find("\ndrop=door32.sys "),
            std::string::npos);
  // "let in" only at the let-through path's own end.
  EXPECT_EQ(host::exit_status_for(0), host::kHangUpExitStatus);
  core::keep_pass_record();
  EXPECT_EQ(host::exit_status_for(0), 0);
}

TEST_F(Door32Start, OnASocketTheDoorEndsTheCallUnlessLetIn) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  box.write_all();
  box.write_file(node() + "DOOR32.SYS", "2\r\n" + std::to_string(sv[0]) + "\r\n");
  start();
  EXPECT_EQ(host::caller_socket(), sv[0]);
  // XTRN.DAT is there: the caller is its, and the status stays 0.
  EXPECT_EQ(core::user_name, "Joe Caller");
  EXPECT_FALSE(host::exit_status_decides());
  EXPECT_TRUE(host::hang_up_at_end());
  EXPECT_NE(log().find("caller on a socket"), std::string::npos);
  // A let-through path whose pass record cannot be written lets nobody in.
  fs::create_directory(node() + "twpass.dat");
  fs::create_directory(node() + "twpass.dat/x");
  core::let_caller_in();
  EXPECT_TRUE(host::hang_up_at_end());
  fs::remove_all(node() + "twpass.dat");
  core::let_caller_in();
  // Open only at the let-through path's own end: a signal in its pause
  // still ends the call.
  EXPECT_TRUE(host::hang_up_at_end());
  core::keep_pass_record();
  EXPECT_FALSE(host::hang_up_at_end());
  close(sv[0]);
  close(sv[1]);
}

}  // namespace
}  // namespace gate
