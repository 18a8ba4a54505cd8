/*
 * Turns a stream of terminal output bytes into a grid of character cells that can be read back.
 * feed() runs a state machine kept in members, so input may be cut anywhere; it gives printable
 * bytes to put() and complete control sequences to csi(), which moves the cursor, erases, or hands
 * colours to sgr(). Cells lie row by row in one vector, with row r, column c at r * cols_ + c, so
 * each cursor change has to keep both coordinates inside the grid.
 */
#include "tests/harness/screen.hpp"

#include <algorithm>
#include <charconv>

#include "tests/harness/cp437.hpp"

namespace harness {

// Sizes below 1 are raised to 1, so cols_ - 1 is a valid column on the smallest screen too. cells_
// takes its size from rows_ and cols_, which must stay declared before it in the class.
Screen::Screen(int rows, int cols, Terminal kind)
    : rows_(std::max(rows, 1)),
      cols_(std::max(cols, 1)),
      kind_(kind),
      cells_(static_cast<size_t>(rows_) * static_cast<size_t>(cols_)) {}

// An erased cell keeps the pen's background; character, foreground, bold and blink return to the
// Cell defaults.
Cell Screen::blank() const {
  Cell c;
  c.bg = pen_.bg;
  return c;
}

// Blanks columns c0 up to but not including c1, trimmed to the row, so callers may pass a count
// that runs past the edge. The row is not checked and must be valid.
void Screen::erase(int r, int c0, int c1) {
  for (int c = std::max(c0, 0); c < std::min(c1, cols_); ++c)
    cells_[static_cast<size_t>(r * cols_ + c)] = blank();
}

void Screen::line_feed() {
  if (row_ + 1 < rows_) {
    ++row_;
    return;
  }
  // On the last row the other rows move up by one. The target lies before the source, so a forward
  // move is correct; the last row keeps its old cells until the erase.
  std::move(cells_.begin() + cols_, cells_.end(), cells_.begin());
  erase(rows_ - 1, 0, cols_);
}

void Screen::put(uint8_t ch) {
  // The cursor stays on the last column after it is written; the next
  // printable byte wraps first, as BBS terminals with auto-wrap do.
  if (wrap_pending_) {
    wrap_pending_ = false;
    col_ = 0;
    line_feed();
  }
  Cell& c = cells_[static_cast<size_t>(row_ * cols_ + col_)];
  // The pen brings all attributes at once; its own character is then replaced.
  c = pen_;
  c.ch = ch;
  if (col_ + 1 < cols_)
    ++col_;
  else
    wrap_pending_ = true;
}

void Screen::feed(std::string_view bytes) {
  for (unsigned char b : bytes) {
    // The states are tested before the switch, so a control byte inside a sequence belongs to that
    // sequence and is not acted on.
    if (state_ == 1) {
      state_ = 0;
      if (b == '[') {
        state_ = 2;
        seq_.clear();
      } else if (b == '(' || b == ')' || b == '*' || b == '+') {
        state_ = 3;  // a character set choice: its one byte follows
      } else if (b == '7') {
        saved_row_ = row_;
        saved_col_ = col_;
      } else if (b == '8') {
        row_ = saved_row_;
        col_ = saved_col_;
        wrap_pending_ = false;
      }
      // Other escapes mean nothing to ANSI.SYS.
      continue;
    }
    if (state_ == 3) {
      state_ = 0;
      continue;
    }
    if (state_ == 2) {
      // A byte from 0x40 to 0x7E ends the sequence: for ESC[1;31m, seq_ holds 1;31 and the final
      // byte is m.
      if (b >= 0x40 && b <= 0x7E) {
        state_ = 0;
        csi(static_cast<char>(b), seq_);
      } else if (seq_.size() < 64) {
        seq_ += static_cast<char>(b);
      } else {
        state_ = 0;  // a runaway sequence is dropped
      }
      continue;
    }
    switch (b) {
      case 0x1B:
        state_ = 1;
        break;
      case '\r':
        col_ = 0;
        wrap_pending_ = false;
        break;
      case '\n':
        wrap_pending_ = false;
        line_feed();
        break;
      case '\b':
        wrap_pending_ = false;
        if (col_ > 0) --col_;
        break;
      case '\t':
        wrap_pending_ = false;
        // Tab stops stand every 8 columns and no cell is written. Column 5 goes to (5 / 8 + 1) * 8
        // = 8; on 80 columns, 75 would go to 80 and is held at 79.
        col_ = std::min((col_ / 8 + 1) * 8, cols_ - 1);
        break;
      case 0x00:
      case 0x07:
        break;
      default:
        // Other control bytes, such as 0x10, are stored like letters, since CP437 has glyphs for
        // them.
        put(b);
        break;
    }
  }
}

void Screen::csi(char final, std::string_view params) {
  if (!params.empty() && (params[0] == '?' || params[0] == '=' || params[0] == '>'))
    return;  // private modes (cursor shown/hidden, auto-wrap) change nothing here
  std::vector<int> p;
  size_t i = 0;
  // Running while i <= size gives an empty string one entry of -1, and "5;" the entries 5 and -1.
  // That is how ESC[m reaches sgr() with something to reset on.
  while (i <= params.size()) {
    size_t j = params.find(';', i);
    if (j == std::string_view::npos) j = params.size();
    int v = -1;
    std::string_view part = params.substr(i, j - i);
    if (!part.empty()) {
      long long big = 0;
      auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), big);
      // from_chars leaves its result untouched on overflow, so the cap is set by hand. Capping
      // also keeps later sums such as row_ + n small.
      if (ec == std::errc::result_out_of_range) big = 100000;
      (void)ptr;
      v = static_cast<int>(std::clamp<long long>(big, 0, 100000));
    }
    p.push_back(v);
    i = j + 1;
  }
  // arg() gives the default for a missing, empty or zero parameter, so ESC[0A moves one row like
  // ESC[A. raw() gives 0 instead, because J and K choose their range by it.
  auto arg = [&](size_t k, int def) { return k < p.size() && p[k] > 0 ? p[k] : def; };
  auto raw = [&](size_t k) { return k < p.size() && p[k] >= 0 ? p[k] : 0; };
  wrap_pending_ = false;
  switch (final) {
    case 'H':
    case 'f':
      // Parameters count from 1 and the cursor from 0: ESC[5;10H gives row 4, column 9.
      row_ = std::clamp(arg(0, 1) - 1, 0, rows_ - 1);
      col_ = std::clamp(arg(1, 1) - 1, 0, cols_ - 1);
      break;
    case 'G':
      col_ = std::clamp(arg(0, 1) - 1, 0, cols_ - 1);
      break;
    case 'd':
      row_ = std::clamp(arg(0, 1) - 1, 0, rows_ - 1);
      break;
    case 'X':
      erase(row_, col_, col_ + std::min(arg(0, 1), cols_));
      break;
    case 'A':
      row_ = std::max(row_ - arg(0, 1), 0);
      break;
    case 'B':
      row_ = std::min(row_ + arg(0, 1), rows_ - 1);
      break;
    case 'C':
      col_ = std::min(col_ + arg(0, 1), cols_ - 1);
      break;
    case 'D':
      col_ = std::max(col_ - arg(0, 1), 0);
      break;
    case 'J':
      switch (raw(0)) {
        case 0:
          erase(row_, col_, cols_);
          for (int r = row_ + 1; r < rows_; ++r) erase(r, 0, cols_);
          break;
        case 1:
          for (int r = 0; r < row_; ++r) erase(r, 0, cols_);
          erase(row_, 0, col_ + 1);
          break;
        default:
          for (int r = 0; r < rows_; ++r) erase(r, 0, cols_);
          if (kind_ == Terminal::bbs) row_ = col_ = 0;
          break;
      }
      break;
    case 'K':
      switch (raw(0)) {
        case 0:
          erase(row_, col_, cols_);
          break;
        case 1:
          erase(row_, 0, col_ + 1);
          break;
        default:
          erase(row_, 0, cols_);
          break;
      }
      break;
    case 's':
      // ESC[s and ESC 7 share one saved position, so the later one wins. It starts at 0,0 and is
      // copied from the cursor, so restoring needs no clamp. Colours are not saved.
      saved_row_ = row_;
      saved_col_ = col_;
      break;
    case 'u':
      row_ = saved_row_;
      col_ = saved_col_;
      break;
    case 'm':
      sgr(p);
      break;
    default:
      break;
  }
}

