/*
 * Looks commands up in kCommands by number or by word. The number look-up indexes the table
 * directly, so a compile-time check holds the table to number order.
 */
#include "menu/commands.hpp"

namespace menu {

static_assert(
    [] {
      for (size_t k = 0; k < kCommands.size(); ++k)
        if (number(kCommands[k].command) != static_cast<int>(k) + 1) return false;
      return true;
    }(),
    "kCommands is in the order of the command numbers");

const CommandEntry* find_entry(Command c) {
  // Command n sits at index n - 1: exit is 8, so kCommands[7]; 0 and 11 give nullptr.
  const int n = number(c);
  if (n < 1 || n > static_cast<int>(kCommands.size())) return nullptr;
  return &kCommands[static_cast<size_t>(n - 1)];
}

std::optional<Command> find_command(std::string_view word) {
  for (const CommandEntry& e : kCommands)
    if (e.word == word) return e.command;
  return std::nullopt;
}

std::string command_words() {
  std::string all;
  for (const CommandEntry& e : kCommands) {
    if (!all.empty()) all += ", ";
    all += e.word;
  }
  return all;
}

}  // namespace menu
