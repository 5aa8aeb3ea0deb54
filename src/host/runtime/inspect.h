// Game and save inspection: describe a game folder or the bytes of a save
// file as one compact JSON document, without an engine. Both are pure reads:
// nothing in the game folder is written, no thread is started.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/encoding.h"

namespace tessel3 {

// Ten text fields of a save file, 22 bytes apart from `start`, each at most
// `width` bytes up to its first NUL, decoded and cleaned for display (control
// characters and U+FFFD removed, white space trimmed). Fields at or past the
// end of the data are empty.
std::array<std::string, 10> read_save_strings(std::span<const uint8_t> data, size_t start, size_t width,
                                              TextEncoding encoding);

// The save inspection document, or nothing when the bytes are not a save file
// the engine writes. `file_name` may carry a folder part; empty means no name.
std::optional<std::string> inspect_save_document(std::span<const uint8_t> data, std::string_view file_name,
                                                 TextEncoding encoding);

// The C entry points' bodies (results as documented in qvtessel3.h). They may
// throw; the exports catch.
int32_t runtime_inspect_save(const uint8_t* data, size_t length, const char* file_name, const char* encoding,
                             char* out, size_t capacity);
int32_t runtime_inspect_game(const char* game_root, const char* game_id, const char* encoding, char* out,
                             size_t capacity);

}  // namespace tessel3