// Codes apply from left to right: in ESC[0;1;33m the reset comes first and does not undo what
// follows. Unlisted codes leave the pen alone.
void Screen::sgr(const std::vector<int>& params) {
  for (int v : params) {
    if (v <= 0) {
      pen_ = Cell{};
    } else if (v == 1) {
      pen_.bold = true;
    } else if (v == 5 || v == 6) {
      pen_.blink = true;
    } else if (v == 22) {
      pen_.bold = false;
    } else if (v == 25) {
      pen_.blink = false;
    } else if (v >= 30 && v <= 37) {
      pen_.fg = static_cast<uint8_t>(v - 30);
    } else if (v == 39) {
      pen_.fg = 7;
    } else if (v >= 40 && v <= 47) {
      pen_.bg = static_cast<uint8_t>(v - 40);
    } else if (v == 49) {
      pen_.bg = 0;
    }
  }
}

// Trims before converting to UTF-8, where a cell can take several bytes, so an offset in the
// result is not a column number.
std::string Screen::text(int r) const {
  if (r < 0 || r >= rows_) return {};
  std::string raw = bytes(r);
  size_t end = raw.find_last_not_of(' ');
  raw.resize(end == std::string::npos ? 0 : end + 1);
  return cp437_to_utf8(raw);
}

