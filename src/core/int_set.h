// Comma-separated lists of decimal integers (for example the scenario pages
// whose text the text hook leaves out).
#pragma once

#include <cstdint>
#include <set>
#include <string_view>

namespace tessel3 {

// Empties `set`, then inserts every piece of `text` (split at ",", trimmed of
// white space, empty pieces skipped) that is a decimal signed 32-bit integer
// with an optional "+" or "-". Pieces that are not such a number are left
// out; returns false when there was one, so the caller can warn.
bool parse_int_set(std::set<int32_t>& set, std::string_view text);

}  // namespace tessel3
