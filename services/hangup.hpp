// The hang-up request.
#pragma once

namespace services {

// HANGUP.ASC, tnt.bin in the BBS's exec directory, and the end of the door.
[[noreturn]] void request_hangup();

}  // namespace services
