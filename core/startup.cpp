#include "core/startup.hpp"

#include "core/config.hpp"
#include "core/globals.hpp"
#include "host/files.hpp"
#include "host/host.hpp"

namespace core {

namespace {
constexpr const char* kDrop = "xtrn.dat";
}  // namespace

void read_door_globals() {
  drive_command = cfg_str(1, 25);
  carrier_check = cfg_int(18, 100);
  security_level = read_drop_int(kDrop, 12, 10000);
  min_security_level = cfg_int(11, 10000);
  display_logging = cfg_int(13, 10);
  user_number = read_drop_int(kDrop, 16, 20000);
  door_start_time = host::monotonic_seconds();
  door_time_limit = cfg_int(6, 20000);
  case_sensitive_passwords = cfg_int(20, 100);
  menu_dir = host::dos_path(cfg_str(26, host::kPathLimit));
  user_name.clear();
  user_name = read_drop_str(kDrop, 1, 25);
}

}  // namespace core
