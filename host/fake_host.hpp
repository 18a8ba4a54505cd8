// An in-memory host for unit tests: scripted keys, captured output, a clock
// that the test moves (and that moves itself when the code under test waits),
// recorded console events and commands, and a temporary directory.
#pragma once

#include <deque>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "host/key_queue.hpp"

namespace host {

class FakeHost : public Host {
 public:
  // Thrown when the code waits for ever with nothing scripted to wake it.
  struct Starved : std::runtime_error {
    Starved() : std::runtime_error("fake host: wait with no key scripted and no deadline") {}
  };

  // Short bounds of a wait for a lock another process holds (real time),
  // and of a later one for the same file, for a test that holds a lock:
  // host::begin_lock_waits(kFakeLockWaitUs, kFakeLockWaitAgainUs). Tests of
  // many processes at once keep the doors' own bounds.
  static constexpr int64_t kFakeLockWaitUs = 50'000;
  static constexpr int64_t kFakeLockWaitAgainUs = 10'000;

  // Installs itself as the current host; restores the previous one on exit.
  // The lock waits start afresh, with the doors' bounds.
  FakeHost();
  ~FakeHost() override;

  // --- scripting ---
  // Keys available now, from no side in particular: never held back by
  // the quiet rule after a sysop's prompt (drop_console_keys).
  void type(std::string_view keys);
  // Keys that arrive at a time, in seconds from now (fractions allowed).
  void type_after(double seconds, std::string_view keys);
  // Keys the sysop types at the console at a time, in seconds from now: the
  // keys the quiet rule after his prompt applies to.
  void sysop_types_after(double seconds, std::string_view keys);
  // Bytes from the caller's line as one read() brings them, by the rules the
  // real host applies to its descriptor 0 (telnet's CR LF and CR NUL Enter).
  void arrive(std::string_view bytes) { keys_.from_caller(bytes); }
  void arrive_after(double seconds, std::string_view bytes);
  // A Ctrl-Break that arrives after a delay.
  void break_after(double seconds);
  // The caller hangs up: input ends (after the keys scripted so far). A wait
  // that then finds no key left ends the process, as the real host does.
  void end_input_after(double seconds);
  // The BBS's hang-up signal has come (hangup_pending() tells it).
  bool hangup_signal = false;
  // Moves the clock forward.
  void advance(double seconds);
  // Sets the wall clock for the current monotonic time.
  void set_wall(WallTime t);
  // Results the next run_shell / run_program calls return (default 0 / started).
  std::deque<int> shell_results;
  std::deque<SpawnResult> program_results;

  // --- observing ---
  std::string out;                                 // every byte written
  std::vector<std::string> console_events;         // "tone 2000 150", "cursor hidden", ...
  std::vector<std::string> shell_commands;         // run_shell arguments
  std::vector<std::vector<std::string>> programs;  // run_program argument vectors
  std::vector<std::string> program_stdin;          // what each program was fed
  int interactive_shells = 0;
  std::string last_status_bar;
  std::vector<std::string> console_infos;  // what the overview was told, in order
  int64_t write_time_out_us = -1;          // as the last wait set it
  std::string console_dir;
  // Output since the last call, and forget it.
  std::string take_output();
  double now_seconds() const { return static_cast<double>(now_us_) / 1e6; }

  // A fresh temporary directory, removed with the fake host.
  const std::filesystem::path& temp_dir();

  // --- Host ---
  void write(std::string_view bytes) override;
  void flush() override {}
  int next_key(int64_t deadline_us) override;
  bool key_pending() override;
  void push_local_keys(std::string_view keys) override { keys_.put_back(keys); }
  void drop_console_keys() override {
    release_due();
    keys_.drop_console_keys(now_us_);
  }
  bool input_ended() override;
  void set_write_time_out(int64_t us) override { write_time_out_us = us; }
  bool hangup_pending() override { return hangup_signal; }
  int64_t monotonic_us() override { return now_us_; }
  WallTime wall_now() override;
  bool sleep_until(int64_t deadline_us) override;
  bool break_pending() override;
  void clear_break() override;
  void console_status_bar(std::string_view line80) override;
  void console_tone(int hz, int ms) override;
  void console_cursor(Cursor shape) override;
  void console_clear() override;
  void console_page(bool ringing) override;
  void console_info(std::string_view text) override;
  void console_listen(const std::string& node_dir) override { console_dir = node_dir; }
  int run_shell(const std::string& command) override;
  SpawnResult run_program(const std::vector<std::string>& argv, const Redirect& redirect) override;
  int run_interactive_shell() override;
  [[noreturn]] void end_process(int code) override;

 private:
  struct Event {
    int64_t at_us;
    enum Kind { key, console_key, line, brk, eof } kind;
    std::string bytes;
  };
  void schedule(Event e);
  // Ends the process when the caller's input has ended and no key is left.
  void caller_gone_check();
  void release_due();
  int64_t next_event_us() const;

  Host* previous_ = nullptr;
  int64_t now_us_ = 1'000'000'000;  // an arbitrary start, not zero
  WallTime wall_base_{2026, 12, 22, 14, 30, 0, 0, 1797949800};
  int64_t wall_base_us_ = 1'000'000'000;
  std::deque<Event> script_;  // in time order
  KeyQueue keys_;             // keys that have arrived
  bool break_ = false;
  bool ended_ = false;
  std::filesystem::path temp_;
};

}  // namespace host
