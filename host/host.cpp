/*
 * Passes the door's calls to the one installed Host and adds what is the same for every host: text
 * line ends, break service and the count of waits. The forwarding functions dereference g_host, so
 * install has to come before them. A wait counts itself, services a pending break, flushes, and
 * only then blocks.
 */
#include "host/host.hpp"

#include <ctime>
#include <limits>

namespace host {
namespace {
Host* g_host = nullptr;
uint64_t g_waits = 0;
std::function<void()> g_break_handler;
}  // namespace

WallTime wall_time(int64_t epoch_seconds, int hundredths, Zone zone) {
  const time_t secs = static_cast<time_t>(epoch_seconds);
  struct tm tm {};
  if (zone == Zone::local)
    localtime_r(&secs, &tm);
  else
    gmtime_r(&secs, &tm);
  WallTime w;
  // tm counts years from 1900 and months from 0: 951782399 in UTC gives 100 and 1, stored as 2000
  // and 2.
  w.year = tm.tm_year + 1900;
  w.month = tm.tm_mon + 1;
  w.day = tm.tm_mday;
  w.hour = tm.tm_hour;
  w.minute = tm.tm_min;
  w.second = tm.tm_sec;
  w.hundredths = hundredths;
  w.epoch_seconds = epoch_seconds;
  return w;
}

Host& current() {
  return *g_host;
}

Host* current_or_null() {
  return g_host;
}

Host* install(Host* h) {
  Host* old = g_host;
  g_host = h;
  return old;
}

void set_break_handler(std::function<void()> handler) {
  g_break_handler = std::move(handler);
}

bool service_break() {
  if (!g_host->break_pending()) return false;
  // Cleared first, so a handler that itself waits for a key does not service the same break again.
  g_host->clear_break();
  if (g_break_handler) g_break_handler();
  return true;
}

void write_text(std::string_view bytes) {
  // Each run up to a line end goes out as it stands, the line end as CR LF.
  while (!bytes.empty()) {
    size_t nl = bytes.find('\n');
    if (nl == std::string_view::npos) {
      g_host->write(bytes);
      return;
    }
    if (nl > 0) g_host->write(bytes.substr(0, nl));
    g_host->write("\r\n");
    bytes.remove_prefix(nl + 1);
  }
}

void write_binary(std::string_view bytes) {
  g_host->write(bytes);
}
void flush() {
  g_host->flush();
}
int64_t monotonic_us() {
  return g_host->monotonic_us();
}
WallTime wall_now() {
  return g_host->wall_now();
}

int next_key(int64_t deadline_us) {
  note_wait();
  service_break();
  g_host->flush();
  int key = g_host->next_key(deadline_us);
  // A break may have cut the wait short; -1 goes back either way.
  if (key < 0) service_break();
  return key;
}

uint64_t waits() {
  return g_waits;
}

void note_wait() {
  ++g_waits;
}

int read_key_blocking() {
  return next_key(std::numeric_limits<int64_t>::max());
}

bool key_pending() {
  return g_host->key_pending();
}
bool input_ended() {
  return g_host->input_ended();
}
void set_write_time_out(int64_t us) {
  g_host->set_write_time_out(us);
}

bool sleep_until(int64_t deadline_us) {
  note_wait();
  // Unlike next_key, which goes on to wait for its key, a break already pending cancels the sleep.
  if (service_break()) return false;
  g_host->flush();
  if (g_host->sleep_until(deadline_us)) return true;
  service_break();
  return false;
}

void end_process(int code) {
  g_host->end_process(code);
  __builtin_unreachable();
}

}  // namespace host
