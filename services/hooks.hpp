// The services behind the door core's upward calls.
#pragma once

namespace services {

// Fills core::hooks with chat, validation, hang-up and the status bar.
void install_hooks();

}  // namespace services
