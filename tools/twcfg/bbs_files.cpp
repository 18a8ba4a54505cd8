/*
 * Scanners over text that is already in memory: they blank JavaScript comments, find the string
 * literal that holds a name, look up an INI key and reduce a screen file to the words a caller
 * sees. None keeps state between calls, and a failed lookup comes back as an empty optional or
 * false, not as an error. js_without_comments has to run before string_holding, which takes any
 * quote it meets as a delimiter and would stumble over an apostrophe in a comment.
 */
#include "tools/twcfg/bbs_files.hpp"

#include <cctype>

#include "host/files.hpp"

namespace twcfg {

namespace {

std::string_view trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool alnum(char ch) {
  // Bytes from 0x80 up are negative where char is signed, and std::isalnum is undefined for them
  // without the cast.
  return std::isalnum(static_cast<unsigned char>(ch)) != 0;
}

}  // namespace

std::string js_without_comments(std::string_view src) {
  std::string out;
  out.reserve(src.size());
  size_t i = 0;
  while (i < src.size()) {
    const char ch = src[i];
    const char next = i + 1 < src.size() ? src[i + 1] : '\0';
    if (ch == '"' || ch == '\'' || ch == '`') {
      // A string runs to its closing quote; a backslash escapes one byte.
      out += ch;
      ++i;
      while (i < src.size() && src[i] != ch) {
        if (ch != '`' && src[i] == '\n') break;  // an unclosed quote ends at the line
        // Copies the backslash, and the next statement copies the byte it escapes, so \" does not
        // end the string.
        if (src[i] == '\\' && i + 1 < src.size()) out += src[i++];
        out += src[i++];
      }
      if (i < src.size() && src[i] == ch) out += src[i++];
    } else if (ch == '/' && next == '/') {
      while (i < src.size() && src[i] != '\n') ++i;
    } else if (ch == '/' && next == '*') {
      size_t end = src.find("*/", i + 2);
      // An unclosed block comment swallows the rest of the source.
      const size_t stop = end == std::string_view::npos ? src.size() : end + 2;
      for (; i < stop; ++i)
        if (src[i] == '\n') out += '\n';
      out += ' ';
    } else {
      out += ch;
      ++i;
    }
  }
  return out;
}

std::optional<std::string> string_holding(std::string_view code, std::string_view name) {
  for (size_t at = code.find(name); at != std::string_view::npos; at = code.find(name, at + 1)) {
    // Looks back from the name for the nearest quote or line end; meeting the line end first means
    // that no literal opens on this line.
    const size_t open = code.find_last_of("\"'`\n", at);
    if (open == std::string_view::npos || code[open] == '\n') continue;
    const size_t close = code.find(code[open], at + name.size());
    if (close == std::string_view::npos) continue;
    // Only a backquoted literal may run over a line end.
    if (code.find('\n', open) < close && code[open] != '`') continue;
    return std::string(code.substr(open + 1, close - open - 1));
  }
  return std::nullopt;
}

std::optional<std::string> ini_value(std::string_view ini, std::string_view section,
                                     std::string_view key) {
  std::optional<std::string> found;
  bool inside = false;
  size_t at = 0;
  while (at < ini.size()) {
    size_t nl = ini.find('\n', at);
    if (nl == std::string_view::npos) nl = ini.size();
    std::string_view line = trim(ini.substr(at, nl - at));
    // On a last line without a line end this goes one past the size, which ends the loop.
    at = nl + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      // A header without its "]" takes the rest of the line as the section's name.
      std::string_view name =
          trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
      inside = host::lower_ascii(name) == host::lower_ascii(section);
      continue;
    }
    if (!inside) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (host::lower_ascii(trim(line.substr(0, eq))) == host::lower_ascii(key))
      found = std::string(trim(line.substr(eq + 1)));
  }
  return found;
}

bool ini_true(std::string_view value) {
  const std::string v = host::lower_ascii(trim(value));
  if (v == "true" || v == "yes" || v == "on") return true;
  if (v.empty() || v.find_first_not_of("0123456789-+") != std::string::npos) return false;
  // One digit other than 0 is enough: "-1" and "10" are true, "00" and "-" are false.
  return v.find_first_not_of("0+-") != std::string::npos;
}

std::string screen_text(std::string_view bytes) {
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char ch = static_cast<unsigned char>(bytes[i]);
    if (ch == 0x01) {  // Ctrl-A and its code byte
      i += 2;
    } else if (ch == 0x1b) {
      size_t j = i + 1;
      if (j < bytes.size() && bytes[j] == '[') {
        ++j;
        while (j < bytes.size() && (bytes[j] < 0x40 || bytes[j] > 0x7e)) ++j;
      }
      // A colour sequence changes no position; any other sequence may.
      if (j >= bytes.size() || bytes[j] != 'm') out += ' ';
      // Steps over the final byte too; a sequence cut off by the end of the text moves i past the
      // end and stops the loop.
      i = j + 1;
    } else if (ch == 0x1a) {
      break;  // Ctrl-Z ends a DOS text
    } else if (ch < 0x20 || ch == 0x7f) {
      out += ' ';
      ++i;
    } else {
      out += char(ch);
      ++i;
    }
  }
  return out;
}

bool holds_word(std::string_view text, std::string_view word) {
  if (word.empty()) return false;
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const bool open = at == 0 || !alnum(text[at - 1]);
    const size_t end = at + word.size();
    // A word that ends with the text counts as closed.
    const bool close = end >= text.size() || !alnum(text[end]);
    if (open && close) return true;
  }
  return false;
}

}  // namespace twcfg
