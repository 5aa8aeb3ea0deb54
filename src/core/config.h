// The game's configuration: options from "tessel3.ini" in the game folder
// ([config] engine options, [string] texts the engine shows), their defaults
// and value parsers, and the [string] texts converted to the game encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/encoding.h"

namespace tessel3 {

struct GameFs;

inline constexpr const char* kConfigFileName = "tessel3.ini";
// Largest "tessel3.ini" read; a larger file is treated like a missing one.
inline constexpr size_t kConfigFileLimit = size_t(1) << 20;

struct GameConfig {
  std::string game_dir = ".";
  std::string texthook_suppress;
  std::vector<std::string> warnings;

  std::optional<std::string> fontfile;
  std::optional<std::string> game;
  std::optional<std::string> encoding;
  std::optional<std::string> savedir;
  std::optional<std::string> playlist;
  std::optional<std::string> soundfont;
  std::optional<std::string> censor;
  std::optional<std::string> title;

  // [string] texts, UTF-8.
  std::optional<std::string> back;
  std::optional<std::string> next_page;
  std::optional<std::string> qex_custom;
  std::optional<std::string> qex_arlen;
  std::optional<std::string> qex_brina;
  std::optional<std::string> qex_corran;
  std::optional<std::string> qex_delsa;
  std::optional<std::string> qex_emmit;
  std::optional<std::string> qex_fiora;

  int32_t mididevice = -1;
  bool trace = false;
  bool fm = false;
  bool noantialias = false;
  bool scanline = false;
  bool fullscreen = false;
  uint8_t language = 2;  // 0 Japanese, 1 English, 2 unset
  uint8_t texthook = 0;  // 0 none, 1 print, 2 copy
  uint8_t debugger = 0;  // 0 none, 1 cli, 2 dap
};

// The nine [string] texts in the game's text encoding.
struct ConfigStrings {
  std::string back;
  std::string next_page;
  std::string qex_custom;
  std::string qex_arlen;
  std::string qex_brina;
  std::string qex_corran;
  std::string qex_delsa;
  std::string qex_emmit;
  std::string qex_fiora;
};

GameConfig config_default();
GameConfig config_clone(const GameConfig& config);

// Applies the file's bytes (taken as UTF-8, malformed sequences replaced).
// Returns the first value error; fields set before it stay set.
std::expected<void, std::string> config_parse_ini(GameConfig& config, std::string_view bytes);
// Reads "tessel3.ini" from the game root of `fs` (name compared ignoring
// case). A file that cannot be read (or is larger than kConfigFileLimit)
// changes nothing and is no error.
std::expected<void, std::string> config_load_ini(GameConfig& config, GameFs& fs);

// Value parsers: the trimmed value and its line number.
std::expected<bool, std::string> parse_bool_value(std::string_view value, size_t line);
std::expected<uint8_t, std::string> parse_debugger_mode(std::string_view value, size_t line);
std::expected<uint8_t, std::string> parse_texthook_mode(std::string_view value, size_t line);
std::expected<int32_t, std::string> parse_integer_value(std::string_view value, size_t line);

// `language` 1 gives the English defaults, anything else the Japanese ones.
ConfigStrings config_default_strings(const GameConfig& config, TextEncoding encoding, uint8_t language);

}  // namespace tessel3
