// The gate door with its configuration encrypted, end to end: the sysop makes
// a new key while a caller is at the password prompt, and a door starts with a
// DATA.CFG that its key file cannot open.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/gate_crypto.hpp"
#include "tests/e2e/gate_session.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using gate_e2e::encrypt_home;
using gate_e2e::GateDoor;
using gate_e2e::new_key;

// Logs in with the system password from the main menu and waits for the way in.
void log_in(GateDoor& door) {
  ASSERT_TRUE(door.at_main_menu());
  door.session().type("\r");
  ASSERT_TRUE(door.session().wait_for("\033[10;25H"));
  door.session().type("Sesame\r");
  ASSERT_TRUE(door.session().wait_for("[LETTHRU.ASC]"));
  ASSERT_TRUE(door.exits_with(0, 10s));
  EXPECT_TRUE(door.decided(true));
}

TEST(GateCryptoAttacks, NewKeyWhileTheCallerIsAtThePasswordPrompt) {
  GateDoor door;
  door.prepare = [&](harness::Sandbox& sb) {
    encrypt_home(sb);
    door.mark_screen("LETTHRU.ASC");
  };
  door.start();
  const std::string home = door.sandbox().home_dir();
  ASSERT_TRUE(door.at_main_menu());
  door.session().type("\r");
  ASSERT_TRUE(door.session().wait_for("\033[10;25H"));
  const auto old_cfg = door.sandbox().read(home + "/data.cfg");
  const auto old_key = door.sandbox().read(home + "/twiosys.002");
  new_key(home, true);
  ASSERT_NE(door.sandbox().read(home + "/twiosys.002"), old_key);
  ASSERT_NE(door.sandbox().read(home + "/data.cfg"), old_cfg);

  // The running door keeps the key it started with.
  door.session().type("Sesame\r");
  ASSERT_TRUE(door.session().wait_for("[LETTHRU.ASC]")) << door.session().describe();
  ASSERT_TRUE(door.exits_with(0, 10s));
  EXPECT_TRUE(door.decided(true));
  EXPECT_TRUE(door.log_in_order({"enterd program", "password correct"}));
  EXPECT_FALSE(fs::exists(home + "/1.CFG"));

  // The next caller's door reads the new key.
  door.prepare = nullptr;
  door.start(false);
  log_in(door);
}

TEST(GateCryptoAttacks, DataCfgItsKeyCannotOpenHangsUp) {
  GateDoor door;
  // The BBS names its exec directory in the drop file too: the door's only
  // way to it when DATA.CFG cannot be read.
  door.sandbox().drop.exec_dir = door.sandbox().exec_dir() + "/";
  door.prepare = [&](harness::Sandbox& sb) {
    encrypt_home(sb);
    new_key(sb.home_dir(), false);
    door.mark_screen("LETTHRU.ASC");
  };
  door.start();
  ASSERT_TRUE(door.session().wait_for("cannot be decrypted with twiosys.002"))
      << door.session().describe();
  ASSERT_TRUE(door.exits_with(0, 10s));
  EXPECT_EQ(door.session().transcript().find("[LETTHRU.ASC]"), std::string::npos);
  EXPECT_TRUE(door.decided(false)) << "the BBS hangs up";
  EXPECT_FALSE(fs::exists(door.sandbox().home_dir() + "/1.CFG"));
}

}  // namespace
