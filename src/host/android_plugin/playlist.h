// Automatic music playlist: when neither the host's settings nor the game's
// "tessel3.ini" name a playlist, the numbered audio files (track02.ogg and the
// like) of the game folder's music folders are written as "auto-playlist.txt"
// into the cache folder.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessel3 {

inline constexpr std::string_view kAutoPlaylistName = "auto-playlist.txt";
// Largest "tessel3.ini" that is looked at for a playlist entry.
inline constexpr size_t kPlaylistIniSizeLimit = 262144;

// Track number 1..99 of a numbered audio file name ("Track02.ogg" gives 2,
// "track-5.MP3" 5), or none.
std::optional<int> music_track_number(std::string_view file_name);

// True when the game folder's "tessel3.ini" (any case, a regular file of at
// most the size limit) names a usable playlist; the text-level rule is
// `ini_text_names_playlist`: a "playlist" key outside the "string" section
// whose value is not empty, holds no "..", and starts with neither "/" nor "\".
bool ini_names_playlist(const std::string& game_root);
bool ini_text_names_playlist(std::string_view ini_text);

// Builds the automatic playlist and returns its path, or none (a root missing
// or empty, the configuration file names a playlist, no numbered files, the
// cache folder lies in the game folder, or the write failed).
std::optional<std::string> prepare_auto_playlist(std::optional<std::string_view> game_root,
                                                 std::optional<std::string_view> cache_root);

}  // namespace tessel3
