// Twenty new callers ask for the system password at once on twenty nodes
// while another program keeps a read lock on the lists' lock file for longer
// than a door waits for it. No door may write the lists unlocked: each skips
// the update and logs it, and once the lock is free each records its caller
// on the next ask. No name is lost, none doubled.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/services_gate.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kDoors = 20;

std::string caller(int node) {
  return "Caller " + std::to_string(node);
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class TwentyDoors {
 public:
  TwentyDoors() {
    sb_.nodes.resize(kDoors);
    for (int node = 1; node <= kDoors; ++node) sb_.users.push_back(caller(node));
    sb_.write_all();
    for (int node = 1; node <= kDoors; ++node) {
      sb_.drop.node_number = node;
      sb_.drop.user_name = caller(node);
      sb_.drop.user_number = node + 2;  // after "Sysop" and "Joe Caller"
      sb_.write_node();
      envs_.push_back(sb_.door_env());
    }
    // Not new: a list the skips must leave whole.
    sb_.write_file(sb_.home_dir() + "/users.dat", "Joe Caller\r\n");
    sb_.write_file(sb_.home_dir() + "/usercnt.dat", "1");
  }
  harness::Sandbox& sandbox() { return sb_; }

  void start() {
    for (const auto& env : envs_) {
      harness::PtyOptions opts;
      opts.argv = {harness::program_path("twdoor")};
      opts.env = env;
      opts.cwd = sb_.home_dir();
      doors_.push_back(std::make_unique<harness::PtySession>(opts));
    }
  }

  // Every door shows `text` (since its last keys) within the time; each is
  // read in turn a little at a time, so none is held by a full terminal.
  testing::AssertionResult all_show(const std::string& text, std::chrono::seconds within = 30s) {
    std::vector<bool> seen(doors_.size(), false);
    size_t left = doors_.size();
    const auto end = Clock::now() + within;
    while (left > 0 && Clock::now() < end) {
      for (size_t i = 0; i < doors_.size(); ++i) {
        if (seen[i] || !doors_[i]->wait_for(text, 10ms)) continue;
        seen[i] = true;
        --left;
      }
    }
    for (size_t i = 0; i < doors_.size(); ++i)
      if (!seen[i])
        return testing::AssertionFailure()
               << "node " << i + 1 << " never showed \"" << text << "\"\n"
               << doors_[i]->describe();
    return testing::AssertionSuccess();
  }
  void all_type(const std::string& keys) {
    for (auto& d : doors_) {
      d->consume();
      d->type(keys);
    }
  }
  void hang_up_all() {
    for (auto& d : doors_) d->hangup();
    for (auto& d : doors_) d->wait_exit(10s);
  }

 private:
  harness::Sandbox sb_;
  std::vector<std::map<std::string, std::string>> envs_;
  std::vector<std::unique_ptr<harness::PtySession>> doors_;
};

TEST(ServicesLocks, TwentyDoorsUnderAHeldLockSkipThenRecordEveryNameOnce) {
  TwentyDoors doors;
  harness::Sandbox& sb = doors.sandbox();
  const std::string home = sb.home_dir();
  sb.write_file(home + "/users.lck", "");
  const int held = ::open((home + "/users.lck").c_str(), O_RDONLY | O_CLOEXEC);
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &fl), 0);

  const std::string thepass = services_e2e::screen(sb, "THEPASS.ASC");
  const std::string pause = services_e2e::prompt(sb, 19);
  doors.start();
  ASSERT_TRUE(doors.all_show(services_e2e::screen(sb, "FRSTTIME.ASC")));
  ASSERT_TRUE(doors.all_show(pause));
  doors.all_type(" ");
  ASSERT_TRUE(doors.all_show(sb.main_menu_first_item()));
  doors.all_type("\033[B\r");  // GET_SYS_PW, the second item
  ASSERT_TRUE(doors.all_show(thepass));
  // The pause after the password comes once the lists' update is done with:
  // here, once each door has given the lock up.
  ASSERT_TRUE(doors.all_show(pause));
  EXPECT_EQ(sb.read(home + "/users.dat"), "Joe Caller\r\n");
  EXPECT_EQ(sb.read(home + "/usercnt.dat"), "1");
  ::close(held);

  // The lock is free: the next ask records each caller.
  doors.all_type(" ");
  ASSERT_TRUE(doors.all_show(sb.main_menu_first_item()));
  doors.all_type("\033[B\r");
  ASSERT_TRUE(doors.all_show(thepass));
  ASSERT_TRUE(doors.all_show(pause));
  doors.hang_up_all();

  const std::string users = sb.read(home + "/users.dat").value_or("");
  EXPECT_EQ(count_of(users, "Joe Caller\r\n"), 1);
  std::string log;
  for (const auto& e : std::filesystem::directory_iterator(home + "/LOGS"))
    log += sb.read(e.path().string()).value_or("");
  for (int node = 1; node <= kDoors; ++node)
    EXPECT_EQ(count_of(users, caller(node) + "\r\n"), 1) << caller(node);
  EXPECT_EQ(sb.read(home + "/usercnt.dat"), std::to_string(kDoors + 1));
  EXPECT_EQ(count_of(log, "file locked by another program, update skipped [" +
                              std::filesystem::canonical(home).string() + "/users.dat]"),
            kDoors);
}

}  // namespace
