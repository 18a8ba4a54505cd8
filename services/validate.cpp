// Raising the caller's security level from inside the door.
#include "services/validate.hpp"

#include <string>

#include "core/config.hpp"
#include "core/exit.hpp"
#include "core/globals.hpp"
#include "core/input.hpp"
#include "core/log.hpp"
#include "core/password.hpp"
#include "core/screens.hpp"
#include "core/settings.hpp"
#include "host/files.hpp"
#include "host/host.hpp"
#include "kit/timers.hpp"
#include "services/common.hpp"
#include "services/hangup.hpp"
#include "services/state.hpp"

namespace services {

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

int validate_user() {
  if (core::cfg_int(core::cfg::validate_service, 10) == 0) return 0;

  core::log_event("validate user", "start");
  bool ok = false;
  {
    const core::Secret stored(core::cfg_str(core::cfg::validate_password, 100));
    prompt_screen("VALID1.ASC", "\n\n", 24);
    core::Secret typed;
    core::input_field(typed.text(), 15, 20, 0, 0);
    ok = core::passwords_match(typed.view(), stored.view());
  }
  if (!ok) {
    core::log_event("bad validation password attempt");
    ++bad_validation_attempts;
    if (bad_validation_attempts >= 2) request_hangup();
    return 0;
  }

  core::normal_cursor();
  host::write_text("\n");
  core::print_string_line("STRINGS.DAT", 25);
  std::string level_text;
  core::input_field(level_text, 15, 20, 0, 1);
  int16_t level = parse_level(level_text);

  // The refusal names the range 1 to 89; a level below it (also an empty or
  // non-numeric entry, which reads as 0) is refused the same way.
  if (level > 89 || level < 1) {
    // "to high" and "secuirty" as the door has always written them.
    host::write_text("\n\n\033[0;1mThe security level specified is to high.\n");
    host::write_text("Valid secuirty level range is (1-89).\n\n");
    core::log_event("validate user", "the security level specified is to high");
    core::wait_key(0);
    return 0;
  }

  // The BBS reads the level back from the file its drop-file type provides
  // for: MODUSER.DAT (no credit change, then the level) for XTRN.DAT, door.sys
  // for GAP DOOR.SYS. Both are written, each whole; when either fails neither
  // is left behind, so the BBS never takes a level the sysop was told failed.
  const std::string level_line = std::to_string(level) + "\n";
  std::string moduser = host::resolve(core::node_dir + "MODUSER.DAT");
  if (!host::replace_file(moduser, host::to_dos_text("0\n" + level_line))) {
    report_write_failure(moduser);
    core::wait_key(0);
    return 0;
  }
  std::string path = host::resolve(core::node_dir + "door.sys");
  std::string door_sys = std::string(14, '\n') + level_line;
  if (!host::replace_file(path, host::to_dos_text(door_sys))) {
    host::remove_file(moduser);
    report_write_failure(path);
    core::wait_key(0);
    return 0;
  }
  core::log_event("user has been validated", "new_sec_level = " + level_text);
  core::show_screen(core::home_dir, "VALID2.ASC");
  kit::delay_ms(3500);
  core::exit_without_hangup();
}

}  // namespace services
