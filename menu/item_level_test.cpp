#include <gtest/gtest.h>

#include "core/globals.hpp"
#include "core/test_home.hpp"
#include "menu/menu.hpp"
#include "menu/test_menu.hpp"

namespace menu {
namespace {

namespace fs = std::filesystem;

class ItemLevel : public core::testing::MenuHomeTest {};

// An item's level lets a caller use it from that level up: one below is
// refused with the no-access screen, the level itself and above are let
// through. So for a command (EXIT, a way in, among them), another menu and
// a program.
TEST_F(ItemLevel, FromTheItemsLevelUp) {
  fs::create_directories(root / "game");
  write_cmd("main", "3",
            {"50 %NO_PW% *EXIT", "50 %NO_PW% ~second",
             "50 %NO_PW% !C: " + (root / "game").string() + " ./play %NO_DROP_FILE% x"});
  for (int level : {49, 50, 51}) {
    SCOPED_TRACE(level);
    const bool allowed = level >= 50;
    core::security_level = static_cast<int16_t>(level);
    auto refused = [&] { return fake.take_output().find("[NOACCESS.ASC]") != std::string::npos; };

    fake.take_output();
    if (!allowed) fake.type("x");  // through the no-access pause
    EXPECT_EQ(testing::command_number(run_menu_item("main", 1)), allowed ? 8 : 0) << "EXIT";
    EXPECT_EQ(refused(), !allowed);

    if (!allowed) fake.type("x");
    EXPECT_EQ(run_menu_item("main", 2).next_menu, allowed ? "second" : "main");
    EXPECT_EQ(refused(), !allowed);

    fake.programs.clear();
    if (!allowed) fake.type("x");
    run_menu_item("main", 3);
    EXPECT_EQ(fake.programs.size(), allowed ? 1u : 0u) << "the program";
    EXPECT_EQ(refused(), !allowed);
  }
}

}  // namespace
}  // namespace menu
