// A temporary home directory for the doors' unit tests and benchmarks: the
// node's configuration copy with the installer's values, STRINGS.DAT whose
// lines are markers ("<S19>"), the screens the code under test shows (each
// "[NAME.ASC]"), the node directory with its drop file, the BBS's exec
// directory with hangup.bin, and the log, menu and message directories.
//
// Home is the directory alone (no test framework: the benchmarks use it).
// HomeTest is the test fixture around it, in three layouts: the core's (the
// default), the menu engine's and gate door's (MenuHomeTest), and the
// services' (ServicesHomeTest). They differ only where the tests of each
// folder look: which screens exist, the drop file, the hangup modules' bytes,
// the caller's state and the working directory.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/config.hpp"
#include "core/globals.hpp"
#include "core/hangup.hpp"
#include "core/hooks.hpp"
#include "core/settings.hpp"
#include "host/fake_host.hpp"
#include "host/test_processes.hpp"
#include "kit/drop_file.hpp"
#include "kit/output.hpp"
#include "kit/test_support.hpp"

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

// Waits until the clock the kernel stamps files by has moved past the files'
// stamps (a tick, a few milliseconds): a change made from then on must change
// a stamp, so the readers trust what they keep of the files, and a test of
// their checks does not pass merely because a fresh file is read afresh.
inline void settle(const std::vector<fs::path>& files) {
  const auto ns = [](const timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
  int64_t last = 0;
  for (const fs::path& p : files) {
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    last = std::max({last, ns(st.st_mtim), ns(st.st_ctim)});
  }
  for (timespec now{}; clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 && ns(now) <= last;)
    usleep(1000);
}

// How often needle stands in haystack, without overlaps.
inline int count_of(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size()))
    ++n;
  return n;
}

// The home directory itself. lay_out builds it under a scratch directory and
// points the core's paths at it; the helpers change it afterwards.
struct Home {
  fs::path root, home, node, exec, logs, menus, msgs;
  // Physical lines of the configuration copy.
  std::vector<std::string> cfg;

  void lay_out(const fs::path& scratch) {
    root = scratch;
    home = root / "xtrn/thwn";
    node = root / "node1";
    exec = root / "exec";
    logs = home / "LOGS";
    menus = home / "MENU";
    msgs = home / "MSGS";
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
    for (int i = 1; i <= 32; ++i) strings += "<S" + std::to_string(i) + ">\r\n";
    write(home / "STRINGS.DAT", strings);
    write_screens(
        {"WARNING.ASC", "INACTIV.ASC", "MAXTIME.ASC", "EXITING.ASC", "MIX.ASC", "HANGUP.ASC"});
    write_modules("blank module", "tnt module", "old module");
    set_drop({"Joe Caller", "", "", "", "", "", "", "1", "", "", "", "", "50"});

    core::home_dir = home.string();
    core::node_dir = node.string() + "/";
    core::node_number = 1;
    core::node_cfg_name = "1.CFG";
    core::use_encryption = 0;
    core::forget_node_key();
    core::display_logging = 0;
  }

  // Each screen holds its own name in brackets, a marker the tests look for.
  void write_screens(const std::vector<std::string>& names) {
    for (const auto& s : names) write(home / s, "[" + s + "]");
  }
  // The two hangup modules in the home and the one the BBS runs now.
  void write_modules(const std::string& blank, const std::string& tnt,
                     const std::string& installed) {
    write(home / "blank.bin", blank);
    write(home / "tnt.bin", tnt);
    write(exec / "hangup.bin", installed);
  }
  // The distribution's lines after the installer's, as a real DATA.CFG has.
  void append_cfg_tail(const fs::path& source_dir) {
    write(home / "1.CFG", slurp(home / "1.CFG") + slurp(source_dir / "dist/DATACFG.TAIL"));
  }

  // A setting's line of the node copy, as the line map places it; the
  // setters write the file at once.
  std::string& cfg_line(Setting setting) {
    return cfg.at(static_cast<size_t>(setting_line(setting).physical_line - 1));
  }
  void set_int(Setting setting, long value) { set_str(setting, std::to_string(value)); }
  void set_str(Setting setting, const std::string& value) {
    cfg_line(setting) = value;
    save_cfg();
  }
  void save_cfg() {
    std::string bytes;
    for (const auto& l : cfg) bytes += l + "\r\n";
    write(home / "1.CFG", bytes);
  }
  // The BBS's drop file for the node, one line each.
  void set_drop(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const auto& l : lines) bytes += l + "\r\n";
    write(node / "xtrn.dat", bytes);
  }
  // A menu's command file: the count, then one record per line.
  void write_cmd(const std::string& name, const std::string& count,
                 const std::vector<std::string>& records) {
    std::string bytes = count + "\r\n";
    for (const auto& r : records) bytes += r + "\r\n";
    write(menus / (name + ".cmd"), bytes);
  }

  std::string file(const std::string& name) { return slurp(home / name); }
  bool exists(const fs::path& p) { return fs::exists(p); }
  std::string hangup_module() { return slurp(exec / "hangup.bin"); }
  std::string log_text() {
    std::string all;
    for (const auto& e : fs::directory_iterator(logs)) all += slurp(e.path());
    return all;
  }
};

class HomeTest : public ::testing::Test, public Home {
 protected:
  enum class Layout { core, menu, services };

  HomeTest() = default;
  explicit HomeTest(Layout layout) : layout_(layout) {}

  host::FakeHost fake;
  // The working directory before the test, when the layout moves it.
  std::string saved_cwd;

