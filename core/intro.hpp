// The two short animations of the gate door.
#pragma once

namespace core {

void sysop_welcome();
void intro_screen();

}  // namespace core
