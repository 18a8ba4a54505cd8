// The daily activity log shared by all nodes.
#pragma once

#include <string>
#include <string_view>

#include "host/host.hpp"

namespace core {

// One entry, optionally after the header block naming the caller.
void log_event(std::string_view text, std::string_view detail, bool header, bool with_detail);
inline void log_event(std::string_view text) {
  log_event(text, "", false, false);
}
inline void log_event(std::string_view text, std::string_view detail) {
  log_event(text, detail, false, true);
}

// Logs that an update of a shared file was skipped: another program kept
// its lock past the host's bounded wait, so the file was left as it was.
// `path` names the file that was not written.
void log_update_skipped(const std::string& path);

// The day's log file name: month, day and four-digit year run together.
std::string log_file_name(const host::WallTime& when);
// The bytes of one entry (header block first when asked), "\n" line ends.
std::string log_entry(const host::WallTime& when, std::string_view user, std::string_view text,
                      std::string_view detail, bool header, bool with_detail);

}  // namespace core
