// What runs after a game has ended: two editions of one game start a
// mini-game, a separate scenario in the same folder, by quitting with exit
// code 2, and play returns to them when the mini-game ends.
#pragma once

#include <cstdint>

#include "core/config.h"
#include "core/game_id.h"

namespace tessel3 {

inline constexpr uint8_t kChainBaseGameCd = 58;  // kovent3_cd
inline constexpr uint8_t kChainBaseGameFd = 59;  // kovent3_fd
inline constexpr uint8_t kChainMiniGame = 67;    // crumbet
inline constexpr int32_t kChainMiniGameExitCode = 2;
inline constexpr const char* kChainMiniGameArchive = "ADISK.PAT";
inline constexpr const char* kChainMiniGameId = "crumbet";
// Logged (level 2) when the mini-game cannot start; the base game then runs
// again from the start.
inline constexpr const char* kMinigameMissingNotice = "tessel3.notice.minigameMissing";

struct ChainOutcome {
  enum class Kind : uint8_t {
    None,             // no further game
    NextGame,         // run `config` with `identity`
    MinigameMissing,  // the mini-game cannot be started
  };
  Kind kind = Kind::None;
  GameConfig config;
  GameIdentity identity;
};

// Decides, after a run has ended (not stopped by the host, not a restart),
// which game runs next. `base_*` describe the game the player started,
// `current_identity` the one that has just run. Only reads the game folder.
ChainOutcome next_game_after_exit(const GameConfig& base_config, const GameIdentity& base_identity,
                                  const GameIdentity& current_identity, int32_t exit_code);

}  // namespace tessel3
