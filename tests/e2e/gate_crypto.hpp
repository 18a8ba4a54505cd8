// The sysop's rlock steps for the gate's scenarios with an encrypted
// configuration: run rlock as the sysop would, encrypt a home directory, make
// a new key.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/harness/pty_session.hpp"
#include "tests/harness/sandbox.hpp"

namespace gate_e2e {

// Runs rlock in `dir` as the sysop would; its exit code.
inline int rlock(const std::string& dir, std::vector<std::string> args) {
  const std::string program = harness::program_path("rlock");
  args.insert(args.begin(), program);
  pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// DATA.CFG encrypted in place with a new key file, and encryption on.
inline void encrypt_home(harness::Sandbox& sb) {
  const std::string home = sb.home_dir();
  ASSERT_EQ(rlock(home, {"/g", "twiosys.002"}), 0);
  ASSERT_EQ(rlock(home, {"/e", "DATA.CFG", "DATA.CFG", "/Ktwiosys.002"}), 0);
  sb.write_file(home + "/USECRYPT.DAT", "1\r\n");
}

// A new key made and moved over twiosys.002, as the manual tells the sysop;
// with `reencrypt`, DATA.CFG is encrypted again with it first.
inline void new_key(const std::string& home, bool reencrypt) {
  if (reencrypt) {
    ASSERT_EQ(rlock(home, {"/d", "DATA.CFG", "data.txt", "/Ktwiosys.002"}), 0);
  }
  ASSERT_EQ(rlock(home, {"/g", "twiosys.new"}), 0);
  if (reencrypt) {
    ASSERT_EQ(rlock(home, {"/e", "data.txt", "DATA.CFG", "/Ktwiosys.new"}), 0);
    std::filesystem::remove(home + "/data.txt");
  }
  std::filesystem::rename(home + "/twiosys.new", home + "/twiosys.002");
}

}  // namespace gate_e2e
