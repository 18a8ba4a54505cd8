// The sysop's console against the gate door: twconsole draws the caller's
// lightbar menu where the caller's own terminal has it, at the console's
// smallest sizes; and what the sysop types into a prompt of his never
// reaches the caller's menu once that prompt is over.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "host/console_client.hpp"
#include "tests/e2e/services_gate.hpp"
#include "tests/e2e/tmux.hpp"
#include "tests/harness/settings.hpp"

namespace {

namespace cfg = core::cfg;
using harness::set;

using namespace std::chrono_literals;
using gate_e2e::GateDoor;
using services_e2e::act;

// The caller's terminal is 80x24, as the drop file says. twconsole at 80x24
// has 23 rows for it above the status bar, at 80x25 all 24: each row it has
// must be the caller's row, the bullets and the items on them included.
TEST(ConsoleScreen, TheLightbarMenuLandsOnTheCallersRowsAt80x24And80x25) {
  GateDoor door;
  door.start();
  ASSERT_TRUE(door.at_main_menu());
  door.session().type("\x1b[B");  // the bar moves: items drawn again by position
  door.session().drain(500ms);
  const harness::Screen& caller = door.session().screen();
  ASSERT_GE(caller.find_row(services_e2e::plain_text("Log In")), 0) << caller.to_string();

  e2e::Tmux tmux;
  for (int rows : {24, 25}) {
    SCOPED_TRACE(std::to_string(rows) + " rows");
    const std::string name = "console" + std::to_string(rows);
    tmux.start(name, 80, rows,
               harness::program_path("twconsole") + " " + door.sandbox().node_dir(1));
    ASSERT_TRUE(tmux.wait_for(name, "CTR-T CHAT"));
    ASSERT_TRUE(tmux.wait_for(name, caller.text(caller.find_row("Log In"))));
    const std::string shown = tmux.capture(name);
    const auto console_rows = e2e::rows_of(shown, static_cast<size_t>(rows));
    for (int r = 0; r < rows - 1; ++r)
      EXPECT_EQ(console_rows[static_cast<size_t>(r)], caller.text(r))
          << "row " << r + 1 << "\n"
          << shown << caller.to_string();
    EXPECT_EQ(console_rows.back().rfind("CTR-T CHAT", 0), 0u) << shown;
    // And in the caller's colours: the bar on its item, the frames, the text.
    const auto cells = tmux.capture_cells(name);
    int differ = 0;
    for (int r = 0; r < rows - 1; ++r) {
      for (int c = 0; c < 80; ++c) {
        const harness::Cell& want = caller.cell(r, c);
        const auto& row = cells[static_cast<size_t>(r)];
        const e2e::Tmux::Shown got =
            static_cast<size_t>(c) < row.size() ? row[static_cast<size_t>(c)] : e2e::Tmux::Shown();
        const bool blank = want.ch == ' ' || want.ch == 0;
        if (got.bg != want.bg ||
            (!blank && (got.fg != want.fg || got.bold != want.bold || got.blink != want.blink)))
          if (++differ <= 3)
            ADD_FAILURE() << "row " << r + 1 << " column " << c + 1 << ": colour " << got.fg << "/"
                          << got.bg << (got.bold ? " bold" : "") << ", the caller's "
                          << int{want.fg} << "/" << int{want.bg} << (want.bold ? " bold" : "");
      }
    }
    EXPECT_EQ(differ, 0);
    tmux.kill(name);
    std::this_thread::sleep_for(300ms);  // the door drops the console that went
  }
}

// The chat password typed so slowly that the warning comes up; the sysop
// goes on typing it blind. The chat ends without a word, and none of his
// keys choose anything on the caller's menu: the caller still comes to the
// password prompt by his own Enter, with his tries whole.
TEST(ConsoleScreen, ASlowChatPasswordAndTheKeysAfterItNeverReachTheCallersMenu) {
  GateDoor door;
  set(door.sandbox().cfg, cfg::menu_timeout, 14);  // fields and the lightbar warn after 4 s
  door.start();
  host::ConsoleClient console;
  ASSERT_TRUE(console.connect(door.sandbox().node_dir(1) + "/", 10000));
  ASSERT_TRUE(door.at_main_menu());
  door.session().consume();
  ASSERT_TRUE(console.send_keys("\x14"));
  STEP(door, PROMPT(18));  // the chat password
  ASSERT_TRUE(console.send_keys("c"));
  STEP(door, SCREEN("WARNING.ASC"));
  door.session().consume();
  // "h" answers the warning; Enter would choose the lightbar's item.
  ASSERT_TRUE(console.send_keys("h"));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(console.send_keys("at"));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(console.send_keys("\r\r"));
  ASSERT_TRUE(door.at_main_menu());
  door.session().drain(1000ms);
  EXPECT_EQ(door.session().unread().find(SCREEN("SYSPASS.ASC")), std::string::npos)
      << door.session().describe();
  EXPECT_EQ(door.session().unread().find(SCREEN("ENDCHAT.ASC")), std::string::npos);

  act(door, "\r");  // the caller's own Enter on Log In
  STEP(door, SCREEN("SYSPASS.ASC"));
  EXPECT_EQ(door.log_text().find("bad password attempt"), std::string::npos) << door.log_text();
  EXPECT_TRUE(door.log_in_order({"sysop to user chat", "start", "inactive warning"}));
}

}  // namespace
