// Command records, layout lines and numbered-menu answers come from files and
// callers: any bytes must parse without a crash, and the searches must land
// on an item that exists.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "menu/commands.hpp"
#include "menu/layout.hpp"
#include "menu/record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  menu::Record r = menu::parse_long(in);
  (void)menu::parse_short(in);
  (void)r.argument();
  (void)menu::find_command(r.argument());
  (void)menu::parse_answer(in.substr(0, 4));

  // Each line of the input is one item position.
  std::vector<menu::Pos> positions;
  menu::Pos last;
  size_t start = 0;
  while (start <= in.size() && positions.size() < 100) {
    size_t end = in.find('\n', start);
    if (end == std::string_view::npos) end = in.size();
    last = menu::parse_position(in.substr(start, end - start), last);
    positions.push_back(last);
    (void)menu::draw_item_bytes(last, "", menu::item_text(in.substr(start, end - start)));
    start = end + 1;
  }
  const int count = static_cast<int>(positions.size());
  for (int current = 1; current <= count; ++current) {
    int l = menu::search_left(positions, current, positions[current - 1]);
    int rt = menu::search_right(positions, current, positions[current - 1]);
    if (l < 1 || l > count || rt < 1 || rt > count) std::abort();
  }
  return 0;
}
