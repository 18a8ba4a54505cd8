/*
 * Reads numbers and words for the menu files from a position that both functions share with their
 * caller, so successive calls walk along one line. When nothing fits, the position has moved past
 * blanks only.
 */
#include "menu/scan.hpp"

#include <climits>

namespace menu {
namespace {

bool is_scan_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::optional<int> scan_int(std::string_view s, size_t& i) {
  while (i < s.size() && is_scan_space(s[i])) ++i;
  size_t j = i;
  bool negative = false;
  if (j < s.size() && (s[j] == '+' || s[j] == '-')) negative = s[j++] == '-';
  if (j >= s.size() || s[j] < '0' || s[j] > '9') return std::nullopt;
  long long v = 0;
  while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
    // Once past INT_MAX the value stops growing, so it cannot overflow, but the remaining digits
    // are still consumed.
    if (v <= INT_MAX) v = v * 10 + (s[j] - '0');
    ++j;
  }
  i = j;
  if (negative) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  return static_cast<int>(v);
}

std::optional<std::string> scan_word(std::string_view s, size_t& i) {
  while (i < s.size() && is_scan_space(s[i])) ++i;
  if (i >= s.size()) return std::nullopt;
  size_t j = i;
  while (j < s.size() && !is_scan_space(s[j])) ++j;
  std::string w(s.substr(i, j - i));
  i = j;
  return w;
}

}  // namespace menu
