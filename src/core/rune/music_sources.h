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

// The playlist file: one optional entry per line and the file's folder.
struct Playlist {
  std::vector<std::optional<std::string>> entries;
  std::optional<std::string> dir;
};
// Reads the named playlist; nothing (after its warning) when it cannot be read.
std::optional<Playlist> playlist_read(GameFs& fs, std::string_view name);

// An external MIDI output. Engines built by the interpreter get an empty
// handle: every operation then does nothing, answers false or reads as 0.
struct MidiDeviceQueue;
struct MidiDeviceHandle {
  std::shared_ptr<MidiDeviceQueue> queue;
  bool present() const { return queue != nullptr; }
};
bool midi_device_play(MidiDeviceHandle& handle, std::unique_ptr<MidiMusicPlayer> player);
void midi_device_stop(MidiDeviceHandle& handle);
void midi_device_shutdown(MidiDeviceHandle& handle);
uint32_t midi_device_play_number(const MidiDeviceHandle& handle);
uint32_t midi_device_loop_count(const MidiDeviceHandle& handle);
uint32_t midi_device_marker(const MidiDeviceHandle& handle);

}  // namespace tessel3
