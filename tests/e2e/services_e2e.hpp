// Helpers of the services' and the new-user door's scenarios.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

#include "tests/harness/pty_session.hpp"
#include "tests/harness/sandbox.hpp"

namespace services_e2e {

// The run of plain text with the most letters in a screen or prompt: what
// the caller's screen shows of it whatever colours, frames and cursor moves
// the distribution gives it, so the scenarios follow its wording.
inline std::string plain_text(std::string_view bytes) {
  std::string best, run;
  auto letters = [](const std::string& t) {
    int n = 0;
    for (char c : t) n += std::isalpha(static_cast<unsigned char>(c)) != 0;
    return n;
  };
  auto close_run = [&] {
    while (!run.empty() && run.back() == ' ') run.pop_back();
    while (!run.empty() && run.front() == ' ') run.erase(run.begin());
    if (letters(run) > letters(best)) best = run;
    run.clear();
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == 1) {  // a colour code and its letter
      ++i;
      close_run();
    } else if (c == 0x1B) {  // an ANSI sequence up to its final letter
      while (i + 1 < bytes.size() && !std::isalpha(static_cast<unsigned char>(bytes[i + 1]))) ++i;
      ++i;
      close_run();
    } else if (c >= 0x20 && c < 0x7F) {
      run += static_cast<char>(c);
    } else {
      close_run();
    }
  }
  close_run();
  return best;
}

// What the caller sees of STRINGS.DAT line n of the sandbox's home directory.
inline std::string prompt(const harness::Sandbox& box, int n) {
  std::string text = box.read(box.home_dir() + "/STRINGS.DAT").value_or("");
  size_t start = 0;
  for (int i = 1; i < n && start != std::string::npos; ++i) {
    start = text.find('\n', start);
    if (start != std::string::npos) ++start;
  }
  if (start == std::string::npos) return "(no line " + std::to_string(n) + ")";
  std::string shown =
      plain_text(std::string_view(text).substr(start, text.find('\n', start) - start));
  // Never an empty text, which every wait would find at once.
  return shown.empty() ? "(no text in line " + std::to_string(n) + ")" : shown;
}

// What the caller sees of a screen file in the sandbox's home directory.
inline std::string screen(const harness::Sandbox& box, const std::string& name) {
  auto bytes = box.read(box.home_dir() + "/" + name);
  std::string shown = bytes ? plain_text(*bytes) : "";
  return shown.empty() ? "(no text in " + name + ")" : shown;
}

}  // namespace services_e2e
