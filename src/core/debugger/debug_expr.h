// The debugger's small expression language: one operand, or two joined by a
// comparison. Operands name variables and string registers, or are integer
// or quoted text literals. Breakpoint conditions, the console's print command
// and the protocol's evaluate request share it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/debugger/debug_state.h"

namespace tessel3 {

inline constexpr size_t kDebugVariableLimit = 768;

// Int (signed 32-bit) or Text (UTF-8).
using DebugValue = std::variant<int32_t, std::string>;

// Int 0 and the empty text are false; everything else is true.
bool debug_value_truth(const DebugValue& v);

std::expected<DebugValue, std::string> eval_condition(const DebugState& state, DebugTarget& target,
                                                      std::string_view text);
// `text` is already trimmed.
std::expected<DebugValue, std::string> eval_operand(const DebugState& state, DebugTarget& target,
                                                    std::string_view text);
std::optional<int32_t> parse_integer_literal(std::string_view text);
std::optional<int64_t> match_indexed_name(std::string_view text, std::string_view name);

// Text helpers shared with the console. White space here is Unicode white
// space (ASCII tab to carriage return and space, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view trim_space(std::string_view text);
std::string_view trim_space_start(std::string_view text);
// Length of a white-space character at the start of text, 0 when none.
size_t space_length_at(std::string_view text);

}  // namespace tessel3
