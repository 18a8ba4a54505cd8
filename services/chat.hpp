// The sysop chat.
#pragma once

namespace services {

// The chat password, then the chat until the sysop ends it. Always 0.
int sysop_chat();

}  // namespace services
