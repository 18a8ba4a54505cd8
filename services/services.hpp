// The gate services behind the gate menu and the sysop's hot keys.
#pragma once

#include <string_view>

namespace services {

// System password distribution.
int get_sys_pw();
int append_line(std::string_view file, std::string_view text);
// User validation.
int validate_user();
// Sysop paging and help.
void page_sysop(int level);
int extra_time();
void show_help();
// Chat, status bar, hang-up.
int sysop_chat();
void status_bar(int exit_mode);
[[noreturn]] void request_hangup();
// Messages to and from the sysop.
int send_sysop_message();
int read_sysop_messages();

// Fills core::hooks with chat, validation, hang-up and the status bar.
void install_hooks();

}  // namespace services
