// Messages from callers to the sysop, and the sysop's reader.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/files.hpp"

namespace services {

// Up to ten lines to the sysop, kept as a file or imported into his mail.
int send_sysop_message();
// The sysop's reader of the message folder, at his logon.
int read_sysop_messages();

// The ordinary files of the message folder in the order of their numbers
// ("2.msg" before "10.msg"); names that are not numbers follow by name.
std::vector<std::string> message_files(std::string_view folder);

// Creates the lowest free "<n>.msg" in the folder from `first` on, never
// replacing a file. Returns the path and the file, not open when none could
// be made.
struct NewMessage {
  std::string path;
  host::File file;
};
NewMessage create_message_file(std::string_view folder, int first);

}  // namespace services
