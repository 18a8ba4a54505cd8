// Bytes waiting for a descriptor that takes them in pieces: appended at the
// back, taken from the front without moving the rest at each write, so a
// buffer drains in time linear in its bytes however small the writes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace twrun {

class LineBuffer {
 public:
  void append(std::string_view bytes) { bytes_.append(bytes); }
  // What is still to go.
  std::string_view pending() const { return std::string_view(bytes_).substr(head_); }
  size_t size() const { return bytes_.size() - head_; }
  bool empty() const { return head_ == bytes_.size(); }
  // The first `n` pending bytes have gone. The bytes before the head are
  // dropped once they are at least half the buffer: each byte moves once at
  // most, on average.
  void consume(size_t n) {
    head_ += n;
    if (head_ == bytes_.size()) {
      clear();
    } else if (head_ >= kCompactAt && head_ * 2 >= bytes_.size()) {
      bytes_.erase(0, head_);
      head_ = 0;
    }
  }
  void clear() {
    bytes_.clear();
    head_ = 0;
  }

 private:
  static constexpr size_t kCompactAt = 16 * 1024;
  std::string bytes_;
  size_t head_ = 0;
};

}  // namespace twrun
