// Helpers shared by the gate services and the new-user door.
#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "core/config.hpp"
#include "core/globals.hpp"
#include "core/log.hpp"
#include "core/screens.hpp"
#include "host/files.hpp"
#include "host/host.hpp"
#include "host/locks.hpp"
#include "kit/output.hpp"
#include "services/services.hpp"

namespace services {

bool passwords_match(std::string_view typed, std::string_view stored) {
  if (stored.empty()) return false;
  // Digests of both, compared in constant time: the time taken tells
  // neither how much of the password was right nor how long it is.
  static const bool ready = sodium_init() >= 0;
  if (!ready) return false;
  unsigned char a[crypto_generichash_BYTES], b[crypto_generichash_BYTES];
  crypto_generichash(a, sizeof a, reinterpret_cast<const unsigned char*>(typed.data()),
                     typed.size(), nullptr, 0);
  crypto_generichash(b, sizeof b, reinterpret_cast<const unsigned char*>(stored.data()),
                     stored.size(), nullptr, 0);
  return sodium_memcmp(a, b, sizeof a) == 0;
}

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

int16_t parse_level(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  uint32_t value = 0;  // wraps; only the low 16 bits count
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    ++i;
  }
  if (negative) value = 0u - value;
  return static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFFu));
}

std::string status_bar_line(int exit_mode, std::string_view name, std::string_view line18,
                            std::string_view line19, std::string_view line20,
                            std::string_view line21, std::string_view line22) {
  std::string shown_name(name.substr(0, 17));
  std::string port = line19 == "0"
                         ? std::string("Local")
                         : "COM" + std::string(line19.size() < 2 ? 2 - line19.size() : 0, ' ') +
                               std::string(line19);
  const char* format =
      exit_mode ? "CTR-T EXIT \263 %17s \263 %12s \263 %5s \263 IRQ%2s \263 %4s \263 %8s"
                : "CTR-T CHAT \263 %17s \263 %12s \263 %5s \263 IRQ%2s \263 %4s \263 %8s";
  std::string l18(line18), l20(line20), l21(line21), l22(line22);
  int n = std::snprintf(nullptr, 0, format, shown_name.c_str(), l18.c_str(), port.c_str(),
                        l20.c_str(), l21.c_str(), l22.c_str());
  std::string line(static_cast<size_t>(std::max(n, 0)) + 1, '\0');
  std::snprintf(line.data(), line.size(), format, shown_name.c_str(), l18.c_str(), port.c_str(),
                l20.c_str(), l21.c_str(), l22.c_str());
  // The terminating zero is the 80th cell when the line is 79 long; it shows
  // as a blank, as do the cells of a shorter line.
  line.resize(80, '\0');
  std::replace(line.begin(), line.end(), '\0', ' ');
  return line;
}

namespace {
// The number of a message file name ("12.msg" -> 12), or -1.
long message_number(const std::string& name) {
  size_t dot = name.find('.');
  std::string stem = name.substr(0, dot);
  if (stem.empty() || stem.size() > 9) return -1;
  for (char c : stem)
    if (c < '0' || c > '9') return -1;
  return std::stol(stem);
}
}  // namespace

std::vector<std::string> message_files(std::string_view folder) {
  std::vector<std::string> names = host::list_files(folder);
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    long na = message_number(a), nb = message_number(b);
    if (na >= 0 && nb >= 0) return na != nb ? na < nb : a < b;
    if (na >= 0 || nb >= 0) return na >= 0;
    return a < b;
  });
  return names;
}

NewMessage create_message_file(std::string_view folder, int first) {
  NewMessage made;
  if (first < 1) first = 1;
  // Another node may take a number between our listing and our create; the
  // exclusive create then fails and the next number is tried.
  for (long n = first; n < static_cast<long>(first) + 100000; ++n) {
    std::string path = host::resolve(host::join(folder, std::to_string(n) + ".msg"));
    if (made.file.create_new(path)) {
      made.path = path;
      return made;
    }
    if (errno != EEXIST) {
      made.path = path;
      return made;
    }
  }
  return made;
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
  // The first read reports a missing list exactly as the line reader does.
  core::read_line_str(list.list_file, 1, 100);
  // Then one pass over the file rather than one rescan per line, so a list
  // of thousands of names stays quick.
  auto raw = host::read_file(home_path(list.list_file));
  const std::string text = host::from_dos_text(raw.value_or(""));
  size_t start = 0;
  for (int i = 1; i <= count && start < text.size(); ++i) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    // An over-long line gets the reader's own error screens.
    if (line.size() > 100) core::read_line_str(list.list_file, i, 100);
    if (line == name) return true;
    start = end + 1;
  }
  return false;
}

Recorded record_name(const NameList& list, std::string_view name,
                     const std::function<bool()>& before, std::string* failed_path) {
  host::ExclusiveLock lock(home_path(list.lock_file));
  int count = core::read_line_int(list.count_file, 1, 20000);
  if (name_listed(list, count, name)) return Recorded::already_listed;
  if (before && !before()) return Recorded::failed;

  std::string list_path = home_path(list.list_file);
  std::string line = host::to_dos_text(std::string(name) + "\n");
  bool start_anew = count == 0 && !count_is_damaged(home_path(list.count_file));
  bool ok;
  int held = 1;  // names in the list once this one is in
  if (start_anew) {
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
      ok = host::replace_file(list_path, kept + line);
      held = lines_in(kept + line);
    } else {
      ok = host::append_file(list_path, line);
      held = lines_in(raw.value_or("") + line);
    }
  }
  if (!ok) {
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
  return host::append_file(path, host::to_dos_text(std::string(text) + "\n")) ? 0 : -1;
}

}  // namespace services
