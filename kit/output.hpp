// The door kit's output channel (binary mode), its colour codes and pause.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kit {

// One byte to the caller, whatever output_aborted says, with line bookkeeping
// (automatic pause after rows - 1 lines, form feed, current line).
void send_char(uint8_t c);
// Text with the kit's Ctrl-A codes; stops as soon as output_aborted is set.
void send_text(std::string_view text);
// Formatted send_text; returns the length of the formatted text.
int send_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The formatted text alone, as send_format would write it.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same without colour codes and without the output_aborted check.
void send_raw_text(std::string_view text);
int send_raw_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Characters the text shows: Ctrl-A pairs, CR, LF and form feed do not count.
int visible_length(std::string_view text);
// The sequences that bring a terminal showing PC attribute `from` to `want`
// with the fewest of them, and the attribute it then shows. `term_flags` as
// in the drop file: without ANSI (bit 0) there are none; without colour
// (bit 1) coloured text shows as grey, or black on grey.
struct ColourChange {
  std::string bytes;
  uint8_t colour;
};
ColourChange colour_change(uint8_t from, uint8_t want, uint8_t term_flags);
// Brings the caller's terminal to a PC attribute.
void set_colour(uint8_t attribute);
// The clear every door screen starts with. BBS terminals home the cursor on
// ESC [2J as ANSI.SYS did; VT100-type terminals (xterm, PuTTY, tmux) do not,
// so the home follows it.
inline constexpr const char* kClearSequence = "\033[2J\033[H";
// Clears the caller's screen (and the local console).
void clear_screen();
// The "[Hit a key]" pause.
void kit_pause();
// Keeps the line being written while a hot key writes its own lines; the
// stack holds four, a fifth push and its pop are ignored.
void save_line();
// Takes the newest saved line back and writes it again in its colour.
void restore_line();

// The line written since the last line feed, and its starting colour.
const std::string& current_line();
uint8_t current_line_colour();
// Forgets the current line and the saved lines (start of a run).
void reset_lines();

// A message to the door's standard output, a text stream: a bare line feed
// goes out as CR LF.
void write_stdout(std::string_view text);

}  // namespace kit
