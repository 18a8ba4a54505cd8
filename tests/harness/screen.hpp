// A small model of the caller's terminal: an 80x24 ANSI.SYS/BBS screen fed
// with the bytes a door writes, so tests can ask what the caller sees and in
// which colours. Pure: no I/O, any byte sequence is accepted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

// One character cell: a CP437 byte and its attributes.
struct Cell {
  uint8_t ch = ' ';
  uint8_t fg = 7;  // 0..7, ANSI colour order (black, red, green, yellow, ...)
  uint8_t bg = 0;  // 0..7
  bool bold = false;
  bool blink = false;
  bool operator==(const Cell&) const = default;
};

// What the terminal does on a clear (ESC [2J): a BBS terminal homes the
// cursor as ANSI.SYS did; a VT100-type one (xterm, PuTTY, tmux) leaves it.
enum class Terminal { bbs, vt100 };

class Screen {
 public:
  explicit Screen(int rows = 24, int cols = 80, Terminal kind = Terminal::bbs);

  // Feeds output bytes; a sequence split between calls is handled whole.
  void feed(std::string_view bytes);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // Cursor position, 0-based.
  int cursor_row() const { return row_; }
  int cursor_col() const { return col_; }

  // Row r (0-based) as UTF-8, trailing blanks removed.
  std::string text(int r) const;
  // Row r as the raw CP437 bytes of its cells, all columns.
  std::string bytes(int r) const;
  // The cell at row r, column c (0-based).
  const Cell& cell(int r, int c) const;
  // True when text appears on one row of the screen (UTF-8, as text() gives).
  bool contains(std::string_view text) const;
  // Row of the first line holding text, or -1.
  int find_row(std::string_view text) const;
  // Every row as UTF-8, one per line, with a ruler; for failure messages.
  std::string to_string() const;

 private:
  void put(uint8_t ch);
  void line_feed();
  void csi(char final, std::string_view params);
  void sgr(const std::vector<int>& params);
  void erase(int r, int c0, int c1);
  Cell blank() const;

  int rows_, cols_;
  Terminal kind_;
  std::vector<Cell> cells_;
  int row_ = 0, col_ = 0;
  bool wrap_pending_ = false;
  int saved_row_ = 0, saved_col_ = 0;
  Cell pen_;
  int state_ = 0;  // 0 text, 1 after ESC, 2 inside ESC[, 3 a charset byte to skip
  std::string seq_;
};

}  // namespace harness
