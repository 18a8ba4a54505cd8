/*
 * Checks the node records, their locks, the user names and the status lines against NODE.DAB and
 * NAME.DAT files written into a sandbox. The Nodes fixture sets up five nodes and four users, seen
 * by a caller on node 1, and each test changes drop_info, the files or the terminal from there.
 * Text sent to the caller is collected by the fixture's host, and take_output hands it over and
 * empties it, so each comparison covers only what came since the last one. Time is read from the
 * same host, which lets the lock test measure the waits.
 */
#include "kit/nodes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "host/locks.hpp"
#include "kit/test_support.hpp"
#include "tests/harness/sandbox.hpp"

namespace kit {
namespace {

// The shared setting of the tests: the files of a small BBS, and drop_info and node_file pointing
// at them.
class Nodes : public KitTest {
 protected:
  Nodes() {
    box.users = {"Sysop", "Joe Caller", "Carol", "Dave"};
    // The columns follow NodeRecord: status, errors, action, user, rate, misc, aux and the four
    // extra bytes. User numbers count from 1 in box.users, so user 2 on node 1 is Joe Caller.
    box.nodes = {
        {3, 0, 0, 2, 0, 0, 0, 0},                   // this node
        {3, 0, 11, 3, 28800, 0x0800, 750, 0},       // downloading, message waiting
        {4, 0, 20, 1, 0, 0, 0, 0},                  // quiet sysop
        {0, 0, 0, 0, 0, 0, 0, 0},                   // waiting for call
        {3, 2, 8, 4, 2400, 0x0011, 1, 0x01020304},  // hidden name, no messages
    };
    // Writes the files from box.users and box.nodes, so both have to be filled before it, and
    // NODE.DAB has to exist before it is opened below.
    box.write_bbs();
    drop_info.ctrl_dir = box.ctrl_dir() + "/";
    drop_info.data_dir = box.data_dir() + "/";
    drop_info.node_count = 5;
    drop_info.node_number = 1;
    // Below 90, so the tests see the lists as an ordinary caller unless they raise it.
    drop_info.level = 50;
    drop_info.program_names = {"Threshwyn 2000"};
    drop_info.local_chat_name = "The Sysop";
    drop_info.chat_partner_name = "The Guru";
    node_file.open_shared(box.ctrl_dir() + "/NODE.DAB", O_RDWR, host::Share::deny_none);
  }
  // Empties the output first, so that only the line for r is returned.
  std::string line_of(const NodeRecord& r, int n = 1) {
    host.take_output();
    node_status_line(n, r);
    return host.take_output();
  }
  harness::Sandbox box;
};

TEST_F(Nodes, RecordsAreLittleEndianFieldByField) {
  NodeRecord r;
  ASSERT_TRUE(get_node_record(5, r, false));
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.errors, 2);
  EXPECT_EQ(r.action, 8);
  EXPECT_EQ(r.user, 4);
  EXPECT_EQ(r.rate, 2400);
  EXPECT_EQ(r.misc, 0x0011);
  EXPECT_EQ(r.aux, 1);
  auto raw = encode_node_record(r);
  // Encoding what was decoded has to give the harness's own bytes for node 5 again. That covers
  // the extra bytes too, which are not compared by name above.
  EXPECT_EQ(std::string(raw.begin(), raw.end()), harness::node_dab_bytes({box.nodes[4]}));
}

TEST_F(Nodes, PutWritesTheRecordBackAndReleasesTheLock) {
  NodeRecord r;
  ASSERT_TRUE(get_node_record(2, r, true));
  // Another open file description (another node) cannot take the record now.
  int other = open((box.ctrl_dir() + "/NODE.DAB").c_str(), O_RDWR);
  // Node 2 holds bytes 15 to 29. This relies on locks that belong to the open file description:
  // locks owned by the process would be granted here, as both descriptors are in the same one.
  EXPECT_FALSE(host::lock_range(other, 15, 15));
  EXPECT_TRUE(host::lock_range(other, 30, 15));  // the next record is free
  host::unlock_range(other, 30, 15);
  r.misc = 0x1234;
  put_node_record(2, r);
  // Now free, because put_node_record released the range after its write.
  EXPECT_TRUE(host::lock_range(other, 15, 15));
  host::unlock_range(other, 15, 15);
  close(other);
  auto dab = box.read(box.ctrl_dir() + "/NODE.DAB").value();
  // misc is at offset 7 of the record, and 0x1234 is stored low byte first.
  EXPECT_EQ(dab.substr(15 + 7, 2), "\x34\x12");
  // Five records of 15 bytes: the write went into place and did not lengthen the file.
  EXPECT_EQ(dab.size(), 75u);
  EXPECT_EQ(host.out, "");
}

// Another program's read lock on the whole of NODE.DAB (any member of the
// BBS's group can take one) refuses every record lock: the first locked read
// makes all its attempts, later ones of the run only a few, so a message to
// every node is not held up once per node. A read without lock is not held.
TEST_F(Nodes, ALockKeptOnTheNodeFileCostsItsAttemptsOnce) {
  const int other = open((box.ctrl_dir() + "/NODE.DAB").c_str(), O_RDONLY);
  // Length 0 reaches to the end of the file, so this one lock stands in the way of each record.
  ASSERT_TRUE(host::lock_range(other, 0, 0, false));
  NodeRecord r;
  // A mark that a failed read must leave in place.
  r.misc = 0x4321;
  int64_t start = host.monotonic_us();
  EXPECT_FALSE(get_node_record(2, r, true));
  const int64_t first = host.monotonic_us() - start;
  EXPECT_EQ(r.misc, 0x4321);  // left as it was
  EXPECT_NE(host.take_output().find("Error unlocking and reading NODE.DAB"), std::string::npos);
  // 100 attempts with a pause of 1000 microseconds after each refusal.
  EXPECT_GE(first, 100'000);
  // Node 3 has not been tried before, so its short wait shows that the refusal is remembered for
  // the run and not for one record.
  for (int n : {3, 2}) {
    start = host.monotonic_us();
    EXPECT_FALSE(get_node_record(n, r, true));
    // Five attempts take about 5 ms, within a tenth of the first wait.
    EXPECT_LE(host.monotonic_us() - start, first / 10) << n;
  }
  EXPECT_TRUE(get_node_record(2, r, false));
  close(other);
  // Free again, a record is locked at the first attempt.
  start = host.monotonic_us();
  EXPECT_TRUE(get_node_record(2, r, true));
  // The clock has not moved, so there was no pause. node_lock_refused is still set, but it only
  // lowers the number of attempts.
  EXPECT_EQ(host.monotonic_us(), start);
  unlock_node_record(2);
}

TEST_F(Nodes, RecordOutsideTheFile) {
  NodeRecord r;
  r.user = 99;
  // Node 0 is refused before the file is touched. Node 6 starts at 75, right at the end of the
  // file, and node 200 lies far beyond it; both stop after one short read, with a single message.
  for (int n : {0, 6, 200}) {
    EXPECT_FALSE(get_node_record(n, r, true)) << n;
    EXPECT_EQ(host.take_output(), "\aError unlocking and reading NODE.DAB\r\n") << n;
  }
  EXPECT_EQ(r.user, 99);
}

TEST_F(Nodes, Username) {
  EXPECT_EQ(username(1), "Sysop");
  EXPECT_EQ(username(3), "Carol");
  EXPECT_EQ(username(4), "Dave");
  EXPECT_EQ(username(5), "UNKNOWN USER");  // just past the end
  // The largest number that the 16-bit user field of a record can hold.
  EXPECT_EQ(username(65535), "UNKNOWN USER");
  EXPECT_EQ(host.take_output(), "");
  // Only user 0 brings a complaint; the numbers past the end above were answered silently.
  EXPECT_EQ(username(0), "UNKNOWN USER");
  EXPECT_EQ(host.take_output(), "\ausername: called with zero usernumber\r\n");
}

TEST_F(Nodes, UsernameRecordLayout) {
  // Records of name_length + 2 bytes: user 3 of 25-character names at 54.
  std::string names = harness::name_dat_bytes({"Sysop", "Joe Caller", "Carol", ""});
  ASSERT_EQ(names.substr(54, 5), "Carol");
  box.write_file(box.data_dir() + "/USER/NAME.DAT", names);
  EXPECT_EQ(username(3), "Carol");
  // The fourth record exists but holds an empty name, unlike user 5 of the test before, who has no
  // record at all.
  EXPECT_EQ(username(4), "DELETED USER");
  box.write_file(box.data_dir() + "/USER/NAME.DAT",
                 harness::name_dat_bytes({"Sysop", "Joe", "A name of thirty characters..!"}, 30));
  // Has to change together with the file: records are now 32 bytes, so user 3 is found at 64 and
  // not at 54.
  drop_info.name_length = 30;
  EXPECT_EQ(username(3), "A name of thirty characte");  // at most 25
  EXPECT_EQ(username(2), "Joe");
}

// A pass over many users reads NAME.DAT once and answers as single looks do,
// to the last record cut short and past it.
TEST_F(Nodes, UserNamesHeldAnswerAsSingleLooks) {
  // With names of 25 characters the cut record of user 4 starts at 81, and with 30 at 96; both
  // times just 3 bytes are left to read.
  for (int length : {25, 30}) {
    std::string names = harness::name_dat_bytes({"Sysop", "", "A name of thirty characters..!"},
                                                static_cast<size_t>(length));
    names += "Eve";  // a last record without its end
    box.write_file(box.data_dir() + "/USER/NAME.DAT", names);
    drop_info.name_length = static_cast<uint8_t>(length);
    // Made anew for each length, since it keeps the names it read first and would not see the next
    // file.
    UserNames held;
    for (unsigned u : {1u, 2u, 3u, 4u, 5u, 400u, 0u}) {
      UserName once = look_up_user(u);
      UserName pass = held.look_up(u);
      EXPECT_EQ(pass.name, once.name) << length << " " << u;
      EXPECT_EQ(pass.complaint, once.complaint) << length << " " << u;
    }
    // Checked by its value as well, since the loop only shows that both ways agree.
    EXPECT_EQ(held.look_up(4).name, "Eve");
  }
}

// An empty data directory is passed over silently, while one that is set but has no NAME.DAT gives
// a complaint naming the path.
TEST_F(Nodes, UsernameWithoutItsFile) {
  drop_info.data_dir.clear();
  EXPECT_EQ(username(2), "UNKNOWN USER");
  EXPECT_EQ(host.take_output(), "");
  drop_info.data_dir = box.root() + "/nowhere/";
  EXPECT_EQ(username(2), "UNKNOWN USER");
  EXPECT_EQ(host.take_output(),
            "\ausername: couldn't open " + box.root() + "/nowhere/USER/NAME.DAT\r\n");
}

// Builds a record with the fields that vary most given first, which is not their order in
// NodeRecord. By default the user is number 3, Carol, and rate 0 makes her local.
NodeRecord rec(uint8_t status, uint8_t action = 0, uint16_t aux = 0, uint16_t misc = 0,
               uint16_t rate = 0, uint8_t errors = 0, uint16_t user = 3) {
  NodeRecord r;
  r.status = status;
  r.action = action;
  r.aux = aux;
  r.misc = misc;
  r.rate = rate;
  r.errors = errors;
  r.user = user;
  return r;
}

TEST_F(Nodes, StatusLines) {
  // Each row gives a record, the kind of viewer and the line without its line end. Status 12 has
  // no wording and leaves just the node label. Times are minutes from midnight: 750 is 12:30 pm,
  // 30 is 12:30 am and 719 is 11:59 am. Program 2 gets the general text because the fixture names
  // only one.
  const struct {
    NodeRecord r;
    bool sysop;
    const char* line;
  } cases[] = {
      {rec(0), false, "Node  1: Waiting for call"},
      {rec(1), false, "Node  1: At logon prompt"},
      {rec(2), false, "Node  1: New user applying for access Locally"},
      {rec(2, 0, 0, 0, 14400), false, "Node  1: New user applying for access at 14400bps"},
      {rec(5), false, "Node  1: Offline"},
      {rec(6), false, "Node  1: Networking"},
      {rec(7), false, "Node  1: Waiting for all nodes to become inactive"},
      {rec(8), false, "Node  1: Running external event"},
      {rec(9, 0, 4), false, "Node  1: Waiting for node 4 to finish external event"},
      {rec(12), false, "Node  1: "},
      {rec(4, 2), false, "Node  1: Waiting for call"},
      {rec(4, 2), true, "Node  1: Carol reading mail locally [Q]"},
      {rec(3, 11, 750), false, "Node  1: Carol downloading locally ETA 12:30 pm"},
      {rec(3, 11, 30), false, "Node  1: Carol downloading locally ETA 12:30 am"},
      {rec(3, 11, 800), false, "Node  1: Carol downloading locally ETA 01:20 pm"},
      {rec(3, 11, 719), false, "Node  1: Carol downloading locally ETA 11:59 am"},
      {rec(3, 8, 0), false, "Node  1: Carol at external program menu locally"},
      {rec(3, 8, 1), false, "Node  1: Carol running Threshwyn 2000 locally"},
      {rec(3, 8, 2), false, "Node  1: Carol running external program locally"},
      {rec(3, 16), false, "Node  1: Carol in local chat with The Sysop locally"},
      {rec(3, 17, 0), false, "Node  1: Carol in multinode global chat channel locally"},
      {rec(3, 17, 0x0105), false, "Node  1: Carol in multinode chat channel 5* locally"},
      {rec(3, 17, 0x2007), false, "Node  1: Carol in multinode chat channel 7 locally"},
      {rec(3, 18), false, "Node  1: Carol chatting with The Guru locally"},
      {rec(3, 22, 6), false, "Node  1: Carol in private chat with node 6 locally"},
      {rec(3, 23, 6), false, "Node  1: Carol paging node 6 for private chat locally"},
      {rec(3, 24, 2), false, "Node  1: Carol retrieving from device #2 locally"},
      {rec(3, 99), false, "Node  1: Carol 99 locally"},
      {rec(3, 15, 0, 0, 33600), false, "Node  1: Carol logging on at 33600bps"},
      {rec(3, 0, 0, 0x0001), false, "Node  1: UNKNOWN USER at main menu locally"},
      {rec(3, 0, 0, 0x0001), true, "Node  1: Carol at main menu locally [A]"},
      {rec(3, 0, 0, 0x083A), false, "Node  1: Carol at main menu locally (ALMP)"},
      {rec(0, 0, 0, 0x083A), false, "Node  1: Waiting for call (L)"},
      {rec(0, 0, 0, 0x0800), true, "Node  1: Waiting for call (M)"},
      {rec(3, 0, 0, 0x03C5), true, "Node  1: Carol at main menu locally [AIRUED]"},
      {rec(4, 0, 0, 0x0300), true, "Node  1: Carol at main menu locally [QED]"},
      {rec(0, 0, 0, 0, 0, 1), true, "Node  1: Waiting for call 1 error"},
      {rec(0, 0, 0, 0, 0, 3), true, "Node  1: Waiting for call 3 errors"},
      {rec(0, 0, 0, 0, 0, 3), false, "Node  1: Waiting for call"},
  };
  for (const auto& c : cases) {
    // The two levels on either side of the sysop limit, so a limit moved by one would show.
    drop_info.level = c.sysop ? 90 : 89;
    EXPECT_EQ(line_of(c.r), std::string(c.line) + "\r\n");
  }
}

// What the node list of the fixture shows, colour by colour.
const std::string kBright = "\033[1m";
// Green follows a bright colour here, and the reset is what takes the brightness off before the
// colour is set.
const std::string kToGreen = "\033[0m\033[32m";
// From plain green both brightness and colour have to change; the first line of a list gets by
// with kBright alone.
const std::string kToWhite = "\033[1m\033[37m";

TEST_F(Nodes, NodeListForACaller) {
  terminal(3);
  // Nodes 2 and 5 are counted. Node 1 is the caller's own, node 3 is quiet and node 4 waits for a
  // call.
  EXPECT_EQ(node_list(false), 2);
  EXPECT_EQ(host.take_output(), "\r\n" + kBright + "Node  2: " + kToGreen + kBright + "Carol" +
                                    kToGreen + " downloading at 28800bps ETA 12:30 pm (M)\r\n" +
                                    kToWhite + "Node  5: " + kToGreen + kBright + "UNKNOWN USER" +
                                    kToGreen + " running Threshwyn 2000 at 2400bps (P)\r\n");
  // No target was set, so the first node listed became the default.
  EXPECT_EQ(last_node_messaged, 2);
}

TEST_F(Nodes, NodeListForASysop) {
  terminal(3);
  drop_info.level = 99;
  // A target already set has to survive the list, even though node 4 is idle and not shown.
  last_node_messaged = 4;
  // Node 3 is now counted too, as a sysop sees quiet nodes. The own node is shown but left out of
  // the count.
  EXPECT_EQ(node_list(true), 3);
  EXPECT_EQ(host.take_output(),
            "\r\n" + kBright + "Node  1: " + kToGreen + kBright + "Joe Caller" + kToGreen +
                " at main menu locally\r\n" + kToWhite + "Node  2: " + kToGreen + kBright +
                "Carol" + kToGreen + " downloading at 28800bps ETA 12:30 pm (M)\r\n" + kToWhite +
                "Node  3: " + kToGreen + kBright + "Sysop" + kToGreen +
                " performing sysop activities locally [Q]\r\n" + kToWhite + "Node  5: " + kToGreen +
                kBright + "Dave" + kToGreen +
                " running Threshwyn 2000 at 2400bps (P) [A]\033[5m\033[1m\033[31m 2 errors\r\n");
  EXPECT_EQ(last_node_messaged, 4);
}

TEST_F(Nodes, StatusTextFromTheColourTheTerminalShows) {
  // Counts the calls of name_of, to show when a name is really looked up.
  int looked_up = 0;
  auto name_of = [&](unsigned u) {
    ++looked_up;
    return "user " + std::to_string(u);
  };
  // A copy, so that terminal flags and level can change here without touching drop_info.
  DropInfo info = drop_info;
  info.term_flags = 3;
  // Already bright white: no sequence before "Node"; the line ends green.
  NodeLine line = node_status_text(4, rec(3), info, 0x0F, name_of);
  EXPECT_EQ(line.text,
            "Node  4: " + kToGreen + kBright + "user 3" + kToGreen + " at main menu locally\r\n");
  EXPECT_EQ(line.colour, 2);
  // Without ANSI: no sequence at all, and the colour stays as it was.
  info.term_flags = 0;
  line = node_status_text(4, rec(3), info, 0x1F, name_of);
  EXPECT_EQ(line.text, "Node  4: user 3 at main menu locally\r\n");
  EXPECT_EQ(line.colour, 0x1F);
  EXPECT_EQ(looked_up, 2);
  // A hidden name is not looked up for a caller, and is for a sysop.
  line = node_status_text(4, rec(3, 0, 0, 0x0001), info, 7, name_of);
  EXPECT_EQ(line.text, "Node  4: UNKNOWN USER at main menu locally\r\n");
  EXPECT_EQ(looked_up, 2);
  info.level = 90;
  node_status_text(4, rec(3, 0, 0, 0x0001), info, 7, name_of);
  EXPECT_EQ(looked_up, 3);
  // Composing a line sends nothing; that is left to node_status_line.
  EXPECT_EQ(host.out, "");
}

TEST_F(Nodes, NameFileComplaintStandsWhereTheNameGoes) {
  drop_info.data_dir = box.root() + "/nowhere/";
  // The complaint is part of the line's text, placed after the node label and before the name, and
  // not sent ahead of the line as username would do.
  EXPECT_EQ(line_of(rec(3)), "Node  1: \ausername: couldn't open " + box.root() +
                                 "/nowhere/USER/NAME.DAT\r\nUNKNOWN USER at main menu locally\r\n");
}

TEST_F(Nodes, NodeListWithNobodyElse) {
  // The own node, a waiting one and a quiet one: none of them counts for a caller at level 50.
  box.nodes = {box.nodes[0], harness::NodeRecord{0}, harness::NodeRecord{4}};
  box.write_bbs();
  drop_info.node_count = 3;
  EXPECT_EQ(node_list(false), 0);
  EXPECT_EQ(host.take_output(), "\r\nNo other active nodes.\r\n");
  drop_info.node_count = 0;
  // With no nodes to go through, even include_own shows nothing.
  EXPECT_EQ(node_list(true), 0);
  EXPECT_EQ(host.take_output(), "\r\nNo other active nodes.\r\n");
  drop_info.ctrl_dir.clear();
  EXPECT_EQ(node_list(true), 0);
  // Without a control directory node_list returns before its first line break.
  EXPECT_EQ(host.take_output(), "");
}

TEST_F(Nodes, NodeListStopsAtTheEndOfTheFile) {
  drop_info.node_count = 7;  // two more than NODE.DAB holds
  // Nodes 6 and 7 have no record, so they are skipped and not counted. Each still adds the error
  // message of get_node_record to the output, which is therefore searched in parts below.
  EXPECT_EQ(node_list(false), 2);
  std::string out = host.take_output();
  EXPECT_NE(out.find("Node  5: "), std::string::npos);
  EXPECT_EQ(out.find("Node  6"), std::string::npos);
  EXPECT_EQ(out.find("Node  7"), std::string::npos);
}

}  // namespace
}  // namespace kit
