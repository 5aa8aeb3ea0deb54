// The MIDI-mode player: flattening (with its bounds), instrument-map pages,
// the reset, and message traces of stepping; the sound manager switching
// between FM and MIDI.
#include <gtest/gtest.h>

#include <limits>

#include "core/rune/early_rune.h"
#include "core/rune/midi_player.h"
#include "core/rune/n88mus.h"
#include "fixtures/early_music.h"
#include "fixtures/fm_music.h"
#include "fixtures/stamping_synth.h"
#include "sound_test_util.h"

namespace {

using namespace tessel3;
using fixtures::FmPart;
using fixtures::FmPiece;
using Vec = std::vector<uint8_t>;
using Messages = std::vector<Vec>;

// Stamps each message with `tick`, which one_tick advances before stepping, so messages sent by
// the reset keep tick 0.
struct RecordingSink final : MidiSink {
  Messages messages;
  std::vector<uint32_t> ticks;  // the tick of each message
  uint32_t tick = 0;
  void send(std::span<const uint8_t> m) override {
    messages.emplace_back(m.begin(), m.end());
    ticks.push_back(tick);
  }
};

// One FM voice and up to nine channel parts. A channel with no part gets a stream that holds only
// the end event.
FmPiece piece_with(std::array<std::optional<FmPart>, 9> parts) {
  FmPiece p;
  p.voices.push_back(fixtures::fm_voice(7, 0, {}));
  p.parts = std::move(parts);
  return p;
}

Vec music_of(std::array<std::optional<FmPart>, 9> parts) { return fixtures::build_fm_music(piece_with(std::move(parts))); }

// Uses game 50 by default, outside the range 4 to 13 where the 0xEC code behaves differently.
std::unique_ptr<RuneMidiPlayer> player_of(const Vec& music, const Vec& map = {}, int32_t play_count = 0,
                                          uint8_t game = 50) {
  GameIdentity id;
  id.game = game;
  return midi_player_new(id, ByteSpan(music), ByteSpan(map), play_count, 1);
}

// Milliseconds per tick: 1136.3646 / (tempo − bias + 64), with the divisor floored at 1. At tempo
// 120 and bias 64 this is 9.4697 ms; bias 74 gives 1136.3646 / 110 = 10.331 ms.
float tick_ms(const RuneMidiPlayer& p) { return 1136.3646f / float(std::max(p.tempo - p.tempo_bias + 64, 1)); }

// Steps exactly one tick per call; answers false when the piece finished.
bool one_tick(RuneMidiPlayer& p, RecordingSink& sink, uint32_t& loops, uint32_t& marker) {
  // Advancing the tick first stamps this step's messages with the new tick, so tick 1 is the first
  // step after the reset.
  ++sink.tick;
  // Half a tick of credit, with no elapsed time added, is what makes each call run exactly one
  // tick.
  p.time_credit = tick_ms(p) / 2;
  return midi_player_step(p, sink, loops, marker, 0);
}

// Runs up to `max_ticks` ticks after a reset; the finishing tick, or 0.
uint32_t run(RuneMidiPlayer& p, RecordingSink& sink, uint32_t max_ticks, uint32_t* loops_out = nullptr,
             uint32_t* marker_out = nullptr) {
  uint32_t loops = 0, marker = 0;
  // The reset happens here, so a fresh sink holds the reset's messages at tick 0.
  midi_player_reset(p, sink);
  for (uint32_t t = 0; t < max_ticks; ++t) {
    if (!one_tick(p, sink, loops, marker)) {
      if (loops_out) *loops_out = loops;
      if (marker_out) *marker_out = marker;
      // The finishing tick is sink.tick; with a fresh sink, that is the number of ticks since the
      // reset.
      return sink.tick;
    }
  }
  if (loops_out) *loops_out = loops;
  if (marker_out) *marker_out = marker;
  // Returning 0 means the piece was still playing after max_ticks.
  return 0;
}

// The messages sent at or after tick `from`, with their ticks.
std::vector<std::pair<uint32_t, Vec>> after(const RecordingSink& s, uint32_t from) {
  std::vector<std::pair<uint32_t, Vec>> out;
  for (size_t i = 0; i < s.messages.size(); ++i)
    if (s.ticks[i] >= from) out.emplace_back(s.ticks[i], s.messages[i]);
  return out;
}

Messages all_off() {
  Messages m;
  // Controller 120 (all sound off) and then 121 (reset controllers) on MIDI channels 0 to 9; these
  // are the last 20 messages of a finished piece.
  for (uint8_t c = 0; c < 10; ++c) m.push_back({uint8_t(0xB0 + c), 120, 0});
  for (uint8_t c = 0; c < 10; ++c) m.push_back({uint8_t(0xB0 + c), 121, 0});
  return m;
}

// A stream event is a code byte (a key, or 0x80 for a rest) followed by a 16-bit little-endian
// length: ev(60, 42) is {60, 42, 0}.
Vec ev(uint8_t code, uint16_t len) { return {code, uint8_t(len), uint8_t(len >> 8)}; }
Vec cat(std::initializer_list<Vec> parts) {
  Vec v;
  for (const Vec& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

TEST(MidiFlatten, PatternCodesBecomeEvents) {
  struct Case {
    const char* name;
    Vec pattern;
    Vec stream;  // without the end event
  };
  // Keys come out as 12 × (octave + 1) + note − 1, with octave 4 by default. So 0x01 gives 60,
  // 0xF0 2 then 0x01 gives 36, and note 12 gives 71. Each sounding note is followed by a 0x80
  // event holding its released remainder, so the two lengths add up to the stated length: 42 + 6 =
  // 48, 224 + 32 = 256.
  const std::vector<Case> cases = {
      {"gate 7 splits 42 + 6", {0x01, 48}, cat({ev(60, 42), ev(0x80, 6)})},
      {"short note sounds 1", {0x01, 5}, cat({ev(60, 1), ev(0x80, 4)})},
      {"gate 8", {0xF2, 7, 0x01, 48}, cat({ev(60, 47), ev(0x80, 1)})},
      {"gate 0 counts as 1", {0xF2, 0xFF, 0x01, 16}, cat({ev(60, 14), ev(0x80, 2)})},
      {"absolute gate 3, length 2", {0xEA, 3, 0x01, 2}, cat({ev(60, 1), ev(0x80, 1)})},
      {"absolute gate equal to the length", {0xEA, 4, 0x01, 4}, cat({ev(60, 1), ev(0x80, 3)})},
      {"absolute gate 3, length 10", {0xEA, 3, 0x01, 10}, cat({ev(60, 7), ev(0x80, 3)})},
      {"length 1 sounds whole", {0x01, 1}, cat({ev(60, 1), ev(0x80, 0)})},
      {"length 0 yields nothing", {0x01, 0, 0x00, 0}, {}},
      {"tie: no released part", {0x01, 48, 0xE9, 0x01, 8}, cat({ev(60, 48), ev(0x80, 0), ev(60, 7), ev(0x80, 1)})},
      {"lone tie skipped", {0xE9, 0x00, 4}, ev(0x80, 4)},
      {"rest 16 by word", {0x0D, 0x10, 0x00}, ev(0x80, 16)},
      {"note 12 with a word length", {0x19, 0x00, 0x01}, cat({ev(71, 224), ev(0x80, 32)})},
      {"default length 48", {0x8C}, cat({ev(71, 42), ev(0x80, 6)})},
      {"default length 256", {0xF3, 0x81, 0x00, 0x81}, cat({ev(60, 224), ev(0x80, 32)})},
      {"octave codes", {0xF0, 2, 0x01, 1, 0xEE, 0x01, 1, 0xEF, 0xEF, 0x01, 1},
       cat({ev(36, 1), ev(0x80, 0), ev(48, 1), ev(0x80, 0), ev(24, 1), ev(0x80, 0)})},
      {"one-note shifts add up", {0xF7, 0xF7, 0x01, 1, 0x01, 1, 0xF8, 0xF1, 9, 0x01, 1},
       cat({ev(36, 1), ev(0x80, 0), ev(60, 1), ev(0x80, 0), ev(72, 1), ev(0x80, 0)})},
      {"notes clamp to 0..127", {0xF0, 0xFF, 0x01, 1, 0xF0, 0, 0xF7, 0xF7, 0x01, 1},
       cat({ev(127, 1), ev(0x80, 0), ev(0, 1), ev(0x80, 0)})},
      {"high shifts clamp too", {0xF0, 8, 0xF8, 0xF8, 0xF8, 0x0C, 1}, cat({ev(127, 1), ev(0x80, 0)})},
      {"controls passed on", {0xE0, 7, 0xE1, 0xFE, 0xEB, 3, 0xF5, 2, 0xF9, 99, 0xFC, 0x20, 0xEC},
       {0xE0, 7, 0xE1, 0xFE, 0xEB, 3, 0xF5, 2, 0xF9, 99, 0xFC, 0x20, 0xEC}},
      {"skipped by their sizes",
       {0xE4, 1, 2, 3, 0xE5, 1, 0xE6, 1, 2, 3, 4, 5, 6, 7, 8, 0xE7, 1, 2, 3, 4, 5, 6, 7, 8, 0xE8, 1, 2, 3, 4, 5, 6, 7,
        8, 9, 10, 0xF6, 1, 2, 0xFA, 1, 0xFD, 1, 0xFE, 1, 2, 3, 0xFB, 1, 2, 0xE2, 0xE3, 0xED, 0x20, 0x8D, 0x00, 4},
       ev(0x80, 4)},
  };
  for (const Case& c : cases) {
    auto t = midi_player_parse_tracks(music_of({FmPart{{c.pattern}, 0}}));
    ASSERT_TRUE(t) << c.name;
    // Only channel 0 has a part, so channel 1's stream is just the end event: 0xFF, a zero loop
    // word and a zero byte.
    EXPECT_EQ(t->streams[0], cat({c.stream, {0xFF, 0, 0, 0}})) << c.name;
    EXPECT_EQ(t->streams[1], (Vec{0xFF, 0, 0, 0})) << c.name;
  }
}

TEST(MidiFlatten, LoopOffsetTempoAndOrder) {
  std::array<std::optional<FmPart>, 9> parts;
  // Three patterns, with order entry 1 as the loop target. The 0xF4 90 tempo here is overridden
  // later by channel 8's 0xF4 140.
  parts[0] = FmPart{{{0xF4, 90, 0x01, 1}, {0x03, 1}, {0x05, 1}}, 1};
  parts[2] = FmPart{{{0x01, 1}}, 0, true};  // loop entry first: silent
  parts[8] = FmPart{{{0xF4, 140, 0x01, 1}}, 5};  // target never begins
  auto t = midi_player_parse_tracks(music_of(parts));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->tempo, 140);  // the last 0xF4 of channels 0 to 8
  // The loop word 6 is the stream offset of order entry 1, because entry 0 produced two 3-byte
  // events.
  EXPECT_EQ(t->streams[0], cat({ev(60, 1), ev(0x80, 0), ev(62, 1), ev(0x80, 0), ev(64, 1), ev(0x80, 0), {0xFF, 6, 0, 0}}));
  EXPECT_EQ(t->streams[2], (Vec{0xFF, 0, 0, 0}));
  EXPECT_EQ(t->streams[8], cat({ev(60, 1), ev(0x80, 0), {0xFF, 0, 0, 0}}));
  // Octave, gate and default length carry over from pattern to pattern.
  parts = {};
  // Octave 5, gate code 7 and default length 8, set in the first pattern, still hold for 0x81 in
  // the second: key 72, split 7 + 1.
  parts[0] = FmPart{{{0xF0, 5, 0xF2, 7, 0xF3, 8}, {0x81}}, 0};
  t = midi_player_parse_tracks(music_of(parts));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->streams[0], cat({ev(72, 7), ev(0x80, 1), {0xFF, 0, 0, 0}}));
}

TEST(MidiFlatten, AcceptanceAndBounds) {
  const Vec good = music_of({FmPart{{{0x01, 4}}, 0}});
  EXPECT_TRUE(midi_player_parse_tracks(good));
  Vec bad_mask = good;
  // The voice at offset 40 must have 0x0F as its second byte and a zero byte 44; anything else is
  // refused.
  bad_mask[41] = 0x07;
  EXPECT_FALSE(midi_player_parse_tracks(bad_mask));
  Vec reserved = good;
  reserved[44] = 1;
  EXPECT_FALSE(midi_player_parse_tracks(reserved));
  // Thirty-nine bytes cannot hold the 40-byte header, which places voice 0 at offset 40.
  EXPECT_FALSE(midi_player_parse_tracks(Vec(good.begin(), good.begin() + 39)));
  Vec far_voice = good;
  far_voice[0] = 0xFA;  // v + 6 past the data
  EXPECT_FALSE(midi_player_parse_tracks(far_voice));

  // An order list running off the end of the data ends there; so does a
  // pattern without its 0xFF; channel offsets past the data are silent.
  Vec cut(40, 0);
  cut[0] = 40;
  Vec voice(43, 0);
  voice[1] = 0x0F;
  cut.insert(cut.end(), voice.begin(), voice.end());
  const size_t order = cut.size();
  cut[4] = uint8_t(order);
  // Both order entries point at order + 4, where the pattern 0x01 4 0x01 begins with no 0xFF after
  // it. The list has no terminator, so its next word is read from the pattern bytes as 0x0401,
  // which lies past the data.
  cut.insert(cut.end(), {uint8_t(order + 4), 0, uint8_t(order + 4), 0, 0x01, 4, 0x01});
  cut[8] = 0xF0;  // channel 1 past the data
  // The second note's missing length reads as 0xFF = 255, split 217 + 38.
  auto t = midi_player_parse_tracks(cut);
  ASSERT_TRUE(t);
  // Both entries play the pattern; the last length byte is missing and reads
  // as 0xFF.
  EXPECT_EQ(t->streams[0], cat({ev(60, 1), ev(0x80, 3), ev(60, 217), ev(0x80, 38), ev(60, 1), ev(0x80, 3),
                                ev(60, 217), ev(0x80, 38), {0xFF, 0, 0, 0}}));
  EXPECT_EQ(t->streams[1], (Vec{0xFF, 0, 0, 0}));
}

TEST(MidiFlatten, StreamsOverEightMebibytesAreRefused) {
  // One pattern of 9,000 notes (54,000 stream bytes) named by many entries.
  fixtures::Notes big;
  for (int i = 0; i < 9000; ++i) big.raw({0x01, 4});
  auto piece_of = [&](int entries) {
    Vec music = music_of({FmPart{{big.bytes}, 0}});
    // Rewrite channel 0's order list: `entries` times the one pattern.
    const size_t order = size_t(music[4] | (music[5] << 8));
    const uint16_t pattern = uint16_t(music[order] | (music[order + 1] << 8));
    Vec list;
    for (int i = 0; i < entries; ++i) list.insert(list.end(), {uint8_t(pattern), uint8_t(pattern >> 8)});
    list.insert(list.end(), {0x00, 0xFF});
    music.insert(music.end(), list.begin(), list.end());
    const size_t at = music.size() - list.size();
    music[4] = uint8_t(at);
    music[5] = uint8_t(at >> 8);
    return music;
  };
  // Each note yields two 3-byte events, so one pass is 54,000 bytes. 150 passes make 8,100,000
  // bytes plus the 4-byte end event, under 8 MiB = 8,388,608. 156 passes make 8,424,000, which is
  // over.
  auto fits = midi_player_parse_tracks(piece_of(150));  // 8.1 MB
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->streams[0].size(), 150u * 54000 + 4);
  EXPECT_FALSE(midi_player_parse_tracks(piece_of(156)));  // 8.42 MB > 8 MiB
}

