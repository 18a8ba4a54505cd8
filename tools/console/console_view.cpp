/*
 * Turns the sysop's typed bytes into keys for the door, and builds the terminal sequences for the
 * status bar and the cursor shape. feed() puts what the last call held back in front of the new
 * bytes, then copies, translates or picks out each key; flush() hands over held bytes when the
 * rest of a sequence does not come.
 */
#include "tools/console/console_view.hpp"

#include "tools/lib/cp437.hpp"

namespace twconsole {
namespace {

// Extended keys as modern terminals send them, and what the door expects.
struct KeyForm {
  std::string_view from;
  std::string_view to;
};
constexpr KeyForm kForms[] = {
    {"\x1bOA", "\x1b[A"},  {"\x1bOB", "\x1b[B"},  {"\x1bOC", "\x1b[C"},  {"\x1bOD", "\x1b[D"},
    {"\x1bOH", "\x1b[H"},  {"\x1bOF", "\x1b[F"},  {"\x1b[1~", "\x1b[H"}, {"\x1b[7~", "\x1b[H"},
    {"\x1b[4~", "\x1b[F"}, {"\x1b[8~", "\x1b[F"},
};

}  // namespace

LocalKeys::Result LocalKeys::feed(std::string_view bytes) {
  Result r;
  std::string in = pending_ + std::string(bytes);
  pending_.clear();
  size_t i = 0;
  while (i < in.size()) {
    char c = in[i];
    if (c == kDetachKey) {
      // The loop goes on, so keys typed after Ctrl-] in the same read are still returned.
      r.detach = true;
      ++i;
      continue;
    }
    if (c == kBreakKey) {
      ++r.breaks;
      ++i;
      continue;
    }
    if (c == '\x1b') {
      std::string_view rest = std::string_view(in).substr(i);
      bool matched = false, partial = false;
      for (const auto& f : kForms) {
        if (rest.substr(0, f.from.size()) == f.from) {
          r.keys += f.to;
          i += f.from.size();
          matched = true;
          break;
        }
        // ESC [ 1 may still become ESC [ 1 ~, so it is held back. ESC [ 5 begins none of the
        // forms, so its bytes go through as typed.
        if (rest.size() < f.from.size() && f.from.substr(0, rest.size()) == rest) partial = true;
      }
      if (matched) continue;
      if (partial) {
        pending_ = std::string(rest);
        break;
      }
    }
    r.keys += c;
    ++i;
  }
  return r;
}

std::string LocalKeys::flush() {
  std::string out;
  out.swap(pending_);
  return out;
}

std::string draw_status_bar(std::string_view line80, int rows) {
  std::string out =
      "\x1b"
      "7\x1b[" +
      std::to_string(rows) + ";1H\x1b[0;30;47m";
  // Padding to the full 80 columns wipes what a longer bar left on the row.
  std::string text(line80.substr(0, 80));
  text.resize(80, ' ');
  for (char c : text) {
    auto b = static_cast<uint8_t>(c);
    // Control bytes would move the cursor: show their glyphs.
    twlib::append_utf8(out, b == 0 ? U' ' : twlib::cp437_code_point(b));
  }
  out +=
      "\x1b[0m\x1b"
      "8";
  return out;
}

std::string cursor_sequence(host::Cursor shape) {
  switch (shape) {
    case host::Cursor::hidden:
      return "\x1b[?25l";
    case host::Cursor::solid:
      return "\x1b[?25h\x1b[1 q";
    case host::Cursor::normal:
      break;
  }
  return "\x1b[?25h\x1b[3 q";
}

}  // namespace twconsole
