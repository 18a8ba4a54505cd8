// Handing out the system password once per caller.
#include "services/sys_pw.hpp"

#include <string>

#include "core/config.hpp"
#include "core/globals.hpp"
#include "core/input.hpp"
#include "core/log.hpp"
#include "core/screens.hpp"
#include "host/files.hpp"
#include "kit/output.hpp"
#include "services/messages.hpp"
#include "services/state.hpp"

namespace services {

int get_sys_pw() {
  int count = core::read_line_int(kPasswordList.count_file, 1, 20000);
  bool listed = name_listed(kPasswordList, count, core::user_name);

  if (!listed || sys_pw_given) {
    if (!listed) sys_pw_given = true;
    core::log_event("get system password");
    kit::clear_screen();
    core::show_screen(core::home_dir, "THEPASS.ASC");
    if (!sys_pw_recorded) {
      std::string failed;
      const Recorded r = record_name(kPasswordList, core::user_name, nullptr, &failed);
      // Not recorded (a write failed, or the lists' lock was kept from us and
      // the skip logged): the next ask tries again.
      if (r == Recorded::failed)
        report_write_failure(failed);
      else if (r != Recorded::skipped)
        sys_pw_recorded = true;
    }
    core::wait_key(1);
    return 0;
  }

  core::log_event("get system password", "user already has system password");
  core::show_screen(core::home_dir, "ALREADY.ASC");
  core::print_string_line("STRINGS.DAT", 6);
  std::string answer;
  core::input_field(answer, 10, 10, 1, 0);
  if (host::lower_ascii(answer) == "y") {
    core::log_event("send message to sysop");
    send_sysop_message();
  }
  return 0;
}

}  // namespace services
