// Shared set-up of the kit's unit tests: a fake host and the kit's run state
// as a fresh run has it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "host/fake_host.hpp"
#include "kit/drop_file.hpp"
#include "kit/keys.hpp"
#include "kit/messages.hpp"
#include "kit/nodes.hpp"
#include "kit/output.hpp"

namespace kit {

// The run state as a fresh run has it, with the channel open, the terminal
// at colour 7 and no session record or node file yet.
inline void reset_kit_state() {
  reset_run_state();
  drop_info = DropInfo{};
  node_dir.clear();
  node_file.close();
  current_colour = 7;
  channel_open = true;
}

class KitTest : public ::testing::Test {
 protected:
  KitTest() {
    host::set_break_handler(kit_break_handler);
    fresh();
  }
  // The kit as a fresh run has it, with an hour left from now.
  void fresh() {
    reset_kit_state();
    drop_info.start_time = host::monotonic_seconds();
    drop_info.start_wall = host::wall_now();
    drop_info.time_left = 3600;
  }
  ~KitTest() override { reset_kit_state(); }

  // A caller's terminal: 3 ANSI and colour, 1 ANSI only, 0 plain.
  void terminal(uint8_t flags, uint8_t rows = 0) {
    drop_info.term_flags = flags;
    drop_info.rows = rows;
  }

  host::FakeHost host;
};

// Runs code that must end the process; returns its exit code, or -1 when it
// returned.
template <typename F>
int exit_code_of(F&& f) {
  try {
    f();
  } catch (const host::ProcessEnded& e) {
    return e.code;
  }
  return -1;
}

}  // namespace kit
