/*
 * Parses comma-separated decimal lists into a set, checking each trimmed piece with a strict
 * signed 32-bit parser.
 */
#include "core/int_set.h"

#include <optional>

#include "core/encoding.h"

namespace tessel3 {
namespace {

std::optional<int32_t> parse_decimal_i32(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  // A lone sign or empty input is not a number.
  if (i == s.size()) return std::nullopt;
  int64_t magnitude = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    magnitude = magnitude * 10 + (s[i] - '0');
    // Capping at INT32_MAX + 1 stops overflow on long digit strings while still letting
    // -2147483648 through; +2147483648 is refused below.
    if (magnitude > int64_t(INT32_MAX) + 1) return std::nullopt;
  }
  int64_t v = negative ? -magnitude : magnitude;
  if (v > INT32_MAX || v < INT32_MIN) return std::nullopt;
  return int32_t(v);
}

}  // namespace

bool parse_int_set(std::set<int32_t>& set, std::string_view text) {
  set.clear();
  bool all_ok = true;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    std::string_view piece =
        trim_unicode_space(text.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                             : comma - start));
    if (!piece.empty()) {
      // A malformed piece must not silently become page 0.
      if (auto v = parse_decimal_i32(piece)) set.insert(*v);
      else all_ok = false;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return all_ok;
}

}  // namespace tessel3
