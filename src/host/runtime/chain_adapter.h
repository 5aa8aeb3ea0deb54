// What runs after a game ended and the engine-state document of a run.
// LOCAL ADAPTER: stands in for the interpreter module's game chaining and
// state document until those land; replace the bodies in chain_adapter.cpp
// by calls of next_game_after_exit and engine_state_json at merge.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/game_id.h"

namespace tessel3 {

struct Interpreter;

struct ChainDecision {
  enum class Kind : uint8_t { None, NextGame, MiniGameMissing };
  Kind kind = Kind::None;
  GameConfig config;
  GameIdentity identity;
};

ChainDecision chain_after_exit(const GameConfig& base_config, const GameIdentity& base_identity,
                               const GameIdentity& current_identity, int32_t exit_code);

nlohmann::ordered_json interpreter_state_json(Interpreter& interpreter);
// Every object's keys in ascending byte order, recursively.
void sort_json_keys(nlohmann::ordered_json& doc);

}  // namespace tessel3
