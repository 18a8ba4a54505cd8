#include "core/hangup.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include "core/config.hpp"
#include "core/globals.hpp"
#include "core/log.hpp"
#include "core/settings.hpp"
#include "core/startup.hpp"
#include "host/exit_files.hpp"
#include "host/files.hpp"
#include "host/host.hpp"
#include "host/telnet_socket.hpp"

namespace core {

namespace {

// DATA.CFG string line 2, read with the host's path limit.
std::string exec_dir() {
  return host::dos_path(cfg_str(cfg::exec_dir, host::kPathLimit));
}

std::string pass_record_path() {
  return host::join(node_dir, kPassRecord);
}

// The record's absolute path as registered to go with the process, empty when
// none is.
std::string& record_on_exit() {
  static std::string path;
  return path;
}

// Takes back the let-through of this run (a later way out that hangs up):
// its record goes, and a door that holds the call ends it.
void withdraw_pass_record() {
  if (!caller_let_in) return;
  caller_let_in = false;
  host::remove_file(pass_record_path());
  host::set_hang_up_at_end(true);
}

// Whether hangup.bin already holds the module's bytes, as it does after
// every call that was not let in: copying them again would change nothing
// but cost the board a new file and a wait for the disk. Another node may
// change it a moment later either way.
bool holds_same_bytes(const std::string& target, const std::string& module) {
  const std::optional<std::string> held = host::read_file(target);
  if (!held) return false;
  const std::optional<std::string> bytes = host::read_file(module);
  return bytes && *held == *bytes;
}

// The same for the first step, which notes the two files' stamps when they
// hold the same bytes and no later change could keep its stamp: the second
// step then needs no read of either.
// `held` is hangup.bin as already read under the name `target`, when it was.
bool first_holds_same_bytes(const std::string& target, const std::string& module,
                            std::optional<host::StampedFile> held) {
  if (!held) held = host::read_stamped(target);
  if (!held) return holds_same_bytes(target, module);
  const std::optional<host::StampedFile> bytes = host::read_stamped(module);
  if (!bytes) return holds_same_bytes(target, module);
  if (held->bytes != bytes->bytes) return false;
  if (held->settled && bytes->settled) {
    hangup_held_stamp = held->stamp;
    tnt_held_stamp = bytes->stamp;
  }
  return true;
}

// tnt.bin over hangup.bin from one home directory, read quietly. False when
// a file it needs is missing or cannot be read.
bool hold_from(const std::string& home) {
  const std::optional<int64_t> crypt =
      quiet_int_line(host::join(home, "USECRYPT.DAT"), 1, 100, false, home);
  if (!crypt) return false;
  const std::optional<std::string> exec =
      quiet_str_line(host::join(home, "data.cfg"), reader_line(setting_line(cfg::exec_dir)),
                     host::kPathLimit, *crypt != 0, home);
  if (!exec || exec->empty()) return false;
  const std::string tnt = host::join(home, "tnt.bin");
  // hangup.bin read under the name as given is there under that name, which
  // is the one resolve() keeps: only a case variant or a file that cannot be
  // read needs the look that picks the name to copy over.
  const std::string named = host::join(host::dos_path(*exec), "hangup.bin");
  std::optional<host::StampedFile> held = host::read_stamped(named);
  if (held && held->opened != named) held.reset();
  const std::string target = held ? named : host::resolve(named);
  if (!first_holds_same_bytes(target, tnt, std::move(held)) && !host::copy_file(tnt, target, true))
    return false;
  hangup_held = target;
  return true;
}

// tnt.bin over hangup.bin before the start-up has read anything it could
// fail on: the settings are read quietly, and whatever is missing here is
// reported by the start-up's own readers later. When HOMEDIR.DAT is missing
// or names the wrong place, the start-up directory (the home directory, as
// the BBS is set up to start the door) is tried, so that error page too
// leaves "hang up" rather than the last call's module.
void hold_quietly() {
  const std::optional<std::string> home = quiet_home_dir();
  if (home && hold_from(*home)) return;
  hold_from(".");
}

// Whether `target` is still the hangup.bin the first step held and holds
// tnt.bin's bytes (`tnt_stamp`: tnt.bin's stamp, looked at just now). Both
// stamps as the first step read them say so without a read; otherwise the
// bytes are compared.
bool still_held(std::string target, const std::string& tnt,
                const std::optional<host::FileStamp>& tnt_stamp) {
  // The name as given is the one resolve() keeps whenever it is there.
  std::optional<host::FileStamp> stamp;
  if (target == hangup_held) stamp = host::file_stamp(target);
  if (!stamp) {
    target = host::resolve(target);
    if (target != hangup_held) return false;
    stamp = host::file_stamp(target);
  }
  if (stamp && hangup_held_stamp && stamp == hangup_held_stamp && tnt_stamp == tnt_held_stamp)
    return true;
  return holds_same_bytes(hangup_held, tnt);
}

}  // namespace

std::string pass_record_text(int node, int32_t user, int64_t run_start, std::string_view drop_name,
                             int64_t drop_mtime) {
  std::string text = "Threshwyn 2000 pass\nnode=" + std::to_string(node) +
                     "\nuser=" + std::to_string(user) + "\ntime=" + std::to_string(run_start) +
                     "\n";
  if (!drop_name.empty())
    text += "drop=" + std::string(drop_name) + " " + std::to_string(drop_mtime) + "\n";
  return text;
}

void bind_pass_record(const host::StampedFile& drop) {
  drop_file_name.clear();
  drop_file_mtime = 0;
  caller_let_in = false;
  if (!gate_run) return;
  if (!drop.opened.empty()) {
    const size_t slash = drop.opened.find_last_of('/');
    drop_file_name = drop.opened.substr(slash == std::string::npos ? 0 : slash + 1);
    // Whole seconds, rounded down, as the BBS's file_date() gives them.
    const int64_t ns = drop.stamp.mtime_ns;
    drop_file_mtime = ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000);
  }
  // One entry at most, whatever runs before it in this process.
  std::string& registered = record_on_exit();
  if (!registered.empty()) host::keep_on_exit(registered);
  registered = host::absolute_path(pass_record_path());
  if (!host::delete_on_exit(registered)) registered.clear();
}

