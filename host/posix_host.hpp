// The host of the real programs: the caller's terminal on descriptors 0 and
// 1, POSIX clocks and signals, child processes (posix_programs.cpp), and the
// door's end of the local console's socket (ConsoleServer).
#pragma once

#include <termios.h>

#include <memory>
#include <string>

#include "host/console_server.hpp"
#include "host/host.hpp"
#include "host/key_queue.hpp"
#include "host/line_writer.hpp"
#include "host/telnet_socket.hpp"

namespace host {

class PosixHost final : public Host {
 public:
  // Installs itself as the current host, puts a terminal on descriptor 0 in
  // raw mode and sets up the signals. Only one may exist.
  PosixHost();
  ~PosixHost() override;
  PosixHost(const PosixHost&) = delete;
  PosixHost& operator=(const PosixHost&) = delete;

  void write(std::string_view bytes) override;
  void flush() override {
    if (out_used_ != 0) flush_buffer();
  }
  int next_key(int64_t deadline_us) override;
  bool key_pending() override;
  void push_local_keys(std::string_view keys) override;
  void drop_console_keys() override;
  bool input_ended() override;
  void set_write_time_out(int64_t us) override;
  bool hangup_pending() override;
  int64_t monotonic_us() override;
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
  void console_listen(const std::string& node_dir) override;
  int run_shell(const std::string& command) override;
  SpawnResult run_program(const std::vector<std::string>& argv, const Redirect& redirect) override;
  int run_interactive_shell() override;
  [[noreturn]] void end_process(int code) override;

  // True while a local console is attached.
  bool console_attached() const { return console_.attached(); }

  // Puts the terminal back as the BBS set it, or in raw mode again.
  void restore_terminal();
  void enter_raw_mode();
  // The BBS's mode for a program the door runs, with no key that stops it.
  void hand_over_terminal_mode();

 private:
  // Waits for input until the deadline (poll timeout rules of next_key).
  // Returns when a key is queued, a break is pending, or the time is up;
  // `sleeping` leaves the caller's terminal alone. `now_us` is a clock read
  // taken a moment ago (the clock is read when it is -1). Returns the clock
  // as the wait ended when it read it then and nothing came, else -1.
  int64_t wait_input(int64_t deadline_us, bool sleeping = false, int64_t now_us = -1);
  // A short pause may be slept without polling (clock_nanosleep): at most
  // kNapUs long, no console attached, and the line looked at within the
  // last kLineLookUs, so a hang-up that brings no signal is still noticed
  // within that time.
  static constexpr int64_t kNapUs = 100'000;
  static constexpr int64_t kLineLookUs = 100'000;
  bool may_nap(int64_t now_us, int64_t deadline_us) const;
  // True when the nap reached its deadline (a signal did not cut it short).
  bool nap_until(int64_t deadline_us);
  // Bytes to the console's copy and the caller's line, now.
  void send_out(std::string_view bytes);
  void read_terminal();
  // The caller's line for reading: descriptor 0, or the socket the drop file
  // named.
  int line_in() const { return caller_socket() >= 0 ? caller_socket() : 0; }
  // Bytes read from the line into the key queue; on a socket through telnet,
  // whose answers go out at once.
  void take_from_line(std::string_view bytes);
  // A socket door's last bytes, within a short time, and the end of a call
  // left at "hang up".
  void finish_call();
  // Bytes to the caller's line as they are, within the write time-out.
  void write_line(std::string_view bytes);
  // What the end of a write to the line tells of the caller.
  void line_written(posix::WriteEnd end);
  // Takes what is left on a line that has hung up and marks the input ended.
  void drain_terminal();
  // The caller's input has ended and no key is left: the door ends.
  void caller_gone_check();
  void check_hangup();
  int wait_child(pid_t pid);
  // Hang-up while a child runs: its process group is ended with the door.
  // The group has this long after its signals before SIGKILL ends what is
  // left of it.
  static constexpr int64_t kChildGraceUs = 500'000;
  [[noreturn]] void end_with_child(pid_t pgid);
  SpawnResult spawn(const std::vector<std::string>& argv, const Redirect& redirect,
                    bool hand_over_terminal);

  // The output not yet sent: written by many small pieces, sent at a flush
  // or once it holds kOutputBuffer bytes.
  static constexpr size_t kOutputBuffer = 64 * 1024;
  std::unique_ptr<char[]> out_{new char[kOutputBuffer]};
  size_t out_used_ = 0;
  void flush_buffer();
  posix::LineWriter line_out_;
  // How long a write to the caller may take nothing before he counts as
  // gone; until a wait sets its own, the door kit's inactivity limit.
  int64_t write_time_out_us_ = 300'000'000;
  bool output_gone_ = false;
  bool line_stalled_ = false;
  KeyQueue keys_;
  bool input_ended_ = false;
  // When a wait last watched the caller's line (monotonic microseconds).
  int64_t line_looked_us_ = 0;
  // The clock as last read, and whether it is still the time now: no write
  // to the line, wait, nap, terminal drain or child program came since. A
  // pause that follows a read of the clock at once (its deadline was just
  // worked out from it) starts from that read instead of reading again.
  int64_t clock_us_ = 0;
  bool clock_fresh_ = false;
  bool raw_ = false;
  ConsoleServer console_{keys_};
  // Telnet on the caller's socket, from its first use.
  std::unique_ptr<TelnetFilter> telnet_;
  bool on_socket_ = false;  // line_out_ writes to the caller's socket
  TelnetFilter& telnet();
};

}  // namespace host
