/*
 * Asks for a password on a screen of its own, checks it against a stored one and logs the outcome.
 * password_step runs the sequence: ask_password returns the typed text in a Secret, the optional
 * hook sees it, the stored password is fetched, and passwords_match decides. Both texts sit in
 * Secret objects, whose destructor calls wipe.
 */
#include "core/password.hpp"

#include <sodium.h>

#include "core/globals.hpp"
#include "core/input.hpp"
#include "core/log.hpp"
#include "core/screens.hpp"
#include "host/files.hpp"
#include "host/host.hpp"
#include "kit/output.hpp"

namespace core {

bool passwords_match(std::string_view typed, std::string_view stored) {
  if (stored.empty()) return false;
  // sodium_init gives 1 when the library is already set up, so only a negative result is a
  // failure, and then every password is refused.
  static const bool ready = sodium_init() >= 0;
  if (!ready) return false;
  unsigned char a[crypto_generichash_BYTES], b[crypto_generichash_BYTES];
  crypto_generichash(a, sizeof a, reinterpret_cast<const unsigned char*>(typed.data()),
                     typed.size(), nullptr, 0);
  crypto_generichash(b, sizeof b, reinterpret_cast<const unsigned char*>(stored.data()),
                     stored.size(), nullptr, 0);
  const bool same = sodium_memcmp(a, b, sizeof a) == 0;
  sodium_memzero(a, sizeof a);
  sodium_memzero(b, sizeof b);
  return same;
}

void wipe(std::string& secret) {
  // Must come before clear(), which sets the size to 0 and would leave nothing to overwrite.
  sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

Secret ask_password(std::string_view screen) {
  kit::clear_screen();
  show_screen(home_dir, screen);
  host::write_text("\033[10;25H");
  Secret typed;
  // Room for the whole field up front, so the text is not moved (and a copy
  // left behind in freed memory) as it grows.
  typed.text().reserve(64);
  input_field(typed.text(), 30, 10, 0, 1);
  // Only the typed side is folded; `stored` is compared exactly as its callback returns it.
  if (case_sensitive_passwords == 0) {
    for (char& c : typed.text()) c = host::lower_ascii(c);
  }
  return typed;
}

bool password_step(std::string_view screen, const std::function<std::string()>& stored,
                   const std::function<void(std::string_view)>& typed) {
  bool ok = false;
  {
    // The inner block ends both secrets before the logging and the key wait, so neither password
    // stays in memory during the pause.
    const Secret entered = ask_password(screen);
    if (typed) typed(entered.view());
    const Secret kept(stored());
    ok = passwords_match(entered.view(), kept.view());
  }
  if (ok) {
    log_event("password correct");
    return true;
  }
  log_event("bad password attempt");
  show_screen(home_dir, "BADPASS.ASC");
  wait_key(1);
  return false;
}

}  // namespace core
