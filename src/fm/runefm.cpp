/*
 * Turns the music data into register writes for the chip, one channel at a time. The header holds
 * a voice-table offset at byte 0, a version word at byte 2, and nine order-list pointers at 4 +
 * 4c. startup() queues the chip set-up and reads each channel's first codes. After that, each
 * tick() runs channel_tick, pitch_lfo_step and envelope_step for channels 8 down to 0. Every write
 * goes through queue_write into writes, and the player drains that list after each tick. The
 * per-channel state in channels carries notes, gate timing, voice, pan, LFO and soft-envelope
 * progress from tick to tick.
 */
#include "fm/runefm.h"

#include <algorithm>

namespace tessel3 {

// The voice that startup() loads into every FM channel. Its layout is the one load_voice reads: 7
// channel bytes, then four 9-byte operator blocks.
const std::array<uint8_t, kVoiceSize> kStartVoice = {
    0x03, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00,                    //
    0x02, 0x0F, 0x1F, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00,        //
    0x06, 0x28, 0x1F, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00,        //
    0x04, 0x28, 0x1F, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00,        //
    0x02, 0x00, 0x1F, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00};

namespace {

// Index 0 is unused because note 0 is a rest. FM notes put the octave above these 11 bits as the
// block.
constexpr uint16_t kFmFnum[13] = {0, 617, 654, 692, 734, 777, 824, 873, 924, 979, 1038, 1099, 1165};
// SSG tone periods for notes 1..12 at octave 0. Each octave shifts them right, halving the period;
// a larger period is a lower pitch.
constexpr uint16_t kSsgPeriod[13] = {0,    3821, 3607, 3404, 3213, 3033, 2863,
                                     2702, 2550, 2407, 2272, 2144, 2024};
// Register offsets of the four operators in the order the voice stores them. kCarriers lists the
// same offsets.
constexpr uint8_t kOpOffset[4] = {0x00, 0x08, 0x04, 0x0C};

// Total-level registers of the carriers of each algorithm.
struct Carriers {
  // How many entries of offs are used; the rest stay zero.
  uint8_t count;
  uint8_t offs[4];
};
// Indexed by the algorithm number (low 3 bits of voice byte 0). These are the same operators whose
// TL load_voice skips for version 0x0300 and later.
constexpr Carriers kCarriers[8] = {
    {1, {0x0C}}, {1, {0x0C}}, {1, {0x0C}}, {1, {0x0C}},
    {2, {0x08, 0x0C}}, {3, {0x04, 0x08, 0x0C}}, {3, {0x04, 0x08, 0x0C}},
    {4, {0x00, 0x04, 0x08, 0x0C}}};

}  // namespace

bool is_rune_music_data(ByteSpan data) {
  // With at least 40 bytes, every header word read below (the last at offset 36) is in range, so
  // the optionals can be dereferenced.
  if (data.size() < 40) return false;
  const uint16_t voices = *get_u16_le(data, 0);
  if (voices < 40 || voices >= data.size() || voices == 0x504D) return false;
  for (int c = 0; c < 9; ++c) {
    // An order pointer of 0 marks an unused channel; any other value must point past the header
    // and inside the data.
    const uint16_t order = *get_u16_le(data, size_t(4 + 4 * c));
    if (order != 0 && (order < 40 || order >= data.size())) return false;
  }
  return true;
}

Sequencer::Sequencer(ByteSpan music) : data(music.begin(), music.end()) {
  // Data of one byte yields that byte; empty data yields 0.
  voice_table = get_u16_le(data, 0).value_or(uint16_t(get_u8(data, 0).value_or(0)));
  version = get_u16_le(data, 2).value_or(uint16_t(get_u8(data, 2).value_or(0)));
  writes.reserve(256);
}

uint8_t Sequencer::operand(ChannelState& ch) {
  // Operand bytes beyond the end read as 0xEC.
  uint8_t v = ch.pattern_pos < data.size() ? data[ch.pattern_pos] : 0xEC;
  // The position advances even past the end, so the next code fetch in read_codes sees pattern_pos
  // >= size and ends the channel.
  ++ch.pattern_pos;
  return v;
}

uint16_t Sequencer::operand_word(ChannelState& ch) {
  // Envelope and LFO words read missing bytes as 0.
  uint16_t lo = ch.pattern_pos < data.size() ? data[ch.pattern_pos] : 0;
  uint16_t hi = ch.pattern_pos + 1 < data.size() ? data[ch.pattern_pos + 1] : 0;
  ch.pattern_pos += 2;
  return uint16_t(lo | (hi << 8));
}

uint16_t Sequencer::order_entry(uint32_t pos) const {
  // Little-endian; a word that straddles the end keeps only its low byte, e.g. pos = size - 1
  // gives data[pos].
  uint16_t lo = pos < data.size() ? data[pos] : 0;
  uint16_t hi = pos + 1 < data.size() ? data[pos + 1] : 0;
  return uint16_t(lo | (hi << 8));
}

void Sequencer::startup() {
  static constexpr RegWrite kInit[] = {{0, 0x00, 0x57}, {0, 0x00, 0x41}, {0, 0x00, 0x4F},
                                       {0, 0x27, 0x30}, {0, 0x07, 0xBF}, {0, 0x90, 0x00},
                                       {0, 0x91, 0x00}, {0, 0x92, 0x00}, {0, 0x29, 0x83}};
  for (const RegWrite& w : kInit) writes.push_back(w);
  // A null pointer or a first entry whose high byte is 0xFF leaves the channel ended before it
  // plays. load_voice still runs for it and ignores SSG channels.
  for (int c = 8; c >= 0; --c) {
    ChannelState& ch = channels[c];
    ch.order_start = get_u16_le(data, size_t(4 + 4 * c)).value_or(0);
    uint16_t first = ch.order_start ? order_entry(ch.order_start) : 0;
    if (ch.order_start == 0 || (first >> 8) == 0xFF) {
      ch.state = kChannelEnded;
      ended_mask |= 1u << c;
    } else {
      ch.pattern_pos = first;
      ch.order_pos = ch.order_start + 2;
    }
    if (is_fm(c)) apply_pan(c);
    load_voice(c, kStartVoice);
    if (ch.state != kChannelEnded) {
      if (is_fm(c)) apply_pan(c);
      // first = true bypasses the counter, so the first note keys on during startup rather than
      // one tick later.
      channel_tick(c, true);
    }
  }
}

void Sequencer::tick() {
  // The order (code reading, then LFO, then envelope) lets the LFO and envelope see this tick's
  // new note.
  for (int c = 8; c >= 0; --c) {
    channel_tick(c, false);
    pitch_lfo_step(c);
    envelope_step(c);
  }
}

void Sequencer::end_channel(int c) {
  channels[c].state = kChannelEnded;
  ended_mask |= 1u << c;
}

void Sequencer::channel_tick(int c, bool first) {
  if (c < 0 || c > 8) return;
  ChannelState& ch = channels[c];
  if (!first) {
    if (ch.state != kChannelPlaying) return;
    // A counter of 1 means this tick acts. For example, length 8 at gate 8 sets counter 7 on
    // key-on. Six ticks bring it to 1. The seventh keys off and waits off_ticks = 1. The eighth
    // reads the next note, so the note spans 8 ticks.
    if (ch.counter > 1) {
      --ch.counter;
      return;
    }
    if (ch.released == 0) {
      ch.released = 1;
      // With no off time, the key-off and the next note fall on the same tick.
      if (ch.off_ticks > 0) {
        ch.counter = ch.off_ticks;
        key_off(c);
        return;
      }
      key_off(c);
    }
  }
  read_codes(c);
}

void Sequencer::read_codes(int c) {
  ChannelState& ch = channels[c];
  const bool fm = is_fm(c);
  // Loop jumps taken during this read. A second one means a whole loop pass
  // went by without a note that takes time: such a loop would spin forever
  // inside one tick, so the channel ends there instead.
  int loop_jumps = 0;
  // The channel ends if one read consumes kMaxCodesPerRead codes or runs off the data, so a tick
  // can never loop without bound.
  for (uint32_t codes = 0;; ++codes) {
    if (codes >= kMaxCodesPerRead || ch.pattern_pos >= data.size()) {
      end_channel(c);
      return;
    }
    const uint8_t code = data[ch.pattern_pos++];

    // Notes come in three forms. Codes 0x00-0x0C take a one-byte length, 0x0D-0x19 a two-byte
    // length, and 0x80-0x8C use default_length. Note 0 is a rest.
    if (code <= 0x19 || (code >= 0x80 && code <= 0x8C)) {
      uint8_t note;
      uint16_t length;
      if (code <= 0x0C) {
        note = code;
        length = operand(ch);
      } else if (code <= 0x19) {
        note = uint8_t(code - 13);
        uint16_t lo = operand(ch);
        uint16_t hi = operand(ch);
        length = uint16_t(lo | (hi << 8));
      } else {
        note = code & 0x0F;
        length = ch.default_length;
      }
      // An F7/F8 octave shift applies to this one note only; otherwise the current octave is used.
      if (ch.shift_pending == 0) ch.note_octave = ch.octave;
      ch.shift_pending = 0;
      ch.note = note;
      ch.note_length = length;
      if (note == 0) {
        ch.freq = 0;
      } else if (fm) {
        ch.freq = uint16_t((ch.note_octave << 11) | kFmFnum[note]);
      } else {
        ch.freq = uint16_t(kSsgPeriod[note] >> (ch.note_octave & 0x0F));
      }
      if (ch.state != kChannelEnded) ch.state = kChannelPlaying;
      if (note == 0) {
        ch.on_ticks = 0;
        ch.off_ticks = length;
        ch.released = 1;
      } else {
        const uint16_t L = length;
        // The length splits into sounding and silent ticks. Absolute gate: the last g ticks are
        // silent, e.g. L = 24, g = 6 gives 18 + 6. Relative gate q (1..7): on = (L / 8) * q but at
        // least 1, e.g. L = 24, q = 6 gives 18 + 6, and L = 5, q = 3 gives 1 + 4.
        if (L < 2) {
          ch.on_ticks = L;
          ch.off_ticks = 0;
        } else if (ch.flags & kFlagAbsoluteGate) {
          const uint16_t g = ch.gate;
          if (L < g) {
            ch.on_ticks = 1;
            ch.off_ticks = uint16_t(L - 1);
          } else {
            ch.on_ticks = uint16_t(L - g);
            ch.off_ticks = g;
          }
        } else if (ch.gate == 8) {
          ch.on_ticks = uint16_t(L - 1);
          ch.off_ticks = 1;
        } else {
          const uint16_t q = uint16_t(std::clamp<int>(ch.gate, 1, 7));
          uint16_t on = uint16_t((L / 8) * q);
          if (on == 0) on = 1;
          ch.on_ticks = on;
          ch.off_ticks = uint16_t(L - on);
        }
        ch.released = 0;
      }
      if (ch.state == kChannelEnded) return;
      if (note == 0) {
        if (ch.off_ticks > 0) {
          ch.counter = ch.off_ticks;
          return;
        }
        key_off(c);
        // A rest of length 0 takes no time, so reading goes on to the next code within the same
        // tick.
        continue;
      }
      if (ch.on_ticks == 0) {
        ch.released = 1;
        if (ch.off_ticks > 0) {
          ch.counter = ch.off_ticks;
          key_off(c);
          return;
        }
        key_off(c);
        // A note of length 0 keys off and takes no time, like an empty rest.
        continue;
      }
      ch.counter = ch.on_ticks;
      key_on(c);
      return;
    }

    switch (code) {
      case 0xE0:
        marker = operand(ch);
        break;
      case 0xE1: {
        const uint8_t x = operand(ch);
        // The sum wraps at 8 bits before the cap, so a byte acts as a signed step. Volume 100 plus
        // 0xF6 gives 90, and plus 40 gives 140, capped to 127.
        const uint8_t v = uint8_t(std::min<int>((ch.volume_now + x) & 0xFF, 127));
        ch.volume_now = ch.volume = v;
        apply_volume(c);
        break;
      }
      case 0xE4: {
        const uint8_t x = operand(ch);
        const uint8_t p = operand(ch);
        const uint8_t a = operand(ch);
        // Bit 3 is always set in the chip's LFO register. The AMS/PMS values only reach the chip
        // later through apply_pan.
        chip_lfo = uint8_t(x | 8);
        ch.pms = p;
        ch.ams = a;
        ch.flags |= kFlagChipLfo;
        queue_write(0, 0x22, chip_lfo);
        break;
      }
      case 0xE5: {
        const uint8_t x = operand(ch);
        ch.flags = uint16_t((ch.flags & ~0x70u) | ((x & 7u) << 4));
        break;
      }
      case 0xE6:
        ch.env_w0 = operand_word(ch);
        ch.env_w1 = operand_word(ch);
        ch.env_w2 = operand_word(ch);
        ch.env_w3 = operand_word(ch);
        // Restarts the soft envelope. An SSG channel enters its attack phase at once, with rate
        // and level both set to the first word.
        ch.env_counter = ch.env_w0;
        ch.env_level = 0;
        ch.flags = uint16_t((ch.flags & ~kFlagEnvelopeReversed) | kFlagSoftEnvelope);
        if (!fm) {
          ch.env_phase = 1;
          ch.env_rate = ch.env_w0;
          ch.env_level = ch.env_w0;
        }
        break;
      case 0xE7:
        ch.lfo_delay = int16_t(operand_word(ch));
        ch.lfo_period = int16_t(operand_word(ch));
        ch.lfo_step = int16_t(operand_word(ch));
        ch.lfo_limit = int16_t(operand_word(ch));
        ch.lfo_counter = uint16_t(ch.lfo_delay);
        ch.lfo_offset = 0;
        ch.flags = uint16_t((ch.flags & ~kFlagPitchLfoReversed) | kFlagPitchLfo);
        break;
      case 0xE8:
        ch.env_w0 = operand_word(ch);
        ch.env_w1 = operand_word(ch);
        ch.env_w2 = operand_word(ch);
        ch.env_w3 = operand_word(ch);
        // Unlike E6, the fifth word sets the counter directly and nothing else is reset.
        ch.env_counter = operand_word(ch);
        ch.flags |= kFlagSoftEnvelope;
        break;
      case 0xE9:
        ch.flags |= kFlagTieRequested;
        break;
      case 0xEA:
        ch.gate = operand(ch);
        ch.flags |= kFlagAbsoluteGate;
        break;
      case 0xEB:
        ch.pan = operand(ch);
        if (fm) apply_pan(c);
        break;
      case 0xEE:
        ++ch.octave;
        break;
      case 0xEF:
        --ch.octave;
        break;
      case 0xF0:
        ch.octave = operand(ch);
        break;
      case 0xF1:
        ch.note_octave = operand(ch);
        break;
      case 0xF2:
        // The operand is one less than the gate, so F2 07 selects gate 8 (all ticks but one
        // sounding).
        ch.gate = uint16_t(operand(ch) + 1);
        ch.flags &= uint16_t(~kFlagAbsoluteGate);
        break;
      case 0xF3: {
        const uint8_t x = operand(ch);
        if (x < 0x80) {
          ch.default_length = x;
        } else {
          const uint8_t y = operand(ch);
          // A first byte with bit 7 set makes a 15-bit length, e.g. 0x81 0x20 gives 0x120 = 288.
          ch.default_length = uint16_t(((x & 0x7F) << 8) | y);
        }
        break;
      }
      case 0xF4:
        tempo = operand(ch);
        break;
      case 0xF5: {
        const uint8_t x = operand(ch);
        ch.voice = x;
        if (fm) {
          const size_t off = size_t(voice_table) + kVoiceSize * x;
          // A voice that would reach past the data is not loaded, though ch.voice still records
          // the number.
          if (off + kVoiceSize <= data.size()) load_voice(c, ByteSpan(data).subspan(off, kVoiceSize));
          if (ch.flags & kFlagChipLfo) queue_write(0, 0x22, chip_lfo);
        }
        break;
      }
      case 0xF6:
        // These codes are skipped along with their operand bytes: 2 here, 1 for FA/FD, 3 for FE.
        ch.pattern_pos += 2;
        break;
      case 0xF7:
        ch.note_octave = uint8_t(ch.octave - 1);
        ch.shift_pending = 1;
        break;
      case 0xF8:
        ch.note_octave = uint8_t(ch.octave + 1);
        ch.shift_pending = 1;
        break;
      case 0xF9: {
        const uint8_t v = std::min<uint8_t>(operand(ch), 127);
        ch.volume_now = ch.volume = v;
        apply_volume(c);
        break;
      }
      case 0xFA:
      case 0xFD:
        ch.pattern_pos += 1;
        break;
      case 0xFC:
        ch.detune = int8_t(operand(ch));
        break;
      case 0xFE:
        ch.pattern_pos += 3;
        break;
      case 0xFF: {
        // An order entry whose high byte is not 0xFF is the next pattern's position. 0xFFnn marks
        // the end, and nn is the index of the entry to loop to.
        const uint16_t entry = order_entry(ch.order_pos);
        ch.order_pos += 2;
        if ((entry >> 8) != 0xFF) {
          ch.pattern_pos = entry;
          break;
        }
        // ended_mask records that the end was reached at least once, even when the channel loops
        // on.
        ended_mask |= 1u << c;
        if (ch.state == kChannelNotStarted) {
          ch.state = kChannelStopped;
          return;
        }
        if (ch.state == kChannelEnded) return;
        if (++loop_jumps >= 2) {
          end_channel(c);
          return;
        }
        // For example, entry 0xFF02 resumes at the third order entry, order_start + 4.
        const uint32_t target = ch.order_start + 2u * (entry & 0xFF);
        ch.pattern_pos = order_entry(target);
        ch.order_pos = target + 2;
        break;
      }
      default:
        // Invalid codes: 0x1A-0x7F, 0x8D-0xDF, 0xE2, 0xE3, 0xEC, 0xED, 0xFB.
        end_channel(c);
        return;
    }
  }
}

void Sequencer::key_on(int c) {
  ChannelState& ch = channels[c];
  if (is_fm(c)) {
    const uint8_t p = port_of(c), k = chan_of(c);
    // The FM frequency gets detune added; the SSG period below has detune / 4 subtracted, so a
    // positive detune raises the pitch on both.
    const uint16_t value = uint16_t(ch.freq + ch.detune);
    queue_write(p, uint8_t(0xA4 + k), uint8_t(value >> 8));
    queue_write(p, uint8_t(0xA0 + k), uint8_t(value));
  } else {
    const int s = c - 3;
    const uint16_t value = uint16_t(ch.freq - ch.detune / 4);
    queue_write(0, uint8_t(2 * s + 1), uint8_t(value >> 8));
    queue_write(0, uint8_t(2 * s), uint8_t(value));
  }
  // A tied note only changes frequency: no LFO or envelope restart and no new key-on.
  if (ch.flags & kFlagTied) {
    ch.flags &= uint16_t(~kFlagTied);
    return;
  }
  // Reset the pitch LFO.
  ch.lfo_counter = uint16_t(ch.lfo_delay);
  ch.lfo_offset = 0;
  if (ch.flags & kFlagPitchLfoReversed) {
    ch.flags &= uint16_t(~kFlagPitchLfoReversed);
    ch.lfo_step = int16_t(-ch.lfo_step);
    ch.lfo_limit = int16_t(-ch.lfo_limit);
  }
  if (is_fm(c)) {
    ch.env_counter = ch.env_w0;
    ch.env_level = 0;
    if (ch.flags & kFlagEnvelopeReversed) {
      ch.flags &= uint16_t(~kFlagEnvelopeReversed);
      // Negating the envelope words again restores the direction envelope_step had flipped.
      ch.env_w2 = uint16_t(-ch.env_w2);
      ch.env_w3 = uint16_t(-ch.env_w3);
    }
    if (ch.flags & kFlagChipLfo) {
      ch.flags |= kFlagAmsPmsApplied;
      apply_pan(c);
    }
    // key_mask (voice byte 1 shifted up 4) picks the operators to sound; key_off writes the same
    // select with no operators.
    queue_write(0, 0x28, uint8_t(ch.key_mask + key_select(c)));
  } else {
    const int s = c - 3;
    ch.env_phase = 1;
    ch.env_rate = ch.env_w0;
    ch.env_level = ch.env_w0;
    // An SSG channel sounds by clearing its bit in the mixer register; key_off sets that bit
    // again.
    ssg_mixer = uint8_t((ssg_mixer & ~(1u << s)) | 0xB8);
    queue_write(0, 0x07, ssg_mixer);
  }
}

void Sequencer::key_off(int c) {
  if (c < 0 || c > 8) return;
  ChannelState& ch = channels[c];
  // A requested tie becomes a tied state instead of a release, and that state is consumed by the
  // next key_on.
  if (ch.flags & kFlagTieRequested) {
    ch.flags = uint16_t((ch.flags & ~6u) | kFlagTied);
    return;
  }
  if (!is_fm(c)) {
    const int s = c - 3;
    // With a soft envelope still rising or decaying, key-off only starts the release phase (rate
    // env_w3). envelope_step mutes the channel when the level runs out.
    if ((ch.flags & kFlagSoftEnvelope) && (ch.env_phase == 1 || ch.env_phase == 2 || ch.env_phase == 4)) {
      ch.env_rate = ch.env_w3;
      ch.env_phase = 8;
      return;
    }
    ssg_mixer = uint8_t(ssg_mixer | 0xB8 | (1u << s));
    queue_write(0, 0x07, ssg_mixer);
    return;
  }
  if (ch.flags & kFlagChipLfo) {
    ch.flags &= uint16_t(~(kFlagTieRequested | kFlagAmsPmsApplied));
    apply_pan(c);
  }
  queue_write(0, 0x28, key_select(c));
}

void Sequencer::load_voice(int c, ByteSpan v) {
  if (c < 0 || c > 8 || !is_fm(c) || v.size() < kVoiceSize) return;
  ChannelState& ch = channels[c];
  const uint8_t p = port_of(c), k = chan_of(c);
  ch.algorithm = v[0] & 7;
  queue_write(p, uint8_t(0xB0 + k), v[0]);
  ch.key_mask = uint8_t(v[1] << 4);
  ch.tl1 = v[8];
  ch.tl2 = v[17];
  ch.tl3 = v[26];
  // The fourth operator's TL byte (v[35]) becomes the channel volume; apply_volume then drives the
  // carriers from it.
  ch.volume = v[35];
  for (int j = 0; j < 4; ++j) {
    const uint8_t o = kOpOffset[j];
    const size_t b = size_t(7 + 9 * j);
    bool write_tl = true;
    // From version 0x0300, TL is written only for non-carrier operators; carrier levels come from
    // the volume instead. Older data writes all four.
    if (version >= 0x0300) {
      switch (ch.algorithm) {
        case 0: case 1: case 2: case 3: write_tl = j <= 2; break;
        case 4: write_tl = j == 0 || j == 2; break;
        case 5: case 6: write_tl = j == 0; break;
        default: write_tl = false; break;
      }
    }
    queue_write(p, uint8_t(0x30 + o + k), v[b]);
    if (write_tl) queue_write(p, uint8_t(0x40 + o + k), v[b + 1]);
    queue_write(p, uint8_t(0x50 + o + k), v[b + 2]);
    queue_write(p, uint8_t(0x60 + o + k), v[b + 3]);
    queue_write(p, uint8_t(0x70 + o + k), v[b + 4]);
    queue_write(p, uint8_t(0x80 + o + k), v[b + 5]);
  }
}

void Sequencer::write_carriers(int c, uint8_t tl) {
  const ChannelState& ch = channels[c];
  const uint8_t p = port_of(c), k = chan_of(c);
  const Carriers& cr = kCarriers[ch.algorithm & 7];
  for (int i = 0; i < cr.count; ++i) queue_write(p, uint8_t(0x40 + cr.offs[i] + k), tl);
}

// FM volume becomes carrier TL = 127 - volume, so 127 is loudest and 0 gives TL 127. The SSG level
// uses volume >> 3 (0..15) unless a soft envelope owns that register.
void Sequencer::apply_volume(int c) {
  if (c < 0 || c > 8) return;
  ChannelState& ch = channels[c];
  ch.volume_now = ch.volume;
  const uint8_t v = std::min<uint8_t>(ch.volume, 127);
  if (is_fm(c)) {
    write_carriers(c, uint8_t(127 - v));
  } else if (!(ch.flags & kFlagSoftEnvelope)) {
    queue_write(0, uint8_t(0x08 + (c - 3)), uint8_t(v >> 3));
  }
}

void Sequencer::apply_pan(int c) {
  if (c < 0 || c > 8 || !is_fm(c)) return;
  const ChannelState& ch = channels[c];
  // Pan 0 or 64 sends to both sides; below 64 sets only bit 7, above 64 only bit 6.
  uint8_t value = (ch.pan == 0 || ch.pan == 64) ? 0xC0 : (ch.pan < 64 ? 0x80 : 0x40);
  // AMS and PMS are added only between a key_on and key_off, while both flags are set.
  if ((ch.flags & (kFlagChipLfo | kFlagAmsPmsApplied)) == (kFlagChipLfo | kFlagAmsPmsApplied))
    value = uint8_t(value | (ch.ams << 4) | ch.pms);
  queue_write(port_of(c), uint8_t(0xB4 + chan_of(c)), value);
}

void Sequencer::pitch_lfo_step(int c) {
  ChannelState& ch = channels[c];
  if (!(ch.flags & kFlagPitchLfo)) return;
  const bool tied = (ch.flags & (kFlagTieRequested | kFlagTied)) != 0;
  const bool sounding = ch.state == kChannelPlaying && ch.released == 0 && ch.note != 0;
  // The LFO advances only while a note sounds or is tied, so a rest keeps its phase frozen.
  if (!tied && !sounding) return;
  if (ch.lfo_counter != 0) {
    --ch.lfo_counter;
    return;
  }
  ch.lfo_counter = uint16_t(ch.lfo_period);
  ch.lfo_offset = int16_t(ch.lfo_offset + ch.lfo_step);
  // The offset reverses at the limit. With step 2 and limit 6 it runs 2, 4, 6, then flips to step
  // -2, limit -6 and runs 4, 2 … -6. The reversed flag lets key_on restore the original direction.
  if ((ch.lfo_step < 0 && ch.lfo_offset <= ch.lfo_limit) ||
      (ch.lfo_step >= 0 && ch.lfo_offset >= ch.lfo_limit)) {
    ch.lfo_offset = ch.lfo_limit;
    ch.lfo_step = int16_t(-ch.lfo_step);
    ch.lfo_limit = int16_t(-ch.lfo_limit);
    ch.flags ^= kFlagPitchLfoReversed;
  }
  if (is_fm(c)) {
    const uint16_t value = uint16_t(ch.freq + ch.lfo_offset + ch.detune);
    queue_write(port_of(c), uint8_t(0xA4 + chan_of(c)), uint8_t(value >> 8));
    queue_write(port_of(c), uint8_t(0xA0 + chan_of(c)), uint8_t(value));
  } else {
    const int s = c - 3;
    const int16_t sum = int16_t(ch.lfo_offset + ch.detune);
    const int16_t neg = int16_t(-sum);
    // The arithmetic shift rounds down, so a sum of 10 lowers the period by 3, and -10 raises it
    // by 3.
    const uint16_t value = uint16_t(ch.freq + (neg >> 2));
    queue_write(0, uint8_t(2 * s + 1), uint8_t((value >> 8) & 0x0F));
    queue_write(0, uint8_t(2 * s), uint8_t(value));
  }
}

void Sequencer::envelope_step(int c) {
  ChannelState& ch = channels[c];
  if (!(ch.flags & kFlagSoftEnvelope) || ch.state == kChannelEnded) return;
  ch.volume_now = ch.volume;
  if (!is_fm(c)) {
    const int s = c - 3;
    auto finish = [&] {
      ch.env_phase = 0;
      ch.env_level = 0;
      key_off(c);
    };
    switch (ch.env_phase) {
      // SSG soft envelope phases. Phase 1 attacks up to 0x4000. Phase 2 decays at env_counter's
      // rate, moving to phase 4 (rate env_w2) once its count was nonzero before decrement. Phase 8
      // is the release. Phases 4 and 8 fall until the level is below the rate.
      case 1:
        if (ch.env_level >= 0x3FFF) {
          ch.env_level = 0x4000;
          ch.env_rate = ch.env_counter;
          ch.env_count = ch.env_w1;
          ch.env_phase = 2;
        } else {
          ch.env_level = uint16_t(ch.env_level + ch.env_rate);
        }
        break;
      case 2: {
        if (ch.env_level < ch.env_rate) {
          finish();
          return;
        }
        ch.env_level = uint16_t(ch.env_level - ch.env_rate);
        const uint16_t before = ch.env_count--;
        if (before != 0) {
          ch.env_rate = ch.env_w2;
          ch.env_phase = 4;
        }
        break;
      }
      case 4:
      case 8:
        if (ch.env_level < ch.env_rate) {
          finish();
          return;
        }
        ch.env_level = uint16_t(ch.env_level - ch.env_rate);
        break;
      default:
        return;
    }
    // Level scaled by volume into 0..15. Level 0x4000 gives 256 after >> 6; with volume 127 that
    // is 32512 >> 11 = 15, and with volume 64 it is 8.
    queue_write(0, uint8_t(0x08 + s), uint8_t((((uint32_t(ch.env_level) >> 6) * ch.volume) >> 11) & 0x0F));
    return;
  }
  // FM soft envelope: the counter holds the envelope for that many ticks, then reloads from
  // env_w1.
  if (ch.env_counter > 0) {
    --ch.env_counter;
    return;
  }
  ch.env_counter = ch.env_w1;
  ch.env_level = ch.env_w2;
  if (ch.env_w3 >= ch.env_w2) {
    ch.env_level = ch.env_w3;
    ch.env_w2 = uint16_t(-ch.env_w2);
    ch.env_w3 = uint16_t(-ch.env_w3);
    ch.flags |= kFlagEnvelopeReversed;
  }
  // For sums below 128 this is 127 - (level + volume), so the envelope level adds loudness. With
  // level 0 it matches apply_volume, e.g. volume 100 and level 5 give TL 22.
  write_carriers(c, uint8_t(~((ch.env_level & 0xFF) + ch.volume) & 0x7F));
}

}  // namespace tessel3
