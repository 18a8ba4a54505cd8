// The door kit's own key input: the key wait behind its pause, with the time
// and inactivity limits and the hot keys, a letter-or-number prompt, and the
// line editor for node messages.
#pragma once

#include <string>

namespace kit {

// Key codes of the extended keys as read_key returns them.
inline constexpr int kKeyHome = 0x02;
inline constexpr int kKeyUp = 0x1E;
inline constexpr int kKeyLeft = 0x1D;
inline constexpr int kKeyRight = 0x06;
inline constexpr int kKeyEnd = 0x05;
inline constexpr int kKeyDown = 0x0D;
inline constexpr int kKeyIns = 0x1F;
inline constexpr int kKeyDel = 0x7F;

// get_key modes.
inline constexpr int kUpperCase = 0x0001;
inline constexpr int kDigitsOnly = 0x0004;
inline constexpr int kLettersOnly = 0x0400;
inline constexpr int kLineInput = 0x2000;
inline constexpr int kNoYield = 0x1000;

// Seconds without a key before the bells, and before the door ends.
inline constexpr int kInactivityWarning = 180;
inline constexpr int kInactivityLimit = 300;

// One look at the keyboard with the hot keys handled inside; 0 for none
// (after waiting for the next clock tick).
int read_key(int mode);
// Waits for a key, with the caller's time limit and the inactivity limit.
int get_key(int mode);
// A key of the set, a number (with bit 15 set) up to the maximum, or 0.
int get_key_or_number(std::string keys, int maximum);
// Edits one line of at most `maximum` characters; returns its length, 0 when
// cancelled or empty. The text is left in `buffer`.
int line_input(std::string& buffer, int maximum);

// What a key does in the line editor.
enum class EditAction {
  finish,
  erase_before,  // the character before the cursor
  erase_under,   // the character under it (before it at the end of the text)
  tab,           // blanks to the next multiple of 4
  erase_all,
  erase_word_before,  // blanks, then the word
  erase_word,         // the word under the cursor and the blanks after it
  erase_to_end,
  home,
  end,  // the end of the text
  right,
  left,
  next_word,
  previous_word,
  toggle_insert,  // with a mark at the right edge of the screen while on
  redraw,
  centre,  // blanks in front to centre the text, and finish
  escape,  // a caller's sequence, read to its final byte; "[C" right, "[D" left
};

// The line editor's keys. An ANSI-only key does nothing for a caller
// without ANSI. Printable characters are typed; every other key is ignored.
struct EditKey {
  int key;
  bool ansi_only;
  EditAction action;
};
inline constexpr EditKey kEditKeys[] = {
    {'\r', false, EditAction::finish},             // Enter
    {'\b', false, EditAction::erase_before},       // Backspace
    {kKeyDel, false, EditAction::erase_under},     // Del
    {'\t', false, EditAction::tab},                // Tab
    {0x18, false, EditAction::erase_all},          // Ctrl-X
    {0x17, false, EditAction::erase_word_before},  // Ctrl-W
    {0x04, false, EditAction::erase_word},         // Ctrl-D
    {0x19, true, EditAction::erase_to_end},        // Ctrl-Y
    {kKeyHome, true, EditAction::home},            // Ctrl-B
    {kKeyEnd, true, EditAction::end},              // Ctrl-E
    {kKeyRight, true, EditAction::right},          // Ctrl-F
    {kKeyLeft, true, EditAction::left},            // Ctrl-]
    {0x0E, true, EditAction::next_word},           // Ctrl-N
    {0x1C, true, EditAction::previous_word},       // Ctrl-backslash
    {kKeyIns, true, EditAction::toggle_insert},    // Ctrl-_
    {0x12, false, EditAction::redraw},             // Ctrl-R
    {0x16, false, EditAction::centre},             // Ctrl-V
    {0x1B, false, EditAction::escape},             // ESC
};

// Drops keys the key reader has taken from the host but not yet returned.
void forget_pending_keys();

}  // namespace kit
