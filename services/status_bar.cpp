#include "services/status_bar.hpp"

#include <algorithm>
#include <cstdio>

#include "core/config.hpp"
#include "core/globals.hpp"
#include "host/host.hpp"

namespace services {

void status_bar(int exit_mode) {
  core::ReadTogether together;
  std::string l18 = core::read_drop_str("xtrn.dat", 18, 13);
  std::string l19 = core::read_drop_str("xtrn.dat", 19, 10);
  std::string l20 = core::read_drop_str("xtrn.dat", 20, 10);
  std::string l21 = core::read_drop_str("xtrn.dat", 21, 10);
  std::string l22 = core::read_drop_str("xtrn.dat", 22, 20);
  host::current().console_status_bar(
      status_bar_line(exit_mode, core::user_name, l18, l19, l20, l21, l22));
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

}  // namespace services
