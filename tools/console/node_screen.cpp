/*
 * Keeps a copy of a node's screen in a libvterm terminal and redraws it on the sysop's terminal.
 * feed() writes UTF-8 output into the emulator; draw() turns its cells into colour sequences and
 * text, and sends just the rows that differ from those remembered in drawn_. That memory holds
 * only while nothing else overwrites those rows.
 */
#include "tools/console/node_screen.hpp"

#include <vterm.h>

#include <algorithm>

#include "tools/lib/cp437.hpp"

namespace twconsole {

struct NodeScreen::Term {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  // The screen belongs to the VTerm and is freed with it.
  ~Term() {
    if (vt) vterm_free(vt);
  }
};

NodeScreen::NodeScreen(int rows, int cols)
    : term_(std::make_unique<Term>()), rows_(std::max(rows, 1)), cols_(std::max(cols, 1)) {
  term_->vt = vterm_new(rows_, cols_);
  vterm_set_utf8(term_->vt, 1);
  term_->screen = vterm_obtain_screen(term_->vt);
  vterm_screen_reset(term_->screen, 1);
}

// Defined here because the unique_ptr can delete a Term only where the type is complete.
NodeScreen::~NodeScreen() = default;

void NodeScreen::set_rows(int rows) {
  rows = std::max(rows, 1);
  if (rows == rows_) return;
  rows_ = rows;
  vterm_set_size(term_->vt, rows_, cols_);
  // Forgetting the drawn rows forces a full redraw: draw() refills the list with empty strings,
  // and no row equals one, since each ends in a colour reset.
  drawn_.clear();
}

void NodeScreen::feed(std::string_view utf8) {
  if (!utf8.empty()) vterm_input_write(term_->vt, utf8.data(), utf8.size());
}

namespace {

// The SGR of a cell: the caller's eight colours (bright through bold, as a
// BBS draws them), blink and reverse.
std::string sgr_of(const VTermScreenCell& c) {
  // Starting from 0 makes each sequence complete in itself, whatever the pen was before.
  std::string s = "\x1b[0";
  if (c.attrs.bold) s += ";1";
  if (c.attrs.underline) s += ";4";
  if (c.attrs.blink) s += ";5";
  if (c.attrs.reverse) s += ";7";
  auto colour = [&](const VTermColor& col, bool fg) {
    if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&col) : VTERM_COLOR_IS_DEFAULT_BG(&col)) return;
    if (VTERM_COLOR_IS_INDEXED(&col)) {
      int i = col.indexed.idx;
      // Foreground 1 gives 31, foreground 9 gives 91 and background 9 gives 101; from 16 up the
      // 256-colour form is used.
      if (i < 8)
        s += ";" + std::to_string((fg ? 30 : 40) + i);
      else if (i < 16)
        s += ";" + std::to_string((fg ? 90 : 100) + i - 8);
      else
        s += std::string(fg ? ";38;5;" : ";48;5;") + std::to_string(i);
    } else {
      s += std::string(fg ? ";38;2;" : ";48;2;") + std::to_string(col.rgb.red) + ";" +
           std::to_string(col.rgb.green) + ";" + std::to_string(col.rgb.blue);
    }
  };
  colour(c.fg, true);
  colour(c.bg, false);
  return s + "m";
}

}  // namespace

std::string NodeScreen::row_sequence(int r) const {
  std::string out, pen;
  for (int c = 0; c < cols_; ++c) {
    VTermScreenCell cell{};
    VTermPos pos{r, c};
    vterm_screen_get_cell(term_->screen, pos, &cell);
    std::string sgr = sgr_of(cell);
    if (sgr != pen) {
      out += sgr;
      pen = sgr;
    }
    char32_t ch = cell.chars[0];
    twlib::append_utf8(out, ch == 0 || ch < 0x20 ? U' ' : ch);
    // A wide character also fills the next cell, which must not be drawn again.
    if (cell.width > 1) c += cell.width - 1;
  }
  return out + "\x1b[0m";
}

std::string NodeScreen::draw(int sysop_rows) {
  // The sysop's last row is left for the status bar: with 25 rows on both sides, 24 are shown. A
  // cursor on the hidden row is placed on the last one shown.
  const int shown = std::min(rows_, std::max(sysop_rows - 1, 1));
  drawn_.resize(static_cast<size_t>(rows_));
  std::string out;
  for (int r = 0; r < shown; ++r) {
    std::string row = row_sequence(r);
    if (row == drawn_[static_cast<size_t>(r)]) continue;
    out += "\x1b[" + std::to_string(r + 1) + ";1H" + row;
    drawn_[static_cast<size_t>(r)] = std::move(row);
  }
  VTermPos cursor{};
  vterm_state_get_cursorpos(vterm_obtain_state(term_->vt), &cursor);
  const int row = std::min(cursor.row, shown - 1), col = std::min(cursor.col, cols_ - 1);
  out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
  return out;
}

std::string NodeScreen::text(int r) const {
  std::string out;
  // A row outside the screen gives an empty text, as a blank row does.
  if (r < 0 || r >= rows_) return out;
  for (int c = 0; c < cols_; ++c) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(term_->screen, VTermPos{r, c}, &cell);
    char32_t ch = cell.chars[0];
    twlib::append_utf8(out, ch == 0 || ch < 0x20 ? U' ' : ch);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace twconsole
