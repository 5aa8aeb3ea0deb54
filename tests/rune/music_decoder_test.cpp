/*
 * Checks the sound decoders on byte images built by the fixtures: WAV input through a direct path
 * for simple mono files and a general path for the rest, the rejection of empty, malformed or
 * oversized input, the resampler that turns any rate and channel count into packed stereo frames,
 * and the two 4-bit PCM formats. Each test calls one decoder and compares the decoded rate,
 * channel count and samples, or the packed frames, with values worked out by hand.
 */
#include "core/rune/music_decoder.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/rune/pcm_effects.h"
#include "fixtures/pcm_entries.h"
#include "sound_test_util.h"

using namespace tessel3;
using fixtures::WaveSpec;

namespace {

// Copies each float's bit pattern into a 32-bit word through memcpy, which avoids type-punning,
// and appends it with pcm_put32, giving the data of a format tag 3 (float) file.
std::vector<uint8_t> float_bytes(std::initializer_list<float> v) {
  std::vector<uint8_t> b;
  for (float f : v) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    fixtures::pcm_put32(b, w);
  }
  return b;
}

TEST(DecodeWav, DirectPathConvertsEachWidth) {
  // Worked conversions: 8-bit is unsigned around 0x80 and shifted up a byte, so 0xFF gives 127 x
  // 256 = 32512; 24- and 32-bit keep their top two bytes (01 02 03 gives 0x0302); float is scaled
  // by 32767 and truncated, so 0.5 gives 16383, and clamped, so 2.0 gives 32767 and -2.0 gives
  // -32768.
  struct Case {
    const char* name;
    uint16_t tag, bits;
    std::vector<uint8_t> data;
    std::vector<int16_t> samples;
  } cases[] = {
      {"8-bit", 1, 8, {0x80, 0x00, 0xFF}, {0, -32768, 32512}},
      {"16-bit", 1, 16, {0x34, 0x12, 0xFF, 0xFF}, {0x1234, -1}},
      {"24-bit", 1, 24, {0x01, 0x02, 0x03, 0xAA, 0xBB}, {0x0302}},  // trailing group ignored
      {"32-bit", 1, 32, {1, 2, 0x34, 0x12}, {0x1234}},
      {"float", 3, 32, float_bytes({1.0f, -1.0f, 2.0f, -2.0f, 0.5f}), {32767, -32767, 32767, -32768, 16383}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs twice; the second inserts a three-byte chunk before the data, so the chunk
    // walk must step over the pad byte that follows an odd chunk size.
    for (bool junk : {false, true}) {
      WaveSpec spec;
      spec.tag = c.tag;
      spec.bits = c.bits;
      spec.rate = 11025;
      spec.data = c.data;
      if (junk) spec.extra_before = {1, 2, 3};  // an odd chunk with its pad byte
      auto bytes = fixtures::wave_bytes(spec);
      while (bytes.size() < 44) bytes.push_back(0);  // the direct path needs a full header's worth
      auto d = decode_wav_bytes(bytes);
      ASSERT_TRUE(d.has_value());
      EXPECT_EQ(d->rate, 11025u);
      EXPECT_EQ(d->channels, 1);
      EXPECT_EQ(d->samples, c.samples);
    }
  }
}

// Two inputs the direct path leaves alone: a fmt chunk after the data chunk, and mu-law encoding;
// both must still decode in full.
TEST(DecodeWav, GeneralPathTakesWhatTheDirectPathLeaves) {
  const std::vector<int16_t> s = {100, -200, 300, -400, 500, -600};
  // "data" before "fmt ": decoded by the platform decoder.
  WaveSpec spec;
  spec.channels = 2;
  spec.rate = 22050;
  spec.data = fixtures::pcm16_bytes(s);
  spec.fmt_after_data = true;
  auto late_fmt = fixtures::wave_bytes(spec);
  auto d = decode_wav_bytes(late_fmt);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->rate, 22050u);
  EXPECT_EQ(d->channels, 2);
  EXPECT_EQ(d->samples, s);
  // A mu-law file written by libsndfile.
  auto ulaw = soundtest::sndfile_wave(soundtest::tone(440, 8000, 0.1, 0.5), 8000, SF_FORMAT_ULAW);
  auto u = decode_wav_bytes(ulaw);
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->rate, 8000u);
  // A tenth of a second at 8,000 Hz is 800 frames.
  EXPECT_EQ(u->samples.size(), 800u);
}

