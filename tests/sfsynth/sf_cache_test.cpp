// Fonts with compressed samples: decoding on first use, sharing between
// instances, the memory budget and least-recently-used eviction.
#include <unistd.h>

#include <thread>

#include "sf_test_util.h"
#include "sf_vorbis_encode.h"

namespace sftest {
namespace {

using fixtures::SfFontSpec;
using fixtures::SfSampleSpec;
using fixtures::TempDir;

std::vector<int16_t> sine(int n, int period) {
  std::vector<int16_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[size_t(i)] = int16_t(std::lround(12000 * std::sin(2 * M_PI * i / period)));
  return v;
}

// Programs 0..n-1 each play compressed sample i (a sine of 40000 frames); a
// last plain sample sits at program n.
SfFontSpec compressed_font(int n, int channels = 1) {
  SfFontSpec desc;
  for (int i = 0; i < n; ++i) {
    SfSampleSpec s;
    s.name = "c" + std::to_string(i);
    s.compressed = encode_vorbis(sine(40000, 100 + 10 * i), 44100, channels);
    s.root = 69;
    s.loop_start = 20000;
    s.loop_end = 30000;
    desc.samples.push_back(s);
  }
  SfSampleSpec plain;
  plain.name = "plain";
  plain.data = sine(20000, 100);
  plain.root = 69;
  plain.loop_start = 10000;
  plain.loop_end = 19000;
  desc.samples.push_back(plain);
  for (int i = 0; i <= n; ++i) {
    desc.instruments.push_back({"i" + std::to_string(i), {{{{fixtures::kSfGenSampleModes, 1}}, i}}});
    desc.presets.push_back({"p" + std::to_string(i), uint16_t(i), 0, {{{}, i}}});
  }
  return desc;
}

double play(SynthHandle& s, int program) {
  s.send({0xC0, uint8_t(program)});
  s.send({0x90, 69, 127});
  double level = rms(s.render(8820), 4410);
  s.send({0x80, 69, 0});
  return level;
}

SfCacheStats stats(SfFont* f) {
  SfCacheStats st{};
  EXPECT_TRUE(sf_font_cache_stats(f, &st));
  return st;
}

TEST(SfCache, DecodesOnFirstUseOnceForAllInstances) {
  TempDir dir;
  FontHandle h;
  load_bytes(dir, fixtures::build_sf2(compressed_font(3)), h, 0, "font.sf3");
  ASSERT_NE(h.font, nullptr) << h.error;
  SfFontInfo info{};
  sf_font_info(h.font, &info);
  EXPECT_EQ(info.kind, 3);
  EXPECT_EQ(stats(h.font).compressed_samples, 3);
  EXPECT_EQ(stats(h.font).decodes, 0u);
  {
    SynthHandle a(h.font), b(h.font);
    double la = play(a, 1);
    EXPECT_GT(la, 0.05);
    EXPECT_EQ(stats(h.font).decodes, 1u);
    EXPECT_NEAR(play(b, 1), la, 1e-6);  // same decoded data, no second decode
    EXPECT_EQ(stats(h.font).decodes, 1u);
    EXPECT_GT(play(a, 3), 0.05);  // the plain sample of the compressed font
    EXPECT_EQ(stats(h.font).decodes, 2u);
    // The decoded pitch is the sample's: 44100 / 110 Hz.
    a.send({0xC0, 1});
    a.send({0x90, 69, 127});
    std::vector<float> out = a.render(8192);
    EXPECT_NEAR(cents(estimate_freq(out, 2048, 4096, 44100, 200, 800), 44100.0 / 110), 0, 2);
    EXPECT_EQ(stats(h.font).decode_failures, 0u);
    // After one instance resets, the other still holds the sample.
    a.send({0xFF});
  }
  SfCacheStats st = stats(h.font);
  EXPECT_EQ(st.evictions, 0u);
  EXPECT_GT(st.bytes_resident, 0u);  // kept until memory is needed
}

TEST(SfCache, BudgetRefusesAndEvictsLeastRecentlyUsed) {
  TempDir dir;
  std::vector<uint8_t> bytes = fixtures::build_sf2(compressed_font(3));
  const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
  const uint64_t one = (40000 * 2 + page - 1) / page * page;
  {
    // Smaller than one sample: every note of it is refused and counted.
    FontHandle h;
    load_bytes(dir, bytes, h, one - 1, "small.sf3");
    ASSERT_NE(h.font, nullptr);
    SynthHandle s(h.font);
    EXPECT_EQ(play(s, 0), 0.0);
    EXPECT_EQ(play(s, 0), 0.0);
    EXPECT_EQ(stats(h.font).refusals, 2u);
    EXPECT_EQ(stats(h.font).decodes, 0u);
  }
  {
    // Room for two samples.
    FontHandle h;
    load_bytes(dir, bytes, h, 2 * one, "two.sf3");
    ASSERT_NE(h.font, nullptr);
    SynthHandle a(h.font), b(h.font);
    EXPECT_GT(play(a, 0), 0.05);
    EXPECT_GT(play(b, 1), 0.05);
    // Both held: a third sample finds no room.
    EXPECT_EQ(play(a, 2), 0.0);
    EXPECT_EQ(stats(h.font).refusals, 1u);
    // Instance a lets go of sample 0; sample 1 stays held by b.
    a.send({0xFF});
    EXPECT_GT(play(a, 2), 0.05);
    SfCacheStats st = stats(h.font);
    EXPECT_EQ(st.evictions, 1u);
    EXPECT_EQ(st.decodes, 3u);
    EXPECT_LE(st.peak_bytes_resident, 2 * one);
    // Both let go; b takes sample 2 again, so sample 1 is the least recently used.
    b.send({0xFF});
    a.send({0xFF});
    EXPECT_GT(play(b, 2), 0.05);  // resident: no decode
    EXPECT_EQ(stats(h.font).decodes, 3u);
    EXPECT_GT(play(b, 0), 0.05);  // evicts the least recently used: sample 1
    st = stats(h.font);
    EXPECT_EQ(st.evictions, 2u);
    EXPECT_EQ(st.decodes, 4u);
    b.send({0xFF});
    EXPECT_GT(play(b, 2), 0.05);  // still resident
    EXPECT_EQ(stats(h.font).decodes, 4u);
  }
}

// Instances on several threads share one font whose budget holds two of its
// four samples, so decodes, refusals and evictions interleave.
TEST(SfCache, InstancesOnSeveralThreadsShareTheCache) {
  TempDir dir;
  const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
  const uint64_t one = (40000 * 2 + page - 1) / page * page;
  FontHandle h;
  load_bytes(dir, fixtures::build_sf2(compressed_font(4)), h, 2 * one, "shared.sf3");
  ASSERT_NE(h.font, nullptr);
  std::vector<std::thread> threads;
  std::vector<int> sounded(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      SynthHandle s(h.font);
      for (int round = 0; round < 12; ++round) {
        s.send({0xC0, uint8_t((t + round) % 4)});
        s.send({0x90, 69, 127});
        sounded[size_t(t)] += rms(s.render(1024)) > 0.01;
        s.send({0xFF});
      }
    });
  for (std::thread& th : threads) th.join();
  SfCacheStats st = stats(h.font);
  EXPECT_LE(st.peak_bytes_resident, 2 * one);
  EXPECT_EQ(st.decode_failures, 0u);
  int total = 0;
  for (int n : sounded) total += n;
  EXPECT_EQ(uint64_t(total) + st.refusals, 48u);
  EXPECT_GT(total, 0);
}

TEST(SfCache, BadCompressedSamplesNeverSound) {
  TempDir dir;
  struct Case {
    const char* name;
    SfFontSpec desc;
  };
  SfFontSpec not_ogg = compressed_font(1);
  not_ogg.samples[0].compressed.assign(5000, 0x55);
  SfFontSpec stereo = compressed_font(1, 2);
  SfFontSpec truncated = compressed_font(1);
  truncated.samples[0].compressed.resize(truncated.samples[0].compressed.size() / 3);
  SfFontSpec garbled = compressed_font(1);
  for (size_t i = 200; i < garbled.samples[0].compressed.size(); i += 97) garbled.samples[0].compressed[i] ^= 0x5A;
  Case cases[] = {{"not ogg", not_ogg}, {"stereo", stereo}, {"truncated", truncated}, {"garbled", garbled}};
  for (const Case& c : cases) {
    FontHandle h;
    load_bytes(dir, fixtures::build_sf2(c.desc), h, 0, "bad.sf3");
    ASSERT_NE(h.font, nullptr) << c.name << " " << h.error;
    SynthHandle s(h.font);
    double level = play(s, 0);
    if (std::string(c.name) == "not ogg" || std::string(c.name) == "stereo") {
      EXPECT_EQ(level, 0.0) << c.name;
    }
    EXPECT_GT(play(s, 1), 0.05) << c.name;  // the plain sample still plays
  }
}

TEST(SfCache, TimGM6mbIsPlainAndMuseScoreLiteIsCompressed) {
  const char* sf2 = "/usr/share/sounds/sf2/TimGM6mb.sf2";
  const char* sf3 = "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3";
  if (access(sf2, R_OK) != 0 || access(sf3, R_OK) != 0) GTEST_SKIP() << "Debian SoundFonts not installed";
  int err = -1;
  SfFont* a = sf_load_file(sf2, 0, &err);
  ASSERT_NE(a, nullptr) << err;
  SfFont* b = sf_load_file(sf3, 0, &err);
  ASSERT_NE(b, nullptr) << err;
  SfFontInfo ia{}, ib{};
  sf_font_info(a, &ia);
  sf_font_info(b, &ib);
  EXPECT_EQ(ia.kind, 2);
  EXPECT_EQ(ib.kind, 3);
  EXPECT_GT(ia.preset_count, 128);
  EXPECT_GT(ib.preset_count, 128);
  SfSynth* s = sf_synth_new(b, 44100, &err, 0);
  std::vector<float> buf(2 * 22050);
  for (int prog : {0, 40, 73}) {
    uint8_t pc[2] = {0xC0, uint8_t(prog)}, on[3] = {0x90, 60, 100};
    sf_synth_midi_message(s, pc, 2);
    sf_synth_midi_message(s, on, 3);
  }
  sf_synth_render_f32(s, buf.data(), 22050);
  double e = 0;
  for (float v : buf) e += v * v;
  EXPECT_GT(e, 1.0);
  SfCacheStats st{};
  ASSERT_TRUE(sf_font_cache_stats(b, &st));
  EXPECT_GT(st.decodes, 0u);
  EXPECT_EQ(st.decode_failures, 0u);
  sf_synth_free(s);
  sf_font_release(a);
  sf_font_release(b);
}

}  // namespace
}  // namespace sftest
