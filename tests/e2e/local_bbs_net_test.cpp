// The local BBS facing the network: raw sockets as hostile or hurried
// callers. A burst of fifty connections is answered whole; compressed input
// that was never agreed to, a flood of typing and replies never read each
// end that call alone, with the runner's memory held to its caps.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/local_bbs.hpp"

namespace {

using namespace std::chrono_literals;
using e2e::LocalBbs;

// A loopback connection to the runner, not waited for (-1 when no socket).
int dial(const std::string& port, bool blocking) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  // A small receive buffer: a caller who does not read fills it at once.
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends as much of the bytes as the line takes within the time; how many.
size_t send_for(int fd, const std::string& bytes, std::chrono::milliseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  size_t sent = 0;
  while (sent < bytes.size() && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    if (p.revents & (POLLERR | POLLHUP)) break;
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  return sent;
}

// The runner's peak resident memory in kilobytes (VmHWM), or -1.
long peak_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long kb = -1;
  while (in >> key) {
    if (key == "VmHWM:") {
      in >> kb;
      break;
    }
    in.ignore(1 << 20, '\n');
  }
  return kb;
}

// The runner's log line that names the reason a call was hung up.
testing::AssertionResult hung_up_for(LocalBbs& bbs, const std::string& why) {
  return bbs.server().wait_for(why + ": hung up", 20s);
}

TEST(LocalBbsNet, FiftyCallersAtOnceAreEachAnswered) {
  LocalBbs bbs(4);
  ASSERT_TRUE(bbs.up()) << bbs.server().describe();
  constexpr int kCallers = 50;
  std::vector<int> fds;
  for (int i = 0; i < kCallers; ++i) fds.push_back(dial(bbs.port(), false));
  // Each is answered: the telnet options of a node, or the busy notice.
  std::vector<bool> answered(kCallers, false);
  int left = kCallers;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (left > 0 && std::chrono::steady_clock::now() < until) {
    std::vector<pollfd> p;
    for (int i = 0; i < kCallers; ++i)
      if (!answered[i] && fds[i] >= 0) p.push_back({fds[i], POLLIN, 0});
    if (::poll(p.data(), p.size(), 200) <= 0) continue;
    for (const pollfd& q : p) {
      if (!(q.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[512];
      if (::recv(q.fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        for (int i = 0; i < kCallers; ++i)
          if (fds[i] == q.fd && !answered[i]) answered[i] = true, --left;
      }
    }
  }
  EXPECT_EQ(left, 0) << left << " of " << kCallers << " callers got no answer in 10 s";
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
  EXPECT_TRUE(bbs.server().wait_for("all 4 nodes in use, hung up", 5s));
}

TEST(LocalBbsNet, CompressedTypingFloodsAndUnreadRepliesEachEndTheirOwnCall) {
  LocalBbs bbs(4);
  ASSERT_TRUE(bbs.up()) << bbs.server().describe();
  const long before = peak_kb(bbs.server().pid());
  ASSERT_GT(before, 0);

  // IAC SB COMPRESS2 IAC SE and then a deflate stream of 256 MB of zeros.
  {
    int fd = dial(bbs.port(), true);
    ASSERT_GE(fd, 0);
    std::string bytes = {'\xff', '\xfa', 86, '\xff', '\xf0'};
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 9), Z_OK);
    const std::string zeros(1 << 20, '\0');
    std::string out(1 << 16, '\0');
    for (int mb = 0; mb < 256; ++mb) {
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
      z.avail_in = static_cast<uInt>(zeros.size());
      do {
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, mb == 255 ? Z_FINISH : Z_NO_FLUSH);
        bytes.append(out.data(), out.size() - z.avail_out);
      } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    send_for(fd, bytes, 5s);
    EXPECT_TRUE(hung_up_for(bbs, "sent compressed input that was never agreed to"))
        << bbs.server().describe();
    ::close(fd);
  }
  // Four megabytes of typing the door cannot read as fast as it comes.
  {
    int fd = dial(bbs.port(), true);
    ASSERT_GE(fd, 0);
    send_for(fd, std::string(4 << 20, 'x'), 10s);
    EXPECT_TRUE(hung_up_for(bbs, "typed ahead more than 256 KB")) << bbs.server().describe();
    ::close(fd);
  }
  // A request the runner refuses, again and again, from a caller who never
  // reads the refusals: nine megabytes of them, past what the system's
  // socket buffers take (4 MB at most here).
  {
    int fd = dial(bbs.port(), true);
    ASSERT_GE(fd, 0);
    std::string dos;
    for (int i = 0; i < 3 << 20; ++i) dos += {'\xff', '\xfd', 24};
    send_for(fd, dos, 15s);
    EXPECT_TRUE(hung_up_for(bbs, "left more than 256 KB unread")) << bbs.server().describe();
    ::close(fd);
  }
  const long after = peak_kb(bbs.server().pid());
  std::printf("runner's peak memory: %ld KB before the three calls, %ld KB after\n", before, after);
  EXPECT_LT(after - before, 16 * 1024) << "kilobytes more at the runner's peak";
  // The runner still answers.
  int fd = dial(bbs.port(), true);
  ASSERT_GE(fd, 0);
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 5000), 1);
  ::close(fd);
}

