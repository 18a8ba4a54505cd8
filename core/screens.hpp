// Screen files with the doors' colour codes, and the paged text viewer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core {

// Which code set a translation uses: screen files have the beep code "a",
// STRINGS.DAT lines do not (and never write a zero byte).
enum class CodeSet { screen, strings };

// The colour codes that are not bytes for the caller.
enum class CodeEffect {
  beep,   // "a": 1000 Hz for 100 ms on the local speaker
  pause,  // "p": the pause prompt and a key
  clear,  // "l": clear_screen
};

// Translated bytes, with the effects at the byte offsets where they happen.
struct Translation {
  std::string bytes;
  std::vector<std::pair<size_t, CodeEffect>> effects;
};

// Turns Ctrl-A colour codes into ANSI sequences, chunk by chunk: a Ctrl-A at
// the end of one chunk takes its code byte from the next.
class CodeTranslator {
 public:
  explicit CodeTranslator(CodeSet set) : set_(set) {}
  // Appends the translation of `in` to `out`.
  void feed(std::string_view in, Translation& out);
  // True when the last byte fed was a Ctrl-A still waiting for its code.
  bool pending() const { return pending_; }

 private:
  CodeSet set_;
  bool pending_ = false;
};

// The ANSI cursor move to `row`, `column`, appended to `out`.
void append_cursor_move(std::string& out, int row, int column);

// The translation of a whole text (a Ctrl-A as last byte writes nothing).
Translation translate_codes(std::string_view in, CodeSet set);
// Writes a translation to the caller (text mode), running each effect where
// it stands.
void emit_translation(const Translation& t);

// Shows a screen file from a directory (home_dir or menu_dir). Ends the door
// when it is missing. The display log names `logged_name` when given: a file
// shown from a working copy is logged under the name the sysop knows.
int show_screen(std::string_view dir, std::string_view name, std::string_view logged_name = {});
// Shows a plain text file page by page. Returns 0 in every case.
int view_text_file(std::string_view path);

}  // namespace core
