#include "host/android_plugin/playlist.h"

namespace tessel3 {

std::optional<int> music_track_number(std::string_view) { return std::nullopt; }
bool ini_names_playlist(const std::string&) { return false; }
bool ini_text_names_playlist(std::string_view) { return false; }
std::optional<std::string> prepare_auto_playlist(std::optional<std::string_view>,
                                                 std::optional<std::string_view>) {
  return std::nullopt;
}

}  // namespace tessel3
