// Arbitrary bytes as music data for the MIDI-mode player: flattening, an
// instrument-map page made of the same bytes, and bounded stepping.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/rune/midi_player.h"

namespace {
struct NullSink final : tessel3::MidiSink {
  size_t count = 0;
  void send(std::span<const uint8_t> m) override { count += m.size(); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  // Make most inputs pass the acceptance check: voice 0 at offset 40.
  if (bytes.size() >= 47) {
    bytes[0] = 40;
    bytes[41] = 0x0F;
    for (size_t k = 42; k <= 46; ++k) bytes[k] = 0;
  }
  tessel3::GameIdentity id;
  id.game = size % 20;
  auto player = tessel3::midi_player_new(id, bytes, std::vector<uint8_t>(data, data + size), int32_t(size % 3), 1);
  if (!player) return 0;
  NullSink sink;
  player->reset(sink);
  uint32_t loops = 0, marker = 0;
  // Ten minutes of music in 1.45 ms steps would be slow under the fuzzer;
  // two thousand steps reach every loop of small inputs.
  for (int i = 0; i < 2000; ++i)
    if (!player->step(sink, loops, marker, 25.0f)) break;
  return 0;
}
