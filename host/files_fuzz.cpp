// The DOS text stream reader over arbitrary bytes: whole lines with small and
// large limits, byte reads and run reads must agree with from_dos_text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t max = 1 + (data[0] % 16);  // small limits split lines
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string text = host::from_dos_text(bytes);

  for (size_t limit : {max, size_t{500}, size_t{1} << 20}) {
    host::TextReader r;
    r.open_memory(bytes);
    std::string rebuilt;
    bool ended = false;
    while (auto line = r.get_line(limit, &ended)) {
      if (line->size() > limit) std::abort();
      if (line->find('\n') != std::string::npos) std::abort();
      rebuilt += *line;
      if (ended) rebuilt += '\n';
    }
    if (rebuilt != text) std::abort();
  }

  host::TextReader r;
  r.open_memory(bytes);
  std::string by_byte;
  for (int c; (c = r.get()) >= 0;) by_byte += static_cast<char>(c);
  if (by_byte != text) std::abort();

  r.open_memory(bytes);
  std::string by_run;
  char buf[16];
  while (size_t n = r.read(buf, max)) {
    if (n > max) std::abort();
    by_run.append(buf, n);
  }
  if (by_run != text) std::abort();
  return 0;
}