TEST(MidiInstruments, PagesAndDefaults) {
  const Vec music = music_of({FmPart{{{0x01, 4}}, 0}});
  // A 26-byte page of 9s leaves every instrument, every drum entry and the tempo bias at their
  // defaults.
  auto p = player_of(music, Vec(26, 9));
  ASSERT_TRUE(p);
  for (const MidiInstrument& in : p->instruments) EXPECT_EQ(in, MidiInstrument{});
  for (const auto& row : p->drum_map)
    for (int32_t n : row) EXPECT_EQ(n, 35);
  EXPECT_EQ(p->tempo_bias, 64);

  fixtures::MapPage page;
  page.tempo_bias = 74;
  page.ssg[1] = {255, 0, 90, 10, 20, 64, 30};
  page.voices = {{3, {0, 33, 80, 41, 42, 52, 43}}, {200, {250, 0, 70, 0, 0, 64, 64}}};
  page.drums = true;
  page.drum_entries = {{5, 48, 70}, {8, 1, 1}, {0, 116, 1}, {7, 0, 36}};
  const Vec bytes = fixtures::build_map_page(page);
  p = player_of(music, bytes);
  EXPECT_EQ(p->tempo_bias, 74);
  // Square-wave record k fills instruments[256 + k]; a voice record fills instruments[voice].
  EXPECT_EQ(p->instruments[257], (MidiInstrument{255, 0, 90, 10, 20, 64, 30}));
  EXPECT_EQ(p->instruments[3], (MidiInstrument{0, 33, 80, 41, 42, 52, 43}));
  EXPECT_EQ(p->instruments[200].bank, 250);
  EXPECT_EQ(p->instruments[4], MidiInstrument{});
  // A drum entry's middle value lands 12 columns up: 48 fills column 60 and 0 fills column 12.
  // Untouched entries keep the default 35.
  EXPECT_EQ(p->drum_map[5][60], 70);
  EXPECT_EQ(p->drum_map[7][12], 36);
  EXPECT_EQ(p->drum_map[0][12], 35);

  // Short pages: only records lying wholly inside are used.
  for (size_t cut : {33u, 34u, 41u, 48u, 55u, 56u, 63u, 64u}) {
    p = player_of(music, Vec(bytes.begin(), bytes.begin() + long(cut)));
    EXPECT_EQ(p->instruments[256].volume, cut > 33 ? 100 : 100) << cut;
    EXPECT_EQ(p->instruments[257].bank, cut > 40 ? 255 : 0) << cut;
    EXPECT_EQ(p->instruments[3].program, cut >= 56 ? 33 : 0) << cut;
    EXPECT_EQ(p->instruments[200].bank, cut >= 64 ? 250 : 0) << cut;
  }
  // A record size below seven still reads seven bytes within the page only.
  fixtures::MapPage small;
  small.record_size = 3;
  small.voices = {{1, {9, 9, 9}}};
  // A seven-byte read of a 3-byte record would run past the page, so voice 1 keeps the defaults.
  p = player_of(music, fixtures::build_map_page(small));
  EXPECT_EQ(p->instruments[1], MidiInstrument{});
}

