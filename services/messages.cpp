// Messages from callers to the sysop, and the sysop's reader.
#include "services/messages.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "core/globals.hpp"
#include "core/input.hpp"
#include "core/intro.hpp"
#include "core/log.hpp"
#include "core/screens.hpp"
#include "core/settings.hpp"
#include "host/files.hpp"
#include "host/host.hpp"
#include "host/locks.hpp"
#include "kit/output.hpp"
#include "services/common.hpp"
#include "services/state.hpp"

namespace services {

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

std::string format(const char* fmt, const std::string& a) {
  int n = std::snprintf(nullptr, 0, fmt, a.c_str());
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), fmt, a.c_str());
  out.resize(static_cast<size_t>(n));
  return out;
}

// Composes up to ten lines. False when the caller aborted or cancelled.
bool compose(std::vector<std::string>& lines) {
  for (;;) {
    lines.assign(10, std::string());
    kit::clear_screen();
    core::show_screen(core::home_dir, "GMAIL.ASC");
    host::write_text("\n");
    for (int n = 1; n <= 10; ++n) {
      core::print_string_line("STRINGS.DAT", 6 + n);
      core::input_field(lines[n - 1], 70, 10, 1, 0);
      host::write_text("\n");
      if (lines[n - 1] == "/s") {
        lines[n - 1].clear();
        break;
      }
      if (lines[n - 1] == "/a") {
        core::show_screen(core::home_dir, "ABORTMES.ASC");
        core::wait_key(1);
        return false;
      }
    }
    host::write_text("\n");
    core::print_string_line("STRINGS.DAT", 17);
    std::string answer;
    core::input_field(answer, 5, 10, 1, 0);
    answer = host::lower_ascii(answer);
    if (answer == "y") return true;
    if (answer == "c") return false;
  }
}

std::string file_header() {
  return std::to_string(core::user_number) + "\n" + core::user_name + "\n";
}

void leave_notice() {
  append_line("newmsg.txt", format("\001a\033[0;36m[\033[1m%-20s\033[0;36m] Sent you a message.",
                                   core::user_name));
}

// Imports the message into the BBS's mail base. When smbutil cannot be run
// or reports a failure, the message stays in the folder as a message file
// with its sender, and the notice tells the sysop, so it is never lost.
void deliver_by_mail(const std::string& msg_path, const std::string& lines) {
  std::string header = "SysOp\r\n1\r\n" + core::user_name + "\r\n" +
                       std::to_string(core::user_number) + "\r\nFeedback from Threshwyn 2000\r\n";
  std::string exec_dir = host::dos_path(core::cfg_str(core::cfg::exec_dir, host::kPathLimit));
  std::string root = host::dos_path(core::cfg_str(core::cfg::bbs_root, host::kPathLimit));
  host::Redirect redirect;
  redirect.stdin_data = header;
  redirect.feed_stdin = true;
  redirect.discard_stdout = true;
  host::SpawnResult run = host::current().run_program(
      {host::join(exec_dir, "smbutil"), "e" + msg_path, host::join(root, "data/mail")}, redirect);
  if (!run.started || run.exit_code != 0) {
    core::log_event("smbutil failed, message kept",
                    run.started ? "exit code " + std::to_string(run.exit_code) : run.error);
    host::replace_file(msg_path, host::to_dos_text(file_header() + lines));
    leave_notice();
    return;
  }

  std::string telegram =
      format("\a\001n\001y\001h%s\001r sent you E-mail From \001h\001gThreshwyn \001c2000.",
             core::user_name);
  const std::string telegrams = host::resolve(host::join(root, "data/msgs/0001.msg"));
  if (!host::append_file(telegrams, telegram + "\r\n") && errno == EAGAIN)
    core::log_update_skipped(telegrams);
  host::remove_file(msg_path);
}

}  // namespace

int send_sysop_message() {
  if (core::cfg_int(core::cfg::messages_per_run, 10000) <= messages_sent) {
    // "to many" and "dont" are the log's own words: keep them.
    core::log_event("sent to many messages", "dont bug the sysop");
    core::show_screen(core::home_dir, "NOBUG.ASC");
    core::wait_key(1);
    return 0;
  }
  std::vector<std::string> lines;
  if (!compose(lines)) return 0;

  std::string folder =
      host::resolve(host::dos_path(core::cfg_str(core::cfg::message_dir, host::kPathLimit)));
  int delivery = core::cfg_int(core::cfg::message_delivery, 10000);
  // What the caller typed is shown later on the sysop's own terminal.
  std::string text;
  for (const std::string& line : lines) text += strip_control(line) + "\n";
  std::string body = delivery == 0 ? file_header() + text : text;

  int count = static_cast<int>(host::count_files(folder));
  NewMessage made = create_message_file(folder, count + 1);
  bool written = false;
  if (made.file.is_open()) {
    written = made.file.write_all(host::to_dos_text(body));
    written = made.file.close() && written;
    if (!written) host::remove_file(made.path);
  }
  if (!written) {
    report_write_failure(made.path.empty() ? folder : made.path);
    core::wait_key(1);
    return 0;
  }
  ++messages_sent;

  if (delivery == 1) {
    deliver_by_mail(made.path, text);
  } else if (delivery == 0) {
    leave_notice();
  }
  core::show_screen(core::home_dir, "SENTMES.ASC");
  core::wait_key(1);
  return 0;
}

