/*
 * Decides whether a caller is let on at logon by running the JavaScript module twgate.js under
 * Node.js on copies of the node's files, with check_pass_record as the fallback. decide_call takes
 * the built-in verdict first, then has run_logon_module copy the files into a scratch directory,
 * start the module and turn the line it prints into yes, no or no answer. A yes or no from the
 * module overrides the built-in verdict; without one the built-in verdict stands and the note says
 * why.
 */
#include "tools/runner/logon_check.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "tools/runner/local_bbs.hpp"

extern char** environ;

namespace twrun {
namespace {

namespace fs = std::filesystem;

// How long the module may take: it reads one small file.
constexpr int kModuleTimeoutMs = 10000;

// Both spellings are tried because names may be case-sensitive; the copy keeps the spelling it was
// found under.
const char* const kCopied[] = {"twpass.dat", "xtrn.dat", "XTRN.DAT", "door32.sys", "DOOR32.SYS"};

// Monotonic, so a change of the system clock neither shortens nor stretches a deadline. 5 s and
// 250,000,000 ns give 5250.
int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Copies the ordinary files the module may look at into `to`, with their
// modification times.
bool copy_node_files(const std::string& from, const std::string& to) {
  for (const char* name : kCopied) {
    const std::string src = from + "/" + name;
    struct stat st {};
    // A missing file is no failure: the module then sees it missing too. A file that is there but
    // can't be copied ends the run without a verdict.
    if (stat(src.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::error_code ec;
    const std::string dst = to + "/" + name;
    if (!fs::copy_file(src, dst, ec)) return false;
    // A plain copy would carry the present time, so a file left by an earlier call would look new.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (utimensat(AT_FDCWD, dst.c_str(), times, 0) != 0) return false;
  }
  return true;
}

// Runs argv with its output to a pipe; what it printed, or nothing when it
// could not be started, timed out or failed.
std::optional<std::string> run_for_output(const std::vector<std::string>& argv) {
  int out[2];
  // Close-on-exec keeps both pipe ends out of the module; the dup2 onto descriptor 1 below leaves
  // it just its standard output.
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or read would never see end of file after the module
  // exits.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return std::nullopt;
  }
  std::string text;
  const int64_t deadline = now_ms() + kModuleTimeoutMs;
  bool timed_out = false;
  for (;;) {
    const int64_t left = deadline - now_ms();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) continue;  // the deadline, seen at the loop's top
    if (r < 0) {
      // A poll that fails would fail again at once: the module is given up
      // (the runner's own rule decides) rather than spun on to the deadline.
      timed_out = true;
      break;
    }
    char buf[256];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > 4096) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  // Killed before the wait below, which would otherwise last as long as a hung module does. The
  // wait is needed either way, to leave no zombie.
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

}  // namespace

// Looks for "node" in every directory before trying "nodejs". Returns an empty string when neither
// is executable.
std::string find_node_js() {
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (const char* name : {"node", "nodejs"}) {
    size_t at = 0;
    // With "/a:/b", at goes 0, 3, 6 and the loop ends, as 6 is past the length 5. Empty entries
    // are skipped, not taken as the current directory.
    while (at <= dirs.size()) {
      size_t end = dirs.find(':', at);
      if (end == std::string::npos) end = dirs.size();
      const std::string dir = dirs.substr(at, end - at);
      at = end + 1;
      if (dir.empty()) continue;
      const std::string candidate = dir + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return "";
}

// A regular file in the home directory wins over the one in the source tree, whose path is
// returned unchecked.
std::string logon_module_path(const std::string& home_dir) {
  const std::string installed = home_dir + "/twgate.js";
  struct stat st {};
  if (stat(installed.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return installed;
  return std::string(TW_SOURCE_DIR) + "/dist/twgate.js";
}

std::optional<bool> run_logon_module(const std::string& node_js, const std::string& module,
                                     const std::string& node_dir, int node, int user,
                                     int64_t logon_time) {
  const char* tmp = std::getenv("TMPDIR");
  std::string scratch = std::string(tmp && *tmp ? tmp : "/tmp") + "/twrun-logon.XXXXXX";
  // mkdtemp replaces the X's in place, so scratch then holds the real name.
  if (!mkdtemp(scratch.data())) return std::nullopt;
  std::optional<bool> verdict;
  if (copy_node_files(node_dir, scratch)) {
    const std::optional<std::string> said = run_for_output(
        {node_js, std::string(TW_SOURCE_DIR) + "/tests/js/stand_ins.js", module, scratch + "/",
         std::to_string(node), std::to_string(user), std::to_string(logon_time)});
    // The match is exact, newline included. Other output, or none, leaves the verdict empty, which
    // is not a refusal.
    if (said == "let in\n") verdict = true;
    if (said == "hang up\n") verdict = false;
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return verdict;
}

Verdict decide_call(const std::string& module, const std::string& node_dir, int node, int user,
                    int64_t logon_time, std::string node_js) {
  const PassCheck own = check_pass_record(node_dir, node, user, logon_time);
  Verdict v{own.let_in, own.why, false, ""};
  if (node_js.empty()) node_js = find_node_js();
  if (node_js.empty()) {
    v.note = "Node.js is not installed: the runner's own copy of twgate.js's rule decided";
    return v;
  }
  const std::optional<bool> by_module =
      run_logon_module(node_js, module, node_dir, node, user, logon_time);
  if (!by_module) {
    v.note = module + " could not be run under " + node_js +
             ": the runner's own copy of its rule decided";
    return v;
  }
  v.by_module = true;
  v.let_in = *by_module;
  // A disagreement is noted, but v.why keeps the built-in check's reason even when the module
  // decided otherwise.
  if (*by_module != own.let_in)
    v.note = std::string("twgate.js ") + (*by_module ? "lets the caller in" : "hangs up") +
             " where the runner's copy of its rule " + (own.let_in ? "lets him in" : "hangs up") +
             " (" + own.why + "): twgate.js decides";
  return v;
}

}  // namespace twrun
