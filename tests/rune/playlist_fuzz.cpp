// Arbitrary bytes as a playlist text, and as a playlist file read through the
// game folder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/rune/playlist.h"
#include "core/gamefs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& entry : tessel3::playlist_parse(text)) {
    if (entry && (entry->empty() || !tessel3::is_valid_utf8(*entry) || entry->find('\\') != std::string::npos ||
                  entry->find('\n') != std::string::npos || entry->find('\r') != std::string::npos))
      __builtin_trap();
  }
  return 0;
}
