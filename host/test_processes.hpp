// Many processes at once, as the nodes of a BBS run: for the tests of shared
// files, locks and counters.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace host::testing {

// Runs body(i) for i from 0 to n - 1 in n processes at once and expects each
// to end with 0: what body returns, 1 if it throws.
template <class F>
void at_once(int n, F&& body) {
  std::vector<pid_t> children;
  for (int i = 0; i < n; ++i) {
    pid_t pid = fork();
    if (pid < 0) {
      ADD_FAILURE() << "fork failed after " << i << " processes";
      break;
    }
    if (pid == 0) {
      int code = 1;
      try {
        code = body(i);
      } catch (...) {
      }
      _exit(code);
    }
    children.push_back(pid);
  }
  for (size_t i = 0; i < children.size(); ++i) {
    int status = 0;
    EXPECT_EQ(waitpid(children[i], &status, 0), children[i]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "process " << i << " ended with status " << status;
  }
}

}  // namespace host::testing
