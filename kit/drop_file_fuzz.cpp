// The drop-file reader takes any bytes: whatever the BBS (or a damaged disk)
// left in XTRN.DAT, the start-up reads it without reading past it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kit/drop_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  kit::DropParse p = kit::parse_drop_file(bytes, "/sbbs/node1/", "/sbbs/xtrn/thwn");
  const kit::DropInfo& d = p.info;
  // Directories are absolute and end in "/" once read; the list holds no
  // more entries than the file has lines.
  for (const std::string* dir : {&d.ctrl_dir, &d.data_dir, &d.exec_dir, &d.text_dir, &d.temp_dir}) {
    if (!dir->empty() && dir->back() != '/') __builtin_trap();
  }
  if (d.program_names.size() > size) __builtin_trap();
  if (d.name.size() > 25 || d.exemptions.size() > 26) __builtin_trap();
  return 0;
}
