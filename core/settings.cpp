/*
 * Maps each named setting to its place in DATA.CFG and reads it from the node's copy. One constant
 * table drives everything: a Setting's value is its index there, the row gives kind and physical
 * line, and reader_line turns those into the number the config readers expect. cfg_str and cfg_int
 * follow that path and hand the result to the readers with node_cfg_name, so that name must be set
 * before either is called. find_setting goes the other way, from a name to a Setting. Nothing is
 * cached here: each call goes to the reader again.
 */
#include "core/settings.hpp"

#include "core/config.hpp"
#include "core/globals.hpp"
#include "host/files.hpp"

namespace core {

namespace {

using K = SettingKind;
namespace S = cfg;
// The path rows share this one limit, so they all follow the host's when it changes.
constexpr int kPath = host::kPathLimit;

}  // namespace

// clang-format off
const std::array<SettingLine, kDataCfgHeadLines> kDataCfgMap = {{
    {S::drive_command,            "drive_command",            K::text,      1, 25,    "drive of the install directory (kept, never run on Linux)"},
    {S::exec_dir,                 "exec_dir",                 K::path,      2, kPath, "the BBS exec directory, where hangup.bin goes"},
    {S::unused_3,                 "unused_3",                 K::unused,    3, 0,     "not read"},
    {S::menu_timeout,             "menu_timeout",             K::number,    4, 10000, "seconds without a key before a menu or a field gives up"},
    {S::key_timeout,              "key_timeout",              K::number,    5, 10000, "seconds without a key at a short key wait"},
    {S::long_key_timeout,         "long_key_timeout",         K::number,    6, 10000, "seconds without a key at a long key wait"},
    {S::door_time_limit,          "door_time_limit",          K::number,    7, 20000, "the most time a caller may spend in the gate door, seconds"},
    {S::pages_per_run,            "pages_per_run",            K::number,    8, 10000, "sysop pages allowed per call"},
    {S::chat_colour,              "chat_colour",              K::number,    9, 100,   "ANSI colour number of the chat text (30-37)"},
    {S::system_password,          "system_password",          K::password, 10, 25,    "the system password asked at LOGIN"},
    {S::login_attempts,           "login_attempts",           K::number,   11, 10000, "LOGIN attempts before the caller is hung up on"},
    {S::min_security_level,       "min_security_level",       K::number,   12, 200,   "minimum security level of a validated caller"},
    {S::log_dir,                  "log_dir",                  K::path,     13, kPath, "log directory (one log file per day)"},
    {S::display_logging,          "display_logging",          K::number,   14, 10,    "non-zero: every screen shown is logged"},
    {S::messages_allowed,         "messages_allowed",         K::number,   15, 10,    "1: callers may leave the sysop a message"},
    {S::message_dir,              "message_dir",              K::path,     16, kPath, "message directory"},
    {S::messages_per_run,         "messages_per_run",         K::number,   17, 10000, "messages to the sysop allowed per call"},
    {S::sysop_takes_gate,         "sysop_takes_gate",         K::number,   18, 100,   "0: the sysop leaves the door at once at logon"},
    {S::carrier_check,            "carrier_check",            K::number,   19, 100,   "1: watch the carrier (end when the caller drops)"},
    {S::chat_password,            "chat_password",            K::password, 20, 100,   "password that opens the sysop chat"},
    {S::case_sensitive_passwords, "case_sensitive_passwords", K::number,   21, 100,   "1: passwords are case sensitive"},
    {S::first_time_notice,        "first_time_notice",        K::number,   22, 200,   "0: let callers through by level; other values: the first-time notice"},
    {S::pass_through_level,       "pass_through_level",       K::number,   23, 10000, "callers above this level pass when first_time_notice is 0"},
    {S::give_system_password,     "give_system_password",     K::number,   24, 100,   "1: GET_SYS_PW hands out the system password"},
    {S::unused_25,                "unused_25",                K::unused,   25, 0,     "not read"},
    {S::menu_dir,                 "menu_dir",                 K::path,     26, kPath, "menu directory"},
    {S::pager_rings,              "pager_rings",              K::number,   27, 10,    "rings of the pager"},
    {S::validate_password,        "validate_password",        K::password, 28, 100,   "password of the VALIDATE service"},
    {S::page_when_away,           "page_when_away",           K::number,   29, 10,    "1: paging allowed while the sysop is away"},
    {S::silent_when_available,    "silent_when_available",    K::number,   30, 10,    "1: silent rings while the sysop is available"},
    {S::silent_when_away,         "silent_when_away",         K::number,   31, 10,    "1: silent rings while the sysop is away"},
    {S::pager_type,               "pager_type",               K::number,   32, 100,   "pager: 1 terminal bell, 2 the BBS's tone utility, 3 ringer, 4 beep"},
    {S::tone_file,                "tone_file",                K::text,     33, 25,    "tone file for pager 2"},
    {S::offer_message,            "offer_message",            K::number,   34, 10,    "1: offer a message when the sysop does not answer"},
    {S::validate_service,         "validate_service",         K::number,   35, 10,    "1: the VALIDATE service is on"},
    {S::command_allowed,          "command_allowed",          K::number,   36, 10,    "non-zero: the COMMAND (shell) item is available"},
    {S::ctrl_b_boot,              "ctrl_b_boot",              K::number,   37, 10,    "non-zero: Ctrl-B on the console throws the caller off"},
    {S::bell_pause,               "bell_pause",               K::number,   38, 10000, "pause after each bell of pager 1, milliseconds"},
    {S::extra_time,               "extra_time",               K::number,   39, 100,   "1: offer extra time while paging"},
    {S::extra_time_seconds,       "extra_time_seconds",       K::number,   40, 100,   "length of the extra time, seconds"},
    {S::password_required,        "password_required",        K::number,   41, 10000, "0: LOGIN lets callers in without a password"},
    {S::bbs_root,                 "bbs_root",                 K::path,     42, kPath, "the BBS root directory (mail base and telegrams)"},
    {S::message_delivery,         "message_delivery",         K::number,   43, 10000, "how a message to the sysop is delivered"},
    {S::welcome_beeps,            "welcome_beeps",            K::number,   44, 10000, "1: the sysop's welcome beeps"},
    {S::unused_45,                "unused_45",                K::unused,   45, 0,     "empty, not read"},
}};
// clang-format on

const SettingLine& setting_line(Setting setting) {
  return kDataCfgMap[static_cast<size_t>(setting)];
}

int reader_line(const SettingLine& line) {
  if (line.kind == SettingKind::number && line.physical_line >= 3) return line.physical_line - 1;
  return line.physical_line;
}

// Compares the whole name with regard to case, row by row. The unused rows have names too, so
// "unused_3" is found like the others, and a caller that wants only live settings must look at the
// kind.
std::optional<Setting> find_setting(std::string_view name) {
  for (const SettingLine& l : kDataCfgMap) {
    if (l.name == name) return l.setting;
  }
  // An empty name ends here as well, since no row has one.
  return std::nullopt;
}

std::string cfg_str(Setting setting, int limit) {
  return read_cfg_str(node_cfg_name, reader_line(setting_line(setting)), limit);
}

// The answer chooses the reader in cfg_int, so this list alone settles which numbers are held to
// the strict form.
bool opens_a_way_in(Setting setting) {
  switch (setting) {
    case S::sysop_takes_gate:
    case S::min_security_level:
    case S::first_time_notice:
    case S::pass_through_level:
    case S::password_required:
      return true;
    // A setting added to the enum lands here without a compiler warning, because the default
    // covers it. One whose 0 lets callers in has to be named above to get the strict reader.
    default:
      return false;
  }
}

// For number settings only. A text row keeps its physical line as reader line, and an integer
// reader, which passes over that many lines first, would land one line too far. The largest limit
// in the table is 20000, which fits the 16-bit result.
int16_t cfg_int(Setting setting, int limit) {
  const int line = reader_line(setting_line(setting));
  if (opens_a_way_in(setting)) return read_cfg_plain_int(node_cfg_name, line, limit);
  return read_cfg_int(node_cfg_name, line, limit);
}

}  // namespace core