TEST(DecodeWav, FailuresAndLimits) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"text", std::vector<uint8_t>(64, 'x')},
      {"rate below 1,000 Hz", fixtures::wave_pcm(1, 1, 999, 16, fixtures::pcm16_bytes({1, 2, 3, 4}))},
      {"no samples", fixtures::wave_pcm(1, 1, 8000, 16, {})},
  };
  for (const Case& c : cases) EXPECT_FALSE(decode_wav_bytes(c.bytes).has_value()) << c.name;

  // A chunk size just below 2^32 must end the walk, not wrap it to offset 12
  // and loop forever.
  std::vector<uint8_t> wrap = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  fixtures::riff_chunk(wrap, "junk", std::vector<uint8_t>(32, 0), 0xFFFFFFF8u);
  EXPECT_FALSE(decode_wav_bytes(wrap).has_value());

  // More than 2^24 frames.
  auto huge = fixtures::wave_pcm(1, 1, 8000, 8, std::vector<uint8_t>((1u << 24) + 2, 0x90));
  EXPECT_FALSE(decode_wav_bytes(huge).has_value());
  // The fit is measured after conversion to the target rate: 2^20 frames at 8,000 Hz become 12 x
  // 2^20, about 12.6 million, at 96,000 Hz, but 24 x 2^20, about 25.2 million, at 192,000 Hz,
  // above the 2^24 frames refused just before.
  DecodedSound small{8000, 1, std::vector<int16_t>(1u << 20, 0)};
  EXPECT_TRUE(decoded_sound_fits(small, 96000));
  EXPECT_FALSE(decoded_sound_fits(small, 192000));  // 2^20 frames x 24
}

TEST(Resample, ExactCases) {
  // A packed frame keeps the left sample in its low 16 bits and the right in its high 16 bits;
  // these helpers split them back into signed samples.
  auto left = [](const std::vector<uint32_t>& f) {
    std::vector<int16_t> l;
    for (uint32_t v : f) l.push_back(int16_t(uint16_t(v)));
    return l;
  };
  auto right = [](const std::vector<uint32_t>& f) {
    std::vector<int16_t> r;
    for (uint32_t v : f) r.push_back(int16_t(uint16_t(v >> 16)));
    return r;
  };
  // 3 mono frames 22,050 -> 44,100: pos 0, .5, 1, 1.5, 2, 2.5; frame 2 is used twice at the end.
  auto up = resample_to_stereo({0, 100, -101}, 22050, 1, 44100);
  // Between 100 and -101 the half position gives -0.5, which rounds away from zero to -1.
  EXPECT_EQ(left(up), (std::vector<int16_t>{0, 50, 100, -1, -101, -101}));
  EXPECT_EQ(right(up), left(up));
  // 5 frames 44,100 -> 22,050: source frames 0 and 2.
  auto down = resample_to_stereo({10, 20, 30, 40, 50}, 44100, 1, 22050);
  EXPECT_EQ(left(down), (std::vector<int16_t>{10, 30}));
  // Same rate, stereo and three channels: the first two samples of each frame.
  auto same = resample_to_stereo({1, 2, 3, 4, 5, 6, 7}, 8000, 3, 8000);
  EXPECT_EQ(left(same), (std::vector<int16_t>{1, 4}));
  EXPECT_EQ(right(same), (std::vector<int16_t>{2, 5}));
  // Rounding half away from zero, both directions.
  EXPECT_EQ(left(resample_to_stereo({0, 1}, 1000, 1, 2000)), (std::vector<int16_t>{0, 1, 1, 1}));
  EXPECT_EQ(left(resample_to_stereo({0, -1}, 1000, 1, 2000)), (std::vector<int16_t>{0, -1, -1, -1}));
  // Fewer samples than channels, and at least one frame when shrinking hard.
  EXPECT_TRUE(resample_to_stereo({1}, 8000, 2, 8000).empty());
  EXPECT_EQ(resample_to_stereo({7, 7}, 48000, 1, 8000).size(), 1u);
  EXPECT_EQ(resample_to_stereo({-32768, 32767}, 8000, 2, 8000)[0], 0x7FFF8000u);
}

