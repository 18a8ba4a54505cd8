// Passwords: the one comparison every door uses, the field that asks for
// one, and wiping what was typed once it has been checked.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace core {

// True when `typed` is `stored` byte for byte. The two are compared by their
// digests in constant time, so the time taken tells neither how much of the
// password was right nor how long it is. An empty stored password matches
// nothing: an unset password must not let Enter through.
bool passwords_match(std::string_view typed, std::string_view stored);

// Overwrites a text that held a password, then empties it.
void wipe(std::string& secret);

// A password held in memory only while it is needed: wiped when it goes.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string text) : text_(std::move(text)) {}
  ~Secret() { wipe(text_); }
  Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { other.text_.clear(); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  std::string& text() { return text_; }
  std::string_view view() const { return text_; }

 private:
  std::string text_;
};

// The password field of the gate's LOGIN and a menu item's password: a
// cleared screen, `screen` from home_dir, then up to 30 characters masked at
// row 10, column 25. Lower-cased unless passwords are case sensitive.
Secret ask_password(std::string_view screen);

// A password step whole: the field on `screen`, the comparison with what
// `stored` gives (read once the caller has typed), then "password correct" in
// the log, or "bad password attempt" with BADPASS.ASC and a pause. `typed`,
// when given, sees what was typed before the comparison.
bool password_step(std::string_view screen, const std::function<std::string()>& stored,
                   const std::function<void(std::string_view)>& typed = {});

}  // namespace core
