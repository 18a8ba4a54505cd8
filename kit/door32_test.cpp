/*
 * Tests DOOR32.SYS from its bytes up to a whole start-up. The Door32Parse tests feed text to
 * parse_door32, the Door32Session test checks that the record and the XTRN.DAT lines made from it
 * agree, and the LoadDoor32 tests run load_drop_file on a sandbox board with the file put in
 * different places. They start from kTelnet and change single lines, or write a shorter file.
 * Those on the sandbox share the kit's globals and the host's caller socket, which the fixture
 * sets up and resets.
 */
#include "kit/door32.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "host/telnet_socket.hpp"
#include "kit/test_support.hpp"
#include "tests/harness/sandbox.hpp"

namespace kit {
namespace {

// The line end follows the last line too, and fewer than eleven lines may be given to make a short
// file.
std::string door32(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
  std::string s;
  for (const auto& l : lines) s += l + end;
  return s;
}

const std::vector<std::string> kTelnet = {
    "2", "7", "38400", "Mystic BBS 1.12", "14", "Joan Real", "Joan", "60", "45", "1", "3"};

TEST(Door32Parse, EveryLine) {
  Door32Parse p = parse_door32(door32(kTelnet));
  ASSERT_EQ(p.error, "");
  const Door32& d = p.door32;
  EXPECT_TRUE(d.telnet());
  EXPECT_EQ(d.socket, 7);
  EXPECT_EQ(d.baud, 38400);
  EXPECT_EQ(d.bbs, "Mystic BBS 1.12");
  EXPECT_EQ(d.user_number, 14);
  EXPECT_EQ(d.real_name, "Joan Real");
  EXPECT_EQ(d.alias, "Joan");
  EXPECT_EQ(d.level, 60);
  EXPECT_EQ(d.minutes_left, 45);
  EXPECT_EQ(d.emulation, 1);
  EXPECT_EQ(d.node_number, 3);
  // Line feeds alone, blanks around the values and a Ctrl-Z after the file.
  std::vector<std::string> padded = kTelnet;
  // The leading blanks and the trailing blank with its tab are removed by different steps in
  // lines_of, so both sides are padded.
  for (auto& l : padded) l = "  " + l + " \t";
  Door32Parse q = parse_door32(door32(padded, "\n") +
                               "\x1A"
                               "junk");
  ASSERT_EQ(q.error, "");
  EXPECT_EQ(q.door32.socket, 7);
  EXPECT_EQ(q.door32.alias, "Joan");
  EXPECT_EQ(q.door32.node_number, 3);
}

TEST(Door32Parse, LinesItCannotUseAreNamed) {
  struct Case {
    std::string comm, socket, error;
  } cases[] = {
      {"", "0", "DOOR32.SYS line 1: comm type \"\" is not 0 (local), 1 (serial) or 2 (telnet)\r\n"},
      {"3", "0",
       "DOOR32.SYS line 1: comm type \"3\" is not 0 (local), 1 (serial) or 2 (telnet)\r\n"},
      {"2x", "0",
       "DOOR32.SYS line 1: comm type \"2x\" is not 0 (local), 1 (serial) or 2 (telnet)\r\n"},
      {"2", "", "DOOR32.SYS line 2: socket \"\" is not a descriptor number\r\n"},
      {"2", "-1", "DOOR32.SYS line 2: socket \"-1\" is not a descriptor number\r\n"},
      {"2", "COM1", "DOOR32.SYS line 2: socket \"COM1\" is not a descriptor number\r\n"},
      // On standard I/O line 2 is not looked at.
      {"0", "COM1", ""},
      {"1", "", ""},
  };
  // The other nine lines stay valid, so an error can come from these two alone; an empty error
  // means the file is accepted.
  for (const auto& c : cases) {
    std::vector<std::string> lines = kTelnet;
    lines[0] = c.comm;
    lines[1] = c.socket;
    EXPECT_EQ(parse_door32(door32(lines)).error, c.error) << c.comm << "/" << c.socket;
  }
}

TEST(Door32Parse, ShortFilesAndWildValuesStayInRange) {
  // One line is enough for a local caller: the ten missing ones read as empty, and empty numbers
  // as 0.
  Door32Parse p = parse_door32("0\r\n");
  ASSERT_EQ(p.error, "");
  EXPECT_FALSE(p.door32.telnet());
  EXPECT_EQ(p.door32.socket, -1);
  EXPECT_EQ(p.door32.node_number, 0);
  std::vector<std::string> wild = kTelnet;
  wild[7] = "99999";                // level
  wild[8] = "-5";                   // minutes
  wild[10] = "123456789012345678";  // node
  wild[9] = "9";                    // emulation
  const Door32 d = parse_door32(door32(wild)).door32;
  // Out of range values end at the nearer bound: 99999 stops at 999 and becomes 255, -5 becomes 0,
  // and emulation 9 becomes 4.
  EXPECT_EQ(d.level, 255);
  EXPECT_EQ(d.minutes_left, 0);
  EXPECT_EQ(d.node_number, 255);
  EXPECT_EQ(d.emulation, 4);
}

TEST(Door32Session, TheCallerAsTheDropFileLinesGiveHim) {
  std::vector<std::string> lines = kTelnet;
  lines[6] = "";      // no alias: the real name
  lines[8] = "2000";  // minutes: more seconds than the record holds
  const Door32 d = parse_door32(door32(lines)).door32;
  const DropInfo info = drop_info_from_door32(d, "/bbs/temp3/");
  EXPECT_EQ(info.name, "Joan Real");
  EXPECT_EQ(info.level, 60);
  EXPECT_EQ(info.user_number, 14);
  EXPECT_EQ(info.node_number, 3);
  EXPECT_EQ(info.time_left, 65535);
  EXPECT_EQ(info.term_flags, 3);
  // No node file, no user file, no node messages.
  EXPECT_EQ(info.ctrl_dir, "");
  // Empty directories are what make load_drop_file pass over NODE.DAB and USER/NAME.DAT.
  EXPECT_EQ(info.data_dir, "");
  EXPECT_EQ(info.exec_dir, "");

  // The readers of the drop file's lines by number find the same caller.
  const std::string xtrn = xtrn_lines_from_door32(d);
  DropParse again = parse_drop_file(xtrn, "/bbs/temp3/", "/x");
  EXPECT_EQ(again.info.name, "Joan Real");
  EXPECT_EQ(again.info.node_number, 3);
  EXPECT_EQ(again.info.level, 60);
  EXPECT_EQ(again.info.user_number, 14);
  EXPECT_EQ(again.info.time_left, 65535);
  EXPECT_EQ(again.info.term_flags, 3);
}

// A sandbox board with its own XTRN.DAT, where node 1 is the node directory; each test adds the
// DOOR32.SYS it needs.
class LoadDoor32 : public KitTest {
 protected:
  LoadDoor32() {
    box.write_bbs();
    node_dir = box.node_dir(1) + "/";
  }
  // The caller's socket is kept by the host and not by this object, so a telnet test would
  // otherwise leave it set for the next one.
  ~LoadDoor32() override { host::reset_call_link(); }
  // The tests take -1 to mean that load_drop_file returned, and 1 that it ended the process with a
  // message.
  int load() {
    return exit_code_of([] { load_drop_file(); });
  }
  // With XTRN.DAT gone, DOOR32.SYS has to carry the session. The other two files go as well, so a
  // start-up that still tried to open them would end with code 1.
  void board_without_xtrn() {
    std::filesystem::remove(node_dir + "XTRN.DAT");
    std::filesystem::remove(box.ctrl_dir() + "/NODE.DAB");
    std::filesystem::remove(box.data_dir() + "/USER/NAME.DAT");
  }
  harness::Sandbox box;
};

TEST_F(LoadDoor32, AloneItIsTheSession) {
  board_without_xtrn();
  std::vector<std::string> lines = kTelnet;
  lines[0] = "0";
  box.write_file(node_dir + "door32.sys", door32(lines));
  ASSERT_EQ(load(), -1) << host.out;
  EXPECT_EQ(drop_info.name, "Joan");
  EXPECT_EQ(drop_info.node_number, 3);
  EXPECT_FALSE(node_file.is_open());
  EXPECT_EQ(drop_stand_in, xtrn_lines_from_door32(parse_door32(door32(lines)).door32));
  EXPECT_EQ(host::caller_socket(), -1);
}

TEST_F(LoadDoor32, XtrnDatStaysTheSourceOfWhatItHolds) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::vector<std::string> lines = kTelnet;
  lines[1] = std::to_string(sv[0]);
  box.write_file(node_dir + "DOOR32.SYS", door32(lines));
  ASSERT_EQ(load(), -1) << host.out;
  // The name in the sandbox's XTRN.DAT, not the "Joan" of DOOR32.SYS, which here supplies the line
  // and nothing else.
  EXPECT_EQ(drop_info.name, "Joe Caller");
  EXPECT_TRUE(node_file.is_open());
  EXPECT_EQ(drop_stand_in, "");
  // The line is the socket the file names.
  EXPECT_EQ(host::caller_socket(), sv[0]);
  close(sv[0]);
  close(sv[1]);
}

TEST_F(LoadDoor32, FoundInTheStartUpDirectory) {
  board_without_xtrn();
  const auto cwd = std::filesystem::current_path();
  const std::string start = box.root() + "/start";
  std::filesystem::create_directories(start);
  // load_drop_file takes its start-up directory from the current one, so the test has to move
  // there first.
  std::filesystem::current_path(start);
  box.write_file(start + "/Door32.Sys", door32({"0", "0", "0", "BBS", "5", "Al"}));
  const int code = load();
  // Restored before the assertion, which leaves the test at once when it fails and would strand
  // later tests in this directory.
  std::filesystem::current_path(cwd);
  ASSERT_EQ(code, -1) << host.out;
  EXPECT_EQ(drop_info.name, "Al");
  EXPECT_EQ(drop_info.user_number, 5);
}

TEST_F(LoadDoor32, AConnectionThatIsNoneEndsTheStartUp) {
  int fds[2];
  // A pipe end is an open descriptor with a valid number but no socket, so it passes the parser
  // and is refused by use_caller_socket.
  ASSERT_EQ(pipe(fds), 0);
  std::vector<std::string> lines = kTelnet;
  lines[1] = std::to_string(fds[0]);
  box.write_file(node_dir + "door32.sys", door32(lines));
  // XTRN.DAT is still there, yet the start-up ends: a line that cannot be used is not passed over
  // in its favour.
  EXPECT_EQ(load(), 1);
  EXPECT_EQ(host.take_output(),
            "DOOR32.SYS line 2: descriptor " + lines[1] + " is not the caller's connection\r\n");
  EXPECT_EQ(host::caller_socket(), -1);
  // With neither drop file the door stops as before.
  board_without_xtrn();
  std::filesystem::remove(node_dir + "door32.sys");
  // No record came from DOOR32.SYS this time, so the missing XTRN.DAT is fatal again.
  EXPECT_EQ(load(), 1);
  EXPECT_EQ(host.take_output(), "Can't open " + node_dir + "XTRN.DAT\r\n");
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace kit
