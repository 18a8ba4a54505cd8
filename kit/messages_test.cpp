/*
 * Runs the message dialogue and the append path against a sandboxed BBS of five nodes, with typed
 * keys fed to a fake host and its output caught. The fixture fills the kit's shared state so that
 * the door is node 1. Tests then compare the message files with independently built texts, and
 * NODE.DAB byte for byte with its starting image, so that a stray write to a record shows up. The
 * last two tests bring in other writers: one creates a file in the middle of a send to all nodes,
 * the other has two processes append at the same moment.
 */
#include "kit/messages.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>
#include <utility>

#include "host/locks.hpp"
#include "kit/test_support.hpp"
#include "tests/harness/sandbox.hpp"

namespace kit {
namespace {

// Spells the expected bytes out again instead of calling the kit's own builder, so a change to the
// message format makes the tests fail. The leading bell also marks where a message starts, which
// the two-process test relies on to split a file.
std::string one_node(int from, const std::string& sender, const std::string& text) {
  char head[16];
  std::snprintf(head, sizeof head, "Node %2d: ", from);
  return std::string("\a\001_\001w\001h") + head + "\001g" + sender +
         "\001n\001g sent you a message:\r\n\001w\001h\001"
         "4" +
         text + "\001n\r\n";
}

std::string all_nodes(int from, const std::string& sender, const std::string& text) {
  std::string m = one_node(from, sender, text);
  size_t at = m.find(" sent you a message:");
  // 20 is the length of " sent you a message:"; the two forms differ in nothing else.
  return m.replace(at, 20, " sent all nodes a message:");
}

// Five nodes that cover the cases the dialogue tells apart: itself, a node in use, one refusing
// messages, an idle one and a quiet one. The extra bytes of node 5 are non-zero so that a test can
// see them survive a rewrite of the record.
class Messages : public KitTest {
 protected:
  Messages() {
    box.users = {"Sysop", "Joe Caller", "Carol", "Dave"};
    box.nodes = {
        {3, 0, 0, 2, 0, 0, 0, 0},           // this node
        {3, 0, 2, 1, 0, 0, 0, 0},           // the sysop
        {3, 0, 1, 3, 2400, 0x0010, 0, 0},   // Carol wants no messages
        {0, 0, 0, 0, 0, 0, 0, 0},           // waiting for call
        {4, 0, 0, 4, 0, 0, 0, 0x0A0B0C0D},  // quiet node
    };
    box.write_bbs();
    drop_info.ctrl_dir = box.ctrl_dir() + "/";
    drop_info.data_dir = box.data_dir() + "/";
    drop_info.node_count = 5;
    drop_info.node_number = 1;
    drop_info.name = "Joe Caller";
    // Below sysop level; tests that need a sysop raise it to 90.
    drop_info.level = 50;
    node_file.open_shared(box.ctrl_dir() + "/NODE.DAB", O_RDWR, host::Share::deny_none);
  }
  std::string msgs(int n) {
    char name[16];
    std::snprintf(name, sizeof name, "/msgs/n%03d.msg", n);
    return box.read(box.data_dir() + name).value_or("<none>");
  }
  NodeRecord node(int n) {
    NodeRecord r;
    EXPECT_TRUE(get_node_record(n, r, false));
    return r;
  }
  std::string dab() { return box.read(box.ctrl_dir() + "/NODE.DAB").value(); }
  std::string original_dab() { return harness::node_dab_bytes(box.nodes); }
  harness::Sandbox box;
};

TEST_F(Messages, RestrictedCaller) {
  drop_info.restrictions = "  C                       ";
  send_message();
  EXPECT_EQ(host.out, "You cannot send messages.\r\n");
}

TEST_F(Messages, ToOneNode) {
  host.type("2Hello there\r");
  send_message();
  EXPECT_EQ(msgs(2), one_node(1, "Joe Caller", "Hello there"));
  // Compares the whole field, so a further bit set by mistake would fail too.
  EXPECT_EQ(node(2).misc, kMiscMessageWaiting);
  // Nothing else in the node file changed.
  std::string want = original_dab();
  // Node 2's record starts at byte 15, and its misc field takes bytes 7 and 8, low byte first. The
  // high byte becoming 0x08 is therefore the flag 0x0800.
  want[15 + 8] = '\x08';
  EXPECT_EQ(dab(), want);
  // The default of 2 comes from node_list, which picks the first other active node when none has
  // been messaged yet.
  EXPECT_NE(host.out.find("Number of node to send message to, All, or Quit [2]: 2\r\nMessage: "),
            std::string::npos)
      << testing::PrintToString(host.out);
  EXPECT_EQ(last_node_messaged, 2);
}

// Enter gives no number, so the target is last_node_messaged, which listing the nodes has just set
// to 2.
TEST_F(Messages, EnterAloneTakesTheLastNodeMessaged) {
  host.type("\rHi\r");
  send_message();
  EXPECT_EQ(msgs(2), one_node(1, "Joe Caller", "Hi"));
}

TEST_F(Messages, CtrlCAtThePromptAnswersLikeEnter) {
  host.type(
      "\x03"
      "Hi\r");
  send_message();
  EXPECT_EQ(msgs(2), one_node(1, "Joe Caller", "Hi"));
}

TEST_F(Messages, HiddenSenderIsUnknown) {
  box.nodes[0].misc = kMiscAnonymous;
  box.write_bbs();
  host.type("2x\r");
  send_message();
  EXPECT_EQ(msgs(2), one_node(1, "UNKNOWN USER", "x"));
}

// Each case must end with its refusal before the message line is asked for. Node 5 is quiet, and
// an ordinary caller gets the same answer for it as for the idle node 4. The last case shows that
// sysop level does not lift the ban on messaging oneself.
TEST_F(Messages, Refusals) {
  const struct {
    std::string typed;
    int level;
    const char* text;
  } cases[] = {
      {"1", 50, "\r\nThere's no need to send a message to yourself.\r\n"},
      {"4", 50, "\r\nNode 4 is not in use.\r\n"},
      {"5", 50, "\r\nNode 5 is not in use.\r\n"},
      {"3", 50, "\r\nDon't bug Carol.\r\n"},
      {"1", 90, "\r\nThere's no need to send a message to yourself.\r\n"},
  };
  for (const auto& c : cases) {
    drop_info.level = static_cast<uint8_t>(c.level);
    host.type(c.typed);
    host.take_output();
    send_message();
    std::string out = host.take_output();
    // With a shorter output the subtraction below would wrap round and substr would throw, so the
    // test stops here first.
    ASSERT_GE(out.size(), strlen(c.text));
    EXPECT_EQ(out.substr(out.size() - strlen(c.text)), c.text) << c.typed;
  }
  EXPECT_FALSE(std::filesystem::exists(box.data_dir() + "/msgs/n003.msg"));
  EXPECT_EQ(dab(), original_dab());
}

// Covers quitting at the prompt, Enter on an empty message to one node and to all, and Ctrl-C at
// the message line.
TEST_F(Messages, QuitOrEmptyTextSendsNothing) {
  for (const char* typed : {"q", "2\r", "A\r", "\r\x03"}) {
    host.type(typed);
    send_message();
    // No key may be left over: that would mean the dialogue ended earlier than the case intends.
    EXPECT_FALSE(host.key_pending()) << typed;
  }
  EXPECT_TRUE(std::filesystem::is_empty(box.data_dir() + "/msgs"));
  EXPECT_EQ(dab(), original_dab());
}

TEST_F(Messages, ToAllNodesAsACaller) {
  host.type("AFirst\r");
  send_message();
  host.type("aSecond\r");
  send_message();
  EXPECT_EQ(msgs(2), all_nodes(1, "Joe Caller", "First") + all_nodes(1, "Joe Caller", "Second"));
  // Node 1 is the sender, node 3 refuses messages, node 4 is idle and node 5 is quiet, which
  // leaves only node 2.
  for (int n : {1, 3, 4, 5}) EXPECT_EQ(msgs(n), "<none>") << n;
  std::string want = original_dab();
  want[15 + 8] = '\x08';  // flagged once, with two messages waiting
  EXPECT_EQ(dab(), want);
}

TEST_F(Messages, ToAllNodesAsASysop) {
  drop_info.level = 90;
  host.type("AStaff meeting\r");
  send_message();
  std::string m = all_nodes(1, "Joe Caller", "Staff meeting");
  EXPECT_EQ(msgs(2), m);
  EXPECT_EQ(msgs(3), m);  // a sysop is not refused
  EXPECT_EQ(msgs(5), m);  // and sees the quiet node
  EXPECT_EQ(msgs(4), "<none>");
  EXPECT_EQ(node(5).misc, kMiscMessageWaiting);
  // Flagging rewrites the whole record, so the extra bytes must come back as they were:
  // 0x0A0B0C0D, low byte first.
  EXPECT_EQ(node(5).extra, (std::array<uint8_t, 4>{0x0D, 0x0C, 0x0B, 0x0A}));
}

TEST_F(Messages, ASysopMayMessageANodeNotInUse) {
  drop_info.level = 90;
  host.type("4Call me\r");
  send_message();
  // The message waits in the file; a node without a caller is not flagged.
  EXPECT_EQ(msgs(4), one_node(1, "Joe Caller", "Call me"));
  EXPECT_EQ(dab(), original_dab());
}

TEST_F(Messages, MessageFileNames) {
  EXPECT_EQ(node_message_path(7), box.data_dir() + "/msgs/n007.msg");  // the BBS's own case
  box.write_file(box.data_dir() + "/msgs/n007.msg", "old\r\n");
  EXPECT_EQ(node_message_path(7), box.data_dir() + "/msgs/n007.msg");
  append_node_message(7, "new\r\n");
  EXPECT_EQ(box.read(box.data_dir() + "/msgs/n007.msg"), "old\r\nnew\r\n");
}

// With the folder gone there is no case on disk to follow, so the path in the complaint keeps the
// upper-case spelling.
TEST_F(Messages, MessageFileThatCannotBeOpened) {
  std::filesystem::remove_all(box.data_dir() + "/msgs");
  append_node_message(2, "lost?\r\n");
  EXPECT_EQ(host.out, "Couldn't open " + box.data_dir() + "/MSGS/N002.MSG for append\r\n");
  EXPECT_EQ(dab(), original_dab());  // no flag for a message that is not there
}

// A host whose waits take real time, so that two processes retrying a
// shared file give each other room as on a real board.
class SleepyHost : public host::FakeHost {
 public:
  // Sleeps for the time asked, but at most 60 ms a call, then lets FakeHost do its own part of the
  // wait.
  bool sleep_until(int64_t deadline_us) override {
    int64_t wait = deadline_us - monotonic_us();
    if (wait > 0)
      std::this_thread::sleep_for(std::chrono::microseconds(std::min<int64_t>(wait, 60000)));
    return FakeHost::sleep_until(deadline_us);
  }
};

// A message to all nodes appends to each node's file in the case it has on
// disk, also when another writer makes it while the door is at work: here
// while the door waits for node 3's file, which another node holds.
TEST_F(Messages, ToAllNodesFindsEachFileInTheCaseOnDisk) {
  class OtherWriter : public host::FakeHost {
   public:
    std::function<void()> on_wait;
    bool sleep_until(int64_t deadline_us) override {
      // Emptied before it is called, so the action runs at the first wait only; the check at the
      // end of the test uses this to tell that a wait took place.
      if (on_wait) std::exchange(on_wait, nullptr)();
      return FakeHost::sleep_until(deadline_us);
    }
  } writer;
  const std::string folder = box.data_dir() + "/msgs/";
  box.write_file(folder + "N002.MSG", "old 2\r\n");  // the sysop's own case
  // Creates node 3's file and locks it, so that the door has to wait there with node 5 still to
  // come.
  int held = open((folder + "n003.msg").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(held, 0);
  ASSERT_TRUE(host::lock_range(held, 0, 0));
  // By this time the door has already looked at the folder. A listing not kept up to date would
  // miss N005.Msg and make a second file, n005.msg. Closing the descriptor lets go of the lock, so
  // the door can go on.
  writer.on_wait = [&] {
    box.write_file(folder + "N005.Msg", "old 5\r\n");
    close(held);
  };
  drop_info.level = 90;
  writer.type("AStaff meeting\r");
  send_message();

  std::string m = all_nodes(1, "Joe Caller", "Staff meeting");
  EXPECT_EQ(box.read(folder + "N002.MSG"), "old 2\r\n" + m);
  EXPECT_EQ(box.read(folder + "n003.msg"), m);
  EXPECT_EQ(box.read(folder + "N005.Msg"), "old 5\r\n" + m);
  // Exactly three files: no node got a second one in another case, and the idle node 4 got none.
  EXPECT_EQ(host::list_files(folder),
            (std::vector<std::string>{"N002.MSG", "N005.Msg", "n003.msg"}));
  EXPECT_FALSE(writer.on_wait) << "the door never waited for node 3's file";
}

// Two processes act as nodes 1 and 2, each writing 200 messages to the other and 200 to node 3.
// Node 3 thus has two competing writers, while the files of nodes 1 and 2 have one each.
// append_node_message does not look at node 3's wish for no messages; only the dialogue does.
TEST_F(Messages, TwoNodesAtTheSameMoment) {
  constexpr int kEach = 200;
  // The pipe is a starting signal: a read returns 0 once every write end is closed, so the
  // children wait until the parent closes its own.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> kids;
  for (int me : {1, 2}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A write end left open here would keep this child's own read from ever seeing the end of
      // the pipe.
      close(go[1]);
      SleepyHost sleepy;
      reset_kit_state();
      drop_info.ctrl_dir = box.ctrl_dir() + "/";
      drop_info.data_dir = box.data_dir() + "/";
      drop_info.node_count = 5;
      drop_info.node_number = static_cast<uint8_t>(me);
      channel_open = true;
      // A descriptor inherited over fork shares the parent's open file description, so each child
      // opens NODE.DAB for itself.
      node_file.open_shared(box.ctrl_dir() + "/NODE.DAB", O_RDWR, host::Share::deny_none);
      char byte;
      if (read(go[0], &byte, 1) != 0) _exit(3);
      for (int i = 0; i < kEach; ++i) {
        std::string text = "from " + std::to_string(me) + " number " + std::to_string(i);
        // 3 - me is the other node: 1 writes to 2 and 2 to 1.
        append_node_message(3 - me, one_node(me, "N" + std::to_string(me), text));
        append_node_message(3, one_node(me, "N" + std::to_string(me), text));
      }
      // Any output means that the kit complained, and is reported as status 4. _exit leaves
      // without running the destructors, so the child does not tear down what it shares with the
      // parent.
      _exit(sleepy.out.empty() ? 0 : 4);
    }
    kids.push_back(pid);
  }
  close(go[0]);
  close(go[1]);  // both start now
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  // Every message whole, in its own file, in each sender's order.
  auto split = [](const std::string& file) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at < file.size()) {
      size_t next = file.find('\a', at + 1);
      if (next == std::string::npos) next = file.size();
      parts.push_back(file.substr(at, next - at));
      at = next;
    }
    return parts;
  };
  for (int target : {1, 2, 3}) {
    std::vector<std::string> got = split(msgs(target));
    std::vector<int> next(3, 0);
    for (const auto& m : got) {
      int from = m.find("Node  1: ") != std::string::npos ? 1 : 2;
      // Each sender has its own counter from 0, so the two may be interleaved in any way, but a
      // lost, repeated or reordered message fails.
      std::string text = "from " + std::to_string(from) + " number " + std::to_string(next[from]++);
      EXPECT_EQ(m, one_node(from, "N" + std::to_string(from), text)) << "node " << target;
    }
    if (target == 3) {
      EXPECT_EQ(next[1], kEach);
      EXPECT_EQ(next[2], kEach);
    } else {
      EXPECT_EQ(next[3 - target], kEach);
      EXPECT_EQ(next[target], 0);
    }
  }
  // Each target flagged, nothing else of the node file touched.
  std::string want = original_dab();
  // The high misc bytes of the three records, at offsets 8, 23 and 38.
  for (int n : {1, 2, 3}) want[(n - 1) * 15 + 8] |= 0x08;
  EXPECT_EQ(dab(), want);
}

}  // namespace
}  // namespace kit