TEST(MidiPlayer, ResetSendsGsResetThenSetUp) {
  const Vec music = music_of({FmPart{{{0x01, 4}}, 0}});
  fixtures::MapPage page;
  page.ssg[0] = {0, 16, 100, 40, 0, 76, 64};
  page.ssg[1] = {255, 0, 90, 10, 20, 64, 30};
  page.ssg[2] = {8, 80, 70, 1, 2, 64, 3};
  auto p = player_of(music, fixtures::build_map_page(page));
  RecordingSink sink;
  midi_player_reset(*p, sink);
  // The Roland SysEx reset comes first, then controller 121 and volume 100 on MIDI channels 0 to
  // 9.
  Messages expected = {{0xF0, 0x41, 0x20, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}};
  for (uint8_t c = 0; c < 10; ++c) expected.push_back({uint8_t(0xB0 + c), 121, 0});
  for (uint8_t c = 0; c < 10; ++c) expected.push_back({uint8_t(0xB0 + c), 7, 100});
  // Square-wave records 0, 1 and 2 drive player channels 3, 4 and 5. Each sends bank (controllers
  // 0 and 32), program, volume 7, reverb 91, chorus 93 and pan 10, and the sixth field is kept as
  // the key offset. Bank 255 puts channel 4 on MIDI channel 9 and skips bank and program.
  const Messages ssg = {{0xB3, 0, 0},   {0xB3, 32, 0},  {0xC3, 16},    {0xB3, 7, 100}, {0xB3, 91, 40},
                        {0xB3, 93, 0},  {0xB3, 10, 64}, {0xB9, 7, 90}, {0xB9, 91, 10}, {0xB9, 93, 20},
                        {0xB9, 10, 30}, {0xB5, 0, 8},   {0xB5, 32, 0}, {0xC5, 80},     {0xB5, 7, 70},
                        {0xB5, 91, 1},  {0xB5, 93, 2},  {0xB5, 10, 3}};
  expected.insert(expected.end(), ssg.begin(), ssg.end());
  EXPECT_EQ(sink.messages, expected);
  EXPECT_EQ(p->channels[4].midi_channel, 9);
  EXPECT_EQ(p->channels[4].drum_row, 0u);
  EXPECT_EQ(p->channels[3].key_offset, 76);
  EXPECT_EQ(p->channels[3].last_volume, 100);
  // Voice 255 means no voice is selected yet; the channel waits 16 ticks before it starts.
  EXPECT_EQ(p->channels[0].voice, 255u);
  EXPECT_EQ(p->channels[0].wait, 16);
}