std::string Screen::bytes(int r) const {
  std::string out;
  if (r < 0 || r >= rows_) return out;
  out.reserve(static_cast<size_t>(cols_));
  for (int c = 0; c < cols_; ++c) out += static_cast<char>(cell(r, c).ch);
  return out;
}

// Positions off the screen are clamped, not refused: row 99 of 24 gives the last row. The
// reference points into the grid and shows later writes to that cell.
const Cell& Screen::cell(int r, int c) const {
  r = std::clamp(r, 0, rows_ - 1);
  c = std::clamp(c, 0, cols_ - 1);
  return cells_[static_cast<size_t>(r * cols_ + c)];
}

// Rows are searched one at a time in their trimmed form, so text that wraps onto the next row is
// not found. An empty t matches row 0.
int Screen::find_row(std::string_view t) const {
  for (int r = 0; r < rows_; ++r)
    if (text(r).find(t) != std::string::npos) return r;
  return -1;
}

bool Screen::contains(std::string_view t) const {
  return find_row(t) >= 0;
}

std::string Screen::to_string() const {
  std::string out = "    +";
  for (int c = 0; c < cols_; ++c) out += (c % 10 == 9) ? '+' : '-';
  out += "\n";
  for (int r = 0; r < rows_; ++r) {
    char num[8];
    auto [end, ec] = std::to_chars(num, num + sizeof num, r + 1);
    (void)ec;
    std::string n(num, end);
    // std::min keeps the unsigned subtraction from wrapping when a row number has more than three
    // digits.
    out += std::string(3 - std::min<size_t>(n.size(), 3), ' ') + n + "|" + text(r) + "\n";
  }
  out +=
      "cursor at row " + std::to_string(row_ + 1) + ", column " + std::to_string(col_ + 1) + "\n";
  return out;
}

}  // namespace harness
