/*
 * Checks that two implementations of one logon rule agree: the runner's check_pass_record and the
 * shipped twgate.js run under Node.js. record() builds the text of a pass record, and the
 * LogonCheck fixture puts it and the drop files on disk with chosen dates, since the verdict
 * depends on dates as well as contents. The first test gives both implementations the same table
 * of directories; the second goes through decide_call to see which of them decided. Whatever needs
 * Node.js is skipped when it is not installed.
 */
#include "tools/runner/logon_check.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "tools/runner/local_bbs.hpp"

namespace twrun {
namespace {

namespace fs = std::filesystem;

// Record times and file dates are offsets from this fixed second, so a row can sit exactly on the
// logon or one second before it.
constexpr int64_t kLogon = 1766500000;
constexpr int64_t kLaunch = kLogon + 2;  // the drop file of this launch
const std::string kModule = std::string(TW_SOURCE_DIR) + "/dist/twgate.js";

class LogonCheck : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("logon_check_test." + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Writes a file and then sets its modification time. The stream is a temporary, closed at the
  // end of its own statement, so no later flush can move the date again. A failed ASSERT returns
  // from this helper only; the calling test goes on, already marked failed.
  void write(const std::string& name, const std::string& bytes, int64_t dated) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    const timespec at[2] = {{dated, 0}, {dated, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / name).c_str(), at, 0), 0);
  }
  fs::path dir_;
};

// A record as the door writes it, with any field replaced ("-" leaves its
// line out).
std::string record(std::map<std::string, std::string> fields = {}) {
  // The defaults match the node 3, user 4 and kLogon that the tests pass in, so a record with
  // nothing replaced is accepted.
  std::map<std::string, std::string> f = {{"node", "3"},
                                          {"user", "4"},
                                          {"time", std::to_string(kLogon + 5)},
                                          {"drop", "xtrn.dat " + std::to_string(kLaunch)}};
  for (auto& [k, v] : fields) f[k] = v;
  // The heading is 20 bytes with its line end, which is why the "no heading" row cuts it off with
  // substr(20).
  std::string text = "Threshwyn 2000 pass\n";
  // A fixed key order, since the map would give drop first; a field under any other key is never
  // written.
  for (const char* key : {"node", "user", "time", "drop"})
    if (f[key] != "-") text += std::string(key) + "=" + f[key] + "\n";
  return text;
}

