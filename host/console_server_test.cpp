/*
 * Plays the console's end of a Unix socket pair against a ConsoleServer and checks the frames,
 * keys and breaks that cross it. No poll loop runs: the tests call ready() and accept_pending()
 * themselves, so input counts only after such a call, while output goes out as soon as the socket
 * takes it. The replay table feeds a detached server and then attaches, so what arrives is the
 * screen copy alone. The last two tests use a real listening socket in a temporary directory. A
 * descriptor given to attach() belongs to the server from then on; the tests close only their own
 * end.
 */
#include "host/console_server.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/console_protocol.hpp"
#include "host/fake_host.hpp"
#include "host/files.hpp"

namespace host {
namespace {

namespace proto = console_proto;

// The sysop's end of a socket pair whose other end the server holds.
class ConsoleServerTest : public ::testing::Test {
 protected:
  // EXPECT rather than ASSERT, because a gtest ASSERT returns from its function and cannot be used
  // in a constructor. Both ends are non-blocking, which lets frames() stop when the socket is
  // empty.
  ConsoleServerTest() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    door_end = fds[0];
    console_end = fds[1];
  }
  // Closes only the console's end. The server closes door_end once it is attached, and a test that
  // never attaches it closes it itself.
  ~ConsoleServerTest() override {
    if (console_end >= 0) ::close(console_end);
  }
  // The frames waiting at the console's end, read until nothing more comes.
  std::vector<proto::Frame> frames() {
    char buf[4096];
    ssize_t n;
    // An empty non-blocking socket gives -1 and a closed one 0; either ends the loop.
    while ((n = ::recv(console_end, buf, sizeof buf, 0)) > 0)
      in.append(buf, static_cast<size_t>(n));
    std::vector<proto::Frame> got;
    while (auto f = proto::take_frame(in)) got.push_back(std::move(*f));
    return got;
  }
  // A failed ASSERT here leaves only this helper; the calling test goes on.
  void send_frame(proto::Type type, std::string_view payload = {}) {
    std::string f = proto::frame(type, payload);
    ASSERT_EQ(::send(console_end, f.data(), f.size(), 0), static_cast<ssize_t>(f.size()));
  }
  // Empties the queue, so a second call returns only keys that came in since. An extended key
  // shows as two characters, a zero and then its code.
  std::string queued() {
    std::string keys;
    while (!queue.empty()) keys += static_cast<char>(queue.pop());
    return keys;
  }

  // Declared before the server, which holds a reference to it, so it is destroyed after the
  // server.
  KeyQueue queue;
  ConsoleServer server{queue};
  int door_end = -1;
  int console_end = -1;
  // Received bytes not yet taken as frames; they stay here for the next frames() call.
  std::string in;
};

TEST_F(ConsoleServerTest, AConsoleThatAttachesIsGreetedWithTheStateSoFar) {
  const std::string bar(80, 'S');
  server.status_bar(bar);
  server.cursor(Cursor::hidden);
  server.screen("old screen\x1b[2Jmenu");
  server.screen(" text");  // nobody attached: kept, not sent
  server.page(true);
  server.info("doing=at menu main\n");
  server.info("doing=paging the sysop\npage=help\n");  // the last stands for all
  ASSERT_TRUE(server.attach(door_end));
  server.page(true);  // still ringing: nothing new
  server.tone(2000, 150);
  server.clear();
  server.page(false);

  auto got = frames();
  // Six frames of greeting (hello, status bar, cursor, page, info, screen), then tone, clear and
  // the page's end. The repeated page(true) adds none. ASSERT, since the lines below index up to
  // 8.
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[0].type, proto::hello);
  EXPECT_EQ(got[0].payload, proto::kHello);
  EXPECT_EQ(got[1].type, proto::status_bar);
  EXPECT_EQ(got[1].payload, bar);
  EXPECT_EQ(got[2].type, proto::cursor);
  // Built by count, because a "\0" literal would convert to an empty string.
  EXPECT_EQ(got[2].payload, std::string(1, '\0'));
  EXPECT_EQ(got[3].type, proto::page);
  EXPECT_EQ(got[3].payload, "\x01");
  EXPECT_EQ(got[4].type, proto::info);
  EXPECT_EQ(got[4].payload, "doing=paging the sysop\npage=help\n");
  // The caller's screen since its last clear.
  EXPECT_EQ(got[5].type, proto::screen);
  EXPECT_EQ(got[5].payload, "\x1b[2Jmenu text");
  int hz = 0, ms = 0;
  EXPECT_EQ(got[6].type, proto::tone);
  ASSERT_TRUE(proto::parse_tone(got[6].payload, &hz, &ms));
  EXPECT_EQ(hz, 2000);
  EXPECT_EQ(ms, 150);
  EXPECT_EQ(got[7].type, proto::clear);
  EXPECT_EQ(got[8].type, proto::page);
  EXPECT_EQ(got[8].payload, std::string(1, '\0'));
}

