// A temporary home directory for the door core's unit tests: the node's
// configuration copy with the installer's values, STRINGS.DAT whose lines are
// markers ("<S19>"), the screens the core shows (each "[NAME.ASC]"), the node
// directory with its drop file, the BBS exec directory and the log directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/globals.hpp"
#include "core/hooks.hpp"
#include "host/fake_host.hpp"
#include "kit/drop_file.hpp"
#include "kit/output.hpp"

namespace core::testing {

namespace fs = std::filesystem;

inline void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What the caller receives for text written in the core's text mode.
inline std::string crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

class HomeTest : public ::testing::Test {
 protected:
  host::FakeHost fake;
  fs::path root, home, node, exec, logs;
  // Physical lines of the configuration copy.
  std::vector<std::string> cfg;

  void SetUp() override {
    root = fake.temp_dir();
    home = root / "xtrn/thwn";
    node = root / "node1";
    exec = root / "exec";
    logs = home / "LOGS";
    fs::create_directories(logs);
    fs::create_directories(exec);
    fs::create_directories(node);
    cfg = {"/x",
           exec.string(),
           "30",
           "25",
           "25",
           "60",
           "180",
           "1",
           "36",
           "letmein",
           "3",
           "20",
           logs.string(),
           "0",
           "1",
           (home / "MSGS").string(),
           "2",
           "0",
           "0",
           "chatpw",
           "0",
           "1",
           "52",
           "1",
           "120",
           (home / "MENU").string(),
           "5",
           "validpw",
           "1",
           "0",
           "1",
           "3",
           "BATTLE.TON",
           "1",
           "1",
           "1",
           "1",
           "3000",
           "1",
           "25",
           "1",
           root.string(),
           "0",
           "1",
           ""};
    save_cfg();
    std::string strings;
    for (int i = 1; i <= 32; ++i) strings += "<S" + std::to_string(i) + ">\r\n";
    write(home / "STRINGS.DAT", strings);
    for (const char* s :
         {"WARNING.ASC", "INACTIV.ASC", "MAXTIME.ASC", "EXITING.ASC", "MIX.ASC", "HANGUP.ASC"})
      write(home / s, std::string("[") + s + "]");
    write(home / "blank.bin", "blank module");
    write(home / "tnt.bin", "tnt module");
    write(exec / "hangup.bin", "old module");
    set_drop({"Joe Caller", "", "", "", "", "", "", "1", "", "", "", "", "50"});

    core::home_dir = home.string();
    core::node_dir = node.string() + "/";
    core::node_number = 1;
    core::node_cfg_name = "1.CFG";
    core::use_encryption = 0;
    core::carrier_check = 0;
    core::display_logging = 0;
    core::door_start_time = fake.monotonic_us() / 1000000;
    core::door_time_limit = 20000;
    core::pause_indent = 30;
    core::hooks = core::Hooks{};
    kit::drop_info = kit::DropInfo{};
    kit::drop_info.term_flags = 3;
    kit::drop_info.node_number = 1;
    kit::line_count = 0;
    kit::screen_cleared = false;
    kit::output_aborted = false;
    kit::channel_open = true;
  }

  void TearDown() override { core::hooks = core::Hooks{}; }

  // Integer line n (physical n + 1 from 2 on) and string line n.
  void set_int(int n, long value) {
    cfg[static_cast<size_t>(n >= 2 ? n : 0)] = std::to_string(value);
    save_cfg();
  }
  void set_str(int n, const std::string& value) {
    cfg[static_cast<size_t>(n - 1)] = value;
    save_cfg();
  }
  void save_cfg() {
    std::string bytes;
    for (const auto& l : cfg) bytes += l + "\r\n";
    write(home / "1.CFG", bytes);
  }
  void set_drop(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const auto& l : lines) bytes += l + "\r\n";
    write(node / "xtrn.dat", bytes);
  }
  std::string log_text() {
    std::string all;
    for (const auto& e : fs::directory_iterator(logs)) all += slurp(e.path());
    return all;
  }
  // Runs code that must end the door; returns the exit code.
  template <class F>
  int ends(F&& f) {
    try {
      f();
    } catch (const host::ProcessEnded& e) {
      return e.code;
    }
    ADD_FAILURE() << "the door did not end";
    return -1;
  }
};

}  // namespace core::testing
