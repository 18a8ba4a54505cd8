/*
 * Logs the disconnect, shows the closing screen for a few seconds and ends the door with the
 * hang-up module installed.
 */
#include "services/hangup.hpp"

#include <string>

#include "core/exit.hpp"
#include "core/globals.hpp"
#include "core/hangup.hpp"
#include "core/log.hpp"
#include "core/screens.hpp"
#include "core/settings.hpp"
#include "host/files.hpp"
#include "kit/output.hpp"
#include "kit/timers.hpp"

namespace services {

void request_hangup() {
  core::log_event("disconnect");
  std::string exec_dir = host::dos_path(core::cfg_str(core::cfg::exec_dir, host::kPathLimit));
  kit::clear_screen();
  core::show_screen(core::home_dir, "HANGUP.ASC");
  kit::delay_ms(3500);
  // Has to precede twexit, which does not return.
  core::install_hangup_module("tnt.bin", exec_dir);
  core::twexit();
}

}  // namespace services
