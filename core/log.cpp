#include "core/log.hpp"

#include <cstdio>
#include <string>
#include <string_view>

#include "core/config.hpp"
#include "core/globals.hpp"
#include "core/settings.hpp"
#include "host/files.hpp"

namespace core {

namespace {

constexpr std::string_view kStars = "************************************************";

// The entry's clock, "%2d:%02d:%02d.%02d", into `out`.
void append_clock(std::string& out, const host::WallTime& t) {
  const int fields[] = {t.hour, t.minute, t.second, t.hundredths};
  for (int f : fields) {
    if (f < 0 || f > 99) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%2d:%02d:%02d.%02d", t.hour, t.minute, t.second,
                    t.hundredths);
      out += buf;
      return;
    }
  }
  const char text[] = {t.hour < 10 ? ' ' : static_cast<char>('0' + t.hour / 10),
                       static_cast<char>('0' + t.hour % 10),
                       ':',
                       static_cast<char>('0' + t.minute / 10),
                       static_cast<char>('0' + t.minute % 10),
                       ':',
                       static_cast<char>('0' + t.second / 10),
                       static_cast<char>('0' + t.second % 10),
                       '.',
                       static_cast<char>('0' + t.hundredths / 10),
                       static_cast<char>('0' + t.hundredths % 10)};
  out.append(text, sizeof text);
}

// A detail can hold what was typed (the level entered at a validation): a
// control byte in it is shown in caret form ("^J" for a line feed), so it
// can never start a line of its own that reads like an entry, nor send the
// sysop's viewer escape sequences. CP437 characters stay as they are.
void append_shown_detail(std::string& out, std::string_view detail) {
  for (unsigned char c : detail) {
    if (c < 0x20 || c == 0x7F) {
      out += '^';
      out += static_cast<char>(c ^ 0x40);
    } else {
      out += static_cast<char>(c);
    }
  }
}

// One entry into `out` with `eol` for each line end.
void append_entry(std::string& out, const host::WallTime& when, std::string_view user,
                  std::string_view text, std::string_view detail, bool header, bool with_detail,
                  std::string_view eol) {
  std::string clock;
  append_clock(clock, when);
  out.reserve(out.size() + 160 + user.size() + text.size() + detail.size());
  if (header) {
    out += eol;
    out += kStars;
    out += eol;
    out += "Time     : ";
    out += clock;
    out += eol;
    out += "User     : ";
    out += user;
    out += eol;
    out += kStars;
    out += eol;
  }
  out += ": ";
  out += clock;
  out += " > ";
  out += text;
  if (with_detail) {
    out += " [";
    append_shown_detail(out, detail);
    out += ']';
  }
  out += eol;
}

}  // namespace

std::string log_file_name(const host::WallTime& when) {
  return std::to_string(when.month) + std::to_string(when.day) + std::to_string(when.year) + ".LOG";
}

std::string log_entry(const host::WallTime& when, std::string_view user, std::string_view text,
                      std::string_view detail, bool header, bool with_detail) {
  std::string entry;
  append_entry(entry, when, user, text, detail, header, with_detail, "\n");
  return entry;
}

void log_event(std::string_view text, std::string_view detail, bool header, bool with_detail) {
  // The node copy's check, the user's name and the log directory: one step.
  ReadTogether together;
  const std::string cfg_path = host::join(home_dir, node_cfg_name);
  if (!file_present(cfg_path)) file_error(cfg_path, 2);

  const std::string user = read_drop_str("xtrn.dat", 1, 80);
  const std::string dir = host::dos_path(cfg_str(cfg::log_dir, host::kPathLimit));

  const host::WallTime now = host::wall_now();
  const std::string name = log_file_name(now);

  // The whole entry in one append without a lock, so entries of different
  // nodes never mix and a lock another program holds on the day's file
  // never holds the door. A file that cannot be written loses the entry; the
  // call goes on.
  // The entry is made with DOS line ends; a line end within the text (the
  // detail shows its own as "^J") becomes one too.
  std::string entry;
  if (text.find('\n') == std::string_view::npos)
    append_entry(entry, now, user, text, detail, header, with_detail, "\r\n");
  else
    entry = host::to_dos_text(log_entry(now, user, text, detail, header, with_detail));

  // The day's file, there already in the log directory under the names as
  // given, is where the look below would put the entry too: the one open
  // that finds it is all it takes. Otherwise a log directory that cannot be
  // entered leaves the day's file in the current directory.
  if (!dir.empty()) {
    bool opened = false;
    host::append_unlocked_there(host::join(dir, name), entry, opened);
    if (opened) return;
  }
  host::append_unlocked(host::dir_exists(dir) ? host::join(dir, name) : name, entry);
}

void log_update_skipped(const std::string& path) {
  log_event("file locked by another program, update skipped", path);
}

}  // namespace core
