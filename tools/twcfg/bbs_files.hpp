// Reading the BBS's own files the way the BBS reads them, as far as twcfg
// needs to judge the gate's set-up: its JavaScript logon module, the logon
// module's options in ctrl/modopts.ini, and the text a screen shows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace twcfg {

// JavaScript source with its comments (// to the line end, /* to */) blanked
// out; string literals and line ends are kept, so a name inside a string
// counts and one inside a comment does not.
std::string js_without_comments(std::string_view source);

// The value of `key` in `[section]` of an INI file as the BBS reads it:
// names without regard to case, blanks around the "=" trimmed, lines that
// begin with ";" or "#" are comments. The last line of the key wins.
std::optional<std::string> ini_value(std::string_view ini, std::string_view section,
                                     std::string_view key);

// The text of the first string literal in JavaScript code (comments already
// blanked) that holds `name`; nothing when none does.
std::optional<std::string> string_holding(std::string_view code, std::string_view name);

// An INI boolean: "true", "yes", "on" or a non-zero number, in any case.
bool ini_true(std::string_view value);

// The text a screen file puts on the caller's terminal: colour codes (Ctrl-A
// and a code byte, colour sequences) dropped, a cursor move or another
// control byte taken as a break between words.
std::string screen_text(std::string_view bytes);

// Whether `word` stands in `text` on its own: found with no letter or digit
// right before or after it.
bool holds_word(std::string_view text, std::string_view word);

}  // namespace twcfg
