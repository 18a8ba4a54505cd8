// Timed keyboard and field input: the inactivity time-out, the door's time
// limit, the carrier check and the sysop's hot keys at every wait.
#pragma once

#include <string>

namespace core {

// The pause: STRINGS.DAT line 19, then any key. Always 0.
int wait_key(int indent);
int wait_key_long(int indent);
// Reads a line into `buffer` (at most max_len characters), echoed in colour
// or masked. Always 0.
int input_field(std::string& buffer, int max_len, int echo_colour, int echo, int filler);
// What the numbered menu's field ended with.
enum MenuField : int {
  kFieldDone = 0,
  kFieldFirstEnter = 250,  // Enter as the first key, or a chat ended
  kFieldRedrawn = 275,     // the screen was replaced (warning, validation, boot)
};
MenuField input_menu_field(std::string& buffer, int max_len, int echo_colour, int echo, int filler);
// What a key means to the lightbar; the values are the lightbar's own codes.
enum MenuKey : int {
  kMenuOther = 0,
  kMenuUp = 97,
  kMenuDown = 98,
  kMenuLeft = 99,
  kMenuRight = 100,
  kMenuChat = 101,  // Ctrl-T
  kMenuBoot = 104,  // Ctrl-B
  kMenuEnter = 114,
  kMenuValidate = 118,  // Ctrl-V
  kMenuWarned = 275,    // the inactivity warning was answered
};
// One key for the lightbar (Enter leaves 0 in `key`).
MenuKey read_menu_key(char* key);
// The sysop's hot keys at every wait.
inline constexpr int kHotKeyChat = 20;      // Ctrl-T
inline constexpr int kHotKeyValidate = 22;  // Ctrl-V
inline constexpr int kHotKeyBoot = 2;       // Ctrl-B
// True for a hot key byte while no hot key's action runs. A chat, validation
// or hang-up opened by a hot key reads keys itself, and the same key there
// would open the action inside itself (a burst of them would recurse until
// the stack ran out); until it is done, the waits inside it take these bytes
// as ordinary keys.
bool is_hot_key(int byte);
// Runs the action of a hot key byte (chat, validation, boot) with further hot
// keys held off until it is done. The keys from the sysop's console go to
// its prompts only: when it is done, those still waiting and those he goes
// on typing (until his console has been quiet for two seconds) are dropped.
void run_hot_key(int byte);
// The "are you there" stage. 0 once the caller answers. A sysop key among
// the keys that answer it acts instead of being thrown away.
int inactivity_warning();
// Hides or restores the local text cursor.
void hide_cursor();
void normal_cursor();

}  // namespace core
