// Instance creation and what it needs from the game folder: the folder
// checks, the configuration file "tessel3.ini" with its path safety rules,
// and identification with its fallbacks. Game inspection uses the same
// reading, safety and probing routines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/game_id.h"
#include "core/gamefs.h"
#include "host/runtime/runtime.h"

struct QVTessel3Config;

namespace tessel3 {

// Size limits of the files read whole from the game folder.
inline constexpr size_t kIniFileLimit = kConfigFileLimit;      // "tessel3.ini"
inline constexpr size_t kPlaylistFileLimit = size_t(1) << 20;  // a playlist
inline constexpr size_t kTes3cCfgLimit = size_t(64) << 10;     // "tes3c.cfg"
inline constexpr size_t kN88FileLimit = size_t(4) << 20;       // an N88 music file

inline constexpr const char* kCleanedPlaylistName = "sanitized-ini-playlist.txt";
inline constexpr const char* kDisjointRootsMessage = "save_root must be disjoint from game_root";
inline constexpr const char* kCacheInsideGameMessage = "cache_root lies inside game_root; no cache files are written";

// ---- Folders ----

// The save root without any trailing '@' ("" for "@" and "@@").
std::string save_root_without_at(std::string_view save_root);

// The canonical absolute path a folder has or would have once created: links
// and "." / ".." of the existing part resolved, the missing rest appended
// (a missing ".." removes the missing component before it). Nothing is
// created. None for a link loop or an unreadable link.
std::optional<std::string> canonical_prospective_path(const std::string& path);

// True when the canonical paths are equal or one lies inside the other
// (whole components only).
bool paths_overlap(const std::string& a, const std::string& b);

// True when `path` equals `root` or lies inside it (both canonical).
bool path_is_within(const std::string& path, const std::string& root);

// Fails with "save_root must be disjoint from game_root" when the save root
// is, lies inside or contains the game root, judged on the canonical deepest
// existing ancestor of each (nothing is created). A path that cannot be
// judged (a link loop) fails the same way.
std::expected<void, std::string> check_roots_disjoint(const std::string& game_root, const std::string& save_root);

// ---- Configuration file and path safety ----

// The first entry of `dir`, in listing order, that is itself a regular file
// (a link does not count) with a valid UTF-8 name equal to `name` ignoring
// ASCII case: `dir` joined with the entry's own name.
std::optional<std::string> find_file_ci(const std::string& dir, std::string_view name);

// Whether a path from the configuration file stays inside the game folder:
// relative, made only of ordinary names (no ".."), and, judged on the
// deepest existing ancestor with links followed, inside the canonical game
// folder. A dangling link on the way is unsafe.
bool is_safe_game_path(const std::string& game_root, std::string_view path);

// Reads "tessel3.ini" of the game root into `options` (found ignoring case,
// a regular file of at most 1 MiB), takes away the save folder and debugger
// mode (the host decides those), and drops unsafe paths with a warning. A
// playlist with unsafe lines is replaced by a cleaned copy in the cache
// folder. The result tells whether a playlist is still named; the only
// error is the parser's.
std::expected<bool, std::string> read_tessel3_ini(const std::string& game_root,
                                                  const std::optional<std::string>& cache_root,
                                                  GameConfig& options);

// ---- Identification and probes ----

// Identifies the game; when the checksums found nothing and no game id is
// configured, falls back on "tes3c.cfg" (game and encoding) and then on
// "TARLOW.COM". May set the options' encoding from "tes3c.cfg".
std::expected<GameIdentity, std::string> detect_game_files(GameConfig& options, GameFs& fs,
                                                           const std::string& game_root);

// True when "CDDA", "BGM" or the game folder itself holds a CD-track file.
bool scan_bgm_sources(const std::string& game_root);

// The names of the identification files of the game folder as written there,
// sorted by byte value.
std::vector<std::string> list_identity_files(const std::string& game_root);

// The file names probed for N88-BASIC PLAY music, in probing order.
const std::vector<std::string>& n88_music_file_names();

// True when one of `names` (looked up ignoring case) holds valid N88-BASIC
// PLAY music.
bool has_n88_music(const std::vector<std::string>& names, const std::string& game_root);

// ---- Texts shared by creation and inspection ----

// "Shift_JIS", "UTF-8", "CP949", "CP1251", "GBK" or "Big5".
const char* encoding_display_name(TextEncoding encoding);
// "automatic" in any ASCII case and of exactly that length: the override is
// not given.
bool is_automatic_override(std::string_view text);
// The last component of the game folder as written, when it is an ordinary
// name in valid UTF-8 ("." components are passed over, a final ".." is none).
std::optional<std::string> folder_title(const std::string& game_root);
// A checksum as eight lower-case hexadecimal digits.
std::string crc_hex(uint32_t value);

// ---- Creation ----

// Builds a runtime from the host's record: checks and creates the folders,
// reads the configuration file, applies the record's overrides and
// identifies the game. On failure: none, the reason stored as the calling
// thread's last error (and, once the log exists, logged at level 3).
RuntimeHandle runtime_create(const QVTessel3Config* config, RuntimeLogCallback callback, void* user,
                             RuntimeDeps deps = {});

}  // namespace tessel3