TEST(MidiPlayer, ChannelsStartSixteenTicksAfterTheReset) {
  auto p = player_of(music_of({FmPart{{{0x01, 8}}, 0}, FmPart{{{0x00, 3, 0x03, 2}}, 0}}));
  RecordingSink sink;
  run(*p, sink, 40);
  const auto msgs = after(sink, 1);
  // Channel 0's 8-tick note sounds for 7 ticks (16 to 23) and loops at 24. Channel 1 rests 3
  // ticks, sounds key 62 for 1 tick (19 to 20), is silent for 1, then repeats from 21: the note
  // comes on again at 24 and at 29.
  std::vector<std::pair<uint32_t, Vec>> expected = {
      {16, {0x90, 60, 120}}, {19, {0x91, 62, 120}}, {20, {0x91, 62, 0}},   {23, {0x90, 60, 0}},
      {24, {0x90, 60, 120}}, {24, {0x91, 62, 120}}, {25, {0x91, 62, 0}},   {29, {0x91, 62, 120}},
  };
  ASSERT_GE(msgs.size(), expected.size());
  EXPECT_EQ(std::vector(msgs.begin(), msgs.begin() + long(expected.size())), expected);
}

TEST(MidiPlayer, PlayCountTwoEndsWhenTheSlowestChannelLoopedTwice) {
  // Channel 0 loops every 8 ticks, channel 1 every 20; channel 2 never plays.
  auto p = player_of(music_of({FmPart{{{0x01, 8}}, 0}, FmPart{{{0x03, 20}}, 0}, FmPart{{{0xF9, 3}}, 0}}), {}, 2);
  RecordingSink sink;
  uint32_t loops = 0;
  const uint32_t end = run(*p, sink, 200, &loops);
  EXPECT_EQ(end, 16u + 40u);  // channel 1 reaches its end the second time
  EXPECT_EQ(loops, 2u);
  // Channel 0 loops 40 / 8 = 5 times in the same span. A channel holding only a volume never
  // becomes active.
  EXPECT_EQ(p->channels[0].loop_count, 5);
  EXPECT_EQ(p->channels[2].active, 0);
  const Messages tail(sink.messages.end() - 20, sink.messages.end());
  EXPECT_EQ(tail, all_off());
}

