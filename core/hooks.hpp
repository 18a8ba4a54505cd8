// Calls from the door core up into the gate services (chat, validation,
// hang-up) and the program's own exit. The program's main fills the table;
// until then each hook does nothing (request_hangup and twexit then end the
// door through the core's twexit).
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

}  // namespace core
