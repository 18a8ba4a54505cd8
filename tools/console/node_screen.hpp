// The caller's screen as his terminal holds it, kept by twconsole and drawn
// on the sysop's terminal, whatever its size: the node's screen scrolls
// where the caller's does (a terminal of the caller's rows), not where the
// sysop's terminal would, so a screen of the caller's full height and the
// cursor moves that draw over it land on the same rows for both.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace twconsole {

class NodeScreen {
 public:
  // A terminal of the caller's size (80 columns, rows from the door).
  explicit NodeScreen(int rows = 24, int cols = 80);
  ~NodeScreen();
  NodeScreen(const NodeScreen&) = delete;
  NodeScreen& operator=(const NodeScreen&) = delete;

  int rows() const { return rows_; }
  // Another height for the caller's terminal, keeping what fits.
  void set_rows(int rows);
  // UTF-8 text and the drawing sequences the escape filter lets through.
  void feed(std::string_view utf8);
  // What changed since the last draw, as sequences for the sysop's terminal:
  // the caller's rows from the top, as many as lie above the sysop's status
  // bar (`sysop_rows` - 1), then the cursor where the caller's is. Leaves
  // the sysop's last row alone.
  std::string draw(int sysop_rows);
  // The next draw writes every row again (after the sysop's screen was
  // cleared or resized).
  void invalidate() { drawn_.clear(); }
  // Row r (0-based) as plain UTF-8, trailing blanks removed.
  std::string text(int r) const;

 private:
  std::string row_sequence(int r) const;

  struct Term;
  std::unique_ptr<Term> term_;
  int rows_, cols_;
  std::vector<std::string> drawn_;  // each row's sequence as last drawn
};

}  // namespace twconsole
