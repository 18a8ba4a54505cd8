#include "core/screens.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/config.hpp"
#include "core/exit.hpp"
#include "core/globals.hpp"
#include "core/input.hpp"
#include "core/log.hpp"
#include "host/files.hpp"
#include "host/host.hpp"
#include "kit/output.hpp"
#include "kit/timers.hpp"

namespace core {

namespace {

constexpr char kCtrlA = 0x01;
constexpr size_t kChunk = 8192;
// The most one code writes: the cursor skip of 80 blanks (a letter's slot
// of 16 is copied whole).
constexpr size_t kCodeRoom = 80;
// A screen is read and written in blocks of this size.
constexpr size_t kScreenBlock = 64 * 1024;

// The letter codes that write fixed sequences.
struct LetterCode {
  unsigned char code;
  const char* sequence;
};
constexpr LetterCode kLetterCodes[] = {
    {'h', "\033[1m"},  {'i', "\033[5m"},  {'n', "\033[0m\033[37m"}, {'k', "\033[30m"},
    {'r', "\033[31m"}, {'g', "\033[32m"}, {'y', "\033[33m"},        {'b', "\033[34m"},
    {'m', "\033[35m"}, {'c', "\033[36m"}, {'w', "\033[37m"},
};

// What each code byte does, looked up once per code: most write a fixed
// sequence, kept in a slot of fixed size so it is copied as one block.
enum class CodeAction : unsigned char { bytes, skip, pause, clear, beep };
struct CodeSlot {
  char bytes[16] = {};
  unsigned char size = 0;  // the bytes written, or the blanks of a cursor skip
  CodeAction action = CodeAction::bytes;
};
struct CodeTable {
  CodeSlot slot[256];
  explicit constexpr CodeTable(CodeSet set) {
    for (int byte = 0; byte < 256; ++byte) {
      CodeSlot& s = slot[byte];
      // The codes are read without regard to case.
      const auto c =
          static_cast<unsigned char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
      std::string_view seq;
      for (const LetterCode& l : kLetterCodes)
        if (l.code == c) seq = l.sequence;
      if (!seq.empty()) {
        for (size_t i = 0; i < seq.size(); ++i) s.bytes[i] = seq[i];
        s.size = static_cast<unsigned char>(seq.size());
      } else if (c >= '0' && c <= '7') {
        // A background colour.
        const char bg[] = {'\033', '[', '4', static_cast<char>(c), 'm'};
        for (size_t i = 0; i < sizeof bg; ++i) s.bytes[i] = bg[i];
        s.size = sizeof bg;
      } else if (c >= 0x80 && c <= 0xCF) {
        // A cursor skip of 1 to 80 blanks.
        s.action = CodeAction::skip;
        s.size = static_cast<unsigned char>(c - 0x7F);
      } else if (c == 'p') {
        s.action = CodeAction::pause;
      } else if (c == 'l') {
        s.action = CodeAction::clear;
      } else if (c == 'a' && set == CodeSet::screen) {
        s.action = CodeAction::beep;
      } else if (c != 0 || set == CodeSet::screen) {
        // Any other code byte is written itself (a zero byte only on screens).
        s.bytes[0] = static_cast<char>(c);
        s.size = 1;
      }
    }
  }
};
constexpr CodeTable kScreenCodes(CodeSet::screen);
constexpr CodeTable kStringsCodes(CodeSet::strings);

// The door core's text-mode write (each "\n" goes out as CR LF), done in
// spans between line feeds: screens are long runs of bytes.
void write_text_run(std::string_view text) {
  // One buffer serves every run of the process (no run writes inside one).
  static std::string out;
  out.clear();
  out.reserve(text.size() + text.size() / 32 + 8);
  for (;;) {
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      out.append(text);
      break;
    }
    out.append(text.data(), nl);
    out += "\r\n";
    text.remove_prefix(nl + 1);
  }
  host::write_binary(out);
}

}  // namespace

void CodeTranslator::feed(std::string_view in, Translation& out) {
  std::string& b = out.bytes;
  b.reserve(b.size() + in.size() + in.size() / 4);
  // The translation is gathered in a block and goes to `b` a block at a
  // time: a code's few bytes or a short run cost no call into the string.
  // Before each code the block has room for the longest code's bytes.
  char block[4096];
  size_t used = 0;
  auto spill = [&] {
    b.append(block, used);
    used = 0;
  };
  auto put = [&](const char* from, size_t n) {
    if (n > sizeof block - used) {
      spill();
      if (n > sizeof block) {
        b.append(from, n);
        return;
      }
    }
    std::memcpy(block + used, from, n);
    used += n;
  };
  // The code byte after a Ctrl-A, translated into the block.
  const CodeTable& table = set_ == CodeSet::screen ? kScreenCodes : kStringsCodes;
  auto code = [&](char byte) __attribute__((always_inline)) {
    if (sizeof block - used < kCodeRoom) spill();
    const CodeSlot& s = table.slot[static_cast<unsigned char>(byte)];
    switch (s.action) {
      case CodeAction::bytes:
        std::memcpy(block + used, s.bytes, sizeof s.bytes);
        used += s.size;
        break;
      case CodeAction::skip:
        std::memset(block + used, ' ', s.size);
        used += s.size;
        break;
      case CodeAction::pause:
        out.effects.emplace_back(b.size() + used, CodeEffect::pause);
        break;
      case CodeAction::clear:
        out.effects.emplace_back(b.size() + used, CodeEffect::clear);
        break;
      case CodeAction::beep:
        out.effects.emplace_back(b.size() + used, CodeEffect::beep);
        break;
    }
  };
  const char* p = in.data();
  const char* const end = p + in.size();
  if (pending_ && p < end) {
    pending_ = false;
    code(*p++);
  }
  const bool screen = set_ == CodeSet::screen;
  while (p < end) {
    if (*p == kCtrlA) {
      // Codes mostly follow one another: the next one is handled at once.
      if (++p == end) {
        pending_ = true;  // its code comes with the next block
        break;
      }
      code(*p++);
      continue;
    }
    // Plain bytes go across in runs up to the next Ctrl-A (and, in
    // STRINGS.DAT lines, the next zero byte, which is never written).
    const char* stop;
    if (screen) {
      const void* hit = std::memchr(p, kCtrlA, static_cast<size_t>(end - p));
      stop = hit ? static_cast<const char*>(hit) : end;
    } else {
      stop = p;
      while (stop < end && *stop != kCtrlA && *stop != '\0') ++stop;
    }
    if (stop != p) put(p, static_cast<size_t>(stop - p));
    p = stop;
    if (p < end && *p == '\0') ++p;  // the zero byte
  }
  spill();
}

