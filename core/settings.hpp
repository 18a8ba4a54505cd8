// DATA.CFG's line map: every line of the file's head by name, with its kind,
// its physical line, the strictest limit the doors read it with and one line
// of meaning. Door code reads settings by name; each call still passes the
// limit its own behaviour gives (some lines are read with more than one).
// twcfg shows, checks and sets the same table, and the manual's list of
// lines follows it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// The lines of DATA.CFG's head, in file order, named cfg::door_time_limit and
// so on (a namespace of their own, beside the door globals of the same names).
namespace cfg {
enum Setting : uint8_t {
  drive_command,
  exec_dir,
  unused_3,
  menu_timeout,
  key_timeout,
  long_key_timeout,
  door_time_limit,
  pages_per_run,
  chat_colour,
  system_password,
  login_attempts,
  min_security_level,
  log_dir,
  display_logging,
  messages_allowed,
  message_dir,
  messages_per_run,
  sysop_takes_gate,
  carrier_check,
  chat_password,
  case_sensitive_passwords,
  first_time_notice,
  pass_through_level,
  give_system_password,
  unused_25,
  menu_dir,
  pager_rings,
  validate_password,
  page_when_away,
  silent_when_available,
  silent_when_away,
  pager_type,
  tone_file,
  offer_message,
  validate_service,
  command_allowed,
  ctrl_b_boot,
  bell_pause,
  extra_time,
  extra_time_seconds,
  password_required,
  bbs_root,
  message_delivery,
  welcome_beeps,
  unused_45,
};
}  // namespace cfg
using cfg::Setting;

// How a line is read. A number at physical line P (P >= 3) is read as integer
// line P - 1, since the integer readers pass over N lines before parsing.
enum class SettingKind : uint8_t {
  text,      // a string line
  path,      // a string line naming a directory (read with the host's path limit)
  password,  // a string line that holds a secret
  number,    // an integer line
  unused,    // written by the installer, read by no door
};

struct SettingLine {
  Setting setting;
  std::string_view name;
  SettingKind kind;
  int physical_line;
  // The strictest limit of the doors' reads of this line (characters for a
  // string line, the largest value for a number); 0 for an unused line.
  int limit;
  std::string_view meaning;
};

// Lines of the head: 44 values and an empty line 45.
inline constexpr int kDataCfgHeadLines = 45;

// The line map, one entry per physical line 1 to 45.
extern const std::array<SettingLine, kDataCfgHeadLines> kDataCfgMap;

// The entry of a setting.
const SettingLine& setting_line(Setting setting);
// The line number passed to the reader for this line: P for a string line,
// P - 1 for a number (1 for physical line 1).
int reader_line(const SettingLine& line);
// The entry named so, if there is one.
std::optional<Setting> find_setting(std::string_view name);

// Whether a setting's 0 opens a way in without the system password: the
// sysop's way in at start-up, the minimum level (0 validates every caller,
// who may then be handed the password), pass-through by level and its level,
// and LOGIN without a password. A missing or empty line reads as 0, so these
// must stand on their lines as plain numbers (read_cfg_plain_int).
bool opens_a_way_in(Setting setting);

// Reads a setting from the node's configuration copy with the limit the call
// site's behaviour gives; a setting that opens a way in must be a plain
// number on its own line, or the door ends with the error pages.
std::string cfg_str(Setting setting, int limit);
int16_t cfg_int(Setting setting, int limit);

}  // namespace core
