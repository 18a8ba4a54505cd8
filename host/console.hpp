// The sysop's side of the node, apart from the Host's console events.
#pragma once

#include <string>

namespace host {

// Scroll Lock: the sysop is available when "SYSOP.AVL" is in the home directory.
bool sysop_available(const std::string& home_dir);

}  // namespace host
