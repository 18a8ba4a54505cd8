#include "core/startup.hpp"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "core/config.hpp"
#include "core/exit.hpp"
#include "core/globals.hpp"
#include "core/hangup.hpp"
#include "core/log.hpp"
#include "core/settings.hpp"
#include "host/files.hpp"
#include "host/host.hpp"
#include "host/telnet_socket.hpp"
#include "kit/drop_file.hpp"
#include "kit/output.hpp"

namespace core {

namespace {
constexpr const char* kDrop = "xtrn.dat";

[[noreturn]] void missing_environment() {
  kit::clear_screen();
  error_beep();
  // The page that tells a sysop who starts the door by hand that the BBS
  // must start it.
  host::type_file("error.ans");
  twexit();
}

// HOMEDIR.DAT in the current directory, read as the line readers keep a
// file: the gate's first step and the start-up each look at it, and the
// second look is one stat when nothing changed in between.
void open_home_file(host::TextReader& in) {
  if (auto text = kept_text("HOMEDIR.DAT"))
    in.open_memory(std::move(*text));
  else
    in.open("HOMEDIR.DAT");
}

// The first line of HOMEDIR.DAT, read with the host's path limit.
std::string read_home_dir(host::TextReader& in) {
  bool ended = true;
  auto line = in.is_open() ? in.get_line(host::kPathLimit, &ended) : std::nullopt;
  const int next = line && !ended ? in.get() : -1;
  if (next >= 0 && next != '\n') {
    kit::clear_screen();
    host::write_text(
        "\n\n(HOMEDIR.DAT) - line 1 is longer than 255 characters, terminating program. error "
        "10\n\n");
    error_beep();
    twexit();
  }
  return host::dos_path(line.value_or(""));
}
// A board that writes DOOR32.SYS alone (another BBS package): what the door
// runs without, and who ends a call it does not let in.
void log_door32_board(bool gate) {
  log_event("DOOR32.SYS alone",
            "no XTRN.DAT: the caller's name, level, time, node and user from it");
  log_event("node file off", "no NODE.DAB: no node list, no node status");
  log_event("user file off", "no NAME.DAT: no user look-up by name");
  log_event("node messages off", "no node message files: no messages between nodes");
  if (!gate || host::caller_socket() >= 0) return;
  // On standard I/O the door cannot drop the line: the exit status tells
  // the BBS, which must act on it.
  host::set_exit_status_decides(true);
  log_event("cannot end the call",
            "the BBS must hang up on exit status " + std::to_string(host::kHangUpExitStatus));
}

// The mark of this node's temporary files: "n" and the node number the BBS
// gives, or none when it gives no plain number.
std::string temp_owner_from(const char* node) {
  if (!node) return "";
  const std::string_view digits(node);
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != digits.npos)
    return "";
  return "n" + std::string(digits);
}

// A run of this node killed between writing a temporary file and renaming it
// over its target left the file beside the target: removed here, for the
// files the doors replace (the node copy is replaced at every start-up,
// which takes its own leftover out of the way).
void remove_leftovers() {
  ReadTogether together;
  host::remove_own_temps(node_dir, {kPassRecord, "door.sys", "MODUSER.DAT"});
  host::remove_own_temp(
      host::join(host::dos_path(cfg_str(cfg::exec_dir, host::kPathLimit)), "hangup.bin"));
  host::remove_own_temps(home_dir, {"users.dat", "usercnt.dat", "newusrs.dat", "newucnt.dat"});
}
}  // namespace

std::string node_dir_from(std::string_view value) {
  std::string dir = host::dos_path(value);
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::optional<std::string> quiet_home_dir() {
  host::TextReader in;
  open_home_file(in);
  if (!in.is_open()) return std::nullopt;
  bool ended = true;
  auto line = in.get_line(host::kPathLimit, &ended);
  const int next = line && !ended ? in.get() : -1;
  if (!line || (next >= 0 && next != '\n')) return std::nullopt;
  return host::dos_path(*line);
}

void start_door(bool gate) {
  // From the first quiet reads (hangup.bin's first step) to the door globals
  // nothing waits: each file these steps read is checked once for all of
  // them. A wait or an error page on the way ends the step there.
  ReadTogether together;
  host::set_temp_owner(temp_owner_from(std::getenv("SBBSNNUM")));
  if (gate) begin_gate_run();
  reset_run_state();
  if (!std::getenv("SBBSNNUM")) missing_environment();
  const char* node = std::getenv("SBBSNODE");
  if (!node) missing_environment();
  node_dir = node_dir_from(node);
  host::current().console_listen(node_dir);
  kit::load_drop_file();
  // The drop file of this launch: XTRN.DAT, or DOOR32.SYS on a board that
  // writes it alone.
  if (gate) bind_pass_record(kit::drop_stand_in.empty() ? kit::drop_file_read : kit::door32_read);
  // The kit has just read the drop file: the readers ask for it by the name
  // the kit found it by and take those bytes.
  stand_in_drop_file(kit::drop_stand_in);
  const host::StampedFile& drop = kit::drop_file_read;
  const size_t slash = drop.opened.rfind('/');
  drop_file_found_as(drop.opened.empty() ? std::string_view()
                                         : std::string_view(drop.opened).substr(slash + 1));
  if (!drop.opened.empty())
    keep_read(host::join(node_dir, drop.opened.substr(slash + 1)), drop.opened, drop.stamp,
              drop.settled, drop.bytes);
  kit::drop_file_read = {};
  host::TextReader home_file;
  open_home_file(home_file);
  if (!home_file.is_open() && !host::file_exists("HOMEDIR.DAT")) {
    kit::clear_screen();
    host::write_text("\n\n(HOMEDIR.DAT) - not found, terminating program. error 10\n\n");
    error_beep();
    twexit();
  }
  home_dir = read_home_dir(home_file);
  home_file.close();
  copy_node_cfg();
  use_encryption = read_line_int("USECRYPT.DAT", 1, 100);
  // "enterd" is the log's own word: keep it.
  log_event("enterd program", "", true, false);
  if (gate && host::caller_socket() >= 0)
    log_event("caller on a socket", "the door ends a call it does not let in");
  if (!kit::drop_stand_in.empty()) log_door32_board(gate);
  if (gate) hold_hangup_module();
  read_door_globals();
  remove_leftovers();
}

void read_door_globals() {
  ReadTogether together;
  drive_command = cfg_str(cfg::drive_command, 25);
  carrier_check = cfg_int(cfg::carrier_check, 100);
  security_level = read_drop_int(kDrop, 12, 10000);
  min_security_level = cfg_int(cfg::min_security_level, 10000);
  display_logging = cfg_int(cfg::display_logging, 10);
  // The BBS numbers its users up to 65535.
  user_number = read_drop_int32(kDrop, 16, 65535);
  door_start_time = host::monotonic_seconds();
  door_time_limit = cfg_int(cfg::door_time_limit, 20000);
  case_sensitive_passwords = cfg_int(cfg::case_sensitive_passwords, 100);
  menu_dir = host::dos_path(cfg_str(cfg::menu_dir, host::kPathLimit));
  user_name.clear();
  user_name = read_drop_str(kDrop, 1, 25);
}

}  // namespace core