TEST(MidiPlayer, LoopCountsAndMarkerReachTheCaller) {
  auto p = player_of(music_of({FmPart{{{0xE0, 9, 0x01, 8}}, 0}, FmPart{{{0x03, 20}}, 0}}));
  RecordingSink sink;
  uint32_t loops = 0, marker = 0;
  midi_player_reset(*p, sink);
  // Fifty-seven steps pass tick 56, where channel 1 finishes its second pass. loops follows the
  // slowest channel, and the 0xE0 marker value 9 reaches the caller.
  for (int t = 0; t < 16 + 41; ++t) ASSERT_TRUE(one_tick(*p, sink, loops, marker));
  EXPECT_EQ(marker, 9u);
  EXPECT_EQ(loops, 2u);
}

TEST(MidiPlayer, SilentChannelsEndAndAllSilentEnds) {
  auto p = player_of(music_of({FmPart{{{0xF9, 3}}, 0}}));
  RecordingSink sink;
  uint32_t loops = 0;
  // A channel with no notes finishes as soon as its 16-tick wait ends, and counts one loop.
  EXPECT_EQ(run(*p, sink, 100, &loops), 16u);
  EXPECT_EQ(loops, 1u);
  const Messages tail(sink.messages.end() - 20, sink.messages.end());
  EXPECT_EQ(tail, all_off());
}

