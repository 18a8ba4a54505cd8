// rlock: the sysop's file encryption tool for the door's configuration
// ("rlock /e IN OUT /KKEYFILE", "rlock /d IN OUT /KKEYFILE", "rlock /g KEYFILE").
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace rlock {

// Exit codes: each names what failed.
enum Exit {
  kOk = 0,
  kUsage = 1,  // bad or missing arguments
  kInputUnreadable = 2,
  kKeyBad = 3,        // key file missing, unreadable or not a key file
  kWrongKey = 4,      // wrong key, damaged file, or (for /d) not an encrypted file
  kOutputFailed = 5,  // output (or a new key file) not written; an existing key file is kept
  kAlreadyEncrypted = 6,
};

// Runs the tool with its arguments (without the program name). Messages go
// to `out` (help) and `err` (failures).
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace rlock
