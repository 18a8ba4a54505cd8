// The platform seam. Everything the doors need from the machine that is not a
// file (the caller's terminal, the clock, Ctrl-Break, hang-up, the sysop's
// local console, child programs, ending the process) goes through one Host
// object. The programs install the POSIX host; unit tests install FakeHost.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// Shapes of the local text cursor.
enum class Cursor { hidden, normal, solid };

// A calendar time from the wall clock, with hundredths of a second.
struct WallTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
  int64_t epoch_seconds = 0;
};

// The calendar time of a moment given in epoch seconds and hundredths, in
// the machine's time zone (the real clock) or in UTC (the tests' clock).
enum class Zone { local, utc };
WallTime wall_time(int64_t epoch_seconds, int hundredths, Zone zone);

// Standard streams of a child program started directly (no shell).
struct Redirect {
  std::string stdin_data;       // written to the child's standard input, then closed
  bool feed_stdin = false;      // false: the child inherits the door's input
  bool discard_stdout = false;  // true: the child's output goes to /dev/null
};

// Result of starting a child program.
struct SpawnResult {
  bool started = false;  // false: the program could not be started
  int exit_code = -1;    // exit status when it ran to the end
  std::string error;     // the system's text when it did not start
};

class Host {
 public:
  virtual ~Host() = default;

  // Bytes to the caller's terminal, exactly as given.
  virtual void write(std::string_view bytes) = 0;
  // Pushes buffered output to the caller.
  virtual void flush() = 0;

  // One byte from the key queue (caller's keys and the local console's
  // keys). Blocks until a key arrives or the monotonic deadline passes, or a
  // Ctrl-Break arrives; returns the byte (0..255) or -1. A deadline that has
  // passed makes it a look without waiting.
  virtual int next_key(int64_t deadline_us) = 0;
  // True when a key is waiting in the queue (never blocks).
  virtual bool key_pending() = 0;
  // Puts keys into the queue as if they had been typed at the local console.
  virtual void push_local_keys(std::string_view keys) = 0;
  // A prompt that a sysop key opened is over: the console's keys still
  // waiting are dropped, and so are those that follow until the console has
  // been quiet for two seconds, so the rest of the sysop's typing never
  // lands in the caller's next field.
  virtual void drop_console_keys() = 0;
  // True once the caller's input has ended (end of file or hang-up on it).
  virtual bool input_ended() = 0;
  // How long a write to the caller may go on taking nothing before he counts
  // as gone (the door then ends at its next wait, as on a hang-up). Each
  // wait sets it to how long it lets the caller be idle, for the writes that
  // lead to it.
  virtual void set_write_time_out(int64_t us) = 0;
  // True once the BBS has said the caller is gone (SIGHUP): long reads and
  // copies stop at their next block, and the next wait ends the door.
  virtual bool hangup_pending() { return false; }

  // Microseconds on the monotonic clock.
  virtual int64_t monotonic_us() = 0;
  // The wall clock.
  virtual WallTime wall_now() = 0;
  // Sleeps until the monotonic deadline. Returns false when a Ctrl-Break cut
  // the sleep short.
  virtual bool sleep_until(int64_t deadline_us) = 0;

  // Ctrl-Break (SIGINT or a break request from the local console).
  virtual bool break_pending() = 0;
  virtual void clear_break() = 0;

  // The sysop's local console. Dropped while no console is attached.
  virtual void console_status_bar(std::string_view line80) = 0;
  virtual void console_tone(int hz, int ms) = 0;
  virtual void console_cursor(Cursor shape) = 0;
  virtual void console_clear() = 0;
  // A page rings for the sysop (true) or is over: answered, given up or ended.
  virtual void console_page(bool ringing) = 0;
  // What the console's overview shows of the caller (core/console_info.hpp),
  // kept for a console that attaches later.
  virtual void console_info(std::string_view text) = 0;
  // Opens the local console's socket in the node directory ("twlocal.sock").
  virtual void console_listen(const std::string& node_dir) = 0;

  // A sysop's command through /bin/sh -c, with the door's terminal handed
  // over and taken back. Returns the exit status, -1 when it did not start.
  virtual int run_shell(const std::string& command) = 0;
  // A program started directly with an argument vector.
  virtual SpawnResult run_program(const std::vector<std::string>& argv,
                                  const Redirect& redirect) = 0;
  // The interactive shell ($SHELL, else /bin/sh) on the door's terminal.
  virtual int run_interactive_shell() = 0;

  // The only way a door ends: restores the terminal, flushes, exits. The fake
  // host throws ProcessEnded instead.
  [[noreturn]] virtual void end_process(int code) = 0;
};

// The host the program runs on.
Host& current();
// The host, or nullptr in a program that installed none (a tool).
Host* current_or_null();
// Installs a host (the program's main or a test fixture); returns the old one.
Host* install(Host* h);

// What the fake host throws from end_process, so exits can be tested in-process.
struct ProcessEnded {
  int code;
};

// Who handles a Ctrl-Break. The waits below call it when one arrives, as the
// break interrupt called the installed handler on the PC.
void set_break_handler(std::function<void()> handler);
// Runs the break handler when a break is pending. Returns true if one was.
bool service_break();

// --- Convenience wrappers used everywhere -----------------------------------

// Text mode: every "\n" goes out as CR LF (the door core's standard output).
void write_text(std::string_view bytes);
// Binary mode: bytes unchanged (the door kit's channel).
void write_binary(std::string_view bytes);
void flush();

int64_t monotonic_us();
inline int64_t monotonic_ms() {
  return monotonic_us() / 1000;
}
inline int64_t monotonic_seconds() {
  return monotonic_us() / 1000000;
}
WallTime wall_now();

// The emulated PC clock tick: tick n begins at n x 54.925 ms.
constexpr int64_t kTickUs = 54925;
inline int64_t tick_count() {
  return monotonic_us() / kTickUs;
}
inline int64_t tick_start_us(int64_t tick) {
  return tick * kTickUs;
}

// Waits for a key until the deadline; services a Ctrl-Break first. -1 for none.
int next_key(int64_t deadline_us);
// Blocks for the next key with no deadline (a break or the end of input
// returns -1).
int read_key_blocking();
bool key_pending();
bool input_ended();
void set_write_time_out(int64_t us);
// Sleeps; services a break and returns false when one cut the sleep short.
bool sleep_until(int64_t deadline_us);

// How many times the door has waited so far (for a key, a pause, a lock
// another program holds): what was read before a wait may have changed by
// its end.
uint64_t waits();
void note_wait();

[[noreturn]] void end_process(int code);

}  // namespace host