TEST(MidiPlayer, LoopPassWithoutTicksEndsTheChannel) {
  // Channel 0: one note, then a loop section of controls only. Endless play
  // count: the channel ends at its second pass instead of spinning.
  auto p = player_of(music_of({FmPart{{{0x01, 8}, {0xF9, 100}}, 1}}));
  RecordingSink sink;
  uint32_t loops = 0;
  // The note ends at 16 + 8 = 24, where the loop section with no ticks ends the channel.
  EXPECT_EQ(run(*p, sink, 100, &loops), 24u);
  EXPECT_EQ(loops, 1u);
  // With a second channel still playing, only channel 0 ends.
  p = player_of(music_of({FmPart{{{0x01, 8}, {0xF9, 100}}, 1}, FmPart{{{0x03, 6}}, 0}}));
  RecordingSink sink2;
  // A result of 0 means channel 1 kept the piece going through all 100 ticks.
  EXPECT_EQ(run(*p, sink2, 100), 0u);
  EXPECT_EQ(p->channels[0].active, 0);
  EXPECT_EQ(p->channels[1].active, 1);
  EXPECT_GT(p->channels[1].loop_count, 5);
}

TEST(MidiPlayer, VoicesDrumRowsAndKeyOffset) {
  fixtures::MapPage page;
  page.voices = {{1, {0, 33, 90, 40, 40, 52, 64}},
                 {2, {255, 0, 100, 40, 40, 64, 64}},
                 {3, {250, 0, 100, 40, 40, 64, 64}},
                 {4, {128, 0, 100, 40, 40, 64, 64}}};
  page.drums = true;
  page.drum_entries = {{0, 48, 38}, {5, 48, 39}, {7, 48, 40}};
  const Vec map = fixtures::build_map_page(page);
  // Octave 4 and note 0x01 give stream key 60 every time: under voices 1, 2, 3 and 4, then under
  // voice 4 again after 0xF9 60.
  const Vec pattern = {0xF0, 4, 0xF5, 1, 0x01, 2, 0xF5, 2, 0x01, 2, 0xF5, 3, 0x01, 2, 0xF5, 4, 0x01, 2,
                       0xF5, 4, 0xF9, 60, 0x01, 2};
  auto p = player_of(music_of({FmPart{{pattern}, 0}}), map);
  RecordingSink sink;
  run(*p, sink, 16 + 9);
  const auto msgs = after(sink, 1);
  std::vector<Vec> got;
  for (const auto& [t, m] : msgs) got.push_back(m);
  // Key offset 52 shifts keys by 52 − 64 = −12. Drum notes look up drum_map[row][stream key], so
  // key 60 hits the entries placed at 48. The first drum voice sends its volume on channel 9
  // before its note, and on the drum channel the 0xF9 60 shows up as note velocity 60.
  const Messages expected = {
      {0xB0, 0, 0}, {0xB0, 32, 0}, {0xC0, 33}, {0xB0, 7, 90}, {0xB0, 91, 40}, {0xB0, 93, 40}, {0xB0, 10, 64},
      {0x90, 48, 120},  // stream note 60 at key offset 52
      {0x90, 48, 0},
      {0xB9, 7, 100}, {0x99, 38, 120}, {0x99, 38, 0},  // bank 255: row 0
      {0x99, 39, 120}, {0x99, 39, 0},                  // bank 250: row 5
      {0x99, 40, 120}, {0x99, 40, 0},                  // bank 128: row 7
      {0x99, 40, 60}, {0x99, 40, 0},                   // same voice again: only the velocity
  };
  EXPECT_EQ(got, expected);
}

