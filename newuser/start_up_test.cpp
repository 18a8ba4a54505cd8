// The new-user door's start-up against a sandbox BBS on disk.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "core/exit.hpp"
#include "core/globals.hpp"
#include "core/hooks.hpp"
#include "host/fake_host.hpp"
#include "newuser/newuser.hpp"
#include "services/hooks.hpp"
#include "tests/harness/sandbox.hpp"

namespace newuser {
namespace {

class StartUp : public ::testing::Test {
 protected:
  host::FakeHost fake;
  harness::Sandbox box;
  std::string old_cwd = std::filesystem::current_path().string();

  void SetUp() override {
    services::install_hooks();
    core::hooks.twexit = [] { core::short_twexit(); };
  }
  void TearDown() override {
    core::hooks = core::Hooks{};
    std::filesystem::current_path(old_cwd);
    unsetenv("SBBSNODE");
    unsetenv("SBBSNNUM");
  }
  // Lays out the BBS, enters the home directory with the BBS's environment
  // and runs the start-up; true when it returned rather than ending the door.
  bool run(bool with_env = true) {
    box.write_all();
    if (with_env)
      for (const auto& [k, v] : box.door_env()) setenv(k.c_str(), v.c_str(), 1);
    std::filesystem::current_path(box.home_dir());
    try {
      start_up();
      return true;
    } catch (const host::ProcessEnded& e) {
      EXPECT_EQ(e.code, 0);
      return false;
    }
  }
  int status_bars() {
    int n = 0;
    for (const auto& e : fake.console_events) n += e.starts_with("status ");
    return n;
  }
};

TEST_F(StartUp, CallerGetsTheGlobalsAndTheStatusBar) {
  ASSERT_TRUE(run());
  EXPECT_EQ(core::user_name, "Joe Caller");
  EXPECT_EQ(core::user_number, 2);
  EXPECT_EQ(core::home_dir, box.home_dir());
  EXPECT_EQ(status_bars(), 1);
  EXPECT_TRUE(fake.last_status_bar.starts_with("CTR-T CHAT"));
  EXPECT_EQ(fake.console_dir, box.node_dir(1) + "/");
  EXPECT_EQ(box.hangup_module(), "blank.bin");
}

TEST_F(StartUp, SysopLeavesBeforeTheStatusBar) {
  box.drop.user_name = "Sysop";
  box.drop.level = 99;
  box.drop.user_number = 1;
  EXPECT_FALSE(run());
  EXPECT_EQ(status_bars(), 0);
  // Nothing shown: only the short exit's two resets.
  EXPECT_EQ(fake.out, "\033[0m\033[255D\033[0m\033[255D");
  EXPECT_EQ(box.hangup_module(), "blank.bin") << "the gate's decision is kept";
}

TEST_F(StartUp, HighLevelCallerWithALargeUserNumberIsNoSysop) {
  box.drop.level = 99;
  box.drop.user_number = 1500;
  ASSERT_TRUE(run());
  EXPECT_EQ(status_bars(), 1);
  EXPECT_EQ(fake.out.find("to long"), std::string::npos);
}

TEST_F(StartUp, MissingEnvironmentShowsTheErrorPage) {
  EXPECT_FALSE(run(false));
  EXPECT_NE(fake.out.find("this door must be started by the BBS"), std::string::npos);
  EXPECT_NE(fake.console_events.size(), 0u);  // the error beep
}

}  // namespace
}  // namespace newuser
