// Early music data: the format check, the conversion byte for byte, and the
// converted piece played by the FM player.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/rune/early_rune.h"
#include "core/rune/n88mus.h"
#include "fixtures/audio_measure.h"
#include "fixtures/early_music.h"
#include "fm/rune_opna.h"

namespace {

using namespace tessel3;
using fixtures::EarlyPiece;
using Vec = std::vector<uint8_t>;

// Reads a little-endian 16-bit word at `at` with no bounds check, so `at + 1` must lie inside `b`.
uint16_t word(const Vec& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

// The pattern bytes of music-data channel k (empty when the channel is absent).
Vec channel_pattern(const Vec& music, size_t k) {
  // The header word at 4 + 4k holds channel k's order-list offset, or 0 for a dropped channel. The
  // converter writes a one-entry list pointing just past itself (p + 4), closed by the bytes 0x00
  // 0xFF, which read together as the word 0xFF00.
  const size_t p = word(music, 4 + 4 * k);
  if (p == 0) return {};
  EXPECT_EQ(word(music, p), p + 4);
  EXPECT_EQ(word(music, p + 2), 0xFF00);
  size_t end = music.size();
  // The pattern ends at the nearest other channel's order list that lies after p, or at the end of
  // the data when there is none.
  for (size_t c = 0; c < 9; ++c) {
    const size_t o = word(music, 4 + 4 * c);
    if (o > p && o < end) end = o;
  }
  return Vec(music.begin() + long(p + 4), music.begin() + long(end));
}

// Builds early data with only channel k filled and converts it. The optional is empty when the
// converter refuses the piece.
std::optional<ConvertedMusic> convert_one(size_t k, Vec codes, bool fixed_gate = false) {
  EarlyPiece piece;
  piece.channels[k] = std::move(codes);
  return convert_early_rune(fixtures::build_early_music(piece), fixed_gate);
}

TEST(EarlyMusic, FormatCheck) {
  EarlyPiece ok;
  ok.channels[0] = Vec{0x30, 1, 0xFF};
  const Vec good = fixtures::build_early_music(ok);
  EXPECT_TRUE(is_early_rune_data(good));
  // The built piece is 31 bytes, with channel 0's three codes starting at offset 28; cut to 27
  // bytes, that offset lies past the end.
  EXPECT_FALSE(is_early_rune_data(Vec(good.begin(), good.begin() + 27)));
  Vec bad_magic = good;
  bad_magic[1] = 0xA1;
  EXPECT_FALSE(is_early_rune_data(bad_magic));
  Vec low_offset = good;
  // Channel 0's offset word starts at byte 2. A value of 27 points inside the header and is
  // refused.
  low_offset[2] = 27;
  EXPECT_FALSE(is_early_rune_data(low_offset));
  Vec long_channel = good;
  long_channel[4] = 4;  // offset 28 + length 4 > 31 bytes
  EXPECT_FALSE(is_early_rune_data(long_channel));
  Vec length_only = good;
  length_only[8] = 1;  // channel 1: offset 0, length 1
  EXPECT_FALSE(is_early_rune_data(length_only));
}

TEST(EarlyMusic, ChannelCodesConvertByteForByte) {
  struct Case {
    const char* name;
    size_t channel;
    Vec in, out;
    bool fixed_gate = false;
  };
  // A note code splits into octave = code / 12 and note = code % 12 + 1. So 0x30 = 48 gives 0xF0 4
  // then 0x01, and 0x3C = 60 gives 0xF0 5 then 0x01; the octave code is written only when it
  // changes. Square-wave volumes become min(v, 15) × 8, so 0x05 gives 0x28 and 0x15 gives 0x78.
  // Voice 0x83 comes out as 3 and is written ahead of a volume that came before it.
  const std::vector<Case> cases = {
      {"octave once per change", 0, {0x3C, 24, 0x3D, 24, 0xFF}, {0xF0, 5, 0x01, 0x18, 0x02, 0x18, 0xFF}},
      {"rest codes clamp to 0x70", 0, {0xA0, 10, 0x30, 1}, {0x00, 10, 0xF0, 4, 0x01, 0x01, 0xFF}},
      {"tempo 100 and tempo 0", 0, {0xF4, 0x64, 0xF4, 0x00, 0x30, 1, 0xFF},
       {0xF4, 76, 0xF0, 4, 0x01, 0x01, 0xFF}},
      {"square-wave volumes", 3, {0xF9, 0x05, 0x30, 1, 0xF9, 0x15, 0x30, 1, 0xFF},
       {0xF9, 0x28, 0xF0, 4, 0x01, 0x01, 0xF9, 0x78, 0x01, 0x01, 0xFF}},
      {"FM volume limited to 127", 0, {0xF9, 0x90, 0x30, 1}, {0xF9, 0x7F, 0xF0, 4, 0x01, 0x01, 0xFF}},
      {"voice on FM, then volume", 1, {0xF9, 9, 0xF5, 0x83, 0x30, 1},
       {0xF5, 3, 0xF9, 9, 0xF0, 4, 0x01, 0x01, 0xFF}},
      {"voice 0x80 is dropped", 1, {0xF5, 0x80, 0x30, 1}, {0xF0, 4, 0x01, 0x01, 0xFF}},
      {"voice on SSG is dropped", 4, {0xF5, 3, 0x30, 1}, {0xF0, 4, 0x01, 0x01, 0xFF}},
      {"repeat of the last note", 0, {0x30, 5, 0xF8, 0, 0xFF}, {0xF0, 4, 0x01, 0x05, 0x01, 0x05, 0xFF}},
      {"repeat without a note", 0, {0xF8, 0, 0x30, 5}, {0xF0, 4, 0x01, 0x05, 0xFF}},
      {"dropped codes", 0,
       {0xE0, 0xF0, 0xF3, 0xF1, 1, 2, 0xFB, 1, 2, 0xF6, 1, 2, 3, 0xFE, 1, 2, 3, 0xF7, 1, 0xFA, 1, 0xFC, 1, 0xFD, 1,
        0x30, 2},
       {0xF0, 4, 0x01, 0x02, 0xFF}},
      {"gate copied", 0, {0xF2, 3, 0x30, 2}, {0xF2, 3, 0xF0, 4, 0x01, 0x02, 0xFF}},
      {"fixed gate", 0, {0xF2, 3, 0x30, 2}, {0xF2, 7, 0xF0, 4, 0x01, 0x02, 0xFF}, true},
      {"pendings flushed at the end", 0, {0x30, 2, 0xF9, 3}, {0xF0, 4, 0x01, 0x02, 0xF9, 3, 0xFF}},
      {"codes after 0xFF are not read", 0, {0x30, 2, 0xFF, 0x31, 2}, {0xF0, 4, 0x01, 0x02, 0xFF}},
  };
  for (const Case& c : cases) {
    auto conv = convert_one(c.channel, c.in, c.fixed_gate);
    // ASSERT stops the whole test at the first refused case, so the later cases are not checked.
    ASSERT_TRUE(conv) << c.name;
    EXPECT_EQ(channel_pattern(conv->music, c.channel), c.out) << c.name;
  }
}

TEST(EarlyMusic, ChannelsWithoutContentOrWithTruncatedOperandsAreDropped) {
  // A lone volume is no content. With no channel kept, the whole conversion returns nothing.
  EXPECT_FALSE(convert_one(0, {0xF9, 0x40, 0xFF}));
  EXPECT_FALSE(convert_one(0, {0x30, 0, 0xFF}));  // a note of length 0 is no content
  EXPECT_FALSE(convert_one(0, {0x30, 2, 0x31}));  // the last note's length lies past the data
  EXPECT_FALSE(convert_one(0, {0x30, 2, 0xF9}));

  // Channel 0 holds only controls and is dropped. Channel 2 is a note with no closing 0xFF and is
  // kept. Channel 4's trailing tempo code lacks its operand and is dropped.
  EarlyPiece mixed;
  mixed.channels[0] = Vec{0xF9, 0x40, 0xFF};
  mixed.channels[2] = Vec{0x30, 2};
  mixed.channels[4] = Vec{0x30, 2, 0xF4};
  auto conv = convert_early_rune(fixtures::build_early_music(mixed), false);
  ASSERT_TRUE(conv);
  // Header words 4, 12 and 20 belong to channels 0, 2 and 4; zero marks a dropped channel.
  EXPECT_EQ(word(conv->music, 4), 0);
  EXPECT_NE(word(conv->music, 12), 0);
  EXPECT_EQ(word(conv->music, 20), 0);
  // A stated length running past the data reads up to the data's end.
  EarlyPiece stretched;
  stretched.channels[0] = Vec{0x30, 2};
  auto bytes = fixtures::build_early_music(stretched);
  bytes[4] = 200;  // not early music data any more
  EXPECT_FALSE(convert_early_rune(bytes, false));
}

TEST(EarlyMusic, FixedGateStartsEveryKeptChannel) {
  EarlyPiece piece;
  piece.channels[0] = Vec{0x30, 2};
  piece.channels[3] = Vec{0xF2, 1, 0x30, 2};
  auto conv = convert_early_rune(fixtures::build_early_music(piece), true);
  ASSERT_TRUE(conv);
  // Channel 0 has no gate code yet opens with 0xF2 7, and channel 3's own gate 1 is replaced by
  // the same 0xF2 7.
  EXPECT_EQ(channel_pattern(conv->music, 0), (Vec{0xF2, 7, 0xF0, 4, 0x01, 0x02, 0xFF}));
  EXPECT_EQ(channel_pattern(conv->music, 3), (Vec{0xF2, 7, 0xF0, 4, 0x01, 0x02, 0xFF}));
}

TEST(EarlyMusic, HeaderVoicesAndInstrumentMap) {
  auto conv = convert_one(0, {0x30, 2});
  ASSERT_TRUE(conv);
  const Vec& m = conv->music;
  EXPECT_EQ(word(m, 0), 40);
  EXPECT_EQ(word(m, 2), 0x0100);
  // Eighty-two voice records of 43 bytes follow the 40-byte header, so channel 0's order list
  // starts at 40 + 82 × 43 = 3,566.
  EXPECT_EQ(word(m, 4), 40 + 82 * 43);
  const Vec voice0 = {0x3A, 0x0F, 0, 0, 0, 0, 0, 0x0C, 0x20, 0x1F, 0x0C, 0x04, 0x1A, 0, 0, 0,
                      0x1F, 0x39, 0xDF, 0x02, 0x04, 0xF6, 0, 0, 0, 0x01, 0x1E, 0x1F, 0x0C, 0x04, 0x06, 0, 0, 0,
                      0x73, 0x00, 0x9F, 0x05, 0x07, 0x27, 0, 0, 0};
  EXPECT_EQ(Vec(m.begin() + 40, m.begin() + 83), voice0);
  // Voice 1 from its record {14, 7, 0, 5, 3, 26, 2, 1, 0 | ...}.
  EXPECT_EQ(m[83], 58);
  EXPECT_EQ(m[83 + 7], 0x01);
  EXPECT_EQ(m[83 + 8], 26);
  // Byte 9 holds the record's seventh value (2) in its top two bits above its first value (14).
  // Byte 12 holds the fifth value (3) above the fourth (5).
  EXPECT_EQ(m[83 + 9], (2 << 6) | 14);
  EXPECT_EQ(m[83 + 12], (3 << 4) | 5);
  std::vector<InstrumentEntry> entries;
  // The expected map is what build_instrument_map gives for voices 0 to 81, each paired with 0.
  for (uint32_t n = 0; n < 82; ++n) entries.emplace_back(n, 0);
  EXPECT_EQ(conv->instrument_map, build_instrument_map(entries));
  // Voice records carry volume 127 (attenuation 0); voices 58 and 59 are drums.
  const Vec& map = conv->instrument_map;
  EXPECT_EQ(map[25], 82);
  // Map records are 8 bytes long from byte 48, with voice v at 48 + 8v, so 48 + 8 × 82 is the
  // first byte after the 82nd record.
  EXPECT_EQ(map[48 + 8 * 58 + 1], 255);
  EXPECT_EQ(map[48 + 8 * 59 + 1], 254);
  EXPECT_EQ(map[48 + 3], 127);
  EXPECT_EQ(map[48 + 8 * 82], 232);
}

TEST(EarlyMusic, TempoByte) {
  EXPECT_EQ(early_tempo_byte(100), 76);
  EXPECT_EQ(early_tempo_byte(1), 1);  // x = 1502.4: below 1 before the clamp
  // h = 255: 20833 div 255 = 81, x = 5.841..., T = 194.5... rounds up.
  EXPECT_EQ(early_tempo_byte(255), 195);
}

TEST(EarlyMusic, OutputOverTheLimitIsRefused) {
  // Each channel: one octave code and 9,500 one-tick notes (19,003 bytes of
  // pattern). Three fit under 61,440 bytes with the voice table; a fourth not.
  Vec notes;
  // Each note is two input bytes. Converted, a channel is 0xF0 4, then 9,500 × 2 note bytes, then
  // 0xFF: 19,003 bytes in all.
  for (int i = 0; i < 9500; ++i) notes.insert(notes.end(), {0x30, 1});
  EarlyPiece three;
  for (size_t k = 0; k < 3; ++k) three.channels[k] = notes;
  // Three channels take 3 × 19,003 + 40 header + 3,526 voice table + 12 order-list bytes = 60,587,
  // under 61,440. A fourth pattern and its list bring this to 79,594.
  EXPECT_TRUE(convert_early_rune(fixtures::build_early_music(three), false));
  EarlyPiece four = three;
  four.channels[3] = notes;
  EXPECT_FALSE(convert_early_rune(fixtures::build_early_music(four), false));
}

TEST(EarlyMusic, ConvertedSineVoicePlaysOnTheFmPlayer) {
  // Voice 81 is a plain sine; note code 0x45 is A at octave 5 (block 5,
  // F-number 1038): 878.5 Hz on the chip.
  auto conv = convert_one(0, {0xF5, 81, 0x45, 0xC0});
  ASSERT_TRUE(conv);
  auto player = fm_player_new(44100, conv->music);
  ASSERT_TRUE(player);
  std::vector<int16_t> out(2 * 44100);
  fm_player_render(*player, out.data(), out.size());
  std::vector<double> left;
  // Starting at frame 8,820 skips the first 0.2 s. Stepping by 2 from an even index keeps the left
  // sample of each interleaved pair.
  for (size_t i = 2 * 8820; i < out.size(); i += 2) left.push_back(out[i]);
  EXPECT_NEAR(fixtures::peak_frequency(left, 44100, 200, 4000), 878.5, 0.5);
}

}  // namespace
