// The opening animation: 30000 line characters at random places and colours
// in a black window, 30000 blanks that wipe them, then the welcome line.
#include "install/demo.hpp"

#include <cstdint>
#include <ctime>
#include <random>
#include <string>

#include "install/getnfo.hpp"

namespace install {
namespace {

constexpr int kSteps = 30000;
// The screen is brought up to date this often, so the pattern builds up as an
// animation (about a second for each half) instead of in one jump.
constexpr int kFrameSteps = 500;
constexpr int kFrameMs = 16;

// A random number in 0..32767, as the PC's generator gave.
struct Random {
  explicit Random(uint32_t seed) : gen(seed) {}
  int32_t next() { return int32_t(gen() & 0x7FFF); }
  std::minstd_rand gen;
};

void scatter(Random& rnd, char ch) {
  const std::string text(1, ch);
  for (int i = 0; i < kSteps; ++i) {
    int32_t colour = rnd.next() * 80 / 32768;
    int32_t row = rnd.next() * 25 / 32768;
    int32_t col = rnd.next() * 80 / 32768;
    gotoxy(col, row);  // outside the window: the cursor stays where it was
    textcolor(colour & 15);
    cputs(text);
    if ((i + 1) % kFrameSteps == 0) delay_ms(kFrameMs);
  }
}

}  // namespace

void demo() {
  Random rnd(uint32_t(std::time(nullptr)));
  cursor_none();
  clrscr();
  window(2, 4, 79, 20);
  textbackground(kBlack);
  clrscr();
  scatter(rnd, kLineChar);
  scatter(rnd, ' ');
  clrscr();
  window(1, 1, 80, 25);
  gotoxy(19, 12);
  textcolor(kLightMagenta);
  cputs(std::string{kDiamondChar, kDiamondChar, kDiamondChar, kSquareChar, kSquareChar, kSquareChar,
                    ' '});
  textcolor(kLightCyan);
  cputs("Welcome To Threshwyn 2000");
  textcolor(kLightMagenta);
  cputs(std::string{' ', kSquareChar, kSquareChar, kSquareChar, kDiamondChar, kDiamondChar,
                    kDiamondChar});
  delay_ms(3500);
  cursor_normal();
}

}  // namespace install