// What an attaching console is shown of the caller's screen: what followed
// the last clear, at most the last 64 KB, however the writes fell.
TEST(ConsoleReplayTest, ShowsTheScreenSinceTheLastClearUpTo64K) {
  const std::string clear = "\x1b[2J";
  const size_t limit = 64 * 1024;
  // 4 + 65546 bytes: the last 65536 are all 'C', so the clear falls outside what is shown.
  const std::string far_clear = clear + std::string(limit + 10, 'C');
  // 100 + 4 + 65534 = 65638 bytes, so the last 65536 start at offset 102, inside the clear: "2J"
  // is shown, then the 'D's.
  std::string straddling = std::string(100, 'A') + clear + std::string(limit - 2, 'D');
  // Many small writes, past what the copy keeps before it is cut.
  std::vector<std::string> small(30, std::string(1000, 'a'));
  // 30000 bytes of 'a', this clear at index 30, then 60000 bytes more. The total of 90004 exceeds
  // the copy's room of 81920, so it is cut while writing, yet the clear is within the last 65536
  // and must survive.
  small.push_back(clear);
  for (int i = 0; i < 60; ++i) small.push_back(std::string(1000, static_cast<char>('b' + i % 20)));
  std::string after_clear;
  for (size_t i = 31; i < small.size(); ++i) after_clear += small[i];
  std::vector<std::string> many(100, std::string(1000, 'x'));
  // The digit marks where each write begins, so a lost or shifted write changes the result. Of
  // 100000 bytes the last 65536 are due, starting 464 bytes into write 34.
  for (size_t i = 0; i < many.size(); ++i) many[i][0] = static_cast<char>('0' + i % 10);
  std::string all_many;
  for (const auto& w : many) all_many += w;
  // Each case gives the writes made while nobody is attached and the exact screen bytes expected
  // afterwards. In the case without a clear, 65535 + 2 bytes are one too many, so a single 'E' is
  // lost.
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    std::string shown;
  } cases[] = {
      {"clear in a long write's tail", {std::string(80000, 'A') + clear + "B" + "J"}, clear + "BJ"},
      {"clear before a long write's tail", {far_clear}, std::string(limit, 'C')},
      {"clear across the tail's start", {straddling}, straddling.substr(straddling.size() - limit)},
      {"J and half clears are text",
       {"x[2J", clear + "ab J\x1b[J[2J", "\x1b[2"},
       clear + "ab J\x1b[J[2J\x1b[2"},
      {"small writes add up", {"old", clear + "a", "bJ", "c"}, clear + "abJc"},
      {"no clear at all", {std::string(limit - 1, 'E'), "FG"}, std::string(limit - 2, 'E') + "FG"},
      {"a clear split over two writes", {"old\x1b[2", "Jnew"}, clear + "new"},
      {"small writes past the room, the clear in the last 64K", small, clear + after_clear},
      {"small writes past the room, no clear", many, all_many.substr(all_many.size() - limit)},
      {"a long write after small ones",
       {clear + "old", std::string(limit, 'L')},
       std::string(limit, 'L')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    KeyQueue queue;
    ConsoleServer server{queue};
    for (const auto& w : c.writes) server.screen(w);
    ASSERT_TRUE(server.attach(fds[0]));
    std::string in, shown;
    char buf[65536];
    for (;;) {
      while (server.wants_write()) server.ready(POLLOUT);
      ssize_t n = ::recv(fds[1], buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
    }
    // The screen may come in several frames, so their payloads are joined; the rest of the
    // greeting is skipped.
    while (auto f = proto::take_frame(in))
      if (f->type == proto::screen) shown += f->payload;
    EXPECT_EQ(shown.size(), c.shown.size());
    // Not EXPECT_EQ, which would print both strings, up to 64 KB each, on a mismatch. The size
    // check above gives the readable hint.
    EXPECT_TRUE(shown == c.shown);
    ::close(fds[1]);
  }
}

TEST_F(ConsoleServerTest, KeysAndBreaksComeInAcrossReads) {
  ASSERT_TRUE(server.attach(door_end));
  // Takes the greeting out of the way.
  frames();
  std::string both = proto::frame(proto::keys, "ab") + proto::frame(proto::keys, "\x1b[A") +
                     proto::frame(proto::brk);
  // A frame cut in two by the socket is taken when its rest arrives.
  ASSERT_EQ(::send(console_end, both.data(), 4, 0), 4);
  server.ready(POLLIN);
  EXPECT_EQ(queued(), "");
  ASSERT_EQ(::send(console_end, both.data() + 4, both.size() - 4, 0),
            static_cast<ssize_t>(both.size() - 4));
  EXPECT_FALSE(server.break_requested());
  server.ready(POLLIN);
  // The local cursor key as the PC keyboard gave it.
  EXPECT_EQ(queued(), std::string("ab\0H", 4));
  EXPECT_TRUE(server.break_requested());
  server.clear_break();
  EXPECT_FALSE(server.break_requested());
}

TEST_F(ConsoleServerTest, ASecondConsoleIsToldTheNodeIsBusy) {
  ASSERT_TRUE(server.attach(door_end));
  int second[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, second), 0);
  // The refused descriptor is closed by the server, so only second[1] is left to close here.
  EXPECT_FALSE(server.attach(second[0]));
  std::string busy(16, '\0');
  ssize_t n = ::recv(second[1], busy.data(), busy.size(), 0);
  ASSERT_GT(n, 0);
  busy.resize(static_cast<size_t>(n));
  auto f = proto::take_frame(busy);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->type, proto::busy);
  EXPECT_EQ(::recv(second[1], busy.data(), 1, 0), 0) << "closed after";
  ::close(second[1]);
  EXPECT_TRUE(server.attached());
}

