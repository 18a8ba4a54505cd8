#include "menu/record.hpp"

#include <array>
#include <climits>

namespace menu {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The next blank-delimited word from `i`, or nothing at the end of the line.
std::optional<std::string> next_word(std::string_view s, size_t& i) {
  while (i < s.size() && is_space(s[i])) ++i;
  if (i >= s.size()) return std::nullopt;
  size_t j = i;
  while (j < s.size() && !is_space(s[j])) ++j;
  std::string w(s.substr(i, j - i));
  i = j;
  return w;
}

std::optional<int> next_int(std::string_view s, size_t& i) {
  size_t j = i;
  while (j < s.size() && is_space(s[j])) ++j;
  bool negative = false;
  if (j < s.size() && (s[j] == '+' || s[j] == '-')) negative = s[j++] == '-';
  if (j >= s.size() || s[j] < '0' || s[j] > '9') return std::nullopt;
  long long v = 0;
  while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
    if (v <= INT_MAX) v = v * 10 + (s[j] - '0');
    ++j;
  }
  i = j;
  if (negative) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  return static_cast<int>(v);
}

Record parse(std::string_view line, int words) {
  Record r;
  size_t i = 0;
  auto level = next_int(line, i);
  if (!level) return r;
  r.has_level = true;
  r.level = *level;
  std::string* fields[] = {&r.password, &r.command,   &r.directory,
                           &r.program,  &r.drop_file, &r.drop_target};
  for (int k = 0; k < words - 1; ++k) {
    auto w = next_word(line, i);
    if (!w) break;
    *fields[k] = std::move(*w);
  }
  return r;
}

}  // namespace

Record parse_short(std::string_view line) {
  return parse(line, 3);
}
Record parse_long(std::string_view line) {
  return parse(line, 7);
}

bool no_password(std::string_view word) {
  return word == "%NO_PW%" || word == "%no_pw%";
}

bool no_drop_file(std::string_view word) {
  return word == "%NO_DROP_FILE%" || word == "%no_drop_file%";
}

int builtin_number(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kNames = {
      "LOGIN", "GET_SYS_PW", "CHECK_V_STAT", "PAGE_SYSOP", "SEND_SYSOP_MESSAGE",
      "HELP",  "HANGUP",     "EXIT",         "COMMAND",    "VALIDATE"};
  for (size_t k = 0; k < kNames.size(); ++k) {
    if (name == kNames[k]) return static_cast<int>(k) + 1;
  }
  return 0;
}

int parse_answer(std::string_view answer) {
  size_t i = 0;
  auto v = next_int(answer, i);
  return v ? *v : 0;
}

bool is_drive_only(std::string_view command) {
  if (command.size() != 2 || command[1] != ':') return false;
  char c = command[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool passwords_equal(std::string_view typed, std::string_view stored) {
  // Walk the longer of the two whole so the time says nothing about the
  // position of the first difference.
  const size_t n = typed.size() > stored.size() ? typed.size() : stored.size();
  volatile unsigned char diff = typed.size() == stored.size() ? 0 : 1;
  for (size_t k = 0; k < n; ++k) {
    unsigned char a = k < typed.size() ? static_cast<unsigned char>(typed[k]) : 0;
    unsigned char b = k < stored.size() ? static_cast<unsigned char>(stored[k]) : 0;
    diff = diff | static_cast<unsigned char>(a ^ b);
  }
  return diff == 0 && !stored.empty();
}

void wipe(std::string& secret) {
  volatile char* p = secret.data();
  for (size_t k = 0; k < secret.size(); ++k) p[k] = 0;
  secret.clear();
}

}  // namespace menu
