/*
 * Turns music data into nine flattened per-channel event streams and plays them as MIDI messages
 * to a sink. midi_player_parse_tracks checks the header and runs the Flattener, which expands each
 * channel's order list of patterns into note, rest and control codes ending in a loop offset.
 * midi_player_load_instruments reads the instrument map page, reset sends setup messages and
 * clears channel state, and step spends elapsed time tick by tick, reading events for each channel
 * whose wait has run out. The factories chain these steps and return null when parsing fails.
 */
#include "core/rune/midi_player.h"

#include <algorithm>
#include <limits>

namespace tessel3 {

namespace {

// Bytes of music data read by the flattening of one piece, all channels
// together: hostile order lists that name one long run of skipped codes over
// and over are refused instead of stalling the worker.
constexpr size_t kFlattenReadLimit = size_t(16) << 20;

// Widens to 64 bits so the sum cannot overflow, then clamps back into the int32 range.
int32_t saturating_add32(int32_t a, int32_t b) {
  const int64_t s = int64_t(a) + int64_t(b);
  return int32_t(std::clamp<int64_t>(s, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

uint8_t data_byte(int32_t v) { return uint8_t(std::clamp(v, 0, 127)); }

struct Flattener {
  ByteSpan data;
  size_t reads = 0;
  size_t total = 0;  // stream bytes so far, all channels
  bool refused = false;
  // Shared across channels and never reset per channel, so the last tempo code read in channel
  // order sets the piece's tempo; 120 when none appears.
  int32_t tempo = 120;

  // Bytes past the end of the data read as 0xFF: a pattern running off the
  // end finishes there.
  uint8_t at(size_t p) {
    ++reads;
    return p < data.size() ? data[p] : 0xFF;
  }
  uint16_t word(size_t p) { return uint16_t(at(p) | (at(p + 1) << 8)); }

  // Per-channel state that carries over from pattern to pattern.
  int32_t octave = 4;
  // Reset by channel() at the start of each channel; default_length feeds the short note codes and
  // gate the split between sounding and silent parts.
  int32_t default_length = 48;
  int32_t gate = 7;
  bool absolute = false;
  int32_t absolute_gate = 0;
  // Semitone offset from the 0xF7 and 0xF8 codes; it applies to the next note only and is cleared
  // there.
  int32_t shift = 0;

  void put(Bytes& s, std::initializer_list<uint8_t> b) {
    s.insert(s.end(), b);
    total += b.size();
    // The stream limit counts the output of all channels together; passing it fails the whole
    // parse.
    if (total > kMidiStreamLimit) refused = true;
  }
  void timed(Bytes& s, uint8_t code, uint32_t length) { put(s, {code, uint8_t(length), uint8_t(length >> 8)}); }

  void note(Bytes& s, uint8_t n, uint32_t length, bool tie) {
    if (n != 0 && length != 0) {
      // Example: note 1 at octave 4 with no shift gives 1 + 48 + 11 = 60; results are clamped into
      // 0..127.
      const int32_t midi = std::clamp(int32_t(n) + 12 * (octave + shift) + 11, 0, 127);
      shift = 0;
      uint32_t on = length, off = 0;
      // A tie or a length of 1 keeps the whole length sounding. Otherwise gate 7 with length 48
      // gives on = 6 * 7 = 42 and off = 6, gate 8 gives 47 and 1, and an absolute gate of 10 gives
      // 38 and 10, or 1 and 4 for a length of 5.
      if (!tie && length >= 2) {
        if (absolute) {
          if (length <= uint32_t(absolute_gate)) {
            on = 1;
            off = length - 1;
          } else {
            on = length - uint32_t(absolute_gate);
            off = uint32_t(absolute_gate);
          }
        } else if (gate == 8) {
          on = length - 1;
          off = 1;
        } else {
          const uint32_t q = uint32_t(std::clamp(gate, 1, 7));
          on = std::max<uint32_t>((length / 8) * q, 1);
          off = length - on;
        }
      }
      timed(s, uint8_t(midi), on);
      timed(s, 0x80, off);
    } else if (n != 0) {
      shift = 0;
    } else if (length != 0) {
      timed(s, 0x80, length);
    }
  }

  void pattern(Bytes& s, size_t p) {
    while (!refused) {
      // Checked before every code, so a pattern that skips over and over still ends once the
      // shared read count passes the limit.
      if (reads > kFlattenReadLimit) {
        refused = true;
        return;
      }
      const uint8_t c = at(p);
      if (c == 0xFF) return;
      if (c <= 0x19 || (c >= 0x80 && c <= 0x8C)) {
        uint8_t n;
        uint32_t length;
        // Three note forms: 0x00..0x0C take an 8-bit length, 0x0D..0x19 give note c - 13 with a
        // 16-bit length (0x10 is note 3), and 0x80..0x8C give the low nibble with the default
        // length.
        if (c <= 0x0C) {
          n = c;
          length = at(p + 1);
          p += 2;
        } else if (c <= 0x19) {
          n = uint8_t(c - 13);
          length = word(p + 1);
          p += 3;
        } else {
          n = uint8_t(c & 0x0F);
          length = uint32_t(default_length);
          p += 1;
        }
        bool tie = false;
        if (p < data.size() && data[p] == 0xE9) {
          tie = true;
          ++p;
        }
        note(s, n, length, tie);
        continue;
      }
      switch (c) {
        // These codes pass into the stream with their one operand for read_events to act on; the
        // other codes below only change flattening state or are skipped by their operand sizes.
        case 0xE0: case 0xE1: case 0xEB: case 0xF5: case 0xF9: case 0xFC:
          put(s, {c, at(p + 1)});
          p += 2;
          break;
        case 0xEC:
          put(s, {0xEC});
          p += 1;
          break;
        case 0xEA:
          absolute = true;
          absolute_gate = at(p + 1);
          p += 2;
          break;
        case 0xEE:
          ++octave;
          p += 1;
          break;
        case 0xEF:
          --octave;
          p += 1;
          break;
        case 0xF0:
          octave = at(p + 1);
          p += 2;
          break;
        case 0xF2:
          absolute = false;
          // Operand 6 gives gate 7 and operand 7 gives 8; note() treats 8 on its own and clamps
          // larger values to 7.
          gate = int32_t(at(p + 1)) + 1;
          p += 2;
          break;
        case 0xF3: {
          const uint8_t x = at(p + 1);
          if (x < 0x80) {
            default_length = x;
            p += 2;
          } else {
            // Two-byte form: x = 0x81 followed by 0x20 gives 0x120 = 288.
            default_length = ((x & 0x7F) << 8) | at(p + 2);
            p += 3;
          }
          break;
        }
        case 0xF4:
          tempo = at(p + 1);
          p += 2;
          break;
        case 0xF7:
          --shift;
          p += 1;
          break;
        case 0xF8:
          ++shift;
          p += 1;
          break;
        case 0xE4: case 0xFE: p += 4; break;
        case 0xE5: case 0xF1: case 0xFA: case 0xFD: p += 2; break;
        case 0xE6: case 0xE7: p += 9; break;
        case 0xE8: p += 11; break;
        case 0xF6: case 0xFB: p += 3; break;
        default:  // invalid codes, 0xE2, 0xE3, 0xED and a lone 0xE9
          p += 1;
          break;
      }
    }
  }

  Bytes channel(size_t c) {
    octave = 4;
    default_length = 48;
    gate = 7;
    absolute = false;
    absolute_gate = 0;
    shift = 0;
    Bytes s;
    // Each channel's order-list offset is a 16-bit little-endian word at 4 + 4c; the largest index
    // read, 37, lies within the 40 bytes the caller requires.
    const size_t order = size_t(data[4 + 4 * c]) | (size_t(data[5 + 4 * c]) << 8);
    // A channel with no usable order list becomes a lone end code that loops to offset 0.
    const auto silent = [&] {
      Bytes e{0xFF, 0, 0, 0};
      total += e.size();
      return e;
    };
    if (order == 0 || order + 1 >= data.size()) return silent();
    std::vector<uint16_t> entries;
    size_t target = SIZE_MAX;
    // The order list ends at its loop entry, or where the data ends.
    for (size_t e = order; e + 1 < data.size(); e += 2) {
      const uint16_t v = uint16_t(data[e] | (data[e + 1] << 8));
      // An entry whose high byte is 0xFF ends the list; its low byte is the index of the entry
      // where looping restarts.
      if ((v >> 8) == 0xFF) {
        target = v & 0xFF;
        break;
      }
      entries.push_back(v);
    }
    if (entries.empty()) return silent();
    uint32_t loop_offset = 0;
    for (size_t i = 0; i < entries.size() && !refused; ++i) {
      // The loop offset is where the target pattern's output begins in this stream; when no entry
      // has that index it stays 0, the stream start.
      if (i == target) loop_offset = uint32_t(s.size());
      pattern(s, entries[i]);
    }
    // End code followed by a 24-bit little-endian loop offset.
    put(s, {0xFF, uint8_t(loop_offset), uint8_t(loop_offset >> 8), uint8_t(loop_offset >> 16)});
    return s;
  }
};

}  // namespace

std::optional<MidiTracks> midi_player_parse_tracks(ByteSpan music) {
  if (music.size() < 40) return std::nullopt;
  const size_t v = music[0];
  // Header check: with v the first byte, byte v + 1 must be 0x0F and the five bytes after it zero.
  if (v + 6 >= music.size() || music[v + 1] != 0x0F) return std::nullopt;
  for (size_t k = 2; k <= 6; ++k)
    if (music[v + k] != 0) return std::nullopt;
  Flattener f;
  f.data = music;
  MidiTracks t;
  for (size_t c = 0; c < 9; ++c) {
    t.streams[c] = f.channel(c);
    if (f.refused) return std::nullopt;
  }
  t.tempo = f.tempo;
  return t;
}

void midi_player_load_instruments(RuneMidiPlayer& p, ByteSpan page) {
  // Defaults first, so a page of 26 bytes or fewer leaves empty instruments, drum entries of 35
  // and a tempo bias of 64.
  p.instruments.fill(MidiInstrument{});
  for (auto& row : p.drum_map) row.fill(35);
  p.tempo_bias = 64;
  if (page.size() <= 26) return;
  p.tempo_bias = page[7];
  // Byte 24 is the record size r, 25 the count n, 26 the drum flag. Three fixed records at 27
  // serve channels 3..5 (stored at 256..258), then n entries of an index byte plus r bytes, then a
  // drum count; with r 7 and n 2 the entries sit at 48 and 56 and the count at 64.
  const size_t r = page[24];
  const size_t n = page[25];
  const bool drums = page[26] != 0;
  auto read = [&](size_t off) {
    MidiInstrument m;
    m.bank = page[off];
    m.program = page[off + 1];
    m.volume = page[off + 2];
    m.reverb = page[off + 3];
    m.chorus = page[off + 4];
    m.key_offset = page[off + 5];
    m.pan = page[off + 6];
    return m;
  };
  for (size_t k = 0; k < 3; ++k) {
    const size_t off = 27 + k * r;
    if (off + 7 <= page.size()) p.instruments[256 + k] = read(off);
  }
  const size_t base = 27 + 3 * r;
  for (size_t i = 0; i < n; ++i) {
    const size_t off = base + i * (r + 1);
    // Each read takes seven bytes, so the bound uses the larger of r and 7.
    if (off + 1 + std::max<size_t>(r, 7) > page.size()) continue;
    p.instruments[page[off]] = read(off + 1);
  }
  if (!drums) return;
  const size_t d_off = base + n * (r + 1);
  if (d_off >= page.size()) return;
  const size_t d = page[d_off];
  for (size_t j = 0; j < d; ++j) {
    const size_t off = d_off + 1 + 3 * j;
    if (off + 3 > page.size()) break;
    const uint8_t row = page[off], note = page[off + 1], midi = page[off + 2];
    // A note below 116 keeps note + 12 within 0..127.
    if (row < 8 && note < 116) p.drum_map[row][note + 12] = midi;
  }
}

namespace {

void send(MidiSink& sink, std::initializer_list<uint8_t> m) {
  const uint8_t* b = m.begin();
  sink.send(std::span<const uint8_t>(b, m.size()));
}

// Banks 248..255 give drum rows 7..0 (250 gives 5); lower banks give row 7 and banks above 255 row
// 0.
uint64_t drum_row_of(int32_t bank) { return bank > 255 ? 0 : uint64_t(std::min(255 - bank, 7)); }

}  // namespace

void midi_player_reset(RuneMidiPlayer& p, MidiSink& sink) {
  static constexpr uint8_t kGsReset[11] = {0xF0, 0x41, 0x20, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
  sink.send(kGsReset);
  for (uint8_t c = 0; c < 10; ++c) send(sink, {uint8_t(0xB0 + c), 121, 0});
  for (uint8_t c = 0; c < 10; ++c) send(sink, {uint8_t(0xB0 + c), 7, 100});
  for (uint8_t s = 3; s <= 5; ++s) {
    const MidiInstrument& r = p.instruments[256 + s - 3];
    // Banks below 128 select a melodic program on the matching MIDI channel; higher banks send
    // only mix controllers to channel 9, the percussion channel.
    if (r.bank < 128) {
      const uint8_t b = uint8_t(0xB0 + s);
      send(sink, {b, 0, data_byte(r.bank)});
      send(sink, {b, 32, 0});
      send(sink, {uint8_t(0xC0 + s), data_byte(r.program)});
      send(sink, {b, 7, data_byte(r.volume)});
      send(sink, {b, 91, data_byte(r.reverb)});
      send(sink, {b, 93, data_byte(r.chorus)});
      send(sink, {b, 10, data_byte(r.pan)});
    } else {
      send(sink, {0xB9, 7, data_byte(r.volume)});
      send(sink, {0xB9, 91, data_byte(r.reverb)});
      send(sink, {0xB9, 93, data_byte(r.chorus)});
      send(sink, {0xB9, 10, data_byte(r.pan)});
    }
  }
  for (size_t c = 0; c < 9; ++c) {
    MidiChannelState st;
    st.midi_channel = uint8_t(c);
    p.channels[c] = st;
  }
  p.positions.fill(0);
  p.stop_requested = 0;
  // Channels 3..5 start with the fixed records' routing and mix values, so a later 0xF5 sends only
  // the values that differ.
  for (size_t s = 3; s <= 5; ++s) {
    const MidiInstrument& r = p.instruments[256 + s - 3];
    MidiChannelState& ch = p.channels[s];
    if (r.bank >= 128) {
      ch.midi_channel = 9;
      ch.drum_row = drum_row_of(r.bank);
    }
    ch.key_offset = r.key_offset;
    ch.last_volume = r.volume;
    ch.last_reverb = r.reverb;
    ch.last_chorus = r.chorus;
    ch.last_pan = r.pan;
  }
}

namespace {

enum class ReadResult { Waiting, Finished };

struct StreamReader {
  const Bytes& s;
  uint64_t& pos;
  // Reading past the end gives 0xFF and still advances pos, so a truncated stream reads as an end
  // code.
  uint8_t u8() { return pos < s.size() ? s[pos++] : (++pos, uint8_t(0xFF)); }
  uint32_t u16() {
    const uint32_t lo = u8();
    const uint32_t hi = u8();
    return lo | (hi << 8);
  }
};

bool any_active(const RuneMidiPlayer& p) {
  return std::any_of(p.channels.begin(), p.channels.end(), [](const MidiChannelState& c) { return c.active; });
}

ReadResult read_events(RuneMidiPlayer& p, size_t c, MidiSink& sink, uint32_t& loop_out, uint32_t& marker_out) {
  MidiChannelState& ch = p.channels[c];
  const Bytes& s = p.streams[c];
  StreamReader r{s, p.positions[c]};
  // Codes with no length all take effect in the same tick; the loop stops once a note or rest sets
  // a wait or the channel stops.
  while (ch.active && ch.wait == 0) {
    const uint8_t code = r.u8();
    const uint8_t m = ch.midi_channel;
    if (code < 0x80) {
      const uint32_t length = r.u16();
      ch.wait = int32_t(length);
      if (length) ch.pass_ticks = 1;
      int32_t note;
      // A drum_row of 0x80, set for melodic voices, shifts the code by key_offset - 64, so code 60
      // with offset 66 plays 62; otherwise the code indexes the drum row's map.
      if (ch.drum_row == 0x80)
        note = int32_t(code) + ch.key_offset - 64;
      else
        note = p.drum_map[std::min<uint64_t>(ch.drum_row, 7)][code];
      note = std::clamp(note, 0, 127);
      ch.played = 1;
      ch.sounding = note;
      send(sink, {uint8_t(0x90 + m), uint8_t(note), data_byte(ch.velocity)});
      continue;
    }
    switch (code) {
      case 0x80: {
        const uint32_t length = r.u16();
        ch.wait = int32_t(length);
        if (length) ch.pass_ticks = 1;
        if (ch.sounding != 128) {
          // A note-on with velocity 0 ends the sounding note, and 128 then marks that none sounds.
          send(sink, {uint8_t(0x90 + m), uint8_t(ch.sounding), 0});
          ch.sounding = 128;
        }
        break;
      }
      case 0xE0:
        marker_out = r.u8();
        break;
      case 0xE1:
        ch.velocity = saturating_add32(ch.velocity, int8_t(r.u8()));
        break;
      case 0xF9:
        ch.velocity = r.u8();
        break;
      case 0xEB: {
        const uint8_t x = r.u8();
        ch.last_pan = x;
        send(sink, {uint8_t(0xB0 + m), 10, data_byte(x)});
        break;
      }
      case 0xFC: {
        const uint8_t x = r.u8();
        // A signed operand around 64, limited to 1..127: 0x10 gives 80, 0xF0 gives 48 and 0x80
        // gives 1; it is sent as registered parameter 1 through controllers 101, 100 and 6.
        const uint8_t v = x < 0x80 ? uint8_t(64 + std::min<int>(x, 63)) : uint8_t(64 - std::min<int>(256 - x, 63));
        send(sink, {uint8_t(0xB0 + m), 101, 0});
        send(sink, {uint8_t(0xB0 + m), 100, 1});
        send(sink, {uint8_t(0xB0 + m), 6, v});
        break;
      }
      case 0xEC:
        if (!p.ignore_stop) p.stop_requested = 1;
        break;
      case 0xF5: {
        const uint8_t x = r.u8();
        const MidiInstrument& in = p.instruments[x];
        // Program and controllers are sent only on a change of voice, and only mix values that
        // differ; the velocity returns to 120 either way.
        if (x != ch.voice) {
          if (in.bank < 128) {
            ch.drum_row = 0x80;
            ch.midi_channel = uint8_t(c);
            const uint8_t n = ch.midi_channel;
            send(sink, {uint8_t(0xB0 + n), 0, data_byte(in.bank)});
            send(sink, {uint8_t(0xB0 + n), 32, 0});
            send(sink, {uint8_t(0xC0 + n), data_byte(in.program)});
          } else {
            ch.midi_channel = 9;
            ch.drum_row = drum_row_of(in.bank);
          }
          const uint8_t b = uint8_t(0xB0 + ch.midi_channel);
          if (in.volume != ch.last_volume) send(sink, {b, 7, data_byte(in.volume)});
          if (in.reverb != ch.last_reverb) send(sink, {b, 91, data_byte(in.reverb)});
          if (in.chorus != ch.last_chorus) send(sink, {b, 93, data_byte(in.chorus)});
          if (in.pan != ch.last_pan) send(sink, {b, 10, data_byte(in.pan)});
          ch.voice = x;
          ch.key_offset = in.key_offset;
          ch.last_volume = in.volume;
          ch.last_reverb = in.reverb;
          ch.last_chorus = in.chorus;
          ch.last_pan = in.pan;
        }
        ch.velocity = 120;
        break;
      }
      case 0xFF: {
        const uint32_t lo = r.u8(), mid = r.u8(), hi = r.u8();
        // Clamped so that a loop offset past the stream reads as its end.
        p.positions[c] = std::min<uint64_t>(lo | (mid << 8) | (hi << 16), s.size());
        // A pass that took no time would loop in place for ever: the channel
        // ends as one that never played.
        if (!ch.played || p.stop_requested || !ch.pass_ticks) {
          ch.active = 0;
          if (!any_active(p)) {
            midi_all_off(sink);
            loop_out = 1;
            return ReadResult::Finished;
          }
          ch.wait = 1;
          break;
        }
        ch.pass_ticks = 0;
        // loop_out reports the smallest loop count among active channels; with play_count 2 the
        // piece finishes once every active channel has passed its end twice, and a play_count of 0
        // or less never finishes this way.
        ch.loop_count = saturating_add32(ch.loop_count, 1);
        int32_t smallest = std::numeric_limits<int32_t>::max();
        for (const MidiChannelState& o : p.channels)
          if (o.active) smallest = std::min(smallest, o.loop_count);
        loop_out = uint32_t(std::max(smallest, 0));
        if (p.play_count > 0 && smallest >= p.play_count) {
          midi_all_off(sink);
          return ReadResult::Finished;
        }
        break;
      }
      default:
        break;
    }
  }
  return ReadResult::Waiting;
}

}  // namespace

bool midi_player_step(RuneMidiPlayer& p, MidiSink& sink, uint32_t& loop_out, uint32_t& marker_out,
                      float elapsed_ms) {
  // Time is banked as credit and each pass spends one tick, so a long elapsed time runs several
  // ticks and a leftover deficit carries to the next call.
  if (elapsed_ms > 0) p.time_credit += elapsed_ms;
  for (;;) {
    if (!(p.time_credit > 0)) return true;
    if (!any_active(p)) return true;
    for (MidiChannelState& ch : p.channels)
      if (ch.active && ch.wait > 0) --ch.wait;
    // Ticks shorten as tempo rises: tempo 120 with bias 64 costs 1136.3646 / 120, about 9.47 ms,
    // and the divisor is held at 1 or more.
    p.time_credit -= 1136.3646f / float(std::max(p.tempo - p.tempo_bias + 64, 1));
    // Waits are counted down before reading, so a length of n holds the channel for n ticks.
    for (size_t c = 0; c < 9; ++c) {
      MidiChannelState& ch = p.channels[c];
      if (!ch.active) {
        ch.wait = 1;
      } else if (ch.wait == 0) {
        // false means the piece has finished; true means it still plays or has nothing left to do.
        if (read_events(p, c, sink, loop_out, marker_out) == ReadResult::Finished) return false;
      }
    }
  }
}

void RuneMidiPlayer::reset(MidiSink& sink) { midi_player_reset(*this, sink); }

bool RuneMidiPlayer::step(MidiSink& sink, uint32_t& loop_count, uint32_t& marker, float elapsed_ms) {
  return midi_player_step(*this, sink, loop_count, marker, elapsed_ms);
}

std::unique_ptr<RuneMidiPlayer> midi_player_new(const GameIdentity& identity, ByteSpan music,
                                                ByteSpan instrument_map, int32_t play_count,
                                                uint32_t play_sequence) {
  auto tracks = midi_player_parse_tracks(music);
  if (!tracks) return nullptr;
  auto p = std::make_unique<RuneMidiPlayer>();
  p->streams = std::move(tracks->streams);
  p->tempo = tracks->tempo;
  midi_player_load_instruments(*p, instrument_map);
  p->play_count = play_count;
  p->play_sequence = int32_t(play_sequence);
  // For game numbers 4..13 the stop code 0xEC is ignored.
  p->ignore_stop = (identity.game >= 4 && identity.game <= 13) ? 1 : 0;
  return p;
}

std::unique_ptr<MidiMusicPlayer> midi_player_new(const GameIdentity& identity, const ConvertedMusic& music,
                                                 int32_t play_count, uint32_t play_number) {
  return midi_player_new(identity, ByteSpan(music.music), ByteSpan(music.instrument_map), play_count, play_number);
}

std::unique_ptr<MidiMusicPlayer> midi_player_from_converted(const ConvertedMusic& converted,
                                                            const GameIdentity& identity, int32_t play_count,
                                                            uint32_t play_number) {
  return midi_player_new(identity, converted, play_count, play_number);
}

std::unique_ptr<MidiMusicPlayer> midi_player_from_archive(const GameIdentity& identity, GameFs& fs,
                                                          const DriArchive& music_archive,
                                                          const DriArchive& instrument_archive, int32_t n,
                                                          int32_t play_count, uint32_t play_number) {
  if (n < 1) return nullptr;
  const Bytes music = dri_get(music_archive, fs, n);
  if (music.empty()) return nullptr;
  Bytes map = dri_get(instrument_archive, fs, n);
  // Falls back to mda_load when the instrument archive has no entry for n.
  if (map.empty()) map = mda_load(identity, fs.asset_dir, n);
  return midi_player_new(identity, ByteSpan(music), ByteSpan(map), play_count, play_number);
}

}  // namespace tessel3
