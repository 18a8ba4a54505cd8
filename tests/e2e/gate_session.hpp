// The gate door on a pseudo-terminal against a sandbox BBS, for the gate's
// end-to-end scenarios.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/harness/pty_session.hpp"
#include "tests/harness/sandbox.hpp"

namespace gate_e2e {

// The shipped logon module's decision, run under Node.js with stand-ins for
// the BBS's objects pointed at a node directory: "let in" or "hang up" (or
// what went wrong). It removes the node's pass record, as at a real logon.
inline std::string run_logon_module(const std::string& node_dir, int node, int user,
                                    long logon_time) {
  auto quote = [](const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  };
  const std::string cmd = quote(TW_NODE) + " " + quote(TW_SOURCE_DIR "/tests/js/stand_ins.js") +
                          " " + quote(TW_SOURCE_DIR "/dist/twgate.js") + " " + quote(node_dir) +
                          " " + std::to_string(node) + " " + std::to_string(user) + " " +
                          std::to_string(logon_time) + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

class GateDoor {
 public:
  GateDoor() = default;

  harness::Sandbox& sandbox() { return sandbox_; }
  harness::PtySession& session() { return *session_; }

  // Lays out the sandbox (after the test's changes) and starts the door in
  // the home directory with the BBS's environment.
  void start(bool write = true) {
    const std::string door = harness::program_path("twdoor");
    if (write) {
      sandbox_.write_all();
      // A caller who already has the system password skips the first-time notice.
      if (listed) {
        sandbox_.write_file(sandbox_.home_dir() + "/usercnt.dat", "1\r\n");
        sandbox_.write_file(sandbox_.home_dir() + "/users.dat", sandbox_.drop.user_name + "\r\n");
      }
    }
    if (prepare) prepare(sandbox_);
    // The BBS logged the caller on just before it started the door.
    logon_time = static_cast<long>(std::time(nullptr));
    harness::PtyOptions opts;
    opts.argv = {door};
    opts.env = env ? *env : sandbox_.door_env();
    opts.cwd = sandbox_.home_dir();
    opts.raw = raw_terminal;
    session_ = std::make_unique<harness::PtySession>(opts);
  }

  // The main menu's first item, drawn selected once the intro is over: the
  // bytes come from the sandbox's own main.xy, whatever the layout is.
  testing::AssertionResult at_main_menu(
      std::chrono::milliseconds timeout = std::chrono::milliseconds(15000)) {
    return session_->wait_for(first_item_selected(), timeout);
  }

  std::string first_item_selected() const { return sandbox_.main_menu_first_item(); }

  // A two-column main menu of our own and a numbered menu "second" reached
  // from it, so the scenarios do not depend on the distribution's layout.
  //   1 Log In (7,7)      4 Door (43,7)
  //   2 Check (7,9)       5 Hang Up (43,9)
  //   3 Second (7,11)     6 Locked (43,11): password "secret", level 90
  void write_menus(const std::string& door_record = "0 %NO_PW% *EXIT") {
    const std::string m = sandbox_.home_dir() + "/MENU/";
    sandbox_.write_file(m + "main.xy",
                        "\033[0;36m\r\n\033[0;1;37;44m\r\n"
                        "7 7\r\n Log In ~\r\n7 9\r\n Check ~\r\n7 11\r\n Second ~\r\n"
                        "43 7\r\n Door ~\r\n43 9\r\n Hang Up ~\r\n43 11\r\n Locked ~\r\n");
    sandbox_.write_file(m + "main.cmd",
                        "6\r\n0 %NO_PW% *LOGIN\r\n0 %NO_PW% *CHECK_V_STAT\r\n"
                        "0 %NO_PW% ~second\r\n" +
                            door_record + "\r\n0 %NO_PW% *HANGUP\r\n90 secret *CHECK_V_STAT\r\n");
    sandbox_.write_file(m + "second.inp", "[numbered menu second]\r\n");
    sandbox_.write_file(m + "second.cmd", "2\r\n0 %NO_PW% ~main\r\n0 %NO_PW% *CHECK_V_STAT\r\n");
  }

  // Replaces a screen of the home directory with a marker the test can find.
  void mark_screen(const std::string& name) {
    sandbox_.write_file(sandbox_.home_dir() + "/" + name, "[" + name + "]");
  }

  // Moves the lightbar: ESC [ A/B/C/D for up, down, right, left.
  void keys(const std::string& moves) {
    std::string out;
    for (char m : moves) {
      switch (m) {
        case 'u':
          out += "\033[A";
          break;
        case 'd':
          out += "\033[B";
          break;
        case 'r':
          out += "\033[C";
          break;
        case 'l':
          out += "\033[D";
          break;
        default:
          out += m;
          break;
      }
    }
    session_->type(out);
  }

  // The door ends within the timeout, with the exit code.
  testing::AssertionResult exits_with(int code, std::chrono::milliseconds timeout) {
    const harness::ExitStatus st = session_->wait_exit(timeout);
    if (!st.ended)
      return testing::AssertionFailure() << "the door is still running\n" << session_->describe();
    if (st.code != code)
      return testing::AssertionFailure()
             << "exit code " << st.code << " (signal " << st.signal << "), not " << code << "\n"
             << session_->describe();
    return testing::AssertionSuccess();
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

  // The pass record the door left in its node's directory, if any.
  std::optional<std::string> pass_record() {
    return sandbox_.read(sandbox_.node_dir(sandbox_.drop.node_number) + "/twpass.dat");
  }

  // The gate's decision after the door has ended, by both ways a board may
  // be set up: hangup.bin, and the pass record as the logon module judges it
  // (which removes the record). Both must agree with `let_in`.
  testing::AssertionResult decided(bool let_in) {
    const std::string module = sandbox_.hangup_module();
    const bool recorded = pass_record().has_value();
    const std::string verdict =
        run_logon_module(sandbox_.node_dir(sandbox_.drop.node_number) + "/",
                         sandbox_.drop.node_number, sandbox_.drop.user_number, logon_time);
    if (module == (let_in ? "blank.bin" : "tnt.bin") && recorded == let_in &&
        verdict == (let_in ? "let in" : "hang up"))
      return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "wanted " << (let_in ? "let in" : "hang up") << "; hangup.bin is \"" << module
           << "\", pass record " << (recorded ? "present" : "absent")
           << ", logon module: " << verdict << "\n"
           << session_->describe();
  }

  bool listed = true;
  // The door starts on a raw terminal, as a BBS (and the local runner) start
  // it; otherwise on the terminal's cooked mode.
  bool raw_terminal = false;
  long logon_time = 0;
  // Runs after the sandbox is written and before the door starts.
  std::function<void(harness::Sandbox&)> prepare;
  // Replaces the environment the door gets (for the missing-variable paths).
  std::unique_ptr<std::map<std::string, std::string>> env;

 private:
  harness::Sandbox sandbox_;
  std::unique_ptr<harness::PtySession> session_;
};

}  // namespace gate_e2e
