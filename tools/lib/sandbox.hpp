// A sandbox BBS on disk: the BBS's directories and files around one or more
// nodes (drop file, node file, user names, message and exec directories) and
// the door's home directory laid out as the installer lays it out, with a
// configuration that a test or the local runner can change line by line.
//
//   root/ctrl/NODE.DAB              root/node1/XTRN.DAT
//   root/data/USER/NAME.DAT         root/exec/hangup.bin
//   root/data/msgs/                 root/xtrn/thwn/  (the home directory)
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace twlib {

// Every line of the BBS's drop file XTRN.DAT, in order. Directory fields left
// empty are filled with the sandbox's own directories.
struct DropFile {
  std::string user_name = "Joe Caller";                            // 1
  std::string system_name = "Sandbox BBS";                         // 2
  std::string sysop_name = "The Sysop";                            // 3: local chat name
  std::string guru_name = "The Guru";                              // 4: chat partner name
  std::string ctrl_dir;                                            // 5
  std::string data_dir;                                            // 6
  int node_count = 4;                                              // 7
  int node_number = 1;                                             // 8
  long time_left = 3600;                                           // 9, seconds
  std::string ansi = "Y";                                          // 10: Y colour, M mono, N none
  int rows = 24;                                                   // 11
  long credits = 0;                                                // 12
  int level = 50;                                                  // 13
  std::string transfer_level = "50";                               // 14 (skipped by the door)
  std::string birth_date = "01/01/70";                             // 15
  std::string sex = "M";                                           // 16
  int user_number = 2;                                             // 17
  std::string phone = "555-555-0100";                              // 18
  int com_port = 0;                                                // 19: carrier watch, 0 local
  int irq = 0;                                                     // 20
  std::string uart_base = "0";                                     // 21, hex
  long dte_rate = 38400;                                           // 22
  std::string always_open = "N";                                   // 23
  std::string flow_control = "N";                                  // 24
  std::vector<std::string> lines25_30 = {"", "", "", "", "", ""};  // 25..30
  long status_address = 0;                                         // 31
  std::vector<std::string> program_names = {"Threshwyn 2000"};     // 32 = count, then the list
  // Lines after the list.
  std::string flags1 = "";               // +1
  std::string flags2 = "";               // +2
  std::string exemptions = "";           // +3
  std::string restrictions = "";         // +4
  std::string expiration = "0";          // +5, hex
  std::string address = "1 Main St";     // +6
  std::string location = "Anytown, ST";  // +7
  std::string zip = "00000";             // +8
  std::string flags3 = "";               // +9
  std::string flags4 = "";               // +10
  std::string idle_mode = "0";           // +11, hex
  std::string real_name = "Joe Caller";  // +12
  long minutes = 0;                      // +13
  std::string exec_dir;                  // +14
  std::string text_dir;                  // +15
  std::string temp_dir;                  // +16
  std::string qwk_id = "SANDBOX";        // +17
  std::string input_yield = "";          // +18, hex
  // Write only the first n lines (a short drop file); nullopt writes all.
  std::optional<size_t> line_count;
  std::string line_end = "\r\n";

  // The file's lines as written (directories as given, not filled in).
  std::vector<std::string> lines() const;
};

// One 15-byte record of NODE.DAB.
struct NodeRecord {
  uint8_t status = 0;  // 0 waiting for call, 3 in use, ...
  uint8_t errors = 0;
  uint8_t action = 0;
  uint16_t user = 0;
  uint16_t rate = 0;
  uint16_t misc = 0;
  uint16_t aux = 0;
  uint32_t extaux = 0;
};

// NODE.DAB bytes of the records, each field little-endian.
std::string node_dab_bytes(const std::vector<NodeRecord>& nodes);
// The records of NODE.DAB bytes; a short record at the end is dropped.
std::vector<NodeRecord> node_dab_records(const std::string& bytes);
// USER/NAME.DAT bytes: each name padded with ETX to name_length, then CR LF.
std::string name_dat_bytes(const std::vector<std::string>& names, size_t name_length = 25);
// The names of USER/NAME.DAT bytes, without their padding.
std::vector<std::string> name_dat_names(const std::string& bytes, size_t name_length = 25);

// The installer's configuration head: 44 lines, then an empty line 45. Lines
// are numbered as on disk (physical line 1..44).
class DataCfg {
 public:
  DataCfg() : DataCfg("/sbbs/xtrn/thwn", "/sbbs/exec", "/sbbs") {}
  // The installer's values for a home directory, exec and root directory.
  DataCfg(const std::string& home, const std::string& exec_dir, const std::string& root_dir);

  // Physical line n (1..44).
  void set_line(int n, std::string value);
  const std::string& line(int n) const;

  void set_system_password(std::string pw) { set_line(10, std::move(pw)); }
  void set_min_level(int level) { set_line(12, std::to_string(level)); }
  void set_chat_password(std::string pw) { set_line(20, std::move(pw)); }
  void set_validate_password(std::string pw) { set_line(28, std::move(pw)); }
  void set_pager_type(int type) { set_line(32, std::to_string(type)); }

  // The tail the distribution appends after line 45.
  std::string tail;
  // The whole file as the installer writes it: CR LF line ends.
  std::string bytes() const;

 private:
  std::vector<std::string> lines_;
};

class Sandbox {
 public:
  struct Options {
    std::string root{};      // "" makes a fresh directory under $TMPDIR
    std::string dist_dir{};  // "" takes the source tree's dist/
    std::string home_name = "xtrn/thwn";
    bool remove_on_exit = true;     // only for a fresh directory
    bool lower_case_names = false;  // xtrn.dat, node.dab, user/name.dat as on some BBSes
    // What write_home does with a distribution file the home directory
    // already holds: replace it, keep it, or replace it but keep the count
    // files the doors keep their lists by. data.cfg, USECRYPT.DAT and
    // homedir.dat are written anew in every case.
    enum class Existing { replace, keep, keep_counts };
    Existing existing = Existing::replace;
  };

  Sandbox();
  explicit Sandbox(Options options);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& root() const { return root_; }
  // Directories, each without a trailing "/".
  std::string home_dir() const { return root_ + "/" + opts_.home_name; }
  std::string ctrl_dir() const { return root_ + "/ctrl"; }
  std::string data_dir() const { return root_ + "/data"; }
  std::string exec_dir() const { return root_ + "/exec"; }
  std::string node_dir(int node) const;

  // The drop file written by write_node(); change before calling it.
  DropFile drop;
  // The configuration head written by write_home().
  DataCfg cfg;
  std::vector<NodeRecord> nodes{4};
  std::vector<std::string> users = {"Sysop", "Joe Caller"};

  // Writes everything: the BBS side and the home directory.
  void write_all();
  // The BBS side: ctrl/NODE.DAB, data/USER/NAME.DAT, data/msgs, exec, and the
  // node directory of drop.node_number with XTRN.DAT.
  void write_bbs();
  void write_node();
  // The home directory as the installer lays it out: its directories, then
  // dist/ copied into them (a "tone" folder lands in "TONE"), THEPASS.ASC and
  // data.cfg readable by their owner alone, homedir.dat, and exec/hangup.bin
  // as a copy of blank.bin.
  void write_home();
  // Rewrites data.cfg (after changing cfg), and THEPASS.ASC with the system
  // password in it while that file is still the one the sandbox wrote.
  void write_cfg();

  // The environment the BBS gives the door on drop.node_number.
  std::map<std::string, std::string> door_env() const;

  // A path below the root, and file helpers for checks.
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }
  void write_file(const std::string& path, const std::string& bytes) const;
  std::optional<std::string> read(const std::string& path) const;
  bool exists(const std::string& path) const;
  // "tnt.bin", "blank.bin" or "" when hangup.bin matches neither (or is missing).
  std::string hangup_module() const;
  // The bytes that draw the main menu's first item selected, read from the
  // home directory's MENU/main.xy: a caller who sees them is at the menu.
  std::string main_menu_first_item() const;

 private:
  std::string name(const char* upper) const;

  Options opts_;
  std::string root_;
  bool made_root_ = false;
  // The distribution's THEPASS.ASC, and the bytes last written in its place.
  std::string thepass_template_;
  std::string thepass_written_;
};

}  // namespace twlib
