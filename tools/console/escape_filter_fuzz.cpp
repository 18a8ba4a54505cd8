// The console's escape filter over arbitrary bytes: cut anywhere it gives
// the same result, it never adds a byte, and what it lets through passes it
// again unchanged (so nothing it drops can be rebuilt from what is left).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/console/escape_filter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string in(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t cut = data[0] % (in.size() + 1);
  const std::string whole = twconsole::filter_escapes(in);
  twconsole::EscapeFilter f;
  std::string parts = f.feed(std::string_view(in).substr(0, cut));
  parts += f.feed(std::string_view(in).substr(cut));
  if (parts != whole) std::abort();
  if (whole.size() > in.size()) std::abort();
  if (twconsole::filter_escapes(whole) != whole) std::abort();
  return 0;
}