void keep_pass_record() {
  std::string& registered = record_on_exit();
  if (!caller_let_in) return;
  // Only here: a signal or a lost line before this end leaves "hang up".
  host::set_hang_up_at_end(false);
  if (registered.empty()) return;
  host::keep_on_exit(registered);
  registered.clear();
}

void begin_gate_run() {
  gate_run = true;
  gate_run_start = host::wall_now().epoch_seconds;
  // Fails closed: until a let-through path says otherwise, a door that
  // holds the caller's connection ends the call on its way out.
  host::set_hang_up_at_end(true);
  hangup_held.clear();
  hangup_held_stamp.reset();
  tnt_held_stamp.reset();
  if (const char* node = std::getenv("SBBSNODE"))
    host::remove_file(host::join(node_dir_from(node), kPassRecord));
  hold_quietly();
}

void hold_hangup_module() {
  // tnt.bin's stamp is also the look that finds it.
  const std::string tnt = host::join(home_dir, "tnt.bin");
  std::optional<host::FileStamp> tnt_stamp;
  for (const char* module : {"blank.bin", "tnt.bin"}) {
    const std::string path = host::join(home_dir, module);
    // An ordinary file under the name as given: one look.
    const auto stamp = host::file_stamp(path);
    if (path == tnt) tnt_stamp = stamp;
    if (stamp) continue;
    // A FIFO, a device or a directory under the name can never be copied
    // over hangup.bin: the door stops as for a missing module, rather than
    // go on with whatever module the last call left there.
    const bool there = host::file_exists(path) || host::dir_exists(path);
    if (there && host::file_stamp(host::resolve(path))) continue;
    log_event(there ? "hang-up module cannot be read" : "hang-up module missing", path);
    file_error(path, 11, there ? FileProblem::unreadable : FileProblem::missing);
  }
  // The first step put (or found) these very bytes there a moment ago, as
  // the settings now read name it: a second copy would change nothing but
  // cost the board a new file.
  const std::string exec = exec_dir();
  if (exec.empty()) {
    // An emptied line 2 would put the modules in the home directory and
    // leave the BBS's hangup.bin as the last call left it, which may let
    // this caller in: tnt.bin goes where the BBS's drop file says the exec
    // directory is, and the door stops on the damaged line.
    if (!kit::drop_info.exec_dir.empty())
      install_hangup_module("tnt.bin", host::dos_path(kit::drop_info.exec_dir));
    damaged_cfg_line(node_cfg_name, setting_line(cfg::exec_dir).physical_line,
                     "is missing or empty", 5);
  }
  if (!hangup_held.empty() && still_held(host::join(exec, "hangup.bin"), tnt, tnt_stamp)) return;
  install_hangup_module("tnt.bin", exec);
}

bool install_hangup_module(std::string_view module, std::string_view exec_dir) {
  // Other nodes' BBS may start the module at any moment: replace by rename so
  // it never runs half a file.
  if (module == "tnt.bin") withdraw_pass_record();
  const std::string target = host::join(exec_dir, "hangup.bin");
  if (host::copy_file(host::join(home_dir, module), target, true)) return true;
  // The log reads the node copy, and a copy that cannot be read puts tnt.bin
  // in place before its error page: a failure met while logging one is not
  // logged again.
  static bool logging = false;
  if (!logging) {
    logging = true;
    log_event("cannot copy hang-up module", std::string(module) + " to " + target);
    logging = false;
  }
  return false;
}

bool reset_hangup_module() {
  return install_hangup_module("blank.bin", exec_dir());
}

bool install_hangup_tnt() {
  return install_hangup_module("tnt.bin", exec_dir());
}

void let_caller_in() {
  if (!gate_run) return;
  if (!reset_hangup_module()) return;
  const std::string path = pass_record_path();
  if (!host::replace_file(path, pass_record_text(node_number, user_number, gate_run_start,
                                                 drop_file_name, drop_file_mtime))) {
    log_event("cannot write pass record", path);
    return;
  }
  caller_let_in = true;
}

}  // namespace core
