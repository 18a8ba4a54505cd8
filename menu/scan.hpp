// The two conversions of a formatted scan that the menu files are read with:
// "%d" and "%s", from a position in a line that moves past what they take.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace menu {

// One "%d": skips white space, takes a sign and digits. Values beyond int
// saturate instead of wrapping. Nothing when no digit follows.
std::optional<int> scan_int(std::string_view s, size_t& i);

// One "%s": the next blank-delimited word, or nothing at the end of the line.
std::optional<std::string> scan_word(std::string_view s, size_t& i);

}  // namespace menu
