// First-run save import: when an instance is created for a save folder that
// was never set up, the save files lying in the game folder are copied into
// the save folder once, so the player's existing progress carries over. A
// marker file in the save folder records that the import happened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessel3 {

inline constexpr std::string_view kImportMarkerName = ".tessel3-initialized-v1";
inline constexpr std::string_view kImportMarkerContent = "Tessel3 save initialization v1\n";
// Largest file considered for import; empty files are never imported.
inline constexpr size_t kImportSizeLimit = 1048576;

// Copies the recognised save files of `game_root` into `save_root` (the save
// root as the host gave it; trailing "@" characters are not part of the
// folder) unless the save folder holds the marker. Nothing happens when a root
// is missing or empty, or when the two folders overlap. Silent: failures skip
// a file or the whole import, never the creation.
void import_first_run_saves(std::optional<std::string_view> game_root,
                            std::optional<std::string_view> save_root, const char* encoding);

// True for the names that may be imported (upper-case form): "MSGSKIP.DAT",
// "ASLEEP.DAT", "VARSLP.DAT" and "ASLEEP_" + letter + ".DAT".
bool is_importable_save_name(std::string_view upper_name);

// Test seams. The write hook runs after a destination was found free and
// before it is created (a test plants a link there). The inspector replaces
// the runtime's save recogniser; both take effect process-wide until reset
// with nullptr.
using ImportWriteHook = void (*)(const std::string& destination, void* context);
void set_import_write_hook(ImportWriteHook hook, void* context);
using SaveInspector = int32_t (*)(const uint8_t* bytes, size_t length, const char* file_name,
                                  const char* encoding, char* out, size_t capacity);
void set_import_save_inspector(SaveInspector inspector);

}  // namespace tessel3
