// Node messages: a line from this caller to the user on another node, or to
// all active nodes, appended to the BBS's node message files.
#pragma once

#include <string>
#include <string_view>

namespace kit {

// The whole dialogue behind the Ctrl-P hot key.
void send_message();
// Appends `text` to node n's message file and flags its record.
void append_node_message(int n, std::string_view text);
// The message file of node n in the data directory.
std::string node_message_path(int n);

}  // namespace kit
