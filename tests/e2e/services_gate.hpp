// The services' scenarios through the gate door: waits in the terms of the
// sandbox's own screens and prompts, and keys typed after them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/e2e/gate_session.hpp"
#include "tests/e2e/services_e2e.hpp"

// What the caller sees of a screen file or a STRINGS.DAT line of the door's
// sandbox (the scenario's GateDoor is called door).
#define SCREEN(name) services_e2e::screen(door.sandbox(), name)
#define PROMPT(n) services_e2e::prompt(door.sandbox(), n)

// Waits for a text in what the door sent since the last key typed.
#define STEP(door, text)                                                         \
  ASSERT_TRUE((door).session().wait_for(text, std::chrono::milliseconds(15000))) \
      << (door).session().describe()

namespace services_e2e {

// Types keys; what the door sent before them is not waited for again.
inline void act(gate_e2e::GateDoor& door, const std::string& keys) {
  door.session().consume();
  door.session().type(keys);
}

// Moves the lightbar down n items and chooses the item.
inline void choose(gate_e2e::GateDoor& door, int n) {
  door.session().consume();
  door.keys(std::string(static_cast<size_t>(n), 'd') + "\r");
}

// Leaves the sysop a one-line message from the main menu and comes back to it.
inline void leave_message(gate_e2e::GateDoor& door, const std::string& line) {
  door.session().consume();
  door.keys("dddd\r");  // Leave the Sysop a Message is the fifth item
  STEP(door, SCREEN("GMAIL.ASC"));
  act(door, line + "\r/s\r");
  STEP(door, PROMPT(17));
  act(door, "y\r");
  STEP(door, SCREEN("SENTMES.ASC"));
  STEP(door, PROMPT(19));
  act(door, " ");
  ASSERT_TRUE(door.at_main_menu());
}

}  // namespace services_e2e
