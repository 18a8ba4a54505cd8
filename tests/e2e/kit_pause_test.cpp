// The door kit's pause in the real gate door, and its hot keys: a start-up
// that had to wait for the BBS's user file leaves its collision message on
// the caller's screen, so the door's first screen clear pauses first; from
// that pause the caller sees his times and the node list and sends a node
// message that the BBS will find.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "host/locks.hpp"
#include "tests/e2e/gate_session.hpp"
#include "tests/e2e/held_file.hpp"

namespace {

using namespace std::chrono_literals;
using e2e::HeldFile;
using gate_e2e::GateDoor;

TEST(KitPause, HotKeysAtThePauseAfterACollision) {
  GateDoor door;
  harness::Sandbox& sb = door.sandbox();
  // Node 2 is in use by the sysop, reading mail.
  sb.nodes = {{3, 0, 0, 2, 0, 0, 0, 0}, {3, 0, 2, 1, 0, 0, 0, 0}, {0}, {0}};
  std::unique_ptr<HeldFile> held;
  door.prepare = [&held](harness::Sandbox& s) {
    // Thirty attempts: ten at once and twenty a clock tick apart.
    held = std::make_unique<HeldFile>(s.data_dir() + "/USER/NAME.DAT", 30);
  };
  door.start();
  ASSERT_TRUE(held->held());
  harness::PtySession& s = door.session();

  const std::string names = sb.data_dir() + "/USER/NAME.DAT";
  ASSERT_TRUE(s.wait_for("[Hit a key] ", 10s)) << s.describe();
  // The message names the file and the retries the open needed.
  const std::string head = "\r\nNOPEN COLLISION - File: " + names + " Count: ";
  const std::string& transcript = s.transcript();
  size_t at = transcript.find(head);
  ASSERT_NE(at, std::string::npos) << s.describe();
  size_t digits = at + head.size();
  size_t end = transcript.find("\r\n", digits);
  ASSERT_NE(end, std::string::npos) << s.describe();
  std::string number = transcript.substr(digits, end - digits);
  ASSERT_FALSE(number.empty());
  ASSERT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << number;
  int count = std::stoi(number);
  EXPECT_GE(count, 26);
  EXPECT_LE(count, 50);
  held->join();

  s.consume();
  s.type("\x14");  // Ctrl-T
  ASSERT_TRUE(s.wait_for("\r\nTime Left : 00:59:5")) << s.describe();
  s.consume();
  s.type("\x15");  // Ctrl-U
  ASSERT_TRUE(
      s.wait_for("Node  2: \033[0m\033[32m\033[1mSysop\033[0m\033[32m reading mail "
                 "locally\r\n"))
      << s.describe();
  s.consume();
  s.type("\x10");  // Ctrl-P
  ASSERT_TRUE(s.wait_for("uit [2]: ")) << s.describe();
  s.type("2");
  ASSERT_TRUE(s.wait_for("Message: ")) << s.describe();
  s.consume();
  // The caller's Down arrow neither sends the message nor types; his Left
  // arrow moves back over a slip.
  s.type("Ready\033[B when you arX\033[De\r");
  // The pause comes back where it was.
  ASSERT_TRUE(s.wait_for("[Hit a key] ")) << s.describe();

  EXPECT_EQ(sb.read(sb.data_dir() + "/msgs/n002.msg").value_or("<none>"),
            "\a\001_\001w\001hNode  1: \001gJoe Caller\001n\001g sent you a message:\r\n"
            "\001w\001h\001"
            "4Ready when you are\001n\r\n");
  std::string dab = sb.read(sb.ctrl_dir() + "/NODE.DAB").value_or("");
  std::string want = harness::node_dab_bytes(sb.nodes);
  want[15 + 8] = '\x08';  // node 2: a message is waiting
  EXPECT_EQ(dab, want);

  // Any other key ends the pause: the prompt is erased and the screen
  // clear that was waiting goes out.
  s.consume();
  s.type(" ");
  ASSERT_TRUE(s.wait_for("\b \b\b \b\033[0m\033[2J\033[H")) << s.describe();
  s.hangup();
  s.wait_exit(10s);
}

}  // namespace
