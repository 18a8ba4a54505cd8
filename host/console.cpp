/*
 * Reports the sysop as available when a marker file exists, whatever it contains.
 */
#include "host/console.hpp"

#include <unistd.h>

#include "host/files.hpp"

namespace host {

bool sysop_available(const std::string& home_dir) {
  return ::access(resolve(join(home_dir, "SYSOP.AVL")).c_str(), F_OK) == 0;
}

}  // namespace host
