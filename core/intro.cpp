#include "core/intro.hpp"

#include <string>
#include <string_view>

#include "core/globals.hpp"
#include "core/input.hpp"
#include "core/screens.hpp"
#include "core/settings.hpp"
#include "host/host.hpp"
#include "kit/output.hpp"
#include "kit/timers.hpp"

namespace core {

namespace {

// "W.e.l.c.o.m.e  S.y.s.O.p": bright green letters, dim green dots.
constexpr const char* kWelcome[] = {
    "\033[0;1;32mW", "\033[0;32m.", "\033[1me",    "\033[0;32m.", "\033[1ml",    "\033[0;32m.",
    "\033[1mc",      "\033[0;32m.", "\033[1mo",    "\033[0;32m.", "\033[1mm",    "\033[0;32m.",
    "\033[1me",      "  S",         "\033[0;32m.", "\033[1my",    "\033[0;32m.", "\033[1ms",
    "\033[0;32m.",   "\033[1mO",    "\033[0;32m.", "\033[1mp",
};

struct SquareRow {
  int row;
  std::string_view piece;
  int pause_ms;
};
constexpr SquareRow kSquareRows[] = {
    {11, "\033[0;35;47m\376\033[0m", 10},
    {12, "\033[0;1;35;47m\376\033[0m", 15},
    {13, "\033[0;1;47m\376\033[0m", 25},
    {14, "\033[0;1;32;47m\376\033[0m", 30},
};
constexpr int kSquaresPerRow = 42;
constexpr int kFirstColumn = 19;

std::string cursor_to(int row, int column) {
  std::string out;
  append_cursor_move(out, row, column);
  return out;
}

void welcome_beep() {
  host::current().console_tone(8500, 25);
  kit::delay_ms(25);
}

// A plain pause that sleeps through to its end (a Ctrl-Break is served on
// the way, as the break hook ran during the run-time library's delay).
void pause_ms(int ms) {
  // What was written goes out first, so the pause starts from this read.
  host::flush();
  const int64_t until = host::monotonic_us() + int64_t{ms} * 1000;
  while (!host::sleep_until(until)) {
  }
}

}  // namespace

void sysop_welcome() {
  hide_cursor();
  const bool beeps = cfg_int(cfg::welcome_beeps, 10000) == 1;
  kit::delay_ms(50);
  host::write_text(cursor_to(12, 27));
  for (const char* piece : kWelcome) {
    if (beeps)
      welcome_beep();
    else
      kit::delay_ms(25);
    host::write_text(piece);
  }
  if (beeps)
    welcome_beep();
  else
    kit::delay_ms(25);
  kit::delay_ms(200);
  normal_cursor();
}

void intro_screen() {
  kit::clear_screen();
  hide_cursor();
  show_screen(home_dir, "MIX.ASC");
  pause_ms(1000);
  for (const SquareRow& r : kSquareRows) {
    host::write_text(cursor_to(r.row, kFirstColumn));
    for (int i = 0; i < kSquaresPerRow; ++i) {
      // A square holds no line end: its bytes go out as they are.
      host::write_binary(r.piece);
      pause_ms(r.pause_ms);
    }
    host::write_text("\n");
  }
  pause_ms(300);
  normal_cursor();
}

}  // namespace core
