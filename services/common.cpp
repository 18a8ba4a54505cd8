// Helpers shared by the gate services and the new-user door.
#include "services/common.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "core/config.hpp"
#include "core/globals.hpp"
#include "core/log.hpp"
#include "core/screens.hpp"
#include "host/files.hpp"
#include "host/host.hpp"
#include "host/locks.hpp"
#include "kit/output.hpp"

namespace services {

std::string strip_control(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) continue;
    out += c;
  }
  return out;
}

namespace {
std::string home_path(std::string_view name) {
  return host::resolve(host::join(core::home_dir, name));
}

// True when the count file is damaged: it holds text or a negative number
// where the count belongs. Such a count reads as 0 but must not make the
// list start anew and lose its names. An empty count, or one of blanks and
// line ends only, is an ordinary 0.
bool count_is_damaged(const std::string& path) {
  auto raw = host::read_file(path);
  if (!raw) return false;
  std::string text = host::from_dos_text(*raw);
  size_t i = text.find_first_not_of(" \t\r\n");
  if (i == std::string::npos) return false;
  if (text[i] == '-') return true;
  if (text[i] == '+') ++i;
  return i >= text.size() || text[i] < '0' || text[i] > '9';
}

// The number of lines a list holds as the line readers see it.
int lines_in(const std::string& dos_text) {
  std::string text = host::from_dos_text(dos_text);
  long n = std::count(text.begin(), text.end(), '\n');
  if (!text.empty() && text.back() != '\n') ++n;
  return static_cast<int>(std::min<long>(n, 32767));
}
}  // namespace

bool name_listed(const NameList& list, int count, std::string_view name) {
  if (count < 1) return false;
  // The first read reports a missing list exactly as the line reader does,
  // and the pass below is the same read of the file.
  core::ReadTogether together;
  core::read_line_str(list.list_file, 1, 100);
  // Then one pass over the file rather than one rescan per line: over the
  // text the readers keep of a small list, or read a block at a time up to
  // the count and no further than the match, so a list of a million names
  // costs no more than the names the count covers.
  host::TextReader in;
  if (auto text = core::kept_text(host::join(core::home_dir, list.list_file)))
    in.open_memory(std::move(*text));
  else if (!in.open(home_path(list.list_file)))
    return false;
  // A line longer than this is over the limit and longer than the name.
  const size_t longest = std::max<size_t>(100, name.size()) + 1;
  for (int i = 1; i <= count; ++i) {
    bool ended = false;
    std::optional<std::string> line = in.get_line(longest, &ended);
    if (!line) break;
    if (line->size() == longest && !ended) {
      // An over-long line gets the reader's own error screens; the rest of
      // it is passed over.
      core::read_line_str(list.list_file, i, 100);
      while (!ended && in.get_line(longest, &ended)) {
      }
      continue;
    }
    if (line->size() > 100) core::read_line_str(list.list_file, i, 100);
    if (*line == name) return true;
  }
  return false;
}

Recorded record_name(const NameList& list, std::string_view name,
                     const std::function<bool()>& before, std::string* failed_path) {
  std::string list_path = home_path(list.list_file);
  // Another program that keeps the lock past the bounded wait may be in the
  // middle of its own update: nothing is written, so no name is lost, and
  // the skip is logged.
  auto skipped = [&](const std::string& path) {
    core::log_update_skipped(path);
    return Recorded::skipped;
  };
  host::ExclusiveLock lock(home_path(list.lock_file));
  if (lock.refused()) return skipped(list_path);
  int count = core::read_line_int(list.count_file, 1, 20000);
  if (name_listed(list, count, name)) return Recorded::already_listed;
  // `before` runs at the list's write: on an append, once the list file's own
  // lock is held, so a lock another program keeps on the list skips the
  // whole update instead of leaving `before`'s part written without the name
  // (a second block in NEWUSER.NFO when the caller is asked again).
  bool before_failed = false;
  auto run_before = [&] {
    if (!before || before()) return true;
    before_failed = true;
    return false;
  };
  auto before_refused = [&] {
    if (errno == EAGAIN && failed_path) return skipped(*failed_path);
    return Recorded::failed;
  };

  std::string line = host::to_dos_text(std::string(name) + "\n");
  bool start_anew = count == 0 && !count_is_damaged(home_path(list.count_file));
  bool ok;
  int held = 1;  // names in the list once this one is in
  if (start_anew) {
    if (!run_before()) return before_refused();
    ok = host::replace_file(list_path, line);
  } else {
    // A list an editor saved without its last line end, or with a closing
    // Ctrl-Z, would glue the new name to the last one or hide it from every
    // reader: such a list is rewritten with the name on a line of its own.
    auto raw = host::read_file(list_path);
    if (raw && !raw->empty() && raw->back() != '\n') {
      std::string kept = *raw;
      while (!kept.empty() && kept.back() == '\x1a') kept.pop_back();
      if (!kept.empty() && kept.back() != '\n') kept += "\r\n";
      if (!run_before()) return before_refused();
      ok = host::replace_file(list_path, kept + line);
      held = lines_in(kept + line);
    } else {
      ok = host::append_file(list_path, line, 0640, run_before);
      held = lines_in(raw.value_or("") + line);
    }
  }
  if (!ok) {
    if (before_failed) return before_refused();
    if (errno == EAGAIN) return skipped(list_path);
    if (failed_path) *failed_path = list_path;
    return Recorded::failed;
  }
  // The new count is what the list now holds, not the old count plus one:
  // with a count that was short of the list (or damaged) the name just
  // added would otherwise lie past the count, and the caller would be asked
  // again on every visit and added again each time.
  int next = held;
  std::string count_path = home_path(list.count_file);
  if (!host::replace_file(count_path, std::to_string(next))) {
    if (failed_path) *failed_path = count_path;
    return Recorded::failed;
  }
  return Recorded::added;
}

void prompt_screen(std::string_view screen, std::string_view gap, int strings_line) {
  kit::clear_screen();
  core::show_screen(core::home_dir, screen);
  host::write_text(gap);
  core::print_string_line("STRINGS.DAT", strings_line);
}

void report_write_failure(const std::string& path) {
  host::write_text("\n\n(" + path + ") - could not be written, please tell the sysop.\n");
  core::log_event("could not write file", path);
}

int append_line(std::string_view file, std::string_view text) {
  std::string path = file.starts_with('/') ? std::string(file) : host::join(core::home_dir, file);
  path = host::resolve(path);
  if (host::append_file(path, host::to_dos_text(std::string(text) + "\n"))) return 0;
  if (errno == EAGAIN) core::log_update_skipped(path);
  return -1;
}

}  // namespace services
