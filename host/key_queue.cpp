/*
 * Appends both key sources to one deque, popped from the front; only caller bytes touch the CR
 * flag.
 */
#include "host/key_queue.hpp"

namespace host {

void KeyQueue::from_caller(std::string_view bytes) {
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    const bool rest_of_enter = after_cr_ && (c == '\n' || c == 0);
    // Updated for dropped bytes too, so CR LF LF keeps its second LF.
    after_cr_ = c == '\r';
    if (!rest_of_enter) keys_.push_back(c);
  }
}

void KeyQueue::from_console(std::string_view keys) {
  keys_.insert(keys_.end(), keys.begin(), keys.end());
}

int KeyQueue::pop() {
  const unsigned char c = keys_.front();
  keys_.pop_front();
  return c;
}

}  // namespace host
