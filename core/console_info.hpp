// What the door tells the sysop's console about the caller, for its board
// overview as a BBS's own node list shows it: the height of his screen, when
// he came on and when his time at the door runs out, what he is doing (the
// menu or the prompt he is at) and, while he pages, the reason he typed.
// Sent only when it changed, so it costs nothing between the caller's steps.
#pragma once

#include <string>
#include <string_view>

namespace core {

// What the console's overview was told last of the caller: what he is
// doing, his page's reason, the frame.
inline std::string console_doing_text;
inline std::string console_page_text;
inline std::string console_info_sent;

// The caller is now at this (a menu, a prompt); tells the console.
void console_doing(std::string_view doing);
// The reason of the page that rings now; "" once it is over.
void console_page_reason(std::string_view reason);
// Tells the console again what it knows (after the times became known).
void console_info_update();
// The frame's text as it stands: KEY=VALUE lines (rows, on, left, doing,
// page), the values with their control bytes turned into blanks.
std::string console_info_text();

// What the caller is doing for a while; what he was doing before comes back
// when it ends.
class ConsoleDoing {
 public:
  explicit ConsoleDoing(std::string_view doing);
  ~ConsoleDoing();
  ConsoleDoing(const ConsoleDoing&) = delete;
  ConsoleDoing& operator=(const ConsoleDoing&) = delete;

 private:
  std::string before_;
};

}  // namespace core
