// The engine-state document: a JSON snapshot of where the scenario stands and
// what the engine holds, for hosts and tools. Building it only reads the
// interpreter. Every object of the document keeps its members in ascending
// byte order of the keys.
#pragma once

#include <span>

#include <nlohmann/json_fwd.hpp>

namespace tessel3 {

struct Interpreter;
struct RecentOp;

inline constexpr const char* kEngineStateSchema = "qvbrantel.engine_state.v1";

// The whole document of the interpreter's current state. Never throws: text
// taken from game data that is not valid UTF-8 enters with U+FFFD in place of
// the bad bytes, so printing the document cannot fail either.
nlohmann::ordered_json engine_state_json(Interpreter& ctx);

// Appends one "recentOps" object per entry, in the order given, to `array`
// (which becomes an array when it is null).
void trace_entries_to_json(std::span<const RecentOp> entries, nlohmann::ordered_json& array);

// Reorders the members of every object, at every depth, in ascending byte
// order of their keys; arrays keep their order.
void sort_keys_bytewise(nlohmann::ordered_json& value);

}  // namespace tessel3
