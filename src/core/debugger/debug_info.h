// Debug information of a game: per page a source name, the source lines and
// a line table; the variable names by number. It is read from our JSON file
// "tessel3-debug.json" in the game folder, or from a file the developer names:
//   {"variables": ["count", ...],
//    "pages": [{"page": 0, "source": "start.adv", "lines": ["..."],
//               "lineTable": [[line, address], ...]}]}
// A file that breaks any rule is refused whole.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/debugger/debug_state.h"

namespace tessel3 {

struct GameFs;

inline constexpr const char* kDebugInfoFileName = "tessel3-debug.json";
inline constexpr size_t kDebugInfoMaxBytes = size_t(64) << 20;
inline constexpr size_t kDebugInfoMaxDepth = 127;
inline constexpr int64_t kDebugInfoMaxPage = 65535;
inline constexpr size_t kDebugInfoMaxNames = 16384;

struct DebugInfo {
  std::vector<PageDebugInfo> pages;  // indexed by page number
  std::vector<std::string> variable_names;
};

// The reason of a refusal is the error.
std::expected<DebugInfo, std::string> load_debug_info(std::span<const uint8_t> bytes);
std::expected<DebugInfo, std::string> load_debug_info_file(const std::string& path);
// "tessel3-debug.json" of the game folder; an absent file is the error "absent".
std::expected<DebugInfo, std::string> load_debug_info_from_game(GameFs& fs);

// Hands the information to a debug state: pages, names, symbols_loaded.
void install_debug_info(DebugState& state, DebugInfo info);

}  // namespace tessel3
