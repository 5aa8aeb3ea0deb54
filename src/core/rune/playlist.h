// The playlist of the "CD" music device: a text file naming one audio file
// per line. Track n plays the entry that the CD track map names for it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel3 {

struct GameFs;

// Larger playlists are refused: a configuration naming a huge file or a
// device must not make the worker read without end.
inline constexpr size_t kMaxPlaylistBytes = size_t(1) << 20;

struct Playlist {
  // One entry per line; none for an empty line.
  std::vector<std::optional<std::string>> entries;
  // Folder of the playlist file, for relative track paths: empty for a bare
  // file name; none when the path has no parent or it is not valid UTF-8.
  std::optional<std::string> dir;
};

// The entries of a playlist text. Lines end at LF (a final LF starts no
// line) and are cut at their first CR; every "\" becomes "/"; invalid UTF-8
// becomes U+FFFD.
std::vector<std::optional<std::string>> playlist_parse(std::string_view text);

// Reads the named playlist: the name resolved in the game folder when a file
// exists there, else the name as written when a file exists there, else the
// game-folder result all the same. Only a regular file of at most
// kMaxPlaylistBytes is read. When it cannot be read, "WARNING: Cannot open
// <name>" goes to standard error and the answer is nothing.
std::optional<Playlist> playlist_read(GameFs& fs, std::string_view name);

}  // namespace tessel3