// What the line brings within the time, until `want` bytes have come.
std::string read_for(int fd, size_t want, std::chrono::milliseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  std::string got;
  char buf[65536];
  while (got.size() < want && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Each byte the caller types reaches the door as typed, with the line's
// framing taken off even when a read splits it, and each byte the door
// writes reaches the caller with the framing put on, in order and whole
// however the writes and reads fall. The door sends back what it reads on
// its raw terminal, a NUL as "@" (the runner leaves a door's own NULs off
// the line).
TEST(LocalBbsNet, KeysAndScreenCrossTheRelayWholeHoweverTheReadsSplitThem) {
  const std::string door =
      (std::filesystem::temp_directory_path() / ("relay_echo." + std::to_string(getpid())))
          .string();
  {
    std::ofstream(door) << "#!/bin/sh\nexec stdbuf -o0 tr '\\000' '@'\n";
    ASSERT_EQ(::chmod(door.c_str(), 0755), 0);
  }
  struct Remove {
    std::string path;
    ~Remove() { std::filesystem::remove(path); }
  } remove_door{door};
  LocalBbs bbs(1, {"--door", door, "--cp437"});
  ASSERT_TRUE(bbs.up()) << bbs.server().describe();
  int fd = dial(bbs.port(), true);
  ASSERT_GE(fd, 0);
  // WILL ECHO, WILL SGA, DO SGA, WILL BINARY, DO BINARY.
  const std::string opening("\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03\xff\xfb\x00\xff\xfd\x00", 15);
  ASSERT_EQ(read_for(fd, opening.size(), 5s), opening);
  ASSERT_TRUE(bbs.server().wait_for(" started", 5s)) << bbs.server().describe();
  const auto pause = [] { std::this_thread::sleep_for(50ms); };
  struct Case {
    const char* what;
    std::vector<std::string> sent;  // each a send of its own, apart in time
    std::string back;               // what the door's echo brings back
  } cases[] = {
      {"a key in one piece", {"\x1b[B"}, "\x1b[B"},
      {"a key split across reads", {"\x1b", "[", "B"}, "\x1b[B"},
      {"byte FF, its escape split across reads",
       {"a\xff",
        "\xff"
        "b"},
       "a\xff\xff"
       "b"},
      {"Enter as CR NUL and as CR LF, as typed", {"\r", std::string("\0", 1), "\r\n"}, "\r@\r\n"},
      {"a negotiation split across reads, taken out", {"x\xff", "\xfd", "\x03y"}, "xy"},
  };
  for (const Case& c : cases) {
    for (const std::string& piece : c.sent) {
      ASSERT_EQ(send_for(fd, piece, 2s), piece.size()) << c.what;
      pause();
    }
    EXPECT_EQ(read_for(fd, c.back.size(), 5s), c.back) << c.what;
  }
  // Half a megabyte both ways at once, every eighth byte FF: the door's
  // screen outruns a single read and the line's buffers.
  std::string typed;
  for (int i = 0; typed.size() < (512u << 10); ++i)
    typed += static_cast<char>(i % 8 == 0 ? 0xff : 'a' + i % 26);
  ASSERT_EQ(typed.find('\0'), std::string::npos);
  std::string doubled, escaped;
  for (char ch : typed) {
    escaped += ch;
    doubled += ch;
    if (ch == '\xff') {
      escaped += ch;
      doubled += ch;
    }
  }
  // Typed in pieces the door keeps up with, under the runner's cap on typing
  // ahead; the caller reads nothing at first, so the door's screen waits in
  // the line and the runner.
  const auto type = [&](size_t from, size_t to) {
    for (size_t at = from; at < to; at += 4096) {
      send_for(fd, escaped.substr(at, std::min<size_t>(4096, to - at)), 2s);
      std::this_thread::sleep_for(1ms);
    }
  };
  type(0, 64u << 10);
  std::this_thread::sleep_for(300ms);
  std::string back;
  std::thread reader([&] { back = read_for(fd, doubled.size(), 20s); });
  type(64u << 10, escaped.size());
  reader.join();
  EXPECT_EQ(back.size(), doubled.size());
  EXPECT_TRUE(back == doubled) << "the echo differs from what was typed";
  ::close(fd);
  EXPECT_TRUE(bbs.server().wait_for("the caller dropped the line: the BBS ends the call", 20s))
      << bbs.server().describe();
}

}  // namespace