TEST(MidiPlayer, FineTuneStopMarkerAndSaturation) {
  const Vec pattern = {0xFC, 0x20, 0xFC, 0xE0, 0xFC, 0x7F, 0xFC, 0x80, 0xEB, 0, 0x01, 2};
  auto p = player_of(music_of({FmPart{{pattern}, 0}}));
  RecordingSink sink;
  run(*p, sink, 16);
  // Fine tuning goes out as RPN 0/1 with data 64 + value. 0x20 gives 96 and 0xE0 (−32) gives 32;
  // 0x7F clamps at 127 and 0x80 (−128) at 1. 0xEB 0 becomes pan 0.
  const Messages expected = {{0xB0, 101, 0}, {0xB0, 100, 1}, {0xB0, 6, 96}, {0xB0, 101, 0}, {0xB0, 100, 1},
                             {0xB0, 6, 32},  {0xB0, 101, 0}, {0xB0, 100, 1}, {0xB0, 6, 127}, {0xB0, 101, 0},
                             {0xB0, 100, 1}, {0xB0, 6, 1},   {0xB0, 10, 0},  {0x90, 60, 120}};
  std::vector<Vec> got;
  for (const auto& [t, m] : after(sink, 1)) got.push_back(m);
  EXPECT_EQ(got, expected);

  // 0xEC makes every channel stop at its stream end, except in games 4-13.
  const Vec music = music_of({FmPart{{{0xEC, 0x01, 4}}, 0}, FmPart{{{0x01, 30}}, 0}});
  for (uint8_t game : {50, 4, 13, 14}) {
    auto q = player_of(music, {}, 0, game);
    RecordingSink s;
    const uint32_t end = run(*q, s, 200);
    if (game >= 4 && game <= 13)
      EXPECT_EQ(end, 0u) << int(game);
    else
      EXPECT_EQ(end, 16u + 30u) << int(game);
  }

  // Velocity and loop counts saturate.
  auto r = player_of(music_of({FmPart{{{0xE1, 0x7F, 0x01, 2}}, 0}}));
  RecordingSink s;
  uint32_t loops = 0, marker = 0;
  midi_player_reset(*r, s);
  // Both fields start near the int32 limit; 0xE1 0x7F adds to the velocity and each loop adds to
  // the count. Both stop at INT32_MAX, while the velocity actually sent stays at 127.
  r->channels[0].velocity = std::numeric_limits<int32_t>::max() - 3;
  r->channels[0].loop_count = std::numeric_limits<int32_t>::max();
  for (int t = 0; t < 20; ++t) one_tick(*r, s, loops, marker);
  EXPECT_EQ(r->channels[0].velocity, std::numeric_limits<int32_t>::max());
  EXPECT_EQ(r->channels[0].loop_count, std::numeric_limits<int32_t>::max());
  EXPECT_EQ(s.messages.back(), (Vec{0x90, 60, 127}));
}

