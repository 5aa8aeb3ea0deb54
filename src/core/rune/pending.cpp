// Music sources whose players are not part of the engine yet. Each answers
// "nothing", so the sound manager takes its documented fallback: no early or
// N88 music is recognised and no MIDI player is made.
#include "core/rune/music_sources.h"

namespace tessel3 {

bool is_early_rune_data(ByteSpan) { return false; }
std::optional<ConvertedMusic> convert_early_rune(ByteSpan, bool) { return std::nullopt; }

std::shared_ptr<N88Music> find_n88_music(GameFs&) { return nullptr; }
std::optional<ConvertedMusic> load_n88_music(const N88Music&, int32_t) { return std::nullopt; }

std::unique_ptr<MidiMusicPlayer> midi_player_new(const GameIdentity&, const ConvertedMusic&, int32_t, uint32_t) {
  return nullptr;
}
std::unique_ptr<MidiMusicPlayer> midi_player_from_converted(const ConvertedMusic&, const GameIdentity&, int32_t,
                                                            uint32_t) {
  return nullptr;
}
std::unique_ptr<MidiMusicPlayer> midi_player_from_archive(const GameIdentity&, GameFs&, const DriArchive&,
                                                          const DriArchive&, int32_t, int32_t, uint32_t) {
  return nullptr;
}

}  // namespace tessel3
