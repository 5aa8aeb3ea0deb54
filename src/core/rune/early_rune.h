// Early music data (the first games' six-channel form without voices) and
// its conversion into music data with a built-in voice table and a MIDI
// instrument map.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/rune/music_sources.h"

namespace tessel3 {

// One output channel of the conversion.
struct RuneWriter {
  Bytes out;
  bool octave_known = false;
  uint8_t octave = 0;
  std::optional<uint8_t> pending_voice;
  std::optional<uint8_t> pending_volume;
  bool fm = false;
  std::optional<std::pair<uint8_t, uint8_t>> last_note;  // note number, length
  bool content = false;
};

void rune_writer_flush(RuneWriter& writer);
void rune_writer_note(RuneWriter& writer, uint8_t note, uint8_t length);

// Tempo byte of music data for the early form's tempo operand h (not 0).
uint8_t early_tempo_byte(uint8_t h);

// Built-in voice records: four operators {AR, DR, SR, RR, SL, TL, KS, ML, DT},
// then feedback/algorithm and the operator mask.
inline constexpr size_t kEarlyVoiceRecordSize = 38;
const std::array<std::array<uint8_t, kEarlyVoiceRecordSize>, 82>& early_voice_table();

}  // namespace tessel3
