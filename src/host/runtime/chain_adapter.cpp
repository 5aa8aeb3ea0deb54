// LOCAL ADAPTER (see chain_adapter.h).
#include "host/runtime/chain_adapter.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/gamefs.h"
#include "core/vorn/vorn.h"

namespace tessel3 {

ChainDecision chain_after_exit(const GameConfig& base_config, const GameIdentity& base_identity,
                               const GameIdentity& current_identity, int32_t exit_code) {
  ChainDecision d;
  // Only runs whose base game is 58 or 59 ever chain. Any other base gives Kind::None with a
  // default config and identity.
  if (base_identity.game != 58 && base_identity.game != 59) return d;
  // When game 67 ended, the next run goes back to the base game with a copy of its config and its
  // identity, whatever the exit code.
  if (current_identity.game == 67) {
    d.kind = ChainDecision::Kind::NextGame;
    d.config = config_clone(base_config);
    d.identity = base_identity;
    return d;
  }
  if ((current_identity.game != 58 && current_identity.game != 59) || exit_code != 2) return d;
  // From here the result stays MiniGameMissing, with a default config, unless ADISK.PAT is a
  // regular file in the game root and the id crumbet identifies.
  d.kind = ChainDecision::Kind::MiniGameMissing;
  auto fs = gamefs_new(base_config.game_dir);
  const std::string path = gamefs_resolve_in_root(*fs, "ADISK.PAT");
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return d;
  GameConfig next = config_clone(base_config);
  next.game = "crumbet";
  auto id = identify_game(next, *fs);
  if (!id) return d;
  d.kind = ChainDecision::Kind::NextGame;
  d.config = std::move(next);
  d.identity = *id;
  return d;
}

void sort_json_keys(nlohmann::ordered_json& doc) {
  if (doc.is_array()) {
    for (auto& v : doc) sort_json_keys(v);
    return;
  }
  if (!doc.is_object()) return;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> items;
  for (auto& [k, v] : doc.items()) items.emplace_back(k, std::move(v));
  // Keys are unique within an object, so this unstable sort still gives one order. std::string
  // compares bytes as unsigned.
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (auto& [k, v] : items) {
    // Each value is sorted before it is put back, so nested objects come out ordered too, while
    // arrays keep their element order.
    sort_json_keys(v);
    out[k] = std::move(v);
  }
  doc = std::move(out);
}

nlohmann::ordered_json interpreter_state_json(Interpreter& ctx) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["capture"] = {{"status", "ok"}};
  doc["execution"] = {{"phase", ctx.quit ? "exited" : "running"},
                      {"page", ctx.scenario.page},
                      {"pc", ctx.scenario.addr}};
  // After sorting, capture precedes execution, whose keys come out as page, pc, phase.
  sort_json_keys(doc);
  return doc;
}

}  // namespace tessel3