// The runner's copy of the logon module's rule and the module itself, on
// one table of what a node directory may hold: both give each row's verdict.
TEST_F(LogonCheck, TheRunnersRuleAndTheModuleGiveTheSameVerdicts) {
  const std::string node_js = find_node_js();
  if (node_js.empty()) GTEST_SKIP() << "Node.js is not installed: the module cannot run";
  const std::string t = std::to_string(kLogon);
  struct Case {
    const char* what;
    std::optional<std::string> record;  // nothing: no record
    // The file's own date, apart from the time= line inside it: a record dated kLogon - 1 is
    // refused although its time= says kLogon + 5.
    int64_t record_date;
    std::map<std::string, int64_t> drops;
    bool let_in;
  } cases[] = {
      {"a record of this call", record(), kLogon + 5, {{"xtrn.dat", kLaunch}}, true},
      {"DOS line ends",
       "Threshwyn 2000 pass\r\nnode=3\r\nuser=4\r\ntime=" + t + "\r\ndrop=xtrn.dat " +
           std::to_string(kLaunch) + "\r\n",
       kLogon,
       {{"xtrn.dat", kLaunch}},
       true},
      {"no record", std::nullopt, 0, {{"xtrn.dat", kLaunch}}, false},
      {"no heading", record().substr(20), kLogon + 5, {{"xtrn.dat", kLaunch}}, false},
      {"another node's", record({{"node", "2"}}), kLogon + 5, {{"xtrn.dat", kLaunch}}, false},
      {"a node with trailing bytes",
       record({{"node", "3x"}}),
       kLogon + 5,
       {{"xtrn.dat", kLaunch}},
       false},
      {"another user's", record({{"user", "5"}}), kLogon + 5, {{"xtrn.dat", kLaunch}}, false},
      {"time before the logon",
       record({{"time", std::to_string(kLogon - 1)}}),
       kLogon + 5,
       {{"xtrn.dat", kLaunch}},
       false},
      {"time at the logon", record({{"time", t}}), kLogon + 5, {{"xtrn.dat", kLaunch}}, true},
      {"file dated before the logon", record(), kLogon - 1, {{"xtrn.dat", kLaunch}}, false},
      {"file dated at the logon", record(), kLogon, {{"xtrn.dat", kLaunch}}, true},
      {"the drop file dated before the launch named",
       record(),
       kLogon + 5,
       {{"xtrn.dat", kLaunch - 1}},
       false},
      {"the drop file of a later program of this call",
       record(),
       kLogon + 5,
       {{"xtrn.dat", kLaunch + 40}},
       true},
      {"a drop file written before the logon, as named",
       record({{"drop", "xtrn.dat " + std::to_string(kLogon - 30)}}),
       kLogon + 5,
       {{"xtrn.dat", kLogon - 30}},
       true},
      {"no drop file", record(), kLogon + 5, {}, false},
      {"the upper-case drop file",
       record({{"drop", "XTRN.DAT " + std::to_string(kLaunch)}}),
       kLogon + 5,
       {{"XTRN.DAT", kLaunch}},
       true},
      {"a drop name outside the node directory",
       record({{"drop", "../xtrn.dat " + std::to_string(kLaunch)}}),
       kLogon + 5,
       {{"xtrn.dat", kLaunch}},
       false},
      {"an unknown extra line", record() + "later=1\n", kLogon + 5, {{"xtrn.dat", kLaunch}}, true},
      {"a line twice", record() + "node=3\n", kLogon + 5, {{"xtrn.dat", kLaunch}}, false},
      {"time missing", record({{"time", "-"}}), kLogon + 5, {{"xtrn.dat", kLaunch}}, false},
      {"drop missing", record({{"drop", "-"}}), kLogon + 5, {{"xtrn.dat", kLaunch}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without a fresh directory the "no record" row would find the twpass.dat of the row before
    // it.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const auto& [name, dated] : c.drops) write(name, "drop file\r\n", dated);
    if (c.record) write("twpass.dat", *c.record, c.record_date);
    EXPECT_EQ(check_pass_record(dir_, 3, 4, kLogon).let_in, c.let_in) << "the runner's rule";
    // The result is an optional, and an empty one does not equal false, so a module that failed to
    // run cannot pass for one that hangs up.
    EXPECT_EQ(run_logon_module(node_js, kModule, dir_, 3, 4, kLogon), c.let_in) << "twgate.js";
    EXPECT_EQ(fs::exists(dir_ / "twpass.dat"), c.record.has_value())
        << "the sandbox keeps what the door left";
  }
}

// Without Node.js the runner's copy decides and says so; a module that does
// not run is no verdict, and the runner's copy decides.
TEST_F(LogonCheck, WithoutTheModuleTheRunnersRuleDecidesAndSaysSo) {
  write("xtrn.dat", "drop file\r\n", kLaunch);
  write("twpass.dat", record(), kLogon + 5);
  // A path that is not empty stops decide_call from looking Node.js up, so this part gives the
  // same result whether or not it is installed.
  const Verdict missing = decide_call(kModule, dir_, 3, 4, kLogon, "/nonexistent/node");
  EXPECT_TRUE(missing.let_in);
  EXPECT_FALSE(missing.by_module);
  EXPECT_NE(missing.note.find("the runner's own copy of its rule decided"), std::string::npos)
      << missing.note;
  const std::string node_js = find_node_js();
  if (node_js.empty()) GTEST_SKIP() << "Node.js is not installed: the module cannot run";
  const Verdict broken =
      decide_call(TW_SOURCE_DIR "/no-such-module.js", dir_, 3, 4, kLogon, node_js);
  EXPECT_FALSE(broken.by_module);
  EXPECT_TRUE(broken.let_in);
  const Verdict module = decide_call(kModule, dir_, 3, 4, kLogon, node_js);
  EXPECT_TRUE(module.by_module);
  EXPECT_TRUE(module.let_in);
  // An empty note also means that the module and the runner's copy agreed.
  EXPECT_EQ(module.note, "");
}

}  // namespace
}  // namespace twrun