// Each byte gives two samples, high nibble first, at (nibble - 8) x 4096: 0x8F gives 0 and 28672,
// 0x0F gives -32768 and 28672.
TEST(NibblePcm, AmseEntries) {
  auto d = decode_nibble_pcm(fixtures::amse_entry({0x8F, 0x0F}));
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->rate, 8000u);
  EXPECT_EQ(d->channels, 1);
  EXPECT_EQ(d->samples, (std::vector<int16_t>{0, 28672, -32768, 28672}));
  // A length field beyond the entry plays the whole entry; 12 or less nothing.
  EXPECT_EQ(decode_nibble_pcm(fixtures::amse_entry({0x88, 0x88}, 5000))->samples.size(), 4u);
  EXPECT_EQ(decode_nibble_pcm(fixtures::amse_entry({0x88, 0x88}, 13))->samples.size(), 2u);
  EXPECT_FALSE(decode_nibble_pcm(fixtures::amse_entry({0x88}, 12)).has_value());
  EXPECT_FALSE(decode_nibble_pcm(std::vector<uint8_t>(11, 0)).has_value());
}

TEST(NibblePcm, LogarithmicEntries) {
  // Nibbles 15, 13 give amplitudes 1 and 0.5; the differentiator starts at 0.
  auto d = decode_log_nibble_pcm(fixtures::log_nibble_entry({0xFD, 0x0F}));
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->rate, 8000u);
  ASSERT_EQ(d->samples.size(), 4u);
  EXPECT_EQ(d->samples[0], 0);
  // Nibble 13 gives amplitude 0.5; with the differentiator at 0 the second sample is -0.5 x 24000
  // = -12000, the scale used below too.
  EXPECT_EQ(d->samples[1], -12000);
  // s = -0.5 * 0.995 - 0.5, then s * 0.995 + 1.
  const float s2 = -0.5f * 0.995f + (0.0f - 0.5f);
  const float s3 = s2 * 0.995f + 1.0f;
  EXPECT_EQ(d->samples[2], int16_t(std::trunc(s2 * 24000.0f)));
  EXPECT_EQ(d->samples[3], int16_t(std::trunc(s3 * 24000.0f)));

  // With an MP header the rate word counts hundreds of hertz (220 gives 22,000 Hz, 0 falls back to
  // 8,000 Hz); a rate word of 9, a wrong version or a header without data fails. Without a header
  // a zero first byte yields nothing and a later zero byte ends the data.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::optional<uint32_t> rate;
    size_t samples;
  } cases[] = {
      {"one byte", {0x55}, 8000, 2},
      {"MP rate 0", fixtures::log_nibble_entry({0x9F, 0x9F}, uint16_t(0)), 8000, 4},
      {"MP 22,000", fixtures::log_nibble_entry({0x9F}, uint16_t(220)), 22000, 2},
      {"MP bad version", fixtures::log_nibble_entry({0x9F}, uint16_t(80), 101), std::nullopt, 0},
      {"MP rate word 9", fixtures::log_nibble_entry({0x9F}, uint16_t(9)), std::nullopt, 0},
      {"MP header only", fixtures::log_nibble_entry({}, uint16_t(80)), std::nullopt, 0},
      {"starts with 0", {0x00, 0x12}, std::nullopt, 0},
      {"stops at 0", {0x12, 0x34, 0x00, 0x56}, 8000, 4},
      {"empty", {}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_log_nibble_pcm(c.bytes);
    ASSERT_EQ(r.has_value(), c.rate.has_value());
    if (!r) continue;
    EXPECT_EQ(r->rate, *c.rate);
    EXPECT_EQ(r->samples.size(), c.samples);
  }
}

}  // namespace
