// The gate's decision for the BBS: the hang-up module "hangup.bin" in the
// BBS's exec directory, and the pass record "twpass.dat" in the node
// directory that the shipped logon module (twgate.js) checks.
//
// The gate fails closed. Its start-up removes the node's pass record and puts
// tnt.bin in place before anything can fail; only the let-through paths (a
// correct password, no password required, pass-through by level, the sysop's
// way in at start-up, EXIT and the exit after a validation) put blank.bin in
// place and write a fresh pass record. Every other way out (error pages, the
// kit's own exits, a signal, a crash) leaves "hang up".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/files.hpp"

namespace core {

// Set by the gate door's first start-up step: only a gate run lets a caller
// in, naming the run by its start on the wall clock (epoch seconds).
inline bool gate_run = false;
inline int64_t gate_run_start = 0;
// The drop file this run was started with, as the pass record names it: its
// name in the node directory and its modification time (epoch seconds). The
// BBS writes it anew for each launch of the door, so a record naming it
// belongs to this launch only. Empty name: not read as an ordinary file.
inline std::string drop_file_name;
inline int64_t drop_file_mtime = 0;
// The pass record was written: only then does the end of the run keep it.
inline bool caller_let_in = false;
// The hangup.bin that step put tnt.bin over (its resolved path), empty when
// it put none.
inline std::string hangup_held;
// When that step found tnt.bin's bytes there already: the stamps of both files
// as it read them, which any later change to either must change.
inline std::optional<host::FileStamp> hangup_held_stamp, tnt_held_stamp;

// The pass record's name in the node directory.
inline constexpr std::string_view kPassRecord = "twpass.dat";

// The first thing a gate door run does: notes the run's start on the wall
// clock, removes the pass record of its node (node directory from SBBSNODE,
// when set) and, when HOMEDIR.DAT, data.cfg and tnt.bin can be read, puts
// tnt.bin in place (a hangup.bin that holds its bytes already is left as it
// is). Shows nothing and never ends the door.
void begin_gate_run();
// Start-up, once the kit has read the drop file (`drop`, as it read it):
// notes the drop file the pass record is to name, and has the node's record
// removed on every way out but the let-through paths' own end (SIGTERM and
// the caller's hang-up included). Nothing in a door that did not begin a
// gate run.
void bind_pass_record(const host::StampedFile& drop);
// The let-through path's end, just before the process ends: a record written
// by let_caller_in stays for the logon module, and a door that holds the call
// leaves it open.
void keep_pass_record();
// Start-up, once the node copy exists: blank.bin and tnt.bin must both be in
// home_dir (a missing one is logged and ends the door with its "not found"
// page), then tnt.bin goes over hangup.bin (a failed copy is logged).
void hold_hangup_module();

// Copies blank.bin over hangup.bin. False (and logged) when the copy failed.
bool reset_hangup_module();
// A let-through path: blank.bin over hangup.bin, then the pass record of
// this caller and run. Nothing in a door that did not begin a gate run (the
// new-user door), and no record after a failed copy.
void let_caller_in();

// Copies home_dir's module (blank.bin or tnt.bin) over hangup.bin in the exec
// directory, by atomic replacement. False (and logged) when it failed.
// tnt.bin first removes a pass record this run wrote: "hang up" holds both.
bool install_hangup_module(std::string_view module, std::string_view exec_dir);
// Copies tnt.bin over hangup.bin (the exec directory from DATA.CFG string
// line 2): the BBS hangs up when the door ends. request_hangup's copy step.
bool install_hangup_tnt();

// The pass record's text: who was let in, on which node, by the run that
// started at `run_start` (seconds of the wall clock), launched with the drop
// file `drop_name` of modification time `drop_mtime` (no such line when the
// name is empty: the logon module then hangs up).
std::string pass_record_text(int node, int32_t user, int64_t run_start, std::string_view drop_name,
                             int64_t drop_mtime);

}  // namespace core
