// Handing out the system password once per caller.
#pragma once

#include "services/common.hpp"

namespace services {

// The callers who have had the system password.
inline const NameList kPasswordList{"users.dat", "usercnt.dat", "users.lck"};

// THEPASS.ASC for a caller not yet listed (recording him), else ALREADY.ASC
// and the offer of a message to the sysop. Always 0.
int get_sys_pw();

}  // namespace services