namespace {

// Lines 1 to `count` of a message file, each cut at 200 characters; lines
// the file does not have are empty. Control bytes are dropped so a file
// written by hand or by an older door cannot drive the sysop's terminal.
std::vector<std::string> read_message(const std::string& path, int count, bool* found) {
  std::vector<std::string> lines(static_cast<size_t>(count));
  host::TextReader reader;
  *found = reader.open(path);
  if (!*found) return lines;
  for (int i = 0; i < count; ++i) {
    std::string line;
    bool ended = false;
    for (;;) {
      auto piece = reader.get_line(4096, &ended);
      if (!piece) break;
      if (line.size() < 200) line += piece->substr(0, 200 - line.size());
      if (ended) break;
    }
    lines[static_cast<size_t>(i)] = strip_control(line);
  }
  return lines;
}

std::string box_line(const char* colour, int n, const char* tail) {
  return std::string(colour) + std::string(static_cast<size_t>(n), '\304') + tail + "\n";
}

void show_message(const std::string& path) {
  bool found = false;
  std::vector<std::string> l = read_message(path, 12, &found);
  if (!found) {
    host::write_text("\a\n\n*FILE DOES NOT EXIST*");
    host::write_text(" " + path);
    return;
  }
  std::string out = std::string("\033[?7h\033[40m") + kit::kClearSequence + "\033[40m";
  out += box_line("\033[1;34m", 78, "-");
  out += "\033[36mFrom: \033[37m" + l[1] + " #" + l[0] + "\n";
  out += box_line("\033[1;34m", 79, "");
  out += "\033[1;37m" + l[2] + "\n";
  for (int i = 3; i < 12; ++i) out += l[static_cast<size_t>(i)] + "\n";
  out += box_line("\033[0;34m", 79, "");
  host::write_text(out);
}

std::string read_answer() {
  std::string answer;
  core::input_field(answer, 10, 10, 1, 0);
  host::write_text("\n");
  return host::lower_ascii(answer);
}

}  // namespace

int read_sysop_messages() {
  std::string folder =
      host::resolve(host::dos_path(core::cfg_str(core::cfg::message_dir, host::kPathLimit)));
  std::vector<std::string> files = message_files(folder);
  if (files.empty()) return 0;

  core::intro_screen();
  host::write_text("\n\n");
  const std::string notices = host::resolve(host::join(core::home_dir, "newmsg.txt"));
  if (host::file_exists(notices)) {
    // Taken out of the way before it is shown, so a notice another node
    // appends meanwhile starts a new file instead of being deleted unseen.
    const std::string shown = "newmsg." + std::to_string(core::node_number);
    const std::string taken = host::join(core::home_dir, shown);
    host::remove_file(taken);  // left by a run that ended while showing it
    if (host::rename_file(notices, taken)) {
      { host::ExclusiveLock settle(taken); }  // an append under way finishes first
      kit::clear_screen();
      core::show_screen(core::home_dir, shown, "NEWMSG.TXT");
      host::remove_file(taken);
    }
  }
  host::write_text(
      "\n\033[0;32mRead your messages now? (\033[1mY\033[0;32m)es (\033[1mN\033[0;32m)o "
      "\033[1m-=>");
  // A Ctrl-Break is serviced by the wait and the key is still awaited; only
  // the end of input gives up.
  int key = host::read_key_blocking();
  while (key < 0 && !host::input_ended()) key = host::read_key_blocking();
  if (key != 'y' && key != 'Y') return 0;

  kit::clear_screen();
  int listed = 0;
  for (const std::string& name : files) {
    bool found = false;
    std::vector<std::string> l = read_message(host::join(folder, name), 2, &found);
    ++listed;
    host::write_text("\n");
    host::write_text("\033[0;32m[\033[1m" + std::to_string(listed) + "\033[0;32m] From: \033[1m" +
                     l[1] + " #" + l[0]);
  }
  const int n_listed = listed;
  int remaining = n_listed;
  std::string current = host::join(folder, files.back());

  host::write_text("\n\n\033[0;36mRead messages (\033[1m1\033[0;36m-\033[1m" +
                   std::to_string(remaining) + "\033[0;36m) (\033[1mQ\033[0;36m)uit \033[1m-=>");
  std::string answer = read_answer();
  for (bool first = true;; first = false) {
    if (!first) {
      host::write_text("\033[0;36mRead messages (\033[1m1\033[0;36m-\033[1m" +
                       std::to_string(remaining) +
                       "\033[0;36m) (\033[1mD\033[0;36m)elete (\033[1mQ\033[0;36m)uit \033[1m-=>");
      answer = read_answer();
      if (answer == "d") {
        if (remaining > 0) --remaining;
        host::remove_file(current);
        if (remaining == 0) return 0;
        answer = std::to_string(remaining);
      }
    }
    if (answer == "q") return 0;
    int number = std::atoi(answer.c_str());
    if (number == 0) number = n_listed + 1;
    if (number > n_listed) continue;
    if (number < 1) number = 1;

    // The walk over the folder as it is now, in the order of the numbers;
    // past the end it stays on the last file.
    std::vector<std::string> now = message_files(folder);
    if (now.empty()) {
      host::write_text("\a\n\n*FILE DOES NOT EXIST*");
      host::write_text(" " + host::join(folder, std::to_string(number) + ".msg"));
      continue;
    }
    size_t place =
        static_cast<size_t>(number) <= now.size() ? static_cast<size_t>(number) : now.size();
    current = host::join(folder, now[place - 1]);
    show_message(current);
  }
}

}  // namespace services