TEST_F(ConsoleServerTest, AConsoleThatGoesAwayIsDroppedAndItsLastKeysCount) {
  ASSERT_TRUE(server.attach(door_end));
  send_frame(proto::keys, "q");
  ::close(console_end);
  // Keeps the destructor from closing the same descriptor number again.
  console_end = -1;
  // The key and the hang-up are reported together, and the key must be read before the drop. The
  // drop may take more than one call; the bound keeps a failure from looping forever.
  for (int i = 0; i < 4 && server.attached(); ++i) server.ready(POLLIN | POLLHUP);
  EXPECT_FALSE(server.attached());
  EXPECT_EQ(queued(), "q");
}

TEST_F(ConsoleServerTest, AConsoleThatStopsReadingIsDroppedNotWaitedFor) {
  ASSERT_TRUE(server.attach(door_end));
  const std::string block(60000, 'x');
  // At most 6,000,000 bytes that nobody reads: the socket fills, then the backlog passes its limit
  // and the server drops the console.
  for (int i = 0; i < 100 && server.attached(); ++i) server.screen(block);
  EXPECT_FALSE(server.attached());
  // What reached the socket before the drop can still be read; then the end.
  frames();
  char byte;
  // 0 is the end of the stream; a connection still open but empty would give -1.
  EXPECT_EQ(::recv(console_end, &byte, 1, 0), 0);
}

TEST_F(ConsoleServerTest, ListensInTheNodeDirectoryAndCloseTakesAllDown) {
  ::close(door_end);
  FakeHost fake;  // for its temporary directory
  const std::string dir = fake.temp_dir().string();
  const std::string sock = join(dir, proto::kSocketName);
  server.listen(dir);
  ASSERT_GE(server.listen_fd(), 0);
  struct stat st;
  ASSERT_EQ(::lstat(sock.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Connecting succeeds once the listener has queued it, before any accept, so one thread can play
  // both sides.
  ASSERT_EQ(proto::connect_path(client, sock), 0);
  server.accept_pending();
  ASSERT_TRUE(server.attached());
  std::string hello(64, '\0');
  ssize_t n = ::recv(client, hello.data(), hello.size(), 0);
  ASSERT_GT(n, 0);
  hello.resize(static_cast<size_t>(n));
  auto f = proto::take_frame(hello);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->type, proto::hello);

  // Listening again (a second start-up) takes the old socket down first.
  server.listen(dir);
  // Listening again drops the attached console too, which the client sees as the end of its stream
  // below.
  EXPECT_FALSE(server.attached());
  ASSERT_GE(server.listen_fd(), 0);
  server.close();
  EXPECT_LT(server.listen_fd(), 0);
  EXPECT_NE(::lstat(sock.c_str(), &st), 0);
  EXPECT_EQ(::recv(client, hello.data(), 1, 0), 0);
  ::close(client);

  // Anything but a socket under the name is the sysop's: no console then.
  ASSERT_TRUE(write_file(sock, "mine"));
  server.listen(dir);
  EXPECT_LT(server.listen_fd(), 0);
  EXPECT_EQ(read_file(sock), "mine");
}

// The socket goes into the node directory whatever case the name of the
// directory is given in, and takes the place of one a door left behind.
TEST_F(ConsoleServerTest, ListensInPlaceOfALeftSocketUnderAnyCaseOfTheNodeDirectory) {
  ::close(door_end);
  FakeHost fake;
  const std::string dir = fake.temp_dir().string();
  ASSERT_EQ(::mkdir(join(dir, "Node1").c_str(), 0755), 0);
  const std::string sock = join(join(dir, "Node1"), proto::kSocketName);
  for (const char* asked : {"Node1", "NODE1", "node1/"}) {
    SCOPED_TRACE(asked);
    // Removes the previous round's socket, so that the bind below finds the name free.
    server.close();
    int left = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Closing a bound socket leaves its name in the directory, just as a door that died would.
    ASSERT_EQ(proto::bind_path(left, sock), 0);
    ::close(left);
    server.listen(join(dir, asked));
    ASSERT_GE(server.listen_fd(), 0);
    int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Connects by the directory's real name, which shows that the socket went into Node1 however
    // it was asked for.
    EXPECT_EQ(proto::connect_path(client, sock), 0);
    ::close(client);
  }
  server.close();
  struct stat st;
  EXPECT_NE(::lstat(sock.c_str(), &st), 0);
}

}  // namespace
}  // namespace host
