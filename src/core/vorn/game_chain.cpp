/*
 * Decides which game runs after one ends. Chaining happens only when the player started one of the
 * two base games. A base game quitting with the mini-game exit code calls start_minigame, which
 * checks the base folder for the archive and the mini-game identity. The mini-game ending returns
 * play to the base game with its original config and identity. Every other case gives Kind::None.
 */
#include "core/vorn/game_chain.h"

#include <sys/stat.h>

#include <string>

#include "core/gamefs.h"

namespace tessel3 {

namespace {

bool is_base_game(uint8_t game) { return game == kChainBaseGameCd || game == kChainBaseGameFd; }

// Gives MinigameMissing when the archive does not resolve, is not a regular file, or fails
// identification. Otherwise it returns a config clone that differs only in its game id.
ChainOutcome start_minigame(const GameConfig& base_config) {
  ChainOutcome missing;
  missing.kind = ChainOutcome::Kind::MinigameMissing;

  // A probe of the base folder only: both roots there, nothing written.
  GameFs probe;
  gamefs_init(probe, base_config.game_dir);
  const std::string path = gamefs_resolve_in_root(probe, kChainMiniGameArchive);
  if (path.empty()) return missing;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return missing;

  GameConfig config = config_clone(base_config);
  config.game = kChainMiniGameId;
  auto identity = identify_game(config, probe);
  if (!identity) return missing;

  ChainOutcome next;
  next.kind = ChainOutcome::Kind::NextGame;
  next.config = std::move(config);
  next.identity = std::move(*identity);
  return next;
}

}  // namespace

ChainOutcome next_game_after_exit(const GameConfig& base_config, const GameIdentity& base_identity,
                                  const GameIdentity& current_identity, int32_t exit_code) {
  if (!is_base_game(base_identity.game)) return {};
  if (is_base_game(current_identity.game)) {
    if (exit_code != kChainMiniGameExitCode) return {};
    return start_minigame(base_config);
  }
  if (current_identity.game == kChainMiniGame) {
    ChainOutcome back;
    back.kind = ChainOutcome::Kind::NextGame;
    back.config = config_clone(base_config);
    back.identity = base_identity;
    return back;
  }
  return {};
}

}  // namespace tessel3
