// The BBS's logon after the door: the shipped logon module (twgate.js) run
// under Node.js against what the door left in the node directory, with the
// stand-ins for the BBS's objects that the module's own tests use. Without
// Node.js the runner's copy of the module's rule (check_pass_record)
// decides, and says so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace twrun {

struct Verdict {
  bool let_in = false;
  // The runner's reading of the record (check_pass_record's why).
  std::string why;
  // True when twgate.js itself decided; false when the runner's copy of its
  // rule did, for the reason in `note`.
  bool by_module = false;
  // Empty, or a line for the tester: why the module did not decide, or that
  // it and the runner's copy disagree (the module's verdict stands).
  std::string note;
};

// Node.js on PATH ("node", then "nodejs"), empty when it is not installed.
std::string find_node_js();

// The module the BBS would load: twgate.js in the door's home directory
// when it is there, else the source tree's dist/twgate.js.
std::string logon_module_path(const std::string& home_dir);

// Runs `module` under `node_js` for the call (the module's own stand-ins,
// from the source tree) against a scratch copy of the node directory's pass
// record and drop files, dates kept: the sandbox keeps what the door left
// for the tester to look at. Nothing when it could not be run or said
// neither "let in" nor "hang up".
std::optional<bool> run_logon_module(const std::string& node_js, const std::string& module,
                                     const std::string& node_dir, int node, int user,
                                     int64_t logon_time);

// The verdict for a call that logged on at `logon_time` (epoch seconds):
// the module's when Node.js is there (empty node_js: look it up), the
// runner's copy of its rule otherwise.
Verdict decide_call(const std::string& module, const std::string& node_dir, int node, int user,
                    int64_t logon_time, std::string node_js = "");

}  // namespace twrun
