// The upward calls: the door core, the menu engine and the doors reach the
// gate services (chat, validation, the status bar, the hang-up) only through
// the entry points below, which call the hook table. The program's main fills
// the table (services::install_hooks); until then a hook does nothing, and
// request_hangup and twexit still end the door through the core's own forms.
#pragma once

#include <functional>

namespace core {

struct Hooks {
  std::function<void()> sysop_chat;
  std::function<void()> validate_user;
  std::function<void()> request_hangup;  // must not return
  std::function<void(int)> status_bar;
  std::function<void()> twexit;  // the program's own twexit; must not return
};

inline Hooks hooks;

// The sysop chat (Ctrl-T).
void sysop_chat();
// Raising the caller's level (Ctrl-V, the VALIDATE command).
void validate_user();
// The local status bar; exit_mode 1 shows "CTR-T EXIT" while a chat runs.
void status_bar(int exit_mode);
// The hang-up request: the services' HANGUP.ASC and tnt.bin when installed,
// else tnt.bin and twexit.
[[noreturn]] void request_hangup();

}  // namespace core
