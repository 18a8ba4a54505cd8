// The installer's console: an 80x25 colour text screen with a current window,
// text colour and background, drawn through ncurses, and the line input and
// coloured output the dialogue is built from.
#pragma once

#include <string>
#include <string_view>

namespace install {

// The sixteen text-mode colours by number.
enum : int {
  kBlack = 0,
  kBlue = 1,
  kGreen = 2,
  kCyan = 3,
  kRed = 4,
  kMagenta = 5,
  kBrown = 6,
  kLightGray = 7,
  kDarkGray = 8,
  kLightBlue = 9,
  kLightGreen = 10,
  kLightCyan = 11,
  kLightRed = 12,
  kLightMagenta = 13,
  kYellow = 14,
  kWhite = 15,
};

// Code page 437 characters the installer draws.
inline constexpr char kLineChar = char(196);
inline constexpr char kBlockChar = char(219);
inline constexpr char kSquareChar = char(254);
inline constexpr char kDiamondChar = char(4);

// Takes the terminal over (ncurses, colours, raw keys). Safe to call twice.
void console_open();
// Gives the terminal back as it was. Safe to call when not open.
void console_close();
// After console_close(): text on the terminal in a colour (-1: as it is),
// where it stays when the program has ended.
void print_after(std::string_view text, int colour);

// The window, 1-based columns and rows of the whole screen, inclusive. The
// cursor goes to its top left corner.
void window(int left, int top, int right, int bottom);
void textcolor(int colour);
void textbackground(int colour);
int current_textcolor();
int current_textbackground();
// Clears the window in the current background; cursor to its top left.
void clrscr();
// Clears from the cursor to the end of the window's line.
void clreol();
// Moves the cursor within the window; a position outside it is ignored.
void gotoxy(int x, int y);
// The cursor's row within the window, from 1.
int wherey();
// The rows of the screen the terminal shows: 25, or 24 on a terminal of 24.
int shown_rows();
// Writes CP437 bytes at the cursor in the current colours. "\r" returns to
// the window's first column, "\n" moves one line down (scrolling the window
// at its bottom), "\b" moves one column left, "\a" rings the bell.
void cputs(std::string_view text);
// Shows what has been written (waits and reads do this themselves).
void console_flush();

// Cursor shapes.
void cursor_none();
void cursor_normal();
void cursor_solid();

// Waits; the screen is brought up to date first. Never spins.
void delay_ms(int ms);
// True when the installer's own pauses are skipped (TW_INSTALL_NODELAY=1,
// for the automated tests of the whole program).
bool quick_mode();

// Key codes read_key() gives besides characters.
inline constexpr int kKeyNone = 0;  // a function key or a resize: no character
inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyBackspace = 8;
inline constexpr int kKeyTab = 9;
// One key without echo: Enter, Backspace, Tab, a character's code point (or
// its byte outside a UTF-8 locale), or kKeyNone. Exits like an interrupt when
// the terminal is gone.
int read_key();
// Waits for any key.
void wait_key();

// Reads a line into `string` (result 0): at most max_input characters kept,
// echoed in pw_color, as typed (dis_y_n 1) or as blocks (dis_y_n 0).
int getnfo(std::string& string, int max_input, int pw_color, int dis_y_n);
// The text at the cursor in yellow, white and light green.
void yprintf(std::string_view string);
void wprintf(std::string_view string);
void gprintf(std::string_view string);
// Full-line yes/no prompt: 'y' or 'n'.
char yesno();
// Inline yes/no prompts that step back over themselves: 'y' or 'n'.
char soft_yesno();
char soft_yesno2();

// Key input as the line editor keeps it: a code point as UTF-8 (or the byte
// itself below 256 outside a UTF-8 locale). Empty for keys that are not
// characters to keep (control keys).
std::string key_text(int key, bool utf8);
// Drops the last character (a whole UTF-8 sequence) from text.
void drop_last_char(std::string& text);
// The number of characters (not bytes) in UTF-8 text.
int char_count(std::string_view text);
// True when the console takes keys as UTF-8.
bool console_utf8();
// UTF-8 text as the code page 437 bytes callers' terminals send for it;
// false when a character has no place in code page 437.
bool utf8_to_cp437(std::string_view text, std::string* out);

}  // namespace install
