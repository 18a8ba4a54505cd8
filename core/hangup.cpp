#include "core/hangup.hpp"

#include <string>

#include "core/config.hpp"
#include "core/globals.hpp"
#include "core/settings.hpp"
#include "host/files.hpp"

namespace core {

namespace {

// DATA.CFG string line 2, read with the host's path limit.
std::string exec_dir() {
  return host::dos_path(cfg_str(cfg::exec_dir, host::kPathLimit));
}

}  // namespace

void install_hangup_module(std::string_view module, std::string_view exec_dir) {
  // Other nodes' BBS may start the module at any moment: replace by rename so
  // it never runs half a file.
  host::copy_file(host::join(home_dir, module), host::join(exec_dir, "hangup.bin"), true);
}

void reset_hangup_module() {
  install_hangup_module("blank.bin", exec_dir());
}

void install_hangup_tnt() {
  install_hangup_module("tnt.bin", exec_dir());
}

}  // namespace core
