// Any drop-file fields and caller name give exactly 80 bytes of status bar,
// and any typed text gives a level without overflow.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "services/common.hpp"
#include "services/status_bar.hpp"
#include "services/validate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> f(7);
  size_t at = 0;
  for (size_t i = 0; i < f.size() && at <= all.size(); ++i) {
    size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    f[i] = all.substr(at, end - at);
    at = end + 1;
  }
  std::string line = services::status_bar_line(all.size() & 1, f[0], f[1], f[2], f[3], f[4], f[5]);
  if (line.size() != 80) std::abort();
  services::parse_level(all);
  std::string clean = services::strip_control(all);
  for (unsigned char c : clean)
    if (c < 0x20 || c == 0x7F) std::abort();
  return 0;
}
