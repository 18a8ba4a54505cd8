// DATA.CFG's line map is kept in four places that share no code: the doors'
// named map (core/settings), the installer's head, the sandbox's head and the
// notes of the distribution's tail. These tests hold the other three against
// the doors' map, so a line moved in one of them fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/settings.hpp"
#include "install/install.hpp"
#include "tests/harness/sandbox.hpp"

namespace {

using core::kDataCfgMap;
using core::SettingKind;

std::vector<std::string> split_crlf(const std::string& bytes) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) end = bytes.size();
    out.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

bool is_number(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

TEST(DataCfgMap, OneEntryPerPhysicalLineWithUniqueNames) {
  std::set<std::string_view> names;
  for (size_t k = 0; k < kDataCfgMap.size(); ++k) {
    const core::SettingLine& l = kDataCfgMap[k];
    EXPECT_EQ(l.physical_line, int(k) + 1) << l.name;
    EXPECT_EQ(size_t(l.setting), k) << l.name;
    EXPECT_TRUE(names.insert(l.name).second) << "twice: " << l.name;
    EXPECT_EQ(core::find_setting(l.name), l.setting);
    EXPECT_EQ(l.limit == 0, l.kind == SettingKind::unused) << l.name;
    EXPECT_FALSE(l.meaning.empty()) << l.name;
    // Physical line 2 cannot be read as a number (the integer readers pass
    // over two lines for integer line 2).
    if (l.kind == SettingKind::number) {
      EXPECT_GE(l.physical_line, 3) << l.name;
    }
  }
  EXPECT_EQ(core::find_setting("no_such_setting"), std::nullopt);
}

TEST(DataCfgMap, IntegerLineNIsPhysicalLineNPlusOne) {
  EXPECT_EQ(core::reader_line(core::setting_line(core::cfg::door_time_limit)), 6);
  EXPECT_EQ(core::reader_line(core::setting_line(core::cfg::welcome_beeps)), 43);
  EXPECT_EQ(core::reader_line(core::setting_line(core::cfg::system_password)), 10);
  EXPECT_EQ(core::reader_line(core::setting_line(core::cfg::menu_dir)), 26);
}

// The installer's head, written with a marker for each value it asks for.
class InstallerHead : public testing::Test {
 protected:
  void SetUp() override {
    install::tw_install_dir = "/bbs/xtrn/thwn";
    install::sbbs_root = "/bbs";
    install::sbbs_exec = "/bbs/exec";
    install::system_password = "syspw";
    install::validate_password = "valpw";
    install::chat_password = "chatpw";
    install::min_sec_level = "20";
    install::pager_type = "2";
    lines = split_crlf(install::data_cfg_head());
  }
  std::vector<std::string> lines;
};

TEST_F(InstallerHead, EveryLineIsOfTheKindTheDoorsReadAndWithinTheirLimit) {
  ASSERT_EQ(lines.size(), size_t(core::kDataCfgHeadLines));
  const std::map<core::Setting, std::string> asked = {
      {core::cfg::drive_command, "/b"},
      {core::cfg::exec_dir, "/bbs/exec"},
      {core::cfg::system_password, "syspw"},
      {core::cfg::min_security_level, "20"},
      {core::cfg::log_dir, "/bbs/xtrn/thwn/LOGS"},
      {core::cfg::message_dir, "/bbs/xtrn/thwn/MSGS"},
      {core::cfg::chat_password, "chatpw"},
      {core::cfg::menu_dir, "/bbs/xtrn/thwn/MENU"},
      {core::cfg::validate_password, "valpw"},
      {core::cfg::pager_type, "2"},
      {core::cfg::bbs_root, "/bbs"},
  };
  for (const core::SettingLine& l : kDataCfgMap) {
    const std::string& v = lines[size_t(l.physical_line - 1)];
    auto it = asked.find(l.setting);
    if (it != asked.end()) {
      EXPECT_EQ(v, it->second) << l.name;
    }
    switch (l.kind) {
      case SettingKind::number:
        EXPECT_TRUE(is_number(v)) << l.name << ": " << v;
        if (is_number(v)) {
          EXPECT_LE(std::stol(v), l.limit) << l.name;
        }
        break;
      case SettingKind::text:
      case SettingKind::path:
      case SettingKind::password:
        EXPECT_LE(int(v.size()), l.limit) << l.name;
        if (l.kind != SettingKind::text) {
          EXPECT_TRUE(it != asked.end()) << l.name;
        }
        break;
      case SettingKind::unused:
        break;
    }
  }
  EXPECT_EQ(lines[44], "");
}

TEST_F(InstallerHead, TheSandboxWritesTheSameHead) {
  harness::DataCfg sandbox("/bbs/xtrn/thwn", "/bbs/exec", "/bbs");
  for (const core::SettingLine& l : kDataCfgMap) {
    if (l.physical_line > 44) continue;
    const std::string& v = sandbox.line(l.physical_line);
    // The values the installer asks for are the sandbox's own choice; they
    // must still be of their kind and within the doors' limits.
    if (l.kind == SettingKind::password || l.setting == core::cfg::min_security_level ||
        l.setting == core::cfg::pager_type) {
      if (l.kind == SettingKind::password) {
        EXPECT_LE(int(v.size()), l.limit) << l.name;
      } else {
        EXPECT_TRUE(is_number(v) && std::stol(v) <= l.limit) << l.name << ": " << v;
      }
      continue;
    }
    EXPECT_EQ(v, lines[size_t(l.physical_line - 1)]) << l.name;
  }
}

TEST_F(InstallerHead, TheTailNotesDescribeTheSameLines) {
  std::ifstream in(std::string(TW_SOURCE_DIR) + "/dist/DATACFG.TAIL", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string tail = s.str();
  ASSERT_FALSE(tail.empty());
  // Rows " NNNN  value  meaning": the line number right-aligned in 5 columns.
  std::map<int, std::string> rows;
  std::istringstream rows_in(tail);
  for (std::string row; std::getline(rows_in, row);) {
    if (!row.empty() && row.back() == '\r') row.pop_back();
    if (row.size() < 7 || row[5] != ' ') continue;
    std::string num = row.substr(0, 5);
    num.erase(0, num.find_first_not_of(' '));
    if (!is_number(num)) continue;
    rows[std::stoi(num)] = row.substr(7);
  }
  ASSERT_EQ(rows.size(), size_t(core::kDataCfgHeadLines));
  for (const core::SettingLine& l : kDataCfgMap) {
    ASSERT_TRUE(rows.count(l.physical_line)) << l.name;
    const std::string& row = rows[l.physical_line];
    std::string value = row.substr(0, row.find("  "));
    const std::string& installed = lines[size_t(l.physical_line - 1)];
    if (l.kind == SettingKind::unused) {
      EXPECT_TRUE(row.find("not used") != std::string::npos || row == "(empty)")
          << l.physical_line << ": " << row;
    } else {
      EXPECT_EQ(row.find("not used"), std::string::npos) << l.name << ": " << row;
    }
    // A fixed value of the installer is shown as installed.
    if (l.kind == SettingKind::number && l.setting != core::cfg::min_security_level &&
        l.setting != core::cfg::pager_type) {
      EXPECT_EQ(value, installed) << l.name;
    }
  }
}

}  // namespace
