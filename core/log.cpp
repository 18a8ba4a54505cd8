#include "core/log.hpp"

#include <cstdio>
#include <string>

#include "core/config.hpp"
#include "core/globals.hpp"
#include "core/settings.hpp"
#include "host/files.hpp"

namespace core {

namespace {

constexpr const char* kStars = "************************************************\n";

std::string clock_text(const host::WallTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%2d:%02d:%02d.%02d", t.hour, t.minute, t.second, t.hundredths);
  return buf;
}

// A detail can hold what was typed (the level entered at a validation): a
// control byte in it is shown in caret form ("^J" for a line feed), so it
// can never start a line of its own that reads like an entry, nor send the
// sysop's viewer escape sequences. CP437 characters stay as they are.
std::string shown_detail(std::string_view detail) {
  std::string out;
  out.reserve(detail.size());
  for (unsigned char c : detail) {
    if (c < 0x20 || c == 0x7F) {
      out += '^';
      out += static_cast<char>(c ^ 0x40);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string log_file_name(const host::WallTime& when) {
  return std::to_string(when.month) + std::to_string(when.day) + std::to_string(when.year) + ".LOG";
}

std::string log_entry(const host::WallTime& when, std::string_view user, std::string_view text,
                      std::string_view detail, bool header, bool with_detail) {
  const std::string clock = clock_text(when);
  std::string entry;
  if (header) {
    entry += "\n";
    entry += kStars;
    entry += "Time     : " + clock + "\n";
    entry += "User     : " + std::string(user) + "\n";
    entry += kStars;
  }
  entry += ": " + clock + " > " + std::string(text);
  if (with_detail) entry += " [" + shown_detail(detail) + "]";
  entry += "\n";
  return entry;
}

void log_event(std::string_view text, std::string_view detail, bool header, bool with_detail) {
  const std::string cfg_path = host::join(home_dir, node_cfg_name);
  if (!file_present(cfg_path)) file_error(cfg_path, 2);

  const std::string user = read_drop_str("xtrn.dat", 1, 80);
  const std::string dir = host::dos_path(cfg_str(cfg::log_dir, host::kPathLimit));

  // A log directory that cannot be entered leaves the day's file in the
  // current directory.
  const host::WallTime now = host::wall_now();
  const std::string name = log_file_name(now);
  const std::string path = host::dir_exists(dir) ? host::join(dir, name) : name;

  // The whole entry in one append without a lock, so entries of different
  // nodes never mix and a lock another program holds on the day's file
  // never holds the door. A file that cannot be written loses the entry; the
  // call goes on.
  host::append_unlocked(path,
                        host::to_dos_text(log_entry(now, user, text, detail, header, with_detail)));
}

void log_update_skipped(const std::string& path) {
  log_event("file locked by another program, update skipped", path);
}

}  // namespace core
