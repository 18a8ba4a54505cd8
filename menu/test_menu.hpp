// What the menu tests read of a menu's outcome.
#pragma once

#include "menu/menu.hpp"

namespace menu::testing {

// The chosen built-in command's number, 0 for none.
inline int command_number(const Choice& chosen) {
  return chosen.command ? number(*chosen.command) : 0;
}

}  // namespace menu::testing
