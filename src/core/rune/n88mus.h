// N88-BASIC PLAY music: a file of MML phrases per channel with an order of
// phrases per piece, converted into music data when a piece starts, and the
// MIDI instrument-map page that the converters (this one and the early-music
// one) build for the MIDI-mode player.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/rune/music_sources.h"

namespace tessel3 {

// Anything larger is not N88 music: the file is read whole into memory.
inline constexpr size_t kN88MaxFileSize = size_t(4) << 20;
// The game-folder files probed for N88 music, in probing order.
inline constexpr const char* kN88MusicFileNames[] = {"N88MUS.DAT", "OLVA.MUS", "BRISK.MUS", "QEX1.MUS"};
// Limits of one piece.
inline constexpr size_t kN88MaxOrder = 1024;
inline constexpr size_t kN88MaxLines = 1024;
// Converted music data must fit this many bytes.
inline constexpr size_t kConvertedMusicLimit = 61440;

struct N88Music {
  Bytes bytes;
  int32_t base = 0;           // 1 when sector entry 0 is used
  bool byte_records = false;  // byte-record form (else the text form)
};

struct N88Track {
  std::vector<std::array<uint32_t, 6>> order;
  std::string common;
  std::array<std::vector<std::string>, 6> lines;
};

// One instrument in use: (voice number, attenuation).
using InstrumentEntry = std::pair<uint32_t, uint32_t>;

struct MmlParams {
  double length = 48;  // default length in ticks
  uint32_t voice = 0;
  int32_t octave = 4;
  int32_t volume = 8;
  int32_t gate = 8;
  int32_t tempo = 120;
};

struct MmlState {
  MmlParams params;
  // The pending note.
  bool pending = false;
  MmlParams note_params;
  int32_t note_octave = 4;
  uint64_t note_length = 0;
  uint8_t note = 0;  // 0 rest, 1-12
  double time = 0;   // running time in ticks
  int64_t last_rounded = 0;
  bool fm = false;
  bool first = false;
  // Last values written (with their written flags).
  std::optional<uint8_t> written_octave, written_gate, written_volume, written_voice;
  Bytes out;
  std::vector<InstrumentEntry>* instruments = nullptr;
};

std::optional<N88Music> validate_n88_music(ByteSpan bytes);
// Tries the known file names in the game folder.
std::shared_ptr<N88Music> find_n88_music(GameFs& fs);
std::optional<N88Track> parse_n88_music(const N88Music& music, int32_t n);
std::optional<ConvertedMusic> convert_n88_music(const N88Track& track);
std::optional<ConvertedMusic> load_n88_music(const N88Music& music, int32_t n);

// Text-form item at pos (moves pos past it); nothing at the end of the data.
std::optional<std::string> n88_read_item(ByteSpan bytes, size_t& pos);
// Byte-record-form line at pos (moves pos past it); nothing at the end.
std::optional<std::string> n88_read_line(ByteSpan bytes, size_t& pos);

void n88_parse_play(MmlState& state, std::string_view text);
void n88_emit_note(MmlState& state);

// The instrument-map page for a list of (voice number, attenuation) entries.
Bytes build_instrument_map(const std::vector<InstrumentEntry>& entries);

// The General MIDI program of each voice number (voices above 81 use 81).
uint8_t n88_voice_program(uint32_t voice);

// Voice records of the N88 table, 50 signed words each.
inline constexpr size_t kN88VoiceWords = 50;
const std::array<std::array<int16_t, kN88VoiceWords>, 82>& n88_voice_table();

}  // namespace tessel3
