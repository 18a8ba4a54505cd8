// The gate door on a pseudo-terminal against a sandbox BBS, for the gate's
// end-to-end scenarios.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/harness/pty_session.hpp"
#include "tests/harness/sandbox.hpp"

namespace gate_e2e {

class GateDoor {
 public:
  GateDoor() = default;

  harness::Sandbox& sandbox() { return sandbox_; }
  harness::PtySession& session() { return *session_; }

  // Lays out the sandbox (after the test's changes) and starts the door in
  // the home directory with the BBS's environment.
  void start(bool write = true) {
    if (write) {
      sandbox_.write_all();
      // A caller who already has the system password skips the first-time notice.
      if (listed) {
        sandbox_.write_file(sandbox_.home_dir() + "/usercnt.dat", "1\r\n");
        sandbox_.write_file(sandbox_.home_dir() + "/users.dat", sandbox_.drop.user_name + "\r\n");
      }
    }
    const std::string door = harness::program_path("twdoor");
    if (door.empty()) GTEST_SKIP() << "twdoor is not part of this build";
    harness::PtyOptions opts;
    opts.argv = {door};
    opts.env = env ? *env : sandbox_.door_env();
    opts.cwd = sandbox_.home_dir();
    session_ = std::make_unique<harness::PtySession>(opts);
  }

  // The main menu's first item, drawn selected once the intro is over.
  testing::AssertionResult at_main_menu() {
    return session_->wait_for("\033[7;7H\033[0;1;37;44m Log In", std::chrono::milliseconds(15000));
  }

  // Moves the lightbar: ESC [ A/B/C/D for up, down, right, left.
  void keys(const std::string& moves) {
    std::string out;
    for (char m : moves) {
      switch (m) {
        case 'u': out += "\033[A"; break;
        case 'd': out += "\033[B"; break;
        case 'r': out += "\033[C"; break;
        case 'l': out += "\033[D"; break;
        default: out += m; break;
      }
    }
    session_->type(out);
  }

  std::string log_text() {
    std::string all;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(sandbox_.home_dir() + "/LOGS", ec))
      all += sandbox_.read(e.path().string()).value_or("");
    return all;
  }

  testing::AssertionResult log_in_order(const std::vector<std::string>& entries) {
    const std::string log = log_text();
    size_t at = 0;
    for (const auto& e : entries) {
      at = log.find(e, at);
      if (at == std::string::npos)
        return testing::AssertionFailure() << "log lacks \"" << e << "\" in order:\n" << log;
      at += e.size();
    }
    return testing::AssertionSuccess();
  }

  bool listed = true;
  // Replaces the environment the door gets (for the missing-variable paths).
  std::unique_ptr<std::map<std::string, std::string>> env;

 private:
  harness::Sandbox sandbox_;
  std::unique_ptr<harness::PtySession> session_;
};

}  // namespace gate_e2e
