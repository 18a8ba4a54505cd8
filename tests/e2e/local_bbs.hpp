// The local BBS (twrun --listen) on a free loopback port, in a sandbox of its
// own, for the end-to-end tests that call it: callers are Debian's telnet
// client on a terminal of its own, or raw sockets.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/harness/pty_session.hpp"

namespace e2e {

inline constexpr char kTelnet[] = "/usr/bin/telnet";

class LocalBbs {
 public:
  explicit LocalBbs(int nodes, std::vector<std::string> extra = {}) {
    dir_ = std::filesystem::temp_directory_path() / ("local_bbs_e2e." + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::vector<std::string> argv = {harness::program_path("twrun"), "--listen", "0",   "--nodes",
                                     std::to_string(nodes),          "--dir",    root()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    server_ = std::make_unique<harness::PtySession>(
        harness::PtyOptions{.argv = argv, .env = {{"TERM", "dumb"}}, .rows = 50, .cols = 200});
    if (server_->wait_for("nodes 1 to", std::chrono::seconds(20))) {
      const std::string& t = server_->transcript();
      const size_t end = t.find(", nodes");
      const size_t start = t.rfind("port ", end);
      if (end != std::string::npos && start != std::string::npos) {
        std::string digits = t.substr(start + 5, end - start - 5);
        if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos)
          port_ = digits;
      }
    }
  }
  ~LocalBbs() {
    if (server_ && server_->running()) {
      server_->send_signal(SIGINT);
      server_->wait_exit(std::chrono::seconds(15));
    }
    server_.reset();
    std::filesystem::remove_all(dir_);
  }
  bool up() const { return !port_.empty(); }
  const std::string& port() const { return port_; }
  std::string root() const { return (dir_ / "bbs").string(); }
  std::string home() const { return root() + "/xtrn/thwn"; }
  std::string node_dir(int n) const { return root() + "/node" + std::to_string(n); }
  harness::PtySession& server() { return *server_; }

  // A caller: telnet on a terminal of its own.
  std::unique_ptr<harness::PtySession> call() {
    return std::make_unique<harness::PtySession>(harness::PtyOptions{
        .argv = {kTelnet, "127.0.0.1", port_}, .env = {{"TERM", "ansi"}, {"HOME", root()}}});
  }

  // The runner's line for a door that ended on node n.
  testing::AssertionResult ended(int n, std::string* line,
                                 std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    const std::string head =
        "twrun: node " + std::to_string(n) + ": Caller " + std::to_string(n) + ": twdoor ";
    auto found = [&](const harness::PtySession& s) {
      const std::string& t = s.transcript();
      const size_t at = t.find(head);
      if (at == std::string::npos) return false;
      if (line) *line = t.substr(at, t.find_first_of("\r\n", at) - at);
      return true;
    };
    return server_->wait_until(found, "node " + std::to_string(n) + "'s end", wait);
  }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<harness::PtySession> server_;
  std::string port_;
};

}  // namespace e2e