void append_cursor_move(std::string& out, int row, int column) {
  // Each number takes at most 11 characters ("-2147483648").
  char buf[32] = "\033[";
  char* at = std::to_chars(buf + 2, buf + 13, row).ptr;
  *at++ = ';';
  at = std::to_chars(at, at + 11, column).ptr;
  *at++ = 'H';
  out.append(buf, static_cast<size_t>(at - buf));
}

Translation translate_codes(std::string_view in, CodeSet set) {
  Translation t;
  CodeTranslator translator(set);
  translator.feed(in, t);
  return t;
}

void emit_translation(const Translation& t) {
  size_t at = 0;
  for (const auto& [offset, effect] : t.effects) {
    if (offset > at) write_text_run(std::string_view(t.bytes).substr(at, offset - at));
    at = offset;
    switch (effect) {
      case CodeEffect::beep:
        host::current().console_tone(1000, 100);
        kit::delay_ms(100);
        break;
      case CodeEffect::pause:
        wait_key(0);
        break;
      case CodeEffect::clear:
        kit::clear_screen();
        break;
    }
  }
  if (at < t.bytes.size()) write_text_run(std::string_view(t.bytes).substr(at));
}

int show_screen(std::string_view dir, std::string_view name, std::string_view logged_name) {
  std::string path = host::join(dir, name);
  if (display_logging != 0)
    log_event("display file", logged_name.empty() ? path : host::join(dir, logged_name));
  host::write_text("\n");
  host::TextReader in;
  open_or_file_error(in, path, 6, host::kScreenCap);

  // The file goes across in blocks, each translated and written whole; a
  // code split between two blocks is carried over.
  CodeTranslator translator(CodeSet::screen);
  Translation t;
  // A block fits the file as it was opened (a screen of a few KB takes a
  // few KB, not the whole block, which the allocator would take from the
  // system and give back at once); one that grew meanwhile goes on in more.
  const size_t size = std::clamp<size_t>(in.read_size(), 1, kScreenBlock);
  std::unique_ptr<char[]> block(new char[size]);  // not cleared: read into
  while (size_t n = in.read(block.get(), size)) {
    t.bytes.clear();
    t.effects.clear();
    translator.feed(std::string_view(block.get(), n), t);
    emit_translation(t);
  }
  return 0;
}

int view_text_file(std::string_view path_view) {
  const std::string path(path_view);
  log_event("view text file", path);
  kit::clear_screen();
  host::TextReader in;
  if (!in.open(path, host::kScreenCap)) {
    kit::clear_screen();
    host::write_text("\n\n(" + path + ") - not found.\n\n");
    error_beep();
    wait_key(0);
    log_event("(" + path + ") - not found");
    return 0;
  }

  // 81 backspaces, the 63-character blanking text, 81 backspaces.
  const std::string backs(81, '\b');
  const std::string wipe = backs + "   \t\t\t" + std::string(57, ' ') + backs;

  std::string page;
  int lines = 0;
  for (;;) {
    if (lines == 23) {
      lines = 0;
      host::write_text(page);
      page.clear();
      std::string answer;
      host::write_text("\r");
      print_string_line("STRINGS.DAT", 30);
      input_field(answer, 1, 1, 1, 0);
      host::write_text("\033[0m");
      answer = host::lower_ascii(answer);
      if (answer == "x") return 0;
      if (!answer.empty()) host::write_text("\b\b \b\b");
      host::write_text(wipe);
    }
    int column = 0;
    for (;;) {
      ++column;
      int c = in.get();
      if (c == '\n') {
        page += '\n';
        break;
      }
      if (c < 0) {
        host::write_text(page);
        host::write_text("\r");
        print_string_line("STRINGS.DAT", 31);
        std::string none;
        input_field(none, 0, 1, 1, 0);
        return 0;
      }
      page += static_cast<char>(c);
      if (column >= 80) break;
    }
    ++lines;
    // Long pages of long lines go out as they fill.
    if (page.size() >= kChunk) {
      host::write_text(page);
      page.clear();
    }
  }
}

}  // namespace core
