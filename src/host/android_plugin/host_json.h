// The one reader of JSON texts that come from the host (settings, answers,
// inspection options).
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessel3 {

// Containers nested deeper than this are not accepted.
inline constexpr int kHostJsonMaxDepth = 127;

// One complete JSON value, white space around it allowed; none for anything
// else (trailing characters, invalid UTF-8, nesting deeper than 127). Never
// throws.
std::optional<nlohmann::json> parse_host_json(std::string_view text) noexcept;

}  // namespace tessel3
