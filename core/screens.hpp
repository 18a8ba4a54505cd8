// Screen files with the doors' colour codes, and the paged text viewer.
#pragma once

#include <string>
#include <string_view>

namespace core {

// Which code set a translation uses: screen files have the beep code "a",
// STRINGS.DAT lines do not.
enum class CodeSet { screen, strings };

// Shows a screen file from a directory (home_dir or menu_dir). Ends the door
// when it is missing.
int show_screen(std::string_view dir, std::string_view name);
// Shows a plain text file page by page. Returns 0 in every case.
int view_text_file(std::string_view path);

}  // namespace core
