/*
 * Keeps both sources' keys in arrival order, each tagged with its source so that console keys can
 * be dropped alone.
 */
#include "host/key_queue.hpp"

#include <algorithm>

namespace host {

void KeyQueue::from_caller(std::string_view bytes) {
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    // Looks at the previous byte, so it must come before after_cr_ is updated.
    const bool rest_of_enter = after_cr_ && (c == '\n' || c == 0);
    after_cr_ = c == '\r';
    if (!rest_of_enter) keys_.push_back({c, false});
  }
}

void KeyQueue::from_console(std::string_view keys, int64_t now_us) {
  if (keys.empty()) return;
  // After a drop at 100, a key at 2000099 is dropped and the next counts only from 4000099 on.
  if (muted_ && now_us - last_console_us_ < kConsoleQuietUs) {
    // Still the typing that went on past the prompt: each key extends it.
    last_console_us_ = now_us;
    return;
  }
  muted_ = false;
  last_console_us_ = now_us;
  put_back(keys);
}

void KeyQueue::put_back(std::string_view keys) {
  for (char ch : keys) keys_.push_back({static_cast<unsigned char>(ch), true});
}

void KeyQueue::drop_console_keys(int64_t now_us) {
  std::erase_if(keys_, [](const Key& k) { return k.console; });
  muted_ = true;
  last_console_us_ = std::max(last_console_us_, now_us);
}

int KeyQueue::pop() {
  const unsigned char c = keys_.front().byte;
  keys_.pop_front();
  return c;
}

}  // namespace host
