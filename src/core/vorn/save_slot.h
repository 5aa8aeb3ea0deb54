// Generic save slots: the 26 files "ASLEEP_A.DAT" to "ASLEEP_Z.DAT" of the
// save folder, 9,510 bytes each, one layout for every generation but for the
// 112-byte header text that the generation's save command passes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/vorn/vorn.h"

namespace tessel3 {

inline constexpr size_t kSaveSlotSize = 9510;
inline constexpr size_t kSaveHeaderSize = 112;
using SaveHeader = std::array<uint8_t, kSaveHeaderSize>;

// The nine status words every save layout stores, in this order: menu text
// size, message text size, palette bank (0 for none), text colour, menu text,
// frame and background colours, message-window frame and background colours.
using SaveStatusWords = std::array<uint16_t, 9>;
SaveStatusWords save_status_words(const Interpreter& ctx);
void apply_save_status_words(Interpreter& ctx, const SaveStatusWords& words);

// "ASLEEP_" + 'A' + slot - 1 + ".DAT"; nothing outside 1 to 26.
std::optional<std::string> save_slot_name(int32_t slot);

// The header text of a generation (1, 2, or 3 for any other value): the
// generation's line padded with spaces to 90 bytes, then the maker line
// padded to 22.
SaveHeader save_slot_header(uint8_t generation);

// The whole 9,510-byte image of the current state.
Bytes save_slot_image(const Interpreter& ctx, const SaveHeader& header);

// Writes slot 1..26 through the atomic writer. False for a slot outside
// 1..26, when the file cannot be prepared or written; the two write failures
// also queue a warning, since the scenario itself reports nothing. Counts
// the write in save_writes only when the file was written.
bool write_save_slot(Interpreter& ctx, int32_t slot, const SaveHeader& header);

// Replaces the saved part of the state with slot 1..26. The file is read and
// checked first: the state changes only when the saved page exists and the
// saved address lies inside it; otherwise false with the state unchanged.
// Missing bytes at the end of a short file read as 0xFF.
bool load_save_slot(Interpreter& ctx, int32_t slot);

}  // namespace tessel3
