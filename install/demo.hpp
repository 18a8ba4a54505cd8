// The opening animation.
#pragma once

namespace install {

// Lines drawn and wiped at random in a window, then the welcome line.
void demo();

}  // namespace install
