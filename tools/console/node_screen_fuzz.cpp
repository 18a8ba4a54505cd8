// The console's model of the caller's screen over what a caller's door may
// send through the escape filter, at any height: the draw never writes a
// line feed (the sysop's terminal never scrolls), never moves below the rows
// above the status bar, and a model drawn into another of the sysop's size
// shows the same rows.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/console/escape_filter.hpp"
#include "tools/console/node_screen.hpp"
#include "tools/lib/cp437.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int caller_rows = 2 + data[0] % 60;
  const int sysop_rows = 24 + data[1] % 30;
  const std::string in(reinterpret_cast<const char*>(data + 2), size - 2);
  twconsole::NodeScreen caller(caller_rows);
  twlib::Cp437Filter cp437;
  caller.feed(cp437.feed(twconsole::filter_escapes(in)));
  const std::string drawn = caller.draw(sysop_rows);
  if (drawn.find('\n') != std::string::npos) std::abort();
  twconsole::NodeScreen sysop(sysop_rows);
  sysop.feed(drawn);
  const int shown = std::min(caller_rows, sysop_rows - 1);
  for (int r = 0; r < shown; ++r)
    if (sysop.text(r) != caller.text(r)) std::abort();
  for (int r = shown; r < sysop_rows; ++r)
    if (!sysop.text(r).empty()) std::abort();
  return 0;
}
