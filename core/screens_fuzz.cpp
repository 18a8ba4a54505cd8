// The colour-code translation over arbitrary bytes, whole and in two chunks.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/screens.hpp"

namespace {

// Checks one translation against its code set. Equal offsets pass, since two codes can stand side
// by side, and so does an offset of bytes.size(), where nothing follows the last code.
void check(const core::Translation& t, core::CodeSet set) {
  size_t last = 0;
  for (const auto& [offset, effect] : t.effects) {
    if (offset < last || offset > t.bytes.size()) std::abort();
    if (effect == core::CodeEffect::beep && set == core::CodeSet::strings) std::abort();
    last = offset;
  }
  if (set == core::CodeSet::strings && t.bytes.find('\0') != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string in(reinterpret_cast<const char*>(data + 1), size - 1);
  // The modulus is one more than the text's length, so either chunk may be empty: with 9 bytes of
  // text, a first byte of 200 gives 200 % 10 = 0.
  const size_t split = in.empty() ? 0 : data[0] % (in.size() + 1);
  for (core::CodeSet set : {core::CodeSet::screen, core::CodeSet::strings}) {
    core::Translation whole = core::translate_codes(in, set);
    check(whole, set);
    core::CodeTranslator tr(set);
    core::Translation parts;
    // Both feeds append to the same result, so the second chunk's effect offsets must count from
    // the start of all output to match.
    tr.feed(std::string_view(in).substr(0, split), parts);
    tr.feed(std::string_view(in).substr(split), parts);
    if (parts.bytes != whole.bytes || parts.effects != whole.effects) std::abort();
  }
  return 0;
}
