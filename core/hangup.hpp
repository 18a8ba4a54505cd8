// The BBS hang-up module "hangup.bin" in the BBS's exec directory.
#pragma once

#include <string_view>

namespace core {

// Copies blank.bin over hangup.bin: the caller goes on into the BBS.
void reset_hangup_module();
// Copies home_dir's module (blank.bin or tnt.bin) over hangup.bin in the exec
// directory, by atomic replacement. Failure goes unnoticed, as on the BBS.
void install_hangup_module(std::string_view module, std::string_view exec_dir);
// Copies tnt.bin over hangup.bin (the exec directory from DATA.CFG string
// line 2): the BBS hangs up when the door ends. request_hangup's copy step.
void install_hangup_tnt();

}  // namespace core
