// The pure side of the lightbar: layout lines turned into positions, colour
// words and item texts, and the left and right searches. Nothing here reads a
// file or writes to the caller, so every rule can be tested on its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace menu {

// Screen position of a lightbar item, as written in the layout: column first.
struct Pos {
  int col = 0;
  int row = 0;
  bool operator==(const Pos&) const = default;
};

// Parses "column row" as a formatted scan of "%d %d" does. A number that is
// missing keeps the value it had (the position read last), so a line with one
// number changes only the column and an empty line changes nothing.
Pos parse_position(std::string_view line, Pos last);

// The first blank-delimited word of a layout colour line.
std::string colour_word(std::string_view line);

// The text of an item line: the line without its last character (a view
// into `line`).
std::string_view item_text(std::string_view line);

// The bytes that draw one item: cursor to row and column, colour, text, reset.
std::string draw_item_bytes(Pos pos, std::string_view colour, std::string_view text);
// The same bytes, appended to `out` (a draw of many items builds one write).
// They take at most kItemRoom bytes beside the colour and the text.
inline constexpr size_t kItemRoom = 32;
void append_item_bytes(std::string& out, Pos pos, std::string_view colour, std::string_view text);

// Left and right from the current item (1-based) at the current position,
// over the positions of items 1 to positions.size(). Returns the item that
// gets the selection, or the current item when none qualifies.
int search_left(const std::vector<Pos>& positions, int current, Pos at);
int search_right(const std::vector<Pos>& positions, int current, Pos at);

}  // namespace menu
