// The local status bar: the caller, his phone, port and speed for the sysop.
#pragma once

#include <string>
#include <string_view>

namespace services {

// Sends the bar to the local console; exit_mode 1 while a chat runs.
void status_bar(int exit_mode);

// The 80 bytes of the bar from the caller's name and drop-file lines 18 to 22.
std::string status_bar_line(int exit_mode, std::string_view name, std::string_view line18,
                            std::string_view line19, std::string_view line20,
                            std::string_view line21, std::string_view line22);

}  // namespace services