  void SetUp() override {
    core::reset_run_state();
    // The readers ask for the drop file as "xtrn.dat" until a start-up says
    // by which name the kit found it.
    core::drop_file_found_as("");
    // The kit as its own fixture has it (kit/test_support.hpp), for every
    // layout: the channel open, colour 7, no session record or node file.
    kit::reset_kit_state();
    lay_out(fake.temp_dir());
    core::carrier_check = 0;
    core::door_start_time = fake.monotonic_us() / 1000000;
    core::door_time_limit = 20000;
    core::pause_indent = 30;
    core::hooks = core::Hooks{};
    core::gate_run = false;
    switch (layout_) {
      case Layout::core:
        kit::drop_info.term_flags = 3;
        kit::drop_info.node_number = 1;
        break;
      case Layout::menu:
        lay_out_menu();
        break;
      case Layout::services:
        lay_out_services();
        break;
    }
  }

  void TearDown() override {
    core::hooks = core::Hooks{};
    if (!saved_cwd.empty()) {
      std::error_code ec;
      fs::current_path(saved_cwd, ec);
    }
  }

  // Runs body(i) for i from 0 to n - 1 in n processes at once, as n nodes
  // would, and expects each to end with 0: what body returns, 1 if it throws.
  template <class F>
  void at_once(int n, F&& body) {
    host::testing::at_once(n, std::forward<F>(body));
  }

  // What the gate's start-up leaves before anything can fail: tnt.bin over
  // hangup.bin, no pass record, a gate run begun at a known time. A test of a
  // way out starts here, so "hang up" and "let in" both show as a change.
  void gate_started() {
    write(exec / "hangup.bin", file("tnt.bin"));
    fs::remove(pass_record());
    core::gate_run = true;
    core::gate_run_start = 1766500000;
  }
  fs::path pass_record() const { return node / "twpass.dat"; }

  // The decision a way out left for the BBS. Hang up: tnt.bin's bytes over
  // hangup.bin and no pass record. Let in: blank.bin's bytes over hangup.bin
  // and a pass record naming this node, caller and run.
  ::testing::AssertionResult hung_up() { return decision(false); }
  ::testing::AssertionResult let_in() { return decision(true); }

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

 private:
  ::testing::AssertionResult decision(bool let_in) {
    const std::string module = hangup_module();
    const bool recorded = fs::exists(pass_record());
    const std::string record = recorded ? slurp(pass_record()) : "";
    const std::string wanted_module = file(let_in ? "blank.bin" : "tnt.bin");
    const std::string wanted_record =
        let_in ? core::pass_record_text(core::node_number, core::user_number, core::gate_run_start,
                                        core::drop_file_name, core::drop_file_mtime)
               : "";
    if (module == wanted_module && recorded == let_in && record == wanted_record)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "wanted " << (let_in ? "let in" : "hang up") << "; hangup.bin holds \"" << module
           << "\", pass record " << (recorded ? "\"" + record + "\"" : std::string("absent"));
  }

  // A caller who has passed the BBS's logon.
  void set_caller() {
    write(home / "usercnt.dat", "0");
    write(home / "users.dat", "");
    write_modules("blank", "tnt", "blank");
    core::user_name = "Joe Caller";
    core::user_number = 2;
    core::security_level = 50;
    core::min_security_level = 20;
  }

  // Every screen of the menus and the gate, a menu directory "menu", a drop
  // file that names the caller only, and the home as the working directory.
  void lay_out_menu() {
    menus = home / "menu";
    fs::create_directories(menus);
    cfg_line(cfg::menu_dir) = menus.string();
    save_cfg();
    write_screens({"NOACCESS.ASC", "CMDPASS.ASC", "BADPASS.ASC", "SYSPASS.ASC", "LETTHRU.ASC",
                   "YOUROUT.ASC", "PASSTHRU.ASC", "UNVALID.ASC", "VALID.ASC", "THEPASS.ASC",
                   "NOTAVA.ASC", "CTRLBRK.ASC", "FRSTTIME.ASC", "SHOWME.ASC"});
    fs::remove(node / "xtrn.dat");
    write(node / "XTRN.DAT", "Joe Caller\r\n");
    set_caller();
    core::menu_dir = menus.string();
    core::case_sensitive_passwords = 0;
    kit::drop_info = kit::DropInfo{};
    kit::drop_info.name = "Joe Caller";
    kit::drop_info.node_number = 1;
    kit::drop_info.time_left = 3600;
    saved_cwd = fs::current_path().string();
    fs::current_path(home);
  }

  // Every screen of the services, the message folders of the home and the
  // BBS, and a drop file with the caller's phone, port and speed.
  void lay_out_services() {
    fs::create_directories(msgs);
    fs::create_directories(root / "data/msgs");
    write_screens({"THEPASS.ASC", "ALREADY.ASC", "VALID1.ASC", "VALID2.ASC", "NOPAGE.ASC",
                   "SYNOTAVA.ASC", "NOBUG.ASC", "WHYPAGE.ASC", "PAGING.ASC", "XTRATIME.ASC",
                   "NOANSWER.ASC", "HELP.TXT", "ENTCHAT.ASC", "ENDCHAT.ASC", "GMAIL.ASC",
                   "SENTMES.ASC", "ABORTMES.ASC", "CTRLBRK.ASC"});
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
    set_caller();
  }

  Layout layout_ = Layout::core;
};

// The menu engine's and the gate door's home.
class MenuHomeTest : public HomeTest {
 protected:
  MenuHomeTest() : HomeTest(Layout::menu) {}
};

// The services' home; services' own state is reset by their fixture on top.
class ServicesHomeTest : public HomeTest {
 protected:
  ServicesHomeTest() : HomeTest(Layout::services) {}
};

}  // namespace core::testing
