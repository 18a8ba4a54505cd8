// A temporary home directory for the services' unit tests: DATA.CFG's node
// copy with the installer's values, STRINGS.DAT and every screen the services
// show, each a marker the tests look for ("[THEPASS.ASC]", "<S19>"), the
// node directory with its drop file, a message folder, and the BBS's exec
// and root directories.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/globals.hpp"
#include "core/hooks.hpp"
#include "host/fake_host.hpp"
#include "services/services.hpp"

namespace services::testing {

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

inline int count_of(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size()))
    ++n;
  return n;
}

class HomeTest : public ::testing::Test {
 protected:
  host::FakeHost fake;
  fs::path root, home, node, msgs, exec;
  // Physical lines of the configuration copy.
  std::vector<std::string> cfg;

  void SetUp() override {
    root = fake.temp_dir();
    home = root / "xtrn/thwn";
    node = root / "node1";
    msgs = home / "MSGS";
    exec = root / "exec";
    fs::create_directories(home / "LOGS");
    fs::create_directories(msgs);
    fs::create_directories(exec);
    fs::create_directories(root / "data/msgs");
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
           (home / "LOGS").string(),
           "0",
           "1",
           msgs.string(),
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
         {"THEPASS.ASC",  "ALREADY.ASC",  "VALID1.ASC",  "VALID2.ASC",   "EXITING.ASC",
          "NOPAGE.ASC",   "SYNOTAVA.ASC", "NOBUG.ASC",   "WHYPAGE.ASC",  "PAGING.ASC",
          "XTRATIME.ASC", "NOANSWER.ASC", "HELP.TXT",    "ENTCHAT.ASC",  "ENDCHAT.ASC",
          "HANGUP.ASC",   "GMAIL.ASC",    "SENTMES.ASC", "ABORTMES.ASC", "MIX.ASC",
          "WARNING.ASC",  "INACTIV.ASC",  "MAXTIME.ASC", "CTRLBRK.ASC"})
      write(home / s, std::string("[") + s + "]");
    write(home / "usercnt.dat", "0");
    write(home / "users.dat", "");
    write(home / "blank.bin", "blank");
    write(home / "tnt.bin", "tnt");
    write(exec / "hangup.bin", "blank");
    std::vector<std::string> drop(40, "");
    drop[0] = "Joe Caller";
    drop[7] = "1";
    drop[12] = "50";
    drop[16] = "2";
    drop[17] = "555-555-0100";
    drop[18] = "0";
    drop[19] = "0";
    drop[20] = "0";
    drop[21] = "38400";
    set_drop(drop);

    core::home_dir = home.string();
    core::node_dir = node.string() + "/";
    core::node_number = 1;
    core::node_cfg_name = "1.CFG";
    core::use_encryption = 0;
    core::user_name = "Joe Caller";
    core::user_number = 2;
    core::security_level = 50;
    core::min_security_level = 20;
    core::carrier_check = 0;
    core::door_start_time = fake.monotonic_us() / 1000000;
    core::door_time_limit = 20000;
    core::page_count = 0;
    core::messages_sent = 0;
    core::pause_indent = 30;
    sys_pw_given = sys_pw_recorded = false;
    bad_validation_attempts = 0;
    install_hooks();
  }

  void TearDown() override { core::hooks = core::Hooks{}; }

  // The value of integer line n (physical n + 1 from 2 on) or string line n.
  void set_int(int n, long value) {
    cfg[static_cast<size_t>(n >= 2 ? n : 0)] = std::to_string(value), save_cfg();
  }
  void set_str(int n, const std::string& value) {
    cfg[static_cast<size_t>(n - 1)] = value, save_cfg();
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

  std::string file(const std::string& name) { return slurp(home / name); }
  bool exists(const fs::path& p) { return fs::exists(p); }
  std::string log_text() {
    std::string all;
    for (const auto& e : fs::directory_iterator(home / "LOGS")) all += slurp(e.path());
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

}  // namespace services::testing