TEST(MidiPlayer, TempoBiasSlowsTheTicks) {
  // The first tick runs at once; the first note sounds on the 16th, 15 tick
  // lengths later: 142.0 ms at tempo 120 with bias 64, 155.0 ms with bias 74
  // (as if the tempo were 110).
  for (auto [bias, ms] : {std::pair{64, 142.0}, std::pair{74, 155.0}}) {
    fixtures::MapPage page;
    page.tempo_bias = uint8_t(bias);
    auto p = player_of(music_of({FmPart{{{0x01, 8}}, 0}}), fixtures::build_map_page(page));
    RecordingSink sink;
    midi_player_reset(*p, sink);
    const size_t before = sink.messages.size();
    uint32_t loops = 0, marker = 0;
    double t = 0;
    while (sink.messages.size() == before && t < 400) {
      // Feeds 0.1 ms per step until the first message after the reset, the tick-16 note-on, so t
      // measures that wait to within the 0.2 ms tolerance.
      p->step(sink, loops, marker, 0.1f);
      t += 0.1;
    }
    EXPECT_NEAR(t, ms, 0.2) << bias;
  }
}

TEST(MidiPlayer, ConvertedEarlyAndN88PiecesPlay) {
  fixtures::EarlyPiece early;
  early.channels[0] = Vec{0xF5, 4, 0x30, 10};
  early.channels[3] = Vec{0x30, 10};
  auto conv = convert_early_rune(fixtures::build_early_music(early), false);
  ASSERT_TRUE(conv);
  GameIdentity id;
  auto p = midi_player_new(id, *conv, 0, 1);
  ASSERT_TRUE(p);
  RecordingSink sink;
  p->reset(sink);
  uint32_t loops = 0, marker = 0;
  // Three hundred steps of 10 ms make three seconds, enough for the 16-tick wait and both notes.
  for (int i = 0; i < 300; ++i) p->step(sink, loops, marker, 10.0f);
  // Voice 4 is program 33 with key offset 52: stream note 60 sounds 48. The
  // square-wave channel's key offset 76 lifts it to 72.
  bool fm_note = false, ssg_note = false;
  for (const Vec& m : sink.messages) {
    if (m == Vec{0x90, 48, 120}) fm_note = true;
    if (m == Vec{0x93, 72, 120}) ssg_note = true;
  }
  EXPECT_TRUE(fm_note);
  EXPECT_TRUE(ssg_note);
}

// The sound manager: switching devices while a piece plays.
TEST(MidiManager, SwitchingFromFmToMidiRestartsTheTrack) {
  soundtest::SoundGame g;
  fixtures::DriWriter w("AMUS.DAT");
  for (int i = 0; i < 5; ++i) w.add(music_of({FmPart{{{0xF0, 4, 0x0A, 0xC0}}, 0}}));
  g.write(w);
  EngineSoundManager& s = g.open();
  auto log = std::make_shared<fixtures::StampLog>();
  // The factory returns a stamping synth with a null inner synth, so messages are only logged.
  ASSERT_TRUE(s.set_synth_source([log](uint32_t) -> std::unique_ptr<SoftSynth> {
    return std::make_unique<fixtures::StampingSynth>(nullptr, log);
  }));
  s.play_music(5, *g.fs);
  EXPECT_EQ(s.facts().playing_device, MusicDevice::Fm);
  // While FM plays, no reset message reaches the synth.
  g.pull(4410);
  const Vec gs = {0xF0, 0x41, 0x20, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
  auto msgs = log->snapshot();
  EXPECT_TRUE(std::none_of(msgs.begin(), msgs.end(), [&](const auto& m) { return m.bytes == gs; }));

  // Switching to device 1 restarts track 5 on the MIDI player, which sends exactly one reset.
  s.set_bgm_device(1, *g.fs);
  EXPECT_EQ(s.facts().playing_device, MusicDevice::Midi);
  EXPECT_EQ(s.facts().current_music, 5);
  g.pull(44100);
  msgs = log->snapshot();
  auto resets = std::count_if(msgs.begin(), msgs.end(), [&](const auto& m) { return m.bytes == gs; });
  EXPECT_EQ(resets, 1);
  EXPECT_TRUE(std::any_of(msgs.begin(), msgs.end(), [](const auto& m) { return m.bytes[0] == 0x90; }));

  // The device in use again: no restart.
  s.set_bgm_device(1, *g.fs);
  g.pull(4410);
  msgs = log->snapshot();
  resets = std::count_if(msgs.begin(), msgs.end(), [&](const auto& m) { return m.bytes == gs; });
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(s.facts().playing_device, MusicDevice::Midi);
}

}  // namespace
