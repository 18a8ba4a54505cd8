// What a door answers when a sysop runs it at a shell: --version and --help.
#pragma once

namespace core {

// Started by the BBS (SBBSNNUM set), a door is the door whatever its command
// line holds, so a stray argument in SCFG cannot keep the gate from running.
// At a shell, prints "NAME (Threshwyn 2000) VERSION" for --version or the
// usage for --help (-h) to standard output and returns true: the door then
// ends with status 0 without starting. Any other call returns false.
bool answered_at_shell(int argc, char** argv, const char* name, const char* usage);

}  // namespace core
