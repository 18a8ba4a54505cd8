// The daily activity log shared by all nodes.
#pragma once

#include <string_view>

namespace core {

// One entry, optionally after the header block naming the caller.
void log_event(std::string_view text, std::string_view detail, bool header, bool with_detail);
inline void log_event(std::string_view text) { log_event(text, "", false, false); }
inline void log_event(std::string_view text, std::string_view detail) {
  log_event(text, detail, false, true);
}

}  // namespace core
