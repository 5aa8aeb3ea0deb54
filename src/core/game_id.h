// Which game a folder holds: CRC-32 checksums of the first 256 bytes of its
// disk files, looked up in the built-in game table. The result fixes the game
// number and generation that everything else keys on.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/gamefs.h"

namespace tessel3 {

// Language codes of the table, the identity and the configuration.
inline constexpr uint8_t kLanguageJapanese = 0;
inline constexpr uint8_t kLanguageEnglish = 1;
inline constexpr uint8_t kLanguageUnset = 2;  // configuration only

// One row of the built-in game table.
struct GameEntry {
  std::string_view id;
  std::string_view title;
  uint32_t crc_a;  // checksum of the main disk file; 0 = chosen by id only
  uint32_t crc_b;  // checksum of "BDISK.DAT"; 0 = any
  uint8_t generation;  // 1 to 3
  uint8_t game;        // 1 to 68
  uint8_t language;    // kLanguageJapanese or kLanguageEnglish
};

// The 86 rows, in lookup order.
std::span<const GameEntry> game_table();

struct GameIdentity {
  std::string encoding = "Shift_JIS";
  std::optional<std::string> title;
  std::optional<std::string> id;
  uint32_t unknown_crc = 0;  // 1: disk files present, nothing matched, no id configured
  uint32_t crc_a = 0;
  uint32_t crc_b = 0;
  uint8_t language = kLanguageJapanese;
  uint8_t alt_english = 0;  // English releases that keep letters in the single-byte range
  uint8_t game = 0;
  uint8_t generation = 3;
};

// The configuration values identification reads.
struct IdentifyOptions {
  std::optional<std::string> game;      // configured game id
  uint8_t language = kLanguageUnset;    // 0, 1, or 2 = unset
  std::optional<std::string> title;
  std::optional<std::string> encoding;
};

// Standard CRC-32 (reflected 0xEDB88320, initial 0xFFFFFFFF, final inversion).
uint32_t crc32_bytes(ByteSpan data);
// The 256-entry table behind it (exposed for its check values).
std::span<const uint32_t, 256> crc32_table();

// CRC-32 of the first 256 bytes of a game file, bytes past its end counted as
// 0xFF; 0 when the file cannot be opened.
uint32_t crc32_file_head(GameFs& fs, std::string_view name);

// The table row that identification settles on for the given options and
// checksums (configured id, checksum match, then the language switch), or
// none; the error is the unknown-id message of identify_game.
std::expected<std::optional<size_t>, std::string> choose_game_row(const IdentifyOptions& options, uint32_t crc_a,
                                                                  uint32_t crc_b);

// Identifies the game of `fs`. The only error is an unknown configured id:
// "Unknown game ID: " followed by the id.
std::expected<GameIdentity, std::string> identify_game(const IdentifyOptions& options, GameFs& fs);

// Same, reading the options from any configuration record with the fields
// `game`, `language`, `title` and `encoding` (the parsed configuration file).
template <class Config>
  requires(!std::same_as<Config, IdentifyOptions>) && requires(const Config& c) {
    c.game;
    c.language;
    c.title;
    c.encoding;
  }
std::expected<GameIdentity, std::string> identify_game(const Config& config, GameFs& fs) {
  IdentifyOptions o;
  o.game = config.game;
  o.language = static_cast<uint8_t>(config.language);
  o.title = config.title;
  o.encoding = config.encoding;
  return identify_game(o, fs);
}

}  // namespace tessel3
