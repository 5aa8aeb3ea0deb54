#include "fm/runefm.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "fixtures/fm_music.h"

using fixtures::FmPart;
using fixtures::FmPiece;
using tessel3::RegWrite;
using tessel3::Sequencer;

namespace {

struct Traced {
  int tick;
  RegWrite w;
  bool operator==(const Traced&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Traced& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "{%d, %d, 0x%02X, 0x%02X}", t.tick, t.w.port, t.w.reg, t.w.data);
  return os << buf;
}

// Runs the start-up (tick 0) and `ticks` further ticks, collecting every write.
std::vector<Traced> run(Sequencer& seq, int ticks) {
  std::vector<Traced> out;
  for (int t = 0; t <= ticks; ++t) {
    if (t == 0)
      seq.startup();
    else
      seq.tick();
    for (const RegWrite& w : seq.writes) out.push_back({t, w});
    seq.writes.clear();
  }
  return out;
}

// The writes that concern FM channel 0 after the start-up: frequency and key.
std::vector<Traced> fm0_notes(const std::vector<Traced>& all) {
  std::vector<Traced> out;
  for (const Traced& t : all) {
    if (t.w.port != 0) continue;
    if ((t.w.reg == 0x28 && (t.w.data & 7) == 0) || t.w.reg == 0xA0 || t.w.reg == 0xA4) out.push_back(t);
  }
  return out;
}

FmPiece one_channel(int c, std::vector<std::vector<uint8_t>> patterns, int loop_to = 0) {
  FmPiece p;
  p.parts[c] = FmPart{std::move(patterns), loop_to};
  return p;
}

constexpr uint16_t kA4 = (4 << 11) | 1038;  // 0x240E
constexpr uint16_t kC4 = (4 << 11) | 617;   // 0x2269

TEST(Sequencer, StartupOfSilentPiece) {
  FmPiece piece;
  for (int c = 0; c < 9; ++c) piece.parts[c] = FmPart{{{0x01, 0x10}}, 0, true};
  auto data = fixtures::build_fm_music(piece);
  Sequencer seq(data);
  auto all = run(seq, 3);
  EXPECT_EQ(seq.ended_mask, 0x1FFu);
  EXPECT_TRUE(seq.ended());
  // Nine set-up writes, then per FM channel (8 down to 0): pan and the start
  // voice (algorithm register and six registers for each of four operators).
  ASSERT_EQ(all.size(), 9u + 6u * 26u);
  const RegWrite init[] = {{0, 0x00, 0x57}, {0, 0x00, 0x41}, {0, 0x00, 0x4F}, {0, 0x27, 0x30}, {0, 0x07, 0xBF},
                           {0, 0x90, 0x00}, {0, 0x91, 0x00}, {0, 0x92, 0x00}, {0, 0x29, 0x83}};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(all[i].w, init[i]);
  const RegWrite ch8[] = {{1, 0xB6, 0xC0}, {1, 0xB2, 0x03}, {1, 0x32, 0x02}, {1, 0x42, 0x0F}, {1, 0x52, 0x1F},
                          {1, 0x62, 0x00}, {1, 0x72, 0x00}, {1, 0x82, 0x0F}, {1, 0x3A, 0x06}, {1, 0x4A, 0x28}};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(all[9 + i].w, ch8[i]) << i;
  for (const Traced& t : all) EXPECT_EQ(t.tick, 0);
  // The last voice write is operator 4's SL/RR of channel 0.
  EXPECT_EQ(all.back().w, (RegWrite{0, 0x8C, 0x0F}));
}

TEST(Sequencer, GateRules) {
  struct Case {
    const char* name;
    std::vector<uint8_t> setup;
    uint8_t length;
    int key_on_tick;   // -1: never keyed on
    int key_off_tick;
  } cases[] = {
      {"q7 L48", {}, 48, 0, 42},
      {"q7 L5", {}, 5, 0, 1},
      {"q8 L48", {0xF2, 7}, 48, 0, 47},
      {"q1 L48", {0xF2, 0}, 48, 0, 6},
      {"q 256 counts as 7", {0xF2, 0xFF}, 16, 0, 14},
      {"q above 8 counts as 7", {0xF2, 20}, 16, 0, 14},
      {"abs 3 L2", {0xEA, 3}, 2, 0, 1},
      {"abs 3 L10", {0xEA, 3}, 10, 0, 7},
      {"abs 3 L3 not keyed", {0xEA, 3}, 3, -1, 0},
      {"L1 whole length", {}, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> pat = c.setup;
    pat.insert(pat.end(), {0x0A, c.length, 0x01, 48});
    auto data = fixtures::build_fm_music(one_channel(0, {pat}));
    Sequencer seq(data);
    auto notes = fm0_notes(run(seq, c.length + 2));
    int on = -1, off = -1, next_freq = -1;
    for (const Traced& t : notes) {
      if (t.w.reg == 0x28 && t.w.data != 0 && on < 0 && t.tick < c.length) on = t.tick;
      if (t.w.reg == 0x28 && t.w.data == 0 && off < 0) off = t.tick;
      if (t.w.reg == 0xA0 && t.w.data == (kC4 & 0xFF) && next_freq < 0) next_freq = t.tick;
    }
    EXPECT_EQ(on, c.key_on_tick);
    EXPECT_EQ(off, c.key_off_tick);
    EXPECT_EQ(next_freq, c.length);  // the next note starts after the full length
  }
}

TEST(Sequencer, ZeroLengthNoteIsNotKeyed) {
  auto data = fixtures::build_fm_music(one_channel(0, {{0x0A, 0x00, 0x01, 0x08}}));
  Sequencer seq(data);
  auto notes = fm0_notes(run(seq, 2));
  const std::vector<Traced> want = {
      {0, {0, 0x28, 0x00}},                                   // key off for the zero-length note
      {0, {0, 0xA4, kC4 >> 8}}, {0, {0, 0xA0, kC4 & 0xFF}}, {0, {0, 0x28, 0xF0}},
  };
  EXPECT_EQ(notes, want);
}

TEST(Sequencer, TiedNoteChangesOnlyTheFrequency) {
  auto data = fixtures::build_fm_music(one_channel(0, {{0xE9, 0x0A, 48, 0x01, 48}}));
  Sequencer seq(data);
  auto notes = fm0_notes(run(seq, 97));
  const std::vector<Traced> want = {
      {0, {0, 0xA4, kA4 >> 8}},  {0, {0, 0xA0, kA4 & 0xFF}}, {0, {0, 0x28, 0xF0}},
      {48, {0, 0xA4, kC4 >> 8}}, {48, {0, 0xA0, kC4 & 0xFF}},  // tied: no key-off, no key-on
      {90, {0, 0x28, 0x00}},                                   // the second note ends normally
      {96, {0, 0xA4, kA4 >> 8}}, {96, {0, 0xA0, kA4 & 0xFF}}, {96, {0, 0x28, 0xF0}},
  };
  EXPECT_EQ(notes, want);
}

TEST(Sequencer, LoopingChannelRepeatsFromItsTarget) {
  // Order list: P0, P1, loop to entry 1.
  auto data = fixtures::build_fm_music(one_channel(0, {{0x01, 10}, {0xE0, 7, 0x05, 10}}, 1));
  Sequencer seq(data);
  std::vector<int> key_ons;
  std::vector<uint16_t> freqs;
  int loop_tick = -1;
  for (int t = 0; t <= 40; ++t) {
    if (t == 0)
      seq.startup();
    else
      seq.tick();
    for (const RegWrite& w : seq.writes) {
      if (w.port == 0 && w.reg == 0x28 && w.data == 0xF0) {
        key_ons.push_back(t);
        freqs.push_back(seq.channels[0].freq);
      }
    }
    seq.writes.clear();
    if (loop_tick < 0 && (seq.ended_mask & 1)) loop_tick = t;
  }
  EXPECT_EQ(key_ons, (std::vector<int>{0, 10, 20, 30, 40}));
  const uint16_t e4 = (4 << 11) | 777;
  // The complete trace after the start-up (gate 7: 10 ticks sound 7).
  Sequencer again(data);
  std::vector<Traced> after;
  for (const Traced& t : run(again, 40))
    if (t.tick > 0) after.push_back(t);
  std::vector<Traced> want;
  want.push_back({7, {0, 0x28, 0x00}});
  for (int t = 10; t <= 40; t += 10) {
    want.push_back({t, {0, 0xA4, e4 >> 8}});
    want.push_back({t, {0, 0xA0, e4 & 0xFF}});
    want.push_back({t, {0, 0x28, 0xF0}});
    if (t < 40) want.push_back({t + 7, {0, 0x28, 0x00}});
  }
  EXPECT_EQ(after, want);
  EXPECT_EQ(freqs, (std::vector<uint16_t>{kC4, e4, e4, e4, e4}));
  EXPECT_EQ(loop_tick, 20);
  EXPECT_EQ(seq.marker, 7);
  EXPECT_EQ(seq.channels[0].state, tessel3::kChannelPlaying);
  EXPECT_EQ(seq.ended_mask, 0x1FFu);  // the other channels have no part
}

TEST(Sequencer, LoopsThatTakeNoTimeEndTheChannel) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> patterns;
    int loop_to;
  } cases[] = {
      {"controls only", {{0x01, 10}, {0xF9, 100, 0xEB, 3}}, 1},
      {"zero-length notes", {{0x01, 10}, {0x01, 0x00, 0x05, 0x00}}, 1},
      {"zero-length from the start", {{0x01, 0x00, 0x0D, 0x00, 0x00}}, 0},
      {"rests of length 0", {{0x00, 0x00}, {0x00, 0x00}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FmPiece piece = one_channel(0, c.patterns, c.loop_to);
    // A normal channel beside it keeps playing.
    piece.parts[1] = FmPart{{{0x01, 4}}, 0};
    auto data = fixtures::build_fm_music(piece);
    Sequencer seq(data);
    run(seq, 20);
    EXPECT_EQ(seq.channels[0].state, tessel3::kChannelEnded);
    EXPECT_TRUE(seq.ended_mask & 1);
    EXPECT_EQ(seq.channels[1].state, tessel3::kChannelPlaying);
  }
}

TEST(Sequencer, ChannelEndings) {
  struct Case {
    const char* name;
    std::vector<uint8_t> pattern;
    bool loop_first;
    uint8_t state;
  } cases[] = {
      {"order list starts with a loop entry", {0x01, 4}, true, tessel3::kChannelEnded},
      {"invalid 0x1A", {0x01, 4, 0x1A, 0x05, 4}, false, tessel3::kChannelEnded},
      {"invalid 0x7F", {0x01, 4, 0x7F, 0x05, 4}, false, tessel3::kChannelEnded},
      {"invalid 0x8D", {0x01, 4, 0x8D, 0x05, 4}, false, tessel3::kChannelEnded},
      {"invalid 0xDF", {0x01, 4, 0xDF, 0x05, 4}, false, tessel3::kChannelEnded},
      {"invalid 0xE2", {0x01, 4, 0xE2, 0x05, 4}, false, tessel3::kChannelEnded},
      {"invalid 0xE3", {0x01, 4, 0xE3, 0x05, 4}, false, tessel3::kChannelEnded},
      {"invalid 0xEC", {0x01, 4, 0xEC, 0x05, 4}, false, tessel3::kChannelEnded},
      {"invalid 0xED", {0x01, 4, 0xED, 0x05, 4}, false, tessel3::kChannelEnded},
      {"invalid 0xFB", {0x01, 4, 0xFB, 0x05, 4}, false, tessel3::kChannelEnded},
      {"loop without a note", {0xF9, 10}, false, tessel3::kChannelStopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FmPiece piece;
    piece.parts[0] = FmPart{{c.pattern}, 0, c.loop_first};
    auto data = fixtures::build_fm_music(piece);
    Sequencer seq(data);
    auto notes = fm0_notes(run(seq, 10));
    EXPECT_EQ(seq.channels[0].state, c.state);
    EXPECT_EQ(seq.ended_mask, 0x1FFu);
    for (const Traced& t : notes) EXPECT_NE(t.w.data, (4 << 11 | 777) & 0xFF) << "note after the end";
  }
}

TEST(Sequencer, LoopTargetThatIsALoopEntryEndsTheChannel) {
  // Order list: loop(1) at entry 1 pointing to itself via entry 0 = pattern.
  std::vector<uint8_t> data(40, 0);
  fixtures::fm_put16(data, 0, 40);
  fixtures::fm_put16(data, 4, 40);  // channel 0 order list at 40
  data.resize(46);
  fixtures::fm_put16(data, 40, 46);      // entry 0: pattern at 46
  fixtures::fm_put16(data, 42, 0xFF02);  // entry 1: loop to entry 2
  fixtures::fm_put16(data, 44, 0xFF01);  // entry 2: a loop entry, taken as offset 0xFF01
  data.insert(data.end(), {0x01, 0x04, 0xFF});
  Sequencer seq(data);
  run(seq, 6);
  EXPECT_EQ(seq.channels[0].state, tessel3::kChannelEnded);
  EXPECT_EQ(seq.channels[0].pattern_pos, 0xFF01u);
}

TEST(Sequencer, NoteCodeForms) {
  struct Case {
    std::vector<uint8_t> pattern;
    uint8_t note;
    uint16_t length;
  } cases[] = {
      {{0x8C}, 12, 64},
      {{0x0D, 0x10, 0x00}, 0, 16},
      {{0x19, 0x34, 0x12}, 12, 0x1234},
      {{0xF3, 0x81, 0x00, 0x83}, 3, 256},
      {{0xF3, 0x30, 0x85}, 5, 48},
  };
  for (const Case& c : cases) {
    auto data = fixtures::build_fm_music(one_channel(0, {c.pattern}));
    Sequencer seq(data);
    run(seq, 0);
    EXPECT_EQ(seq.channels[0].note, c.note);
    EXPECT_EQ(seq.channels[0].note_length, c.length);
  }
}

TEST(Sequencer, OctaveShiftsAndPitch) {
  // 0xF7 lowers only the next note; 0xF1 overrides it while a shift is pending.
  auto data = fixtures::build_fm_music(
      one_channel(0, {{0xF0, 5, 0xF7, 0x0A, 2, 0x0A, 2, 0xF8, 0xF1, 2, 0x0A, 2, 0xEE, 0x0A, 2}}));
  Sequencer seq(data);
  std::vector<uint16_t> freqs;
  for (int t = 0; t <= 6; t += 2) {
    if (t == 0)
      seq.startup();
    else {
      seq.tick();
      seq.tick();
    }
    freqs.push_back(seq.channels[0].freq);
  }
  EXPECT_EQ(freqs, (std::vector<uint16_t>{(4 << 11) | 1038, (5 << 11) | 1038, (2 << 11) | 1038, (6 << 11) | 1038}));
  // SSG: period table shifted by the octave.
  auto ssg = fixtures::build_fm_music(one_channel(3, {{0xF0, 4, 0x0A, 8}}));
  Sequencer s2(ssg);
  s2.startup();
  EXPECT_EQ(s2.channels[3].freq, 2272 >> 4);
}

TEST(Sequencer, RelativeVolumeAndCarrierLevels) {
  struct Case {
    uint8_t start, delta, want;
  } cases[] = {{100, 0xF6, 90}, {100, 0x30, 127}, {0, 0xFF, 127}, {10, 0x80, 127}};
  for (const Case& c : cases) {
    auto data = fixtures::build_fm_music(one_channel(0, {{0xF9, c.start, 0xE1, c.delta, 0x01, 4}}));
    Sequencer seq(data);
    auto all = run(seq, 0);
    EXPECT_EQ(seq.channels[0].volume, c.want);
    // The start voice uses algorithm 3: only operator 4 (0x4C) carries.
    ASSERT_GE(all.size(), 2u);
    RegWrite last_tl{};
    for (const Traced& t : all)
      if (t.w.port == 0 && t.w.reg == 0x4C) last_tl = t.w;
    EXPECT_EQ(last_tl.data, 127 - c.want);
  }
}

TEST(Sequencer, SsgMixerAndVolume) {
  auto data = fixtures::build_fm_music(one_channel(4, {{0xF9, 120, 0xF0, 4, 0x0A, 8}}));
  Sequencer seq(data);
  auto all = run(seq, 8);
  std::vector<Traced> ssg;
  for (const Traced& t : all)
    if (t.w.port == 0 && t.w.reg <= 0x0A && t.tick >= 0 && !(t.tick == 0 && t.w.reg == 0x00 && t.w.data != 142 &&
                                                            t.w.data != 0x57 && t.w.data != 0x41 && t.w.data != 0x4F))
      ssg.push_back(t);
  const std::vector<Traced> want = {
      {0, {0, 0x00, 0x57}}, {0, {0, 0x00, 0x41}}, {0, {0, 0x00, 0x4F}}, {0, {0, 0x07, 0xBF}},
      {0, {0, 0x09, 120 >> 3}},                      // volume of tone B
      {0, {0, 0x03, 0x00}}, {0, {0, 0x02, 142}},     // period
      {0, {0, 0x07, 0xBD}},                          // tone B on; noise bits stay set
      {7, {0, 0x07, 0xBF}},                          // key off
      {8, {0, 0x09, 120 >> 3}},                      // the loop starts over
      {8, {0, 0x03, 0x00}}, {8, {0, 0x02, 142}}, {8, {0, 0x07, 0xBD}},
  };
  EXPECT_EQ(ssg, want);
}

TEST(Sequencer, ChipLfoAddsAmsPmsWhileSounding) {
  auto data = fixtures::build_fm_music(one_channel(0, {{0xE4, 0x03, 0x05, 0x02, 0xEB, 0x00, 0x01, 8}}));
  Sequencer seq(data);
  auto all = run(seq, 8);
  std::vector<Traced> pan;
  for (const Traced& t : all)
    if (t.w.port == 0 && (t.w.reg == 0xB4 || t.w.reg == 0x22)) pan.push_back(t);
  const std::vector<Traced> want = {
      {0, {0, 0xB4, 0xC0}}, {0, {0, 0xB4, 0xC0}},  // start-up pan, twice
      {0, {0, 0x22, 0x0B}},                        // LFO on, rate 3
      {0, {0, 0xB4, 0xC0}},                        // 0xEB 0: both sides
      {0, {0, 0xB4, 0xE5}},                        // key on: AMS 2, PMS 5 applied
      {7, {0, 0xB4, 0xC0}},                        // key off: removed
      {8, {0, 0x22, 0x0B}}, {8, {0, 0xB4, 0xC0}},  // the loop starts over
      {8, {0, 0xB4, 0xE5}},
  };
  EXPECT_EQ(pan, want);
}

TEST(Sequencer, PitchLfoSweepsAndTurns) {
  // delay 0, period 0, step 10, limit 30.
  auto data = fixtures::build_fm_music(
      one_channel(0, {{0xE7, 0, 0, 0, 0, 10, 0, 30, 0, 0xF2, 7, 0x0A, 100}}));
  Sequencer seq(data);
  auto all = run(seq, 7);
  std::vector<int> offsets;
  for (const Traced& t : all)
    if (t.tick > 0 && t.w.reg == 0xA0) offsets.push_back(int(t.w.data) - (kA4 & 0xFF));
  EXPECT_EQ(offsets, (std::vector<int>{10, 20, 30, 20, 10, 0, -10}));
}

TEST(Sequencer, SsgSoftwareEnvelope) {
  // attack/decay rate w0 = 0x1000, decay count 1, sustain rate 0x100, release 0x800.
  auto data = fixtures::build_fm_music(one_channel(
      3, {{0xF9, 127, 0xE6, 0x00, 0x10, 0x01, 0x00, 0x00, 0x01, 0x00, 0x08, 0x0A, 100}}));
  Sequencer seq(data);
  auto all = run(seq, 6);
  std::vector<int> levels;
  for (const Traced& t : all)
    if (t.tick > 0 && t.w.reg == 0x08) levels.push_back(t.w.data);
  // level 0x2000, 0x3000, 0x4000, 0x4000 (-> decay), 0x3000 (-> sustain), 0x2F00
  EXPECT_EQ(levels, (std::vector<int>{7, 11, 15, 15, 11, 11}));
}

// FM software envelope: the carriers' level follows env_level + volume; the
// words w2/w3 turn around (negated) when w3 >= w2.
TEST(Sequencer, FmSoftwareEnvelopeCarrierLevels) {
  // volume 100; w0 = 1, w1 = 2, w2 = 5, w3 = 20; A for 100 ticks.
  auto data = fixtures::build_fm_music(
      one_channel(0, {{0xF9, 100, 0xE6, 1, 0, 2, 0, 5, 0, 20, 0, 0x0A, 100}}));
  Sequencer seq(data);
  auto all = run(seq, 9);
  std::vector<Traced> tl;
  for (const Traced& t : all)
    if (t.w.port == 0 && t.w.reg == 0x4C && !(t.tick == 0 && t.w.data == 0x00)) tl.push_back(t);  // not the start voice
  const std::vector<Traced> want = {
      {0, {0, 0x4C, 27}},  // 127 - 100
      {2, {0, 0x4C, 7}},   // level 20: ~(20 + 100) & 0x7F
      {5, {0, 0x4C, 32}},  // level 0xFFFB: ~(0xFB + 100) & 0x7F
      {8, {0, 0x4C, 32}},
  };
  EXPECT_EQ(tl, want);
  EXPECT_EQ(seq.channels[0].env_w2, 0xFFFB);
  EXPECT_EQ(seq.channels[0].env_w3, 0xFFEC);
  EXPECT_TRUE(seq.channels[0].flags & tessel3::kFlagEnvelopeReversed);
}

// SSG detune: key on subtracts detune / 4 truncated toward zero; the pitch LFO
// adds floor(-(offset + detune) / 4).
TEST(Sequencer, SsgDetuneAndPitchLfoRounding) {
  // detune -6; LFO delay 0, period 0, step 3, limit 100; A at octave 4 (142).
  auto data = fixtures::build_fm_music(
      one_channel(3, {{0xF9, 127, 0xFC, 0xFA, 0xE7, 0, 0, 0, 0, 3, 0, 100, 0, 0xF0, 4, 0x0A, 100}}));
  Sequencer seq(data);
  auto all = run(seq, 4);
  std::vector<Traced> period;
  for (const Traced& t : all)
    if (t.w.port == 0 && t.w.reg == 0x00 && t.tick >= 0 && !(t.tick == 0 && t.w.data >= 0x41 && t.w.data <= 0x57))
      period.push_back(t);
  const std::vector<Traced> want = {
      {0, {0, 0x00, 143}},                                           // 142 - (-6 / 4) = 142 + 1
      {1, {0, 0x00, 142}}, {2, {0, 0x00, 142}},                      // offsets 3, 6: -(-3) / 4, 0
      {3, {0, 0x00, 141}}, {4, {0, 0x00, 140}},                      // offsets 9, 12: floor(-3/4), floor(-6/4)
  };
  EXPECT_EQ(period, want);
}

// SSG software envelope at key off: release without touching the mixer; the
// mixer turns the tone off only when the envelope runs out.
TEST(Sequencer, SsgEnvelopeReleaseAndEnd) {
  // w0 = 0x2000, decay count 1, sustain rate 0x1000, release rate 0x1000;
  // absolute gate 5 on a length of 10.
  auto data = fixtures::build_fm_music(one_channel(
      3, {{0xF9, 127, 0xE6, 0x00, 0x20, 0x01, 0x00, 0x00, 0x10, 0x00, 0x10, 0xEA, 5, 0x0A, 10}}));
  Sequencer seq(data);
  auto all = run(seq, 10);
  std::vector<Traced> got;
  for (const Traced& t : all)
    if (t.tick > 0 && (t.w.reg == 0x07 || t.w.reg == 0x08)) got.push_back(t);
  const std::vector<Traced> want = {
      {1, {0, 0x08, 15}}, {2, {0, 0x08, 15}},  // attack to 0x4000, then on to decay
      {3, {0, 0x08, 7}},  {4, {0, 0x08, 3}},   // decay 0x2000 -> sustain 0x1000
      {5, {0, 0x08, 0}},                       // key off: release, no mixer write
      {6, {0, 0x07, 0xBF}},                    // envelope out: tone off
      {10, {0, 0x07, 0xBE}}, {10, {0, 0x08, 15}},
  };
  EXPECT_EQ(got, want);
}

TEST(Sequencer, VoiceChanges) {
  FmPiece piece;
  piece.version = 0x0300;
  piece.voices.push_back(fixtures::fm_voice(4, 2, {}));
  piece.parts[0] = FmPart{{{0xF5, 0, 0x01, 4}}, 0};
  piece.parts[1] = FmPart{{{0xF5, 9, 0x01, 4}}, 0};   // voice 9 does not exist
  piece.parts[3] = FmPart{{{0xF5, 0, 0x01, 4}}, 0};   // SSG: remembered only
  auto data = fixtures::build_fm_music(piece);
  Sequencer seq(data);
  seq.startup();
  std::vector<uint8_t> tl0;
  bool b0 = false;
  // Skip the start voices: look at writes after channel 0's second pan write.
  for (const RegWrite& w : seq.writes) {
    if (w.port == 0 && w.reg == 0xB0 && w.data == ((2 << 3) | 4)) b0 = true;
    if (b0 && w.port == 0 && (w.reg & 0xF0) == 0x40 && (w.reg & 3) == 0) tl0.push_back(w.reg);
  }
  EXPECT_TRUE(b0);
  // Version 0x0300: only the modulators' levels (operators 1 and 3) are loaded.
  EXPECT_EQ(tl0, (std::vector<uint8_t>{0x40, 0x44}));
  EXPECT_EQ(seq.channels[0].algorithm, 4);
  EXPECT_EQ(seq.channels[1].voice, 9);
  EXPECT_EQ(seq.channels[1].algorithm, 3);  // still the start voice
  EXPECT_EQ(seq.channels[3].voice, 0);
}

TEST(Sequencer, OperandsPastTheEnd) {
  // The pattern's last byte is 0xFC with its operand missing: it reads 0xEC.
  auto data = fixtures::build_fm_music(one_channel(0, {{0x01, 2, 0xFC}}));
  data.pop_back();  // drop the writer's 0xFF
  Sequencer seq(data);
  run(seq, 4);
  EXPECT_EQ(seq.channels[0].detune, -20);
  EXPECT_EQ(seq.channels[0].state, tessel3::kChannelEnded);

  // A missing one-byte length reads 0xEC (236 ticks).
  auto d2 = fixtures::build_fm_music(one_channel(0, {{0x01}}));
  d2.pop_back();
  Sequencer s2(d2);
  s2.startup();
  EXPECT_EQ(s2.channels[0].note_length, 0xEC);
}

TEST(MusicData, AcceptanceCheck) {
  const auto good = fixtures::build_fm_music(one_channel(0, {{0x01, 4}}));
  ASSERT_TRUE(tessel3::is_rune_music_data(good));
  struct Case {
    const char* name;
    size_t at;
    uint16_t value;
    bool ok;
  } cases[] = {
      {"voice table at 40", 0, 40, true},
      {"voice table below the header", 0, 39, false},
      {"voice table at the end", 0, uint16_t(good.size()), false},
      {"order list absent", 4, 0, true},
      {"order list below the header", 8, 20, false},
      {"order list past the end", 32, uint16_t(good.size()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = good;
    fixtures::fm_put16(d, c.at, c.value);
    EXPECT_EQ(tessel3::is_rune_music_data(d), c.ok);
  }
  // "MP" is never music data, even when everything else fits.
  std::vector<uint8_t> mp(0x6000, 0);
  fixtures::fm_put16(mp, 0, 0x504D);
  EXPECT_FALSE(tessel3::is_rune_music_data(mp));
  fixtures::fm_put16(mp, 0, 0x504E);
  EXPECT_TRUE(tessel3::is_rune_music_data(mp));
  EXPECT_FALSE(tessel3::is_rune_music_data(std::vector<uint8_t>(39, 0x28)));
}

TEST(Sequencer, TickDuration) {
  EXPECT_NEAR(tessel3::tick_duration_ms(120), 9.4697, 1e-4);
  EXPECT_EQ(tessel3::tick_duration_ms(0), tessel3::tick_duration_ms(1));
}

TEST(Sequencer, TempoChangesApplyWhenReached) {
  auto data = fixtures::build_fm_music(one_channel(0, {{0x01, 2, 0xF4, 200, 0x01, 2}}));
  Sequencer seq(data);
  run(seq, 1);
  EXPECT_EQ(seq.tempo, 120);
  seq.tick();
  EXPECT_EQ(seq.tempo, 200);
}

}  // namespace
