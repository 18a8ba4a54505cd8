// The menu engine: numbered and lightbar menus and the menu commands.
#pragma once

#include <string>
#include <vector>

namespace menu {

// Shows the menu and runs the chosen item.
void run_menu(const std::string& name);
int number_menu();
int lightbar_menu();
int run_menu_item(const std::string& name, int item);
// 1 when the caller typed the item's password.
int command_password(const std::string& password);

}  // namespace menu
