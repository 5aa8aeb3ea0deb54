// The music sources the sound manager draws on besides the FM player: the
// choice of music archive, early and N88-BASIC music data, the MIDI-mode
// players, the playlist and the external MIDI device queue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/dri.h"
#include "core/game_id.h"
#include "core/gamefs.h"
#include "core/rune/midi_device.h"
#include "core/rune/playlist.h"
#include "core/rune/soft_synth.h"
#include "fm/runefm.h"

namespace tessel3 {

// The game's music archive and whether it holds early music data.
struct MusicArchive {
  DriArchive archive;
  bool early = false;
};
MusicArchive open_music_archive(GameFs& fs);

// The acceptance test for music data, is_rune_music_data, is the FM
// sequencer's (fm/runefm.h).

// Early music data (1990-91 games) and its conversion to music data with an
// instrument map.
bool is_early_rune_data(ByteSpan bytes);
struct ConvertedMusic {
  Bytes music;
  Bytes instrument_map;
};
std::optional<ConvertedMusic> convert_early_rune(ByteSpan entry, bool game17);

// N88-BASIC PLAY music of the game folder, and piece n of it converted.
struct N88Music;
std::shared_ptr<N88Music> find_n88_music(GameFs& fs);
std::optional<ConvertedMusic> load_n88_music(const N88Music& music, int32_t n);

// MIDI-mode players; null on any failure.
std::unique_ptr<MidiMusicPlayer> midi_player_new(const GameIdentity& identity, const ConvertedMusic& music,
                                                 int32_t play_count, uint32_t play_number);
std::unique_ptr<MidiMusicPlayer> midi_player_from_converted(const ConvertedMusic& converted,
                                                            const GameIdentity& identity, int32_t play_count,
                                                            uint32_t play_number);
std::unique_ptr<MidiMusicPlayer> midi_player_from_archive(const GameIdentity& identity, GameFs& fs,
                                                          const DriArchive& music_archive,
                                                          const DriArchive& instrument_archive, int32_t n,
                                                          int32_t play_count, uint32_t play_number);

}  // namespace tessel3
