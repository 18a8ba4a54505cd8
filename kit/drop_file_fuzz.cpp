// The drop-file reader takes any bytes: whatever the BBS (or a damaged disk)
// left in XTRN.DAT, the start-up reads it without reading past it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/files.hpp"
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
  // Read over the bytes as given or over their DOS text, every field is the
  // same.
  const kit::DropParse dos =
      kit::parse_drop_file(host::from_dos_text(bytes), "/sbbs/node1/", "/sbbs/xtrn/thwn");
  const kit::DropInfo& e = dos.info;
  if (dos.error != p.error || e.name != d.name || e.local_chat_name != d.local_chat_name ||
      e.chat_partner_name != d.chat_partner_name || e.ctrl_dir != d.ctrl_dir ||
      e.data_dir != d.data_dir || e.node_count != d.node_count || e.node_number != d.node_number ||
      e.time_left != d.time_left || e.term_flags != d.term_flags || e.rows != d.rows ||
      e.level != d.level || e.user_number != d.user_number || e.carrier_watch != d.carrier_watch ||
      e.status_address != d.status_address || e.program_names != d.program_names ||
      e.exemptions != d.exemptions || e.restrictions != d.restrictions ||
      e.idle_mode != d.idle_mode || e.input_yield != d.input_yield || e.exec_dir != d.exec_dir ||
      e.text_dir != d.text_dir || e.temp_dir != d.temp_dir)
    __builtin_trap();
  return 0;
}
