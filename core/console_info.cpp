/*
 * Builds the KEY=VALUE text about the caller from shared globals and hands it to the host. The
 * setters store a cleaned text and then call console_info_update, which rebuilds the whole text
 * and compares it with the one kept from before.
 */
#include "core/console_info.hpp"

#include <algorithm>

#include "core/globals.hpp"
#include "host/host.hpp"
#include "kit/state.hpp"

namespace core {
namespace {

// A caller's page reason is at most 70 characters; a menu name is short.
constexpr size_t kMaxValue = 80;

std::string clean(std::string_view value) {
  std::string out(value.substr(0, kMaxValue));
  // A newline in a value would start another KEY=VALUE line. The cast keeps bytes from 0x80 up,
  // which are negative where char is signed, from being blanked.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return out;
}

}  // namespace

std::string console_info_text() {
  std::string out;
  if (kit::drop_info.rows > 0) out += "rows=" + std::to_string(kit::drop_info.rows) + "\n";
  if (kit::drop_info.start_wall.epoch_seconds > 0) {
    const int64_t mono_now = host::monotonic_seconds();
    const int64_t wall_now = host::wall_now().epoch_seconds;
    // On the wall clock, so the console counts on by itself.
    const int64_t on = wall_now - std::max<int64_t>(0, mono_now - kit::drop_info.start_time);
    int64_t left = on + kit::drop_info.time_left;
    // Both ends are compared as wall-clock moments: 30 seconds into a 180 second limit, the door's
    // end is wall_now + 150.
    if (door_start_time != 0)
      left = std::min(left, wall_now + (door_start_time + door_time_limit - mono_now));
    out += "on=" + std::to_string(on) + "\nleft=" + std::to_string(left) + "\n";
  }
  if (!console_doing_text.empty()) out += "doing=" + console_doing_text + "\n";
  if (!console_page_text.empty()) out += "page=" + console_page_text + "\n";
  return out;
}

void console_info_update() {
  std::string text = console_info_text();
  if (text == console_info_sent) return;
  console_info_sent = text;
  if (host::Host* h = host::current_or_null()) h->console_info(text);
}

void console_doing(std::string_view doing) {
  console_doing_text = clean(doing);
  console_info_update();
}

void console_page_reason(std::string_view reason) {
  console_page_text = clean(reason);
  console_info_update();
}

// The old text is copied before the body overwrites it, so nested objects restore in reverse
// order.
ConsoleDoing::ConsoleDoing(std::string_view doing) : before_(console_doing_text) {
  console_doing(doing);
}

ConsoleDoing::~ConsoleDoing() {
  console_doing(before_);
}

}  // namespace core
