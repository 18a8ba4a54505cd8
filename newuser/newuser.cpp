#include "newuser/newuser.hpp"

#include <cerrno>
#include <cstdio>

#include "core/config.hpp"
#include "core/console_info.hpp"
#include "core/exit.hpp"
#include "core/globals.hpp"
#include "core/hooks.hpp"
#include "core/input.hpp"
#include "core/log.hpp"
#include "core/screens.hpp"
#include "core/startup.hpp"
#include "host/files.hpp"
#include "host/host.hpp"
#include "kit/output.hpp"
#include "services/common.hpp"

namespace newuser {

namespace {

const services::NameList kAnswered{"newusrs.dat", "newucnt.dat", "newusrs.lck"};
constexpr const char* kNfo = "NEWUSER.NFO";

std::string home_path(std::string_view name) {
  return host::resolve(host::join(core::home_dir, name));
}

[[noreturn]] void cannot_write(const std::string& path) {
  host::write_text("\n\n(" + path + ") - cannot be opened for writing, terminating program.\n");
  core::log_event("cannot write file", path);
  core::twexit();
}

// A file the door will write must open for writing, so a caller is never
// asked questions whose answers cannot be kept. `create` makes a missing
// file (the note file, the name list); the count file must exist already.
void check_writable(std::string_view name, bool create) {
  std::string path = home_path(name);
  host::File file;
  if (!file.open(path, host::kWriteOnly | host::kAppend | (create ? host::kCreate : 0), 0640))
    cannot_write(path);
}

}  // namespace

std::string nfo_block(const std::string& name, int number,
                      const std::array<std::string, 3>& answers) {
  const std::string stars(66, '*');
  std::string block = stars + "\n";
  block += "USER  : " + name + " #" + std::to_string(number) + "\n";
  for (int i = 0; i < 3; ++i)
    block += "LINE " + std::to_string(i + 1) + ":" +
             services::strip_control(answers[static_cast<size_t>(i)]) + "\n";
  block += stars + "\n\n";
  return block;
}

void start_up() {
  // No gate: the new-user door neither lets a caller in nor takes back the
  // gate door's decision.
  // Nothing waits from the start-up to the status bar: one step.
  core::ReadTogether together;
  core::start_door(false);

  // The sysop is user number 1; the number was read above with its full
  // range, so a high-level caller with a number over 1000 is not stopped by
  // a line limit here.
  if (core::security_level >= 99 && core::user_number == 1) core::twexit();
  core::status_bar(0);
}

void questionnaire() {
  core::console_doing("new-user questions");
  std::array<std::string, 3> answers;
  std::string confirm;
  const int count = core::read_line_int(kAnswered.count_file, 1, 20000);
  if (services::name_listed(kAnswered, count, core::user_name)) host::end_process(0);

  check_writable(kNfo, true);
  check_writable(kAnswered.list_file, true);
  check_writable(kAnswered.count_file, false);

  do {
    core::show_screen(core::home_dir, "TWNEWUSR.ASC");
    for (int n = 1; n <= 3; ++n) {
      host::write_text("\n");
      core::print_string_line("STRINGS.DAT", n);
      answers[static_cast<size_t>(n - 1)].clear();
      core::input_field(answers[static_cast<size_t>(n - 1)], 70, 10, 1, 0);
    }
    host::write_text("\n");
    host::write_text(kit::kClearSequence);  // "cls"
    host::current().console_clear();
    host::write_text("\n\n");
    core::print_string_line("STRINGS.DAT", 4);
    host::write_text("\n\n");
    host::write_text("\033[37m" + answers[0] + "\n" + answers[1] + "\n" + answers[2] + "\n\n");
    core::print_string_line("STRINGS.DAT", 5);
    confirm.clear();
    core::input_field(confirm, 10, 10, 1, 0);
  } while (host::lower_ascii(confirm) != "y");

  // The block, the name and the count are written under one lock, the
  // block as one append, so nodes confirming at once neither lose a record
  // nor mix their blocks. A lock another program keeps from the lists or the
  // note file skips the whole record (logged): the caller is not listed and
  // is asked again on his next call.
  std::string failed;
  const std::string block = nfo_block(core::user_name, core::user_number, answers);
  auto result = services::record_name(
      kAnswered, core::user_name,
      [&] {
        if (host::append_file(home_path(kNfo), host::to_dos_text(block))) return true;
        const int err = errno;
        failed = home_path(kNfo);
        errno = err;
        return false;
      },
      &failed);
  if (result == services::Recorded::failed) cannot_write(failed);
}

void newuser_main() {
  start_up();
  questionnaire();
  host::end_process(0);
}

}  // namespace newuser
