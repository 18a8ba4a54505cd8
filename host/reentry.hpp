// The guard of a step that must not start again inside itself: a hot key's
// display, a warning's screens, a pause prompt, the error pages. Their keys
// and pauses wait like any other, and the same step called from such a wait
// would recurse without end, so each checks its flag and passes over.
#pragma once

namespace host {

// Sets `running` for as long as the guard lives, and clears it when the
// step ends, a door end that unwinds through it included.
class ReentryGuard {
 public:
  explicit ReentryGuard(bool& running) : running_(running) { running_ = true; }
  ~ReentryGuard() { running_ = false; }
  ReentryGuard(const ReentryGuard&) = delete;
  ReentryGuard& operator=(const ReentryGuard&) = delete;

 private:
  bool& running_;
};

}  // namespace host
