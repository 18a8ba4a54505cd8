// The console layer over ncurses and the line input of the dialogue.
#include "install/getnfo.hpp"

#ifndef NCURSES_WIDECHAR
// Keeps one text screen in `con` and turns 1-based window, colour and byte output calls into
// ncurses calls on a subwindow. console_open() has to come first: the drawing calls use con.win,
// which is null until then. Output gathers in curses and shows at a flush, which delays and key
// reads do before they wait. A typed key goes from read_key() through key_text() into getnfo(),
// and the yes/no prompts are built on that. The macro must stand before the curses header, which
// declares its wide-character calls by it.
#define NCURSES_WIDECHAR 1
#endif
#include <langinfo.h>
#include <ncursesw/curses.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>

namespace install {
namespace {

// Colours are kept here as PC numbers and turned into curses pairs only when applied, so a new
// window can take them over from the old one.
struct Console {
  bool open = false;
  bool utf8 = false;
  bool colour16 = false;  // sixteen foreground colours; else bold for the bright ones
  bool has_colour = false;
  WINDOW* win = nullptr;  // the current window, a subwindow of stdscr
  // Inclusive, so the width is right - left + 1; curses counts from 0, hence the - 1 on each
  // origin in make_window().
  int left = 1, top = 1, right = 80, bottom = 25;
  int fg = kLightGray, bg = kBlack;
};
Console con;

constexpr int kCols = 80;
constexpr int kRows = 25;
// The screen is 80x25; a terminal of 24 rows loses only the bottom row,
// which nothing but a window's edge reaches.
constexpr int kMinRows = 24;
// The smaller of 25 and the terminal's rows, set by console_open(); window() cuts its bottom edge
// to it.
int screen_rows = kRows;

// PC colour order (blue is 1, red is 4) to curses order (red is 1, blue is 4).
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

void init_colours() {
  if (!has_colors() || start_color() == ERR) return;
  con.has_colour = true;
  // Pairs start at 1 here, so the highest is 1 + 15 + 16 * 7 = 128 and COLOR_PAIRS must be more
  // than that.
  con.colour16 = COLORS >= 16 && COLOR_PAIRS > 16 * 8;
  for (int bg = 0; bg < 8; ++bg) {
    if (con.colour16) {
      for (int fg = 0; fg < 16; ++fg) {
        // Yellow, 14, has 14 & 7 = 6, which is curses colour 3; the bright half adds 8 and gives
        // 11.
        short c = short(kCursesColour[fg & 7] + (fg >= 8 ? 8 : 0));
        // colour_attr() must use the same formula: yellow on blue is 1 + 14 + 16 * 1 = 31.
        init_pair(short(1 + fg + 16 * bg), c, kCursesColour[bg]);
      }
    } else {
      for (int fg = 0; fg < 8; ++fg) {
        // With eight colours the pairs start at 0: light grey on blue is 7 + 8 * 1 = 15. Black on
        // black falls on pair 0, which cannot be set, and put_cp437() draws blanks for it.
        int pair = fg + 8 * bg;
        if (pair == 0 || pair >= COLOR_PAIRS) continue;  // pair 0 is the terminal's own
        init_pair(short(pair), kCursesColour[fg], kCursesColour[bg]);
      }
    }
  }
}

// The attribute and pair for a text colour on a background.
attr_t colour_attr(int fg, int bg, short* pair) {
  fg &= 15;
  bg &= 7;
  *pair = 0;
  attr_t attr = A_NORMAL;
  // Without colours a bright text colour shows as bold, and a background other than black as
  // reverse video.
  if (!con.has_colour) {
    if (fg >= 8) attr |= A_BOLD;
    if (bg != kBlack) attr |= A_REVERSE;
    return attr;
  }
  if (con.colour16) {
    *pair = short(1 + fg + 16 * bg);
  } else {
    *pair = short((fg & 7) + 8 * bg);
    // init_colours() set up no pair this high, so the terminal's own colours are used.
    if (*pair >= COLOR_PAIRS) *pair = 0;
    if (fg >= 8) attr |= A_BOLD;
  }
  return attr;
}

// Sets the colours for later writes and also the blank that erasing and scrolling fill with; cells
// already written keep theirs. Before the console is open the colours only stay in `con`, and
// make_window() applies them.
void apply_colours() {
  if (!con.win) return;
  short pair = 0;
  attr_t attr = colour_attr(con.fg, con.bg, &pair);
  wattr_set(con.win, attr, pair, nullptr);
  cchar_t blank;
  wchar_t sp[2] = {L' ', L'\0'};
  setcchar(&blank, sp, attr, pair, nullptr);
  wbkgrndset(con.win, &blank);
}

// The character a CP437 byte is drawn as.
void put_cp437(unsigned char b) {
  // Black on black (and any colour on itself) is invisible: draw a blank, so
  // terminals whose pair 0 is not black on black still show nothing.
  bool invisible = con.has_colour && !con.colour16 && (con.fg & 15) == (con.bg & 7);
  if (b < 128 && b >= 32) {
    waddch(con.win, invisible ? ' ' : b);
    return;
  }
  // Three forms for each drawn character: the Unicode one on a UTF-8 console, else the terminal's
  // line-drawing one, else plain ASCII. Byte 254 has no line-drawing form and becomes 'o'; a byte
  // without a case becomes '?'.
  wchar_t wc = 0;
  chtype acs = 0;
  char ascii = '?';
  switch (b) {
    case 196:
      wc = 0x2500;
      acs = ACS_HLINE;
      ascii = '-';
      break;
    case 219:
      wc = 0x2588;
      acs = ACS_BLOCK;
      ascii = '#';
      break;
    case 254:
      wc = 0x25A0;
      ascii = 'o';
      break;
    case 4:
      wc = 0x2666;
      acs = ACS_DIAMOND;
      ascii = '*';
      break;
    default:
      break;
  }
  if (invisible) {
    waddch(con.win, ' ');
  } else if (con.utf8 && wc) {
    wchar_t s[2] = {wc, L'\0'};
    cchar_t cc;
    attr_t attr;
    short pair;
    // The wide cell carries its own attribute and pair, so the window's current ones are copied
    // into it.
    wattr_get(con.win, &attr, &pair, nullptr);
    setcchar(&cc, s, attr, pair, nullptr);
    wadd_wch(con.win, &cc);
  } else if (acs) {
    waddch(con.win, acs);
  } else {
    waddch(con.win, chtype(static_cast<unsigned char>(ascii)));
  }
}

void make_window() {
  if (con.win) wnoutrefresh(con.win);  // what was written there stays on the screen
  // A subwindow shares its cells with stdscr, so deleting it loses no text. stdscr itself can be
  // the current window and must not be deleted.
  if (con.win && con.win != stdscr) delwin(con.win);
  con.win =
      subwin(stdscr, con.bottom - con.top + 1, con.right - con.left + 1, con.top - 1, con.left - 1);
  if (!con.win) con.win = stdscr;
  // wscrl() in cputs() fails on a window that may not scroll.
  scrollok(con.win, TRUE);
  keypad(con.win, TRUE);
  // A new curses window starts with default attributes.
  apply_colours();
}

}  // namespace

void console_open() {
  if (con.open) return;
  // Has to run before initscr(), as curses takes the character encoding from the locale.
  setlocale(LC_ALL, "");
  const char* cs = nl_langinfo(CODESET);
  con.utf8 = cs && std::strcmp(cs, "UTF-8") == 0;
  if (!initscr()) {
    std::fputs("install: cannot use this terminal\n", stderr);
    std::exit(1);
  }
  // Keys arrive without waiting for Enter, while Ctrl-C still raises its signal.
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  if (COLS < kCols || LINES < kMinRows) {
    // The terminal is given back first, so the message lands on the normal screen and stays.
    endwin();
    std::fprintf(stderr,
                 "install needs a terminal of at least %d columns and %d rows (this one "
                 "has %d and %d).\n",
                 kCols, kMinRows, COLS, LINES);
    std::exit(1);
  }
  screen_rows = LINES < kRows ? LINES : kRows;
  // Before make_window(), whose apply_colours() depends on the colour mode found here.
  init_colours();
  con.open = true;
  con.left = 1, con.top = 1, con.right = kCols, con.bottom = screen_rows;
  make_window();
}

void console_close() {
  if (!con.open) return;
  curs_set(1);
  if (con.win) wrefresh(con.win);
  endwin();
  con.open = false;
}

void print_after(std::string_view text, int colour) {
  const char* setaf = tigetstr(const_cast<char*>("setaf"));
  const char* bold = tigetstr(const_cast<char*>("bold"));
  const char* sgr0 = tigetstr(const_cast<char*>("sgr0"));
  // tigetstr() gives null for a capability the terminal lacks and (char*)-1 for a name that is no
  // string capability.
  auto usable = [](const char* cap) { return cap && cap != reinterpret_cast<char*>(-1); };
  // Output sent to a file or pipe stays free of escape sequences.
  bool coloured = colour >= 0 && usable(setaf) && usable(sgr0) && isatty(1);
  if (coloured) {
    // Light green, 10, is curses colour 2, or 10 where the terminal has sixteen colours; with
    // fewer, bold stands in for the bright half.
    int c = kCursesColour[colour & 7];
    if ((colour & 8) && tigetnum(const_cast<char*>("colors")) >= 16) {
      c += 8;
    } else if ((colour & 8) && usable(bold)) {
      std::fputs(bold, stdout);
    }
    std::fputs(tiparm(setaf, c), stdout);
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (coloured) std::fputs(sgr0, stdout);
  std::fflush(stdout);
}

void window(int left, int top, int right, int bottom) {
  // On a 24-row terminal window(1, 1, 80, 25) becomes rows 1 to 24. A window that is still out of
  // range is ignored and the old one stays.
  if (bottom > screen_rows) bottom = screen_rows;
  if (left < 1 || top < 1 || right > kCols || bottom > kRows || left > right || top > bottom)
    return;
  con.left = left, con.top = top, con.right = right, con.bottom = bottom;
  make_window();
}

void textcolor(int colour) {
  con.fg = colour & 15;
  apply_colours();
}

void textbackground(int colour) {
  con.bg = colour & 7;
  apply_colours();
}

int current_textcolor() {
  return con.fg;
}
int current_textbackground() {
  return con.bg;
}

void clrscr() {
  apply_colours();
  werase(con.win);
  wmove(con.win, 0, 0);
}

void clreol() {
  apply_colours();
  wclrtoeol(con.win);
}

void gotoxy(int x, int y) {
  // Counted within the window: in demo()'s window(2, 4, 79, 20) columns 1 to 78 and rows 1 to 17
  // are taken.
  if (x < 1 || y < 1 || x > con.right - con.left + 1 || y > con.bottom - con.top + 1) return;
  wmove(con.win, y - 1, x - 1);
}

int wherey() {
  return getcury(con.win) + 1;
}

int shown_rows() {
  return screen_rows;
}

void cputs(std::string_view text) {
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    int y, x;
    getyx(con.win, y, x);
    switch (b) {
      case '\r':
        wmove(con.win, y, 0);
        break;
      case '\n':
        // "\n" keeps the column, so a new line needs "\r\n". On the last row the text moves up and
        // the cursor stays on that row.
        if (y >= getmaxy(con.win) - 1) {
          wscrl(con.win, 1);
          wmove(con.win, y, x);
        } else {
          wmove(con.win, y + 1, x);
        }
        break;
      case '\b':
        // Stops at the first column; it does not go back to the row above.
        if (x > 0) wmove(con.win, y, x - 1);
        break;
      case '\a':
        beep();
        break;
      default:
        put_cp437(b);
        break;
    }
  }
}

void console_flush() {
  if (con.open && con.win) wrefresh(con.win);
}

void cursor_none() {
  curs_set(0);
}
void cursor_normal() {
  curs_set(1);
}
void cursor_solid() {
  // Some terminals have no extra-visible cursor: the normal one is shown instead.
  if (curs_set(2) == ERR) curs_set(1);
}

bool quick_mode() {
  const char* q = std::getenv("TW_INSTALL_NODELAY");
  return q && std::strcmp(q, "1") == 0;
}

void delay_ms(int ms) {
  // Flushed even when pauses are skipped, so the same screens are drawn.
  console_flush();
  if (quick_mode()) return;
  napms(ms);
}

int read_key() {
  console_flush();
  for (;;) {
    wint_t wc = 0;
    // Cleared because a failed read may leave errno alone: an old EINTR would then make this loop
    // forever.
    errno = 0;
    int r = wget_wch(con.win, &wc);
    if (r == ERR && errno == EINTR) continue;
    if (r == ERR) {
      // The terminal is gone (end of input or a hang-up): nothing more can
      // be asked, so leave as an interrupt would.
      console_close();
      std::fputs("\nInstall Aborted...\n\n", stdout);
      std::exit(1);
    }
    if (r == KEY_CODE_YES) {
      if (wc == KEY_ENTER) return kKeyEnter;
      if (wc == KEY_BACKSPACE) return kKeyBackspace;
      // A resize is swallowed here and the wait goes on.
      if (wc == KEY_RESIZE) continue;
      // Curses key codes lie above 255, as many code points do; passed on, an arrow key would be
      // taken for a letter.
      return kKeyNone;
    }
    if (wc == '\n' || wc == '\r') return kKeyEnter;
    // Terminals send either DEL or Ctrl-H for Backspace.
    if (wc == 127 || wc == 8) return kKeyBackspace;
    return int(wc);
  }
}

void wait_key() {
  read_key();
}

std::string key_text(int key, bool utf8) {
  // Control keys are never kept: a Ctrl-Z in DATA.CFG would end the file for
  // the doors' readers, and an escape byte would be echoed to the terminal.
  if (key < 32 || key == 127 || (key >= 128 && key < 160)) return {};
  std::string out;
  if (!utf8) {
    if (key > 255) return {};
    out.push_back(char(key));
    return out;
  }
  auto cp = static_cast<unsigned>(key);
  // Surrogates and values past the end of Unicode have no UTF-8 form.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    // 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29); the longer forms below split off six bits
    // at a time in the same way.
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
  return out;
}

void drop_last_char(std::string& text) {
  if (text.empty()) return;
  // Steps back over continuation bytes (10xxxxxx) to the lead byte: 61 C3 A9 is cut to 61.
  size_t n = text.size() - 1;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
}

int char_count(std::string_view text) {
  int n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

bool console_utf8() {
  return con.utf8;
}

namespace {

// The characters of code page 437 bytes 128 to 255.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The next code point of UTF-8 text at *i; -1 for a broken sequence.
long next_code_point(std::string_view text, size_t* i) {
  // *i must be inside the text. It moves past each byte looked at, also when the sequence turns
  // out broken.
  auto b = static_cast<unsigned char>(text[(*i)++]);
  if (b < 0x80) return b;
  int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
  if (more < 0) return -1;
  // Keeps the lead byte's payload: the mask is 0x1F, 0x0F or 0x07 for one, two or three more
  // bytes. C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
  long cp = b & (0x3F >> more);
  for (int k = 0; k < more; ++k) {
    if (*i >= text.size()) return -1;
    auto c = static_cast<unsigned char>(text[(*i)++]);
    if ((c & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (c & 0x3F);
  }
  return cp;
}

}  // namespace

bool utf8_to_cp437(std::string_view text, std::string* out) {
  // `text` must not view *out, which is emptied here; after a false result *out holds only the
  // part converted so far.
  out->clear();
  for (size_t i = 0; i < text.size();) {
    long cp = next_code_point(text, &i);
    if (cp >= 0 && cp < 0x80) {
      out->push_back(char(cp));
      continue;
    }
    // A code point above 0xFFFF is looked up as 0, which the table does not hold; cut to 16 bits
    // it could match a wrong character.
    const char16_t* hit = cp < 0 ? std::end(kCp437High)
                                 : std::find(std::begin(kCp437High), std::end(kCp437High),
                                             char16_t(cp > 0xFFFF ? 0 : cp));
    if (hit == std::end(kCp437High)) return false;
    // 0xE9 stands at index 2 of the table and becomes byte 0x82.
    out->push_back(char(0x80 + (hit - kCp437High)));
  }
  return true;
}

int getnfo(std::string& string, int max_input, int pw_color, int dis_y_n) {
  string.clear();
  // Characters, not bytes: max_input limits these, and each takes one backspace.
  int count = 0;
  for (;;) {
    int key = read_key();
    if (key == kKeyEnter) return 0;
    if (key == kKeyBackspace) {
      // With nothing typed Backspace does nothing, so the prompt before the field is not eaten.
      if (count > 0) {
        // Back, a blank over the character, and back again.
        cputs("\b \b");
        drop_last_char(string);
        --count;
      }
      continue;
    }
    if (count >= max_input || key == kKeyTab) continue;
    std::string ch = key_text(key, con.utf8);
    if (ch.empty()) continue;
    string += ch;
    ++count;
    textcolor(pw_color);
    if (!dis_y_n) {
      cputs(std::string_view(&kBlockChar, 1));
    } else if (ch.size() == 1 && static_cast<unsigned char>(ch[0]) < 128) {
      cputs(ch);
    } else {
      // A character of the sysop's own keyboard: shown as the console has it.
      wchar_t s[2] = {wchar_t(key), L'\0'};
      // cputs() would take each UTF-8 byte for a CP437 byte, so the character is written as one
      // wide cell.
      cchar_t cc;
      attr_t attr;
      short pair;
      wattr_get(con.win, &attr, &pair, nullptr);
      setcchar(&cc, s, attr, pair, nullptr);
      wadd_wch(con.win, &cc);
    }
  }
}

void yprintf(std::string_view string) {
  textcolor(kYellow);
  cputs(string);
}

void wprintf(std::string_view string) {
  textcolor(kWhite);
  cputs(string);
}

void gprintf(std::string_view string) {
  textcolor(kLightGreen);
  cputs(string);
}

namespace {

// One character and then Enter. An empty line or any other character gives 0, on which the callers
// ask again.
char ask_one() {
  std::string answer;
  getnfo(answer, 1, kWhite, 1);
  if (answer.size() == 1) {
    char c = char(std::tolower(static_cast<unsigned char>(answer[0])));
    if (c == 'y' || c == 'n') return c;
  }
  return 0;
}

char soft(std::string_view prompt) {
  for (;;) {
    textcolor(kLightCyan);
    cputs(prompt);
    char c = ask_one();
    // Done after a good answer too. "\b" only moves the cursor, so the prompt stays visible and
    // the caller goes on from within its line.
    cputs("\b\b\b\b\b\b\b\b\b");
    if (c) return c;
  }
}

}  // namespace

char yesno() {
  for (;;) {
    clreol();
    // Back to the first column without a line feed, so a repeated prompt stays on its row.
    cputs("\r");
    gprintf("[Y/N] *>");
    char c = ask_one();
    if (c) return c;
  }
}

char soft_yesno() {
  return soft(" [Y/N] *>");
}
char soft_yesno2() {
  return soft("    [Y/N] *>");
}

}  // namespace install
