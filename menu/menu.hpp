// The menu engine: numbered and lightbar menus and the menu commands.
#pragma once

#include <optional>
#include <string>

#include "menu/commands.hpp"

namespace menu {

// What came of a menu: the menu the gate shows next and the built-in
// command the caller chose, if any (the menu ran every other kind of item).
struct Choice {
  std::string next_menu;
  std::optional<Command> command;
};

// Shows the menu and runs the chosen item.
Choice run_menu(const std::string& name);
// The chosen item's number, 0 for none.
int number_menu(const std::string& name);
int lightbar_menu(const std::string& name);
Choice run_menu_item(const std::string& name, int item);
// 1 when the caller typed the item's password.
int command_password(const std::string& password);

}  // namespace menu
