/*
 * Turns layout lines into positions and draw bytes, and picks the item a left or right key moves
 * to. The caller passes each parsed position back in as the next line's default. Both searches try
 * the current row first, then all rows, and return 1-based item numbers.
 */
#include "menu/layout.hpp"

#include <algorithm>

#include "core/screens.hpp"
#include "menu/scan.hpp"

namespace menu {

Pos parse_position(std::string_view line, Pos last) {
  size_t i = 0;
  auto col = scan_int(line, i);
  // Without a column the row is not tried either: "x 5" after {7, 3} stays {7, 3}.
  if (!col) return last;
  last.col = *col;
  if (auto row = scan_int(line, i)) last.row = *row;
  return last;
}

std::string colour_word(std::string_view line) {
  size_t i = 0;
  return scan_word(line, i).value_or(std::string());
}

std::string_view item_text(std::string_view line) {
  if (line.empty()) return {};
  return line.substr(0, line.size() - 1);
}

void append_item_bytes(std::string& out, Pos pos, std::string_view colour, std::string_view text) {
  // A negative number would make a broken escape sequence that garbles the
  // caller's screen; 0 is the terminal's own "first row / column".
  constexpr std::string_view kReset = "\033[0m";
  constexpr size_t kMoveRoom = 24;  // the longest cursor move
  static_assert(kMoveRoom + kReset.size() <= kItemRoom);
  out.reserve(out.size() + kMoveRoom + colour.size() + text.size() + kReset.size());
  core::append_cursor_move(out, std::max(pos.row, 0), std::max(pos.col, 0));
  out.append(colour);
  out.append(text);
  out.append(kReset);
}

std::string draw_item_bytes(Pos pos, std::string_view colour, std::string_view text) {
  std::string out;
  append_item_bytes(out, pos, colour, text);
  return out;
}

int search_left(const std::vector<Pos>& positions, int current, Pos at) {
  const int count = static_cast<int>(positions.size());
  for (int k = 1; k <= count; ++k) {
    const Pos& p = positions[k - 1];
    if (p.row == at.row && p.col < at.col) return k;
  }
  // No match on the row: take the greatest column above 0 and left of `at`. The strict > keeps the
  // earlier of equal columns; 5, 30, 20 seen from 45 give item 2.
  int best = 0;
  for (int k = 1; k <= count; ++k) {
    const Pos& p = positions[k - 1];
    if (p.col > 0 && p.col < at.col && (best == 0 || p.col > positions[best - 1].col)) best = k;
  }
  return best ? best : current;
}

int search_right(const std::vector<Pos>& positions, int current, Pos at) {
  const int count = static_cast<int>(positions.size());
  for (int k = 1; k <= count; ++k) {
    const Pos& p = positions[k - 1];
    if (p.row == at.row && p.col > at.col) return k;
  }
  // Unlike the left search, item order decides here, not nearness: columns 70, 50 seen from 10
  // give item 1.
  for (int k = 1; k <= count; ++k) {
    if (positions[k - 1].col > at.col) return k;
  }
  return current;
}

}  // namespace menu
