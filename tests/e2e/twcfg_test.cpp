// twcfg check and the gate door agree: on a good installation check finds
// nothing and the door reaches its menu; on a broken one check names the
// problem and the door run on the same tree stops at that very place.
#include "tools/twcfg/twcfg.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "host/crypto.hpp"
#include "tests/e2e/gate_session.hpp"

namespace {

using namespace std::chrono_literals;
using gate_e2e::GateDoor;
namespace fs = std::filesystem;

void make_private(harness::Sandbox& sb) {
  chmod((sb.home_dir() + "/data.cfg").c_str(), 0600);
  chmod((sb.home_dir() + "/THEPASS.ASC").c_str(), 0600);
}

std::string problems_of(const harness::Sandbox& sb) {
  std::string out;
  for (const twcfg::Problem& p : twcfg::check(sb.home_dir()).problems)
    out += twcfg::format(p) + "\n";
  return out;
}

TEST(TwcfgAndDoor, AGoodInstallationPassesAndTheDoorRuns) {
  GateDoor door;
  door.prepare = make_private;
  door.start();
  EXPECT_EQ(problems_of(door.sandbox()), "");
  EXPECT_TRUE(door.at_main_menu());
}

struct Row {
  const char* what;
  std::function<void(harness::Sandbox&)> breaks;
  std::string check_says;  // in check's problem lines
  std::string door_shows;  // on the caller's screen
  bool two_pages;          // the error pages, each ended with a key
};

TEST(TwcfgAndDoor, CheckAndTheDoorStopAtTheSamePlace) {
  const std::vector<Row> rows = {
      {"a setting over its limit",
       [](harness::Sandbox& sb) {
         sb.cfg.set_int(6, 20001);  // door_time_limit, physical line 7
         sb.write_cfg();
       },
       "data.cfg:7: door_time_limit is 20001, over its limit 20000", "Max alowable size..: 20000",
       true},
      {"a missing screen", [](harness::Sandbox& sb) { fs::remove(sb.home_dir() + "/MIX.ASC"); },
       "MIX.ASC: missing", "MIX.ASC) - not found, terminating program. error 6", false},
      {"a wrong key",
       [](harness::Sandbox& sb) {
         const std::string home = sb.home_dir();
         ASSERT_TRUE(host::crypto::make_key_file(home + "/other.key"));
         auto other = host::crypto::read_key_file(home + "/other.key");
         sb.write_file(home + "/data.cfg",
                       host::crypto::encrypt(sb.cfg.bytes(), *other, "DATA.CFG"));
         fs::remove(home + "/twiosys.002");
         ASSERT_TRUE(host::crypto::make_key_file(home + "/twiosys.002"));
         sb.write_file(home + "/USECRYPT.DAT", "1\r\n");
       },
       "does not decrypt with", "cannot be decrypted with twiosys.002", false},
      {"a missing hang-up module",
       [](harness::Sandbox& sb) { fs::remove(sb.home_dir() + "/blank.bin"); }, "blank.bin: missing",
       "blank.bin) - not found, terminating program. error 11", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    GateDoor door;
    door.prepare = [&](harness::Sandbox& sb) {
      make_private(sb);
      row.breaks(sb);
    };
    door.start();
    EXPECT_NE(problems_of(door.sandbox()).find(row.check_says), std::string::npos)
        << problems_of(door.sandbox());
    ASSERT_TRUE(door.session().wait_for(row.door_shows, 15s));
    if (row.two_pages) {
      door.session().type("\r");
      ASSERT_TRUE(door.session().wait_for("The folowing information was genorated"));
      door.session().type("\r");
    }
    EXPECT_TRUE(door.exits_with(0, 10s));
    EXPECT_FALSE(door.sandbox().exists(door.sandbox().node_dir(1) + "/twpass.dat"))
        << "an error page lets nobody in";
  }
}

}  // namespace
