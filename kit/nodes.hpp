// The BBS's node file NODE.DAB (one 15-byte record per node, shared by every
// node under record locks) and the user name file USER/NAME.DAT.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "kit/state.hpp"

namespace kit {

inline constexpr int kNodeRecordSize = 15;

// Node status values.
enum NodeStatus : uint8_t {
  kWaiting = 0,
  kLogon = 1,
  kNewUser = 2,
  kInUse = 3,
  kQuiet = 4,
  kOffline = 5,
  kNetworking = 6,
  kEventWait = 7,
  kEventRunning = 8,
  kEventLimbo = 9,
};

// Misc flag bits.
inline constexpr uint16_t kMiscAnonymous = 0x0001;
inline constexpr uint16_t kMiscNoMessages = 0x0010;
inline constexpr uint16_t kMiscMessageWaiting = 0x0800;

// One NODE.DAB record; little-endian on disk, read and written field by field.
struct NodeRecord {
  uint8_t status = 0;
  uint8_t errors = 0;
  uint8_t action = 0;
  uint16_t user = 0;
  uint16_t rate = 0;
  uint16_t misc = 0;
  uint16_t aux = 0;
  std::array<uint8_t, 4> extra{};  // not ours: written back unchanged
};

std::array<uint8_t, kNodeRecordSize> encode_node_record(const NodeRecord& r);
NodeRecord decode_node_record(const uint8_t* bytes);

// Reads node n's record into `record`; with `lock`, its 15 bytes stay locked
// for the following put_node_record. False (record unchanged, message shown)
// when it cannot be read.
bool get_node_record(int n, NodeRecord& record, bool lock);
// Writes node n's record back and releases its lock.
void put_node_record(int n, const NodeRecord& record);
// Releases a record locked by get_node_record without writing it.
void unlock_node_record(int n);

// Every node's record from one read of NODE.DAB, for a pass over all nodes.
// A record that read did not give whole is read on its own by
// get_node_record, with its retries and its message.
class NodeRecords {
 public:
  explicit NodeRecords(int count);
  bool get(int n, NodeRecord& record) const;

 private:
  std::string bytes_;
};

// The name of user u from NAME.DAT, "UNKNOWN USER" or "DELETED USER", and
// the message for the caller when NAME.DAT cannot be looked at.
struct UserName {
  std::string name;
  std::string complaint;
};
UserName look_up_user(unsigned u);
// The same answers for a pass over many users: NAME.DAT is read whole at the
// first look that opens it, when it is of a size to hold.
class UserNames {
 public:
  UserName look_up(unsigned u);

 private:
  bool held_ = false;
  std::string bytes_;
};
// The name, with the complaint sent to the caller.
std::string username(unsigned u);

// One status line for node n as the viewer of `info` sees it (a sysop from
// level 90): kit text with the colour changes for a terminal of
// `info.term_flags` that shows `colour`, and the colour it shows after the
// line. `name_of` gives what stands for a user.
struct NodeLine {
  std::string text;
  uint8_t colour;
};
NodeLine node_status_text(int n, const NodeRecord& record, const DropInfo& info, uint8_t colour,
                          const std::function<std::string(unsigned)>& name_of);
// Writes node n's status line for this caller.
void node_status_line(int n, const NodeRecord& record);
void node_status_line(int n, const NodeRecord& record, UserNames& names);
// The status lines of the active nodes; returns how many other nodes it listed.
int node_list(bool include_own);

}  // namespace kit
