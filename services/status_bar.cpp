#include "services/status_bar.hpp"

#include <string>

#include "core/config.hpp"
#include "core/console_info.hpp"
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
  // The start-up draws the bar once the caller's times are known.
  core::console_info_update();
}

namespace {

// A field as "%Ns" prints its C string: up to a zero byte, right-aligned
// in `width` with blanks before it, never cut.
void put_right(std::string& line, std::string_view field, size_t width) {
  field = field.substr(0, field.find('\0'));
  if (field.size() < width) line.append(width - field.size(), ' ');
  line.append(field);
}

}  // namespace

std::string status_bar_line(int exit_mode, std::string_view name, std::string_view line18,
                            std::string_view line19, std::string_view line20,
                            std::string_view line21, std::string_view line22) {
  std::string port = line19 == "0"
                         ? std::string("Local")
                         : "COM" + std::string(line19.size() < 2 ? 2 - line19.size() : 0, ' ') +
                               std::string(line19);
  std::string line;
  line.reserve(96);
  line += exit_mode ? "CTR-T EXIT \263 " : "CTR-T CHAT \263 ";
  put_right(line, name.substr(0, 17), 17);
  line += " \263 ";
  put_right(line, line18, 12);
  line += " \263 ";
  put_right(line, port, 5);
  line += " \263 IRQ";
  put_right(line, line20, 2);
  line += " \263 ";
  put_right(line, line21, 4);
  line += " \263 ";
  put_right(line, line22, 8);
  // 80 cells: a shorter line ends in blanks, a longer one is cut.
  line.resize(80, ' ');
  return line;
}

}  // namespace services
