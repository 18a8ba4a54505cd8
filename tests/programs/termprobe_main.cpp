// termprobe: a tiny program on the real host layer that reports what it finds
// on its terminal, so the end-to-end tests can watch raw mode come and go.
//
//   termprobe wait    report, then wait up to 60 s for one key and end normally
//   termprobe end     report, wait for one key, leave through end_process(5)
//   termprobe block   report, then read keys until the input ends (exit 3)
//   termprobe text    write "one\ntwo\n" in text mode and "three\nfour\n" in binary mode
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/first_step.hpp"
#include "host/host.hpp"
#include "host/posix_host.hpp"

namespace {

void say(const std::string& s) {
  host::write_binary(s);
  host::flush();
}

std::string report() {
  termios t{};
  if (tcgetattr(STDIN_FILENO, &t) != 0) return "MODE none\r\n";
  char buf[128];
  std::snprintf(buf, sizeof buf, "MODE icanon=%d echo=%d isig=%d icrnl=%d opost=%d\r\n",
                (t.c_lflag & ICANON) ? 1 : 0, (t.c_lflag & ECHO) ? 1 : 0,
                (t.c_lflag & ISIG) ? 1 : 0, (t.c_iflag & ICRNL) ? 1 : 0,
                (t.c_oflag & OPOST) ? 1 : 0);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "wait";
  host::PosixHost h;
  say(report());
  if (mode == "text") {
    host::write_text("one\ntwo\n");
    host::write_binary("three\nfour\n");
    host::flush();
    return 0;
  }
  say("READY\r\n");
  if (mode == "block") {
    for (;;) {
      int k = host::read_key_blocking();
      if (k < 0 && host::input_ended()) {
        say("INPUT ENDED\r\n");
        return 3;
      }
      if (k >= 0) say("KEY " + std::to_string(k) + "\r\n");
    }
  }
  int64_t start = host::monotonic_us();
  int k = host::next_key(start + 60'000'000);
  int64_t waited_ms = (host::monotonic_us() - start) / 1000;
  say("KEY " + std::to_string(k) + " AFTER " + std::to_string(waited_ms) + " MS\r\n");
  if (mode == "end") host::end_process(5);
  return 0;
}
