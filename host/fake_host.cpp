/*
 * Stands in for the machine while code under test runs: input comes from a time-ordered script,
 * and output, console calls and commands are kept in memory for the test to look at. Waiting never
 * sleeps. A wait moves the simulated clock to the next scripted event or to its deadline, and
 * whatever has come due then goes into the key queue or sets the break or end-of-input flag. Once
 * input has ended and the queue is empty, waits end the process by throwing.
 */
#include "host/fake_host.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "host/exit_files.hpp"
#include "host/locks.hpp"

namespace host {

FakeHost::FakeHost() {
  previous_ = install(this);
  begin_lock_waits();
}

// Nested fakes must go in reverse order of making, since each puts back the host it found.
FakeHost::~FakeHost() {
  install(previous_);
  set_break_handler(nullptr);
  begin_lock_waits();
  if (!temp_.empty()) {
    std::error_code ec;
    // The error code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(temp_, ec);
  }
}

const std::filesystem::path& FakeHost::temp_dir() {
  if (temp_.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "twtest.XXXXXX").string();
    // mkdtemp fills in the X's in place, so it needs a writable buffer.
    char* made = mkdtemp(tmpl.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    temp_ = made;
  }
  return temp_;
}

void FakeHost::type(std::string_view keys) {
  keys_.put_back(keys);
}

void FakeHost::schedule(Event e) {
  script_.push_back(std::move(e));
  // Stable, so events for the same moment are released in the order they were scheduled.
  std::stable_sort(script_.begin(), script_.end(),
                   [](const Event& a, const Event& b) { return a.at_us < b.at_us; });
}

void FakeHost::type_after(double seconds, std::string_view keys) {
  schedule({now_us_ + static_cast<int64_t>(seconds * 1e6), Event::key, std::string(keys)});
}

void FakeHost::sysop_types_after(double seconds, std::string_view keys) {
  schedule({now_us_ + static_cast<int64_t>(seconds * 1e6), Event::console_key, std::string(keys)});
}

void FakeHost::arrive_after(double seconds, std::string_view bytes) {
  schedule({now_us_ + static_cast<int64_t>(seconds * 1e6), Event::line, std::string(bytes)});
}

void FakeHost::break_after(double seconds) {
  schedule({now_us_ + static_cast<int64_t>(seconds * 1e6), Event::brk, {}});
}

void FakeHost::end_input_after(double seconds) {
  schedule({now_us_ + static_cast<int64_t>(seconds * 1e6), Event::eof, {}});
}

void FakeHost::advance(double seconds) {
  now_us_ += static_cast<int64_t>(seconds * 1e6);
  release_due();
}

void FakeHost::set_wall(WallTime t) {
  wall_base_ = t;
  wall_base_us_ = now_us_;
}

std::string FakeHost::take_output() {
  std::string s;
  s.swap(out);
  return s;
}

void FakeHost::release_due() {
  // The script is sorted, so the first event still ahead ends the loop; one due exactly now is
  // released.
  while (!script_.empty() && script_.front().at_us <= now_us_) {
    Event e = script_.front();
    script_.pop_front();
    if (e.kind == Event::key)
      keys_.put_back(e.bytes);
    else if (e.kind == Event::console_key)
      keys_.from_console(e.bytes, e.at_us);
    else if (e.kind == Event::line)
      keys_.from_caller(e.bytes);
    else if (e.kind == Event::brk)
      break_ = true;
    else
      ended_ = true;
  }
}

void FakeHost::caller_gone_check() {
  if (ended_ && keys_.empty()) end_process(0);
}

int64_t FakeHost::next_event_us() const {
  return script_.empty() ? std::numeric_limits<int64_t>::max() : script_.front().at_us;
}

void FakeHost::write(std::string_view bytes) {
  out.append(bytes);
}

// A waiting key wins over a pending break or a passed deadline. With a deadline 5 s away and a key
// scripted at 2 s, the clock moves 2 s and the key is returned; with no key it moves 5 s and gives
// -1. A break also gives -1 and stays set until clear_break.
int FakeHost::next_key(int64_t deadline_us) {
  release_due();
  for (;;) {
    if (!keys_.empty()) return keys_.pop();
    caller_gone_check();
    if (break_ || deadline_us <= now_us_) return -1;
    int64_t next = next_event_us();
    if (next == std::numeric_limits<int64_t>::max() &&
        deadline_us == std::numeric_limits<int64_t>::max()) {
      throw Starved();
    }
    now_us_ = std::max(now_us_, std::min(next, deadline_us));
    release_due();
  }
}

bool FakeHost::key_pending() {
  release_due();
  caller_gone_check();
  return !keys_.empty();
}

bool FakeHost::input_ended() {
  release_due();
  return ended_ && keys_.empty();
}

WallTime FakeHost::wall_now() {
  int64_t elapsed_us = now_us_ - wall_base_us_;
  // Counted in hundredths so that the carry into seconds is right: 1,239,000 us after a base with
  // 0 hundredths adds 123, giving one second more and 23 hundredths.
  int64_t epoch_cs = wall_base_.epoch_seconds * 100 + wall_base_.hundredths + elapsed_us / 10000;
  return wall_time(epoch_cs / 100, static_cast<int>(epoch_cs % 100), Zone::utc);
}

// Keys do not cut the sleep short; a break does, and so does a hang-up with no key left.
bool FakeHost::sleep_until(int64_t deadline_us) {
  release_due();
  for (;;) {
    caller_gone_check();
    if (break_) return false;
    if (deadline_us <= now_us_) return true;
    int64_t next = next_event_us();
    // An event exactly at the deadline takes the path below, so a break at that moment still
    // returns false.
    if (next > deadline_us) {
      now_us_ = deadline_us;
      release_due();
      return !break_;
    }
    now_us_ = std::max(now_us_, next);
    release_due();
  }
}

bool FakeHost::break_pending() {
  release_due();
  return break_;
}

void FakeHost::clear_break() {
  break_ = false;
}

void FakeHost::console_status_bar(std::string_view line80) {
  last_status_bar = std::string(line80);
  console_events.push_back("status " + last_status_bar);
}

void FakeHost::console_tone(int hz, int ms) {
  console_events.push_back("tone " + std::to_string(hz) + " " + std::to_string(ms));
}

void FakeHost::console_cursor(Cursor shape) {
  // Indexed by the enum's value, so the order must follow Cursor's.
  const char* names[] = {"hidden", "normal", "solid"};
  console_events.push_back(std::string("cursor ") + names[static_cast<int>(shape)]);
}

void FakeHost::console_clear() {
  console_events.push_back("clear");
}

void FakeHost::console_page(bool ringing) {
  console_events.push_back(ringing ? "page on" : "page off");
}

void FakeHost::console_info(std::string_view text) {
  console_infos.emplace_back(text);
}

int FakeHost::run_shell(const std::string& command) {
  shell_commands.push_back(command);
  if (shell_results.empty()) return 0;
  int r = shell_results.front();
  shell_results.pop_front();
  return r;
}

SpawnResult FakeHost::run_program(const std::vector<std::string>& argv, const Redirect& redirect) {
  programs.push_back(argv);
  // One entry for each call, empty when nothing is fed, so that indexes match those of programs.
  program_stdin.push_back(redirect.feed_stdin ? redirect.stdin_data : std::string());
  if (program_results.empty()) return SpawnResult{true, 0, {}};
  SpawnResult r = program_results.front();
  program_results.pop_front();
  return r;
}

int FakeHost::run_interactive_shell() {
  ++interactive_shells;
  return 0;
}

void FakeHost::end_process(int code) {
  // Comes before the throw, which leaves the function at once.
  delete_exit_files();
  throw ProcessEnded{code};
}

}  // namespace host
