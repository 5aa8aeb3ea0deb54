// The FM sequencer: interprets music data channel by channel, one tick at a
// time, and turns it into register writes for the FM + SSG chip. It never
// touches the chip: every write is appended to `writes`, which the player
// drains and feeds to the chip one write per chip sample.
//
// Music data layout (all little-endian):
//   header (40 bytes): voice-table offset, version word, then per channel
//     c = 0..8 the order-list offset at 4 + 4c (0: no part).
//   voices: 43 bytes each at voice-table offset + 43 n.
//   order list: 16-bit entries; high byte 0xFF = loop to entry (low byte).
//   patterns: one-byte codes with operands, ended by 0xFF.
// Channels 0-2 and 6-8 are FM (ports 0 and 1), channels 3-5 SSG tones A-C.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/bytes.h"

namespace tessel3 {

struct RegWrite {
  uint8_t port = 0;  // 0 or 1
  uint8_t reg = 0;
  uint8_t data = 0;
  bool operator==(const RegWrite&) const = default;
};

// Size of one voice record.
inline constexpr size_t kVoiceSize = 43;
// The voice every FM channel starts with.
extern const std::array<uint8_t, kVoiceSize> kStartVoice;

// Channel flag bits.
enum ChannelFlag : uint16_t {
  kFlagAbsoluteGate = 1u << 0,
  kFlagTieRequested = 1u << 1,
  kFlagTied = 1u << 2,
  kFlagPitchLfo = 1u << 4,
  kFlagSoftEnvelope = 1u << 5,
  kFlagChipLfo = 1u << 6,
  kFlagPitchLfoReversed = 1u << 7,
  kFlagEnvelopeReversed = 1u << 8,
  kFlagAmsPmsApplied = 1u << 9,
};

// Channel states.
enum ChannelRunState : uint8_t {
  kChannelNotStarted = 0,
  kChannelPlaying = 1,
  kChannelEnded = 2,
  kChannelStopped = 0xFF,
};

struct ChannelState {
  int16_t lfo_delay = 0, lfo_period = 0, lfo_step = 0, lfo_limit = 0;
  uint16_t env_w0 = 0, env_w1 = 0, env_w2 = 0, env_w3 = 0;
  // Positions are kept wider than 16 bits so that a position past the end of
  // a large piece ends the channel instead of wrapping back into the header.
  uint32_t order_start = 0;
  uint32_t order_pos = 0;
  uint32_t pattern_pos = 0;
  uint16_t gate = 7;
  uint16_t flags = 0;
  uint16_t freq = 0;
  uint16_t default_length = 64;
  uint16_t note_length = 0;
  uint16_t on_ticks = 0;
  uint16_t off_ticks = 0;
  uint16_t counter = 0;
  int16_t detune = 0;
  uint16_t lfo_counter = 0;
  int16_t lfo_offset = 0;
  uint16_t env_counter = 0;
  uint16_t env_level = 0;
  uint16_t env_rate = 0;
  uint16_t env_count = 0;
  uint16_t env_phase = 0;
  uint8_t voice = 0;
  uint8_t volume_now = 120;
  uint8_t tl1 = 0, tl2 = 0, tl3 = 0;
  uint8_t volume = 0;
  uint8_t shift_pending = 0;
  uint8_t octave = 4;
  uint8_t note_octave = 4;
  uint8_t note = 0;
  uint8_t released = 0;
  uint8_t key_mask = 0;
  uint8_t algorithm = 0;
  uint8_t pan = 64;
  uint8_t state = kChannelNotStarted;
  uint8_t ams = 0;
  uint8_t pms = 0;
};

// Whether bytes look like music data: at least the 40-byte header, a voice
// table inside the data (and not the bytes "MP", 0x504D), and every order
// list that is present inside the data.
bool is_rune_music_data(ByteSpan data);

// Milliseconds of one tick at a tempo (tempo 0 counts as 1).
inline double tick_duration_ms(uint8_t tempo) {
  return 545455.0 / (double(tempo < 1 ? 1 : tempo) * 480.0);
}

class Sequencer {
 public:
  // sequencer_reset: copies the music data and reads the header words.
  explicit Sequencer(ByteSpan music);

  // Start-up: initial chip set-up, pan, start voices and the first notes.
  void startup();
  // One tick after the start-up: channels 8 down to 0.
  void tick();

  void channel_tick(int c, bool first);
  void load_voice(int c, ByteSpan voice);
  void key_off(int c);
  void apply_volume(int c);
  void apply_pan(int c);
  void queue_write(uint8_t port, uint8_t reg, uint8_t data) { writes.push_back({port, reg, data}); }

  static bool is_fm(int c) { return c < 3 || c > 5; }
  bool ended() const { return (ended_mask & 0x1FF) == 0x1FF; }

  // Plain state, read by the player, the sound manager and tests.
  std::vector<uint8_t> data;
  std::array<ChannelState, 9> channels{};
  uint32_t ended_mask = 0;
  double tick_clock = 0.0;
  uint16_t voice_table = 0;
  uint16_t version = 0;
  uint8_t ssg_mixer = 0xBF;
  uint8_t chip_lfo = 0;
  uint8_t tempo = 120;
  uint8_t marker = 0;
  std::vector<RegWrite> writes;  // queued register writes, oldest first

  // A single read that crosses this many codes without reaching a note that
  // takes time ends the channel. Real music reads a handful of codes per tick;
  // this only stops hostile data from stalling the audio thread.
  static constexpr uint32_t kMaxCodesPerRead = 1u << 16;

 private:
  void read_codes(int c);
  void end_channel(int c);
  void key_on(int c);
  void pitch_lfo_step(int c);
  void envelope_step(int c);
  void write_carriers(int c, uint8_t tl);
  uint8_t operand(ChannelState& ch);
  uint16_t operand_word(ChannelState& ch);
  uint16_t order_entry(uint32_t pos) const;
  uint8_t port_of(int c) const { return c > 5 ? 1 : 0; }
  uint8_t chan_of(int c) const { return uint8_t(c > 5 ? c - 6 : c); }
  uint8_t key_select(int c) const { return uint8_t(c > 5 ? c - 6 + 4 : c); }
};

}  // namespace tessel3
