// A small program that drives the POSIX host from its arguments, so the tests
// can watch real terminals, signals and processes. Each argument is one step:
//   listen:DIR  say:TEXT  bin:TEXT  key:MS  loop  sleep:MS  status:TEXT
//   tone:HZ:MS  cursor:N  clear  shell:CMD  prog:A,B,C  feed:TEXT  discard
//   spam:KB  quiet  ishell  clock  late:MS:MS  wto:MS
//   end:CODE
// "key" waits MS milliseconds for a key (-1: for ever) and reports it; "loop"
// reports keys until a "q". "late:A:B" reads the clock, spends A ms outside
// the host, then sleeps until B ms after the read and reports how long that
// sleep took. "wto" sets how long a write may take nothing. Reports are text
// lines in angle brackets.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/first_step.hpp"
#include "host/posix_host.hpp"

namespace {

void report(const std::string& line) {
  host::write_text("<" + line + ">\n");
  host::flush();
}

// Reports one wait for a key; false when the input has ended.
bool report_key(int64_t deadline) {
  int k = host::current().next_key(deadline);
  if (k >= 0) {
    report("KEY " + std::to_string(k));
  } else if (host::current().break_pending()) {
    host::current().clear_break();
    report("BREAK");
  } else if (host::input_ended()) {
    report("EOF");
    return false;
  } else {
    report("TIMEOUT");
  }
  return true;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t next = s.find(sep, at);
    out.push_back(s.substr(at, next - at));
    if (next == std::string::npos) return out;
    at = next + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  host::PosixHost posix;
  host::Redirect redirect;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    std::string step = argv[i];
    std::string arg;
    if (size_t colon = step.find(':'); colon != std::string::npos) {
      arg = step.substr(colon + 1);
      step.resize(colon);
    }
    if (step == "listen") {
      posix.console_listen(arg);
      report("LISTENING");
    } else if (step == "say") {
      host::write_text(arg + "\n");
    } else if (step == "bin") {
      host::write_binary(arg);
    } else if (step == "key") {
      int ms = std::atoi(arg.c_str());
      int64_t deadline = ms < 0 ? INT64_MAX : posix.monotonic_us() + int64_t{ms} * 1000;
      report_key(deadline);
    } else if (step == "loop") {
      report("READY");
      for (;;) {
        int k = host::current().next_key(INT64_MAX);
        if (k < 0 && !host::current().break_pending()) {
          report("EOF");
          break;
        }
        if (k < 0) {
          host::current().clear_break();
          report("BREAK");
          continue;
        }
        if (!quiet) report("KEY " + std::to_string(k));
        if (k == 'q') break;
      }
    } else if (step == "spam") {
      // KB kilobytes of screen output in one go.
      std::string block(1024, '#');
      for (int k = std::atoi(arg.c_str()); k > 0; --k) host::write_binary(block);
      report("SPAMMED");
    } else if (step == "wto") {
      host::set_write_time_out(int64_t{std::atoi(arg.c_str())} * 1000);
    } else if (step == "quiet") {
      quiet = true;
    } else if (step == "sleep") {
      bool whole = host::sleep_until(posix.monotonic_us() + int64_t{std::atoi(arg.c_str())} * 1000);
      report(whole ? "SLEPT" : "CUT");
    } else if (step == "late") {
      auto parts = split(arg, ':');
      const int64_t read = posix.monotonic_us();
      struct timespec away {
        std::atoi(parts[0].c_str()) / 1000, (std::atoi(parts[0].c_str()) % 1000) * 1000000L
      };
      ::nanosleep(&away, nullptr);
      struct timespec from, to;
      ::clock_gettime(CLOCK_MONOTONIC, &from);
      host::sleep_until(read + int64_t{std::atoi(parts.back().c_str())} * 1000);
      ::clock_gettime(CLOCK_MONOTONIC, &to);
      const int64_t took_ms =
          (to.tv_sec - from.tv_sec) * 1000 + (to.tv_nsec - from.tv_nsec) / 1000000;
      report("LATE " + std::to_string(took_ms));
    } else if (step == "status") {
      posix.console_status_bar(arg);
    } else if (step == "tone") {
      auto parts = split(arg, ':');
      posix.console_tone(std::atoi(parts[0].c_str()), std::atoi(parts.back().c_str()));
    } else if (step == "cursor") {
      posix.console_cursor(static_cast<host::Cursor>(std::atoi(arg.c_str())));
    } else if (step == "clear") {
      posix.console_clear();
    } else if (step == "shell") {
      report("RC " + std::to_string(posix.run_shell(arg)));
    } else if (step == "feed") {
      redirect.feed_stdin = true;
      redirect.stdin_data = arg;
    } else if (step == "discard") {
      redirect.discard_stdout = true;
    } else if (step == "prog") {
      host::SpawnResult r = posix.run_program(split(arg, ','), redirect);
      report("STARTED " + std::to_string(r.started) + " RC " + std::to_string(r.exit_code) +
             " ERR " + r.error);
      redirect = host::Redirect{};
    } else if (step == "clock") {
      host::WallTime w = posix.wall_now();
      char line[64];
      std::snprintf(line, sizeof line, "WALL %lld %02d:%02d:%02d.%02d",
                    static_cast<long long>(w.epoch_seconds), w.hour, w.minute, w.second,
                    w.hundredths);
      report(line);
    } else if (step == "ishell") {
      report("RC " + std::to_string(posix.run_interactive_shell()));
    } else if (step == "end") {
      host::end_process(std::atoi(arg.c_str()));
    }
  }
  return 0;
}
