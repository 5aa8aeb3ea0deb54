// Feeds arbitrary bytes to the FM player as music data. Two shapes per input:
// the raw bytes, and the bytes patched over a valid piece (so mutations reach
// the pattern interpreter, not only the header checks). Rendering is bounded
// to a fixed stretch of output so that every input finishes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fixtures/fm_music.h"
#include "fm/rune_opna.h"

namespace {

void play(const std::vector<uint8_t>& data, uint32_t rate, size_t frames) {
  tessel3::FmMusicPlayer player(rate, data);
  std::vector<int16_t> buf(2 * 512 + 1);
  for (size_t done = 0; done < frames; done += 512) player.render(buf.data(), buf.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::vector<uint8_t> raw(data, data + size);
  play(raw, 8000, 1200);  // 0.15 s

  static const std::vector<uint8_t> base = fixtures::build_fm_music(fixtures::fm_demo_piece());
  if (size >= 3) {
    // First two bytes: where to patch; the rest replaces bytes of the piece.
    std::vector<uint8_t> patched = base;
    const size_t at = (size_t(data[0]) | (size_t(data[1]) << 8)) % patched.size();
    const size_t n = std::min(size - 2, patched.size() - at);
    std::copy(data + 2, data + 2 + n, patched.begin() + std::ptrdiff_t(at));
    play(patched, 22050, 3300);
  }
  return 0;
}
