// Random bytes as a configuration text and as a file name: the playlist-entry
// check and the track-number rule never read outside their input, and a
// track number is always 1 to 99.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/android_plugin/playlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tessel3::ini_text_names_playlist(text);
  if (auto n = tessel3::music_track_number(text); n && (*n < 1 || *n > 99)) std::abort();
  return 0;
}
