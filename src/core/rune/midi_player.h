// The MIDI-mode player: music data flattened once into one event stream per
// channel, then stepped by the mixer in 64-frame slices, sending General
// MIDI messages to the synthesizer. Instruments, volumes, effects and drum
// notes come from an instrument-map page.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/rune/music_sources.h"

namespace tessel3 {

// Flattened streams above this many bytes in all refuse the piece (an order
// list that repeats one large pattern would otherwise grow without bound).
inline constexpr size_t kMidiStreamLimit = size_t(8) << 20;

// One instrument: bank (128 and up: a drum kit), program, volume (CC7),
// reverb (CC91), chorus (CC93), key offset (64 none), pan (CC10).
struct MidiInstrument {
  int32_t bank = 0, program = 0, volume = 100, reverb = 40, chorus = 40, key_offset = 64, pan = 64;
  bool operator==(const MidiInstrument&) const = default;
};

struct MidiChannelState {
  uint64_t voice = 255;
  uint64_t drum_row = 0x80;  // 0x80 melodic, else the drum-map row
  int32_t last_volume = 255, last_reverb = 255, last_chorus = 255, last_pan = 255;
  int32_t key_offset = 64;
  int32_t velocity = 120;
  int32_t sounding = 128;  // 128: none
  int32_t loop_count = 0;
  int32_t wait = 16;
  uint8_t midi_channel = 0;
  uint8_t active = 1;
  uint8_t played = 0;
  uint8_t pass_ticks = 0;  // the current pass through the stream has taken time
};

struct MidiTracks {
  std::array<Bytes, 9> streams;
  int32_t tempo = 120;
};

// Flattens music data; nothing when the MIDI reader refuses it or the streams
// would exceed kMidiStreamLimit.
std::optional<MidiTracks> midi_player_parse_tracks(ByteSpan music);

class RuneMidiPlayer final : public MidiMusicPlayer {
 public:
  std::array<Bytes, 9> streams;
  std::array<uint64_t, 9> positions{};
  std::array<MidiChannelState, 9> channels{};
  std::array<std::array<int32_t, 128>, 8> drum_map{};
  int32_t play_count = 0;
  int32_t play_sequence = 0;
  std::array<MidiInstrument, 259> instruments{};  // voices 0-255, then SSG channels 3, 4, 5
  int32_t tempo = 120;
  int32_t tempo_bias = 64;
  float time_credit = 0;
  uint8_t ignore_stop = 0;
  uint8_t stop_requested = 0;

  void reset(MidiSink& sink) override;
  bool step(MidiSink& sink, uint32_t& loop_count, uint32_t& marker, float elapsed_ms) override;
  // The sequence number the sound manager gave this play: an external MIDI
  // device reads the track as playing while it is not 0.
  uint32_t play_number() const override { return uint32_t(play_sequence); }
};

void midi_player_load_instruments(RuneMidiPlayer& player, ByteSpan page);
void midi_player_reset(RuneMidiPlayer& player, MidiSink& sink);
bool midi_player_step(RuneMidiPlayer& player, MidiSink& sink, uint32_t& loop_count, uint32_t& marker,
                      float elapsed_ms);

// The player for music data and an instrument-map page; null when the music
// data is refused.
std::unique_ptr<RuneMidiPlayer> midi_player_new(const GameIdentity& identity, ByteSpan music,
                                                ByteSpan instrument_map, int32_t play_count,
                                                uint32_t play_sequence);

}  // namespace tessel3
