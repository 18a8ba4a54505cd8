// A temporary home directory for the menu engine's and the gate door's unit
// tests: the node copy of DATA.CFG with the installer's values, STRINGS.DAT
// and every screen as a marker ("[NOACCESS.ASC]", "<S23>"), the menu
// directory, the node directory with its drop file, the BBS's exec directory
// with hangup.bin.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/globals.hpp"
#include "core/hooks.hpp"
#include "host/fake_host.hpp"
#include "kit/drop_file.hpp"

namespace menu::testing {

namespace fs = std::filesystem;

// Creates missing parent directories and replaces any earlier content. Binary mode keeps CR LF
// pairs and raw bytes exactly as given.
inline void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, so a test that must tell missing from
// empty has to check for existence itself.
inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Matches do not overlap: "aa" is found once in "aaa". The needle must not be empty, as the search
// moves on by its length.
inline int count_of(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size()))
    ++n;
  return n;
}

// Gives every test a fresh directory tree and the same starting globals, then puts the hooks and
// working directory back. A test changes settings through set_int and set_str, which rewrite the
// configuration file, so it should do so before the code under test reads it.
class HomeTest : public ::testing::Test {
 protected:
  host::FakeHost fake;
  fs::path root, home, menus, node, exec;
  std::vector<std::string> cfg;  // physical lines of the node copy
  std::string saved_cwd;

  void SetUp() override {
    // Taken before anything changes it, since the working directory belongs to the whole process
    // and later tests share it.
    saved_cwd = fs::current_path().string();
    root = fake.temp_dir();
    home = root / "xtrn/thwn";
    menus = home / "menu";
    node = root / "node1";
    exec = root / "exec";
    fs::create_directories(home / "LOGS");
    fs::create_directories(menus);
    fs::create_directories(exec);
    // The position of a line is its meaning, so adding or removing one shifts every setting after
    // it, along with the numbers passed to set_int and set_str.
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
           menus.string(),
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
    // The tag carries the string's own number, so output containing <S23> shows that string 23 was
    // printed.
    for (int i = 1; i <= 32; ++i) strings += "<S" + std::to_string(i) + ">\r\n";
    write(home / "STRINGS.DAT", strings);
    for (const char* s :
         {"NOACCESS.ASC", "CMDPASS.ASC", "BADPASS.ASC", "SYSPASS.ASC",  "LETTHRU.ASC",
          "YOUROUT.ASC",  "HANGUP.ASC",  "EXITING.ASC", "PASSTHRU.ASC", "UNVALID.ASC",
          "VALID.ASC",    "THEPASS.ASC", "NOTAVA.ASC",  "CTRLBRK.ASC",  "FRSTTIME.ASC",
          "MIX.ASC",      "WARNING.ASC", "INACTIV.ASC", "MAXTIME.ASC",  "SHOWME.ASC"})
      write(home / s, std::string("[") + s + "]");
    write(home / "usercnt.dat", "0");
    write(home / "users.dat", "");
    write(home / "blank.bin", "blank");
    write(home / "tnt.bin", "tnt");
    write(exec / "hangup.bin", "blank");
    write(node / "XTRN.DAT", "Joe Caller\r\n");

    core::home_dir = home.string();
    // This path ends in a slash, unlike the home and menu directories.
    core::node_dir = node.string() + "/";
    kit::node_dir = core::node_dir;
    core::menu_dir = menus.string();
    core::node_number = 1;
    core::node_cfg_name = "1.CFG";
    core::use_encryption = 0;
    core::user_name = "Joe Caller";
    core::user_number = 2;
    core::security_level = 50;
    core::min_security_level = 20;
    core::case_sensitive_passwords = 0;
    core::carrier_check = 0;
    core::display_logging = 0;
    // Taken from the fake clock in whole seconds, so time spent in the door is counted from the
    // start of the test.
    core::door_start_time = fake.monotonic_us() / 1000000;
    core::door_time_limit = 20000;
    core::current_menu = "main";
    core::menu_command = 0;
    core::password_attempts = 0;
    core::page_count = 0;
    core::pause_indent = 30;
    kit::drop_info = kit::DropInfo{};
    kit::drop_info.name = "Joe Caller";
    kit::drop_info.node_number = 1;
    kit::drop_info.time_left = 3600;
    core::hooks = core::Hooks{};
    // Relative file names in the code under test then resolve inside the temporary home.
    fs::current_path(home);
  }

  void TearDown() override {
    // Hooks may hold lambdas that refer to a finished test's local variables, so they are dropped
    // before the next test.
    core::hooks = core::Hooks{};
    std::error_code ec;
    // The error-code form keeps a failed change of directory from throwing during teardown.
    fs::current_path(saved_cwd, ec);
  }

  // Integer line n (physical n + 1 from 2 on) and string line n.
  void set_int(int n, long value) {
    // set_int(36, 0) changes cfg[36], the 37th line, while set_str(36, ...) changes cfg[35]. The
    // number is not checked against the list's size, so it must name an existing line.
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

  // A menu's command file: the count, then one record per line.
  void write_cmd(const std::string& name, const std::string& count,
                 const std::vector<std::string>& records) {
    // The count is passed as text and apart from the records, so a test can make the two disagree
    // or give a count out of range.
    std::string bytes = count + "\r\n";
    for (const auto& r : records) bytes += r + "\r\n";
    write(menus / (name + ".cmd"), bytes);
  }

  std::string log_text() {
    std::string all;
    // Log files are joined in whatever order the directory lists them; search or count in the
    // result, but do not rely on order across files.
    for (const auto& e : fs::directory_iterator(home / "LOGS")) all += slurp(e.path());
    return all;
  }
  std::string hangup_module() { return slurp(exec / "hangup.bin"); }

  // Runs code that must end the door; returns the exit code.
  template <class F>
  int ends(F&& f) {
    // Only the exception that stands for the end of the process is caught; others reach the test
    // framework. If the code returns normally, the test is marked failed and gets -1.
    try {
      f();
    } catch (const host::ProcessEnded& e) {
      return e.code;
    }
    ADD_FAILURE() << "the door did not end";
    return -1;
  }
};

}  // namespace menu::testing
