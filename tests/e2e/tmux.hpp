// Programs on terminals of tmux, for the scenarios that read a screen as a
// modern terminal draws it (the sysop's console, a telnet caller).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

// Programs on terminals of tmux, a VT100-type terminal like the sysop's and
// the caller's: send keys, capture what the pane shows. tmux tells nobody
// when a pane changes, so a wait looks again every 50 ms until its deadline.
class Tmux {
 public:
  Tmux() : socket_("twtest" + std::to_string(getpid())) {}
  ~Tmux() { run({"kill-server"}); }
  void start(const std::string& name, int cols, int rows, const std::string& command) {
    run({"new-session", "-d", "-s", name, "-x", std::to_string(cols), "-y", std::to_string(rows),
         "env LANG=C.UTF-8 " + command + "; sleep 600"});
  }
  void keys(const std::string& name, const std::string& literal) {
    run({"send-keys", "-t", name, "-l", literal});
  }
  void key(const std::string& name, const std::string& key) { run({"send-keys", "-t", name, key}); }
  // Ends the program of a session with its terminal, as closing a window does.
  void kill(const std::string& name) { run({"kill-session", "-t", name}); }
  std::string capture(const std::string& name) {
    return output({"capture-pane", "-p", "-t", name});
  }
  testing::AssertionResult wait_for(const std::string& name, const std::string& text,
                                    std::chrono::milliseconds timeout = 10s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    std::string shown;
    while (std::chrono::steady_clock::now() < until) {
      shown = capture(name);
      if (shown.find(text) != std::string::npos) return testing::AssertionSuccess();
      std::this_thread::sleep_for(50ms);
    }
    return testing::AssertionFailure() << "no \"" << text << "\" on " << name << ":\n" << shown;
  }

 private:
  std::vector<std::string> argv(std::vector<std::string> args) const {
    args.insert(args.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
    return args;
  }
  void run(std::vector<std::string> args) { output(std::move(args)); }
  std::string output(std::vector<std::string> args) {
    std::string cmd;
    for (const auto& a : argv(std::move(args))) {
      std::string q = "'";
      for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
      cmd += q + "' ";
    }
    std::string out;
    if (FILE* p = popen((cmd + "2>/dev/null").c_str(), "r")) {
      char buf[4096];
      for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      pclose(p);
    }
    return out;
  }
  std::string socket_;
};

// The first `count` rows of a capture, padded with empty ones.
inline std::vector<std::string> rows_of(const std::string& capture, size_t count) {
  std::vector<std::string> rows;
  std::istringstream in(capture);
  for (std::string l; rows.size() < count && std::getline(in, l);) rows.push_back(l);
  rows.resize(count);
  return rows;
}

}  // namespace e2e
