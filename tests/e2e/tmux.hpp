// Programs on terminals of tmux, for the scenarios that read a screen as a
// modern terminal draws it (the sysop's console, a telnet caller).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

// Programs on terminals of tmux, a VT100-type terminal like the sysop's and
// the caller's: send keys, capture what the pane shows. tmux tells nobody
// when a pane changes, so a wait looks again every 50 ms until its deadline.
class Tmux {
 public:
  Tmux() : socket_("twtest" + std::to_string(getpid())) {}
  ~Tmux() { run({"kill-server"}); }
  void start(const std::string& name, int cols, int rows, const std::string& command) {
    run({"new-session", "-d", "-s", name, "-x", std::to_string(cols), "-y", std::to_string(rows),
         "env LANG=C.UTF-8 " + command + "; sleep 600"});
  }
  void keys(const std::string& name, const std::string& literal) {
    run({"send-keys", "-t", name, "-l", literal});
  }
  void key(const std::string& name, const std::string& key) { run({"send-keys", "-t", name, key}); }
  // Ends the program of a session with its terminal, as closing a window does.
  void kill(const std::string& name) { run({"kill-session", "-t", name}); }
  std::string capture(const std::string& name) {
    return output({"capture-pane", "-p", "-t", name});
  }
  // One character cell as the pane shows it: the glyph (UTF-8) and the
  // attributes a BBS screen draws with (the eight colours, bold, blink).
  struct Shown {
    std::string glyph = " ";
    int fg = 7, bg = 0;
    bool bold = false, blink = false;
  };
  // The pane's cells row by row, from capture-pane -e (whose colours carry
  // from one line into the next); a row ends where the pane's text does.
  std::vector<std::vector<Shown>> capture_cells(const std::string& name) {
    const std::string text = output({"capture-pane", "-e", "-p", "-t", name});
    std::vector<std::vector<Shown>> rows(1);
    Shown pen;
    for (size_t i = 0; i < text.size();) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == '\n') {
        rows.emplace_back();
        ++i;
      } else if (c == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
        size_t end = text.find_first_of("ABCDEFGHJKSTfmlh", i + 2);
        if (end == std::string::npos) break;
        if (text[end] == 'm') apply_sgr(pen, text.substr(i + 2, end - i - 2));
        i = end + 1;
      } else {
        size_t len = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        Shown cell = pen;
        cell.glyph = text.substr(i, len);
        rows.back().push_back(cell);
        i += len;
      }
    }
    return rows;
  }
  testing::AssertionResult wait_for(const std::string& name, const std::string& text,
                                    std::chrono::milliseconds timeout = 10s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    std::string shown;
    while (std::chrono::steady_clock::now() < until) {
      shown = capture(name);
      if (shown.find(text) != std::string::npos) return testing::AssertionSuccess();
      std::this_thread::sleep_for(50ms);
    }
    return testing::AssertionFailure() << "no \"" << text << "\" on " << name << ":\n" << shown;
  }

 private:
  std::vector<std::string> argv(std::vector<std::string> args) const {
    args.insert(args.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
    return args;
  }
  void run(std::vector<std::string> args) { output(std::move(args)); }
  std::string output(std::vector<std::string> args) {
    std::string cmd;
    for (const auto& a : argv(std::move(args))) {
      std::string q = "'";
      for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
      cmd += q + "' ";
    }
    std::string out;
    if (FILE* p = popen((cmd + "2>/dev/null").c_str(), "r")) {
      char buf[4096];
      for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      pclose(p);
    }
    return out;
  }
  static void apply_sgr(Shown& pen, const std::string& params) {
    std::vector<int> ps;
    size_t at = 0;
    do {
      size_t semi = params.find(';', at);
      std::string p = params.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
      ps.push_back(p.empty() ? 0 : std::atoi(p.c_str()));
      at = semi == std::string::npos ? std::string::npos : semi + 1;
    } while (at != std::string::npos);
    for (size_t k = 0; k < ps.size(); ++k) {
      const int v = ps[k];
      if (v == 0) {
        pen = Shown();
      } else if (v == 1) {
        pen.bold = true;
      } else if (v == 22) {
        pen.bold = false;
      } else if (v == 5) {
        pen.blink = true;
      } else if (v == 25) {
        pen.blink = false;
      } else if (v >= 30 && v <= 37) {
        pen.fg = v - 30;
      } else if (v == 39) {
        pen.fg = 7;
      } else if (v >= 40 && v <= 47) {
        pen.bg = v - 40;
      } else if (v == 49) {
        pen.bg = 0;
      } else if (v == 38 || v == 48) {
        k += k + 1 < ps.size() && ps[k + 1] == 5 ? 2 : 4;  // colours beyond the eight
      }
    }
  }
  std::string socket_;
};

// The first `count` rows of a capture, padded with empty ones.
inline std::vector<std::string> rows_of(const std::string& capture, size_t count) {
  std::vector<std::string> rows;
  std::istringstream in(capture);
  for (std::string l; rows.size() < count && std::getline(in, l);) rows.push_back(l);
  rows.resize(count);
  return rows;
}

}  // namespace e2e
