// Every shipped program answers --version and --help at a shell without doing
// its work; the doors started as the BBS starts them still run as doors.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/gate_session.hpp"

namespace {

using namespace std::chrono_literals;
using gate_e2e::GateDoor;

struct Ran {
  harness::ExitStatus status;
  std::string out;
};

Ran run(const std::vector<std::string>& argv, std::map<std::string, std::string> env = {}) {
  harness::PtyOptions opts;
  opts.argv = argv;
  opts.env = std::move(env);
  harness::PtySession s(opts);
  Ran r;
  r.status = s.wait_exit(10s);
  r.out = s.transcript();
  return r;
}

TEST(Programs, EveryProgramAnswersVersionAndHelpAndDoesNothingElse) {
  for (const char* name :
       {"twdoor", "twnewusr", "install", "rlock", "twcfg", "twconsole", "twrun"}) {
    SCOPED_TRACE(name);
    const std::string path = harness::program_path(name);
    Ran v = run({path, "--version"});
    ASSERT_TRUE(v.status.ended);
    EXPECT_EQ(v.status.code, 0);
    EXPECT_EQ(v.out, std::string(name) + " (Threshwyn 2000) " TW_VERSION "\r\n");
    Ran h = run({path, "--help"});
    ASSERT_TRUE(h.status.ended);
    EXPECT_EQ(h.status.code, 0);
    EXPECT_NE(h.out.find(std::string(name) + " "), std::string::npos) << h.out;
    EXPECT_NE(h.out.find("sage: "), std::string::npos) << h.out;
    // No screen of the door or the installer: no clear, no colour, no page.
    EXPECT_EQ(h.out.find('\033'), std::string::npos) << h.out;
    EXPECT_EQ(h.out.find("terminating program"), std::string::npos) << h.out;
  }
  // A slip on the installer's command line does not start its dialogue.
  Ran bad = run({harness::program_path("install"), "--hlep"});
  EXPECT_EQ(bad.status.code, 2);
  EXPECT_NE(bad.out.find("install: no option --hlep"), std::string::npos) << bad.out;
  EXPECT_EQ(bad.out.find('\033'), std::string::npos) << bad.out;
}

// The BBS gives every door SBBSNNUM: whatever its command line holds, the
// gate then runs and decides, and a caller who leaves by Hang Up is not let in.
TEST(Programs, TheGateStartedByTheBbsIsTheGateWhateverItsArguments) {
  GateDoor door;
  harness::Sandbox& sb = door.sandbox();
  sb.write_all();
  sb.write_file(sb.home_dir() + "/usercnt.dat", "1\r\n");  // no first-time notice
  sb.write_file(sb.home_dir() + "/users.dat", sb.drop.user_name + "\r\n");
  harness::PtyOptions opts;
  opts.argv = {harness::program_path("twdoor"), "--help"};
  opts.env = sb.door_env();
  opts.cwd = sb.home_dir();
  harness::PtySession s(opts);
  ASSERT_TRUE(s.wait_for(door.first_item_selected(), 15s)) << s.describe();
  EXPECT_EQ(s.transcript().find("Usage: twdoor"), std::string::npos);
  s.hangup();
  EXPECT_TRUE(s.wait_exit(15s).ended);
  EXPECT_EQ(sb.hangup_module(), "tnt.bin");
  EXPECT_FALSE(door.pass_record().has_value());
}

}  // namespace
