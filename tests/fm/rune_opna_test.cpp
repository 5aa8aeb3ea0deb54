#include "fm/rune_opna.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fixtures/fm_music.h"
#include "fm_test_util.h"
#include "fixtures/test_paths.h"

using fixtures::FmPart;
using fixtures::FmPiece;
using tessel3::FmMusicPlayer;

namespace {

// A piece with a single sine carrier on FM channel 0 playing A at octave 4
// for a long time.
std::vector<uint8_t> sine_piece() {
  FmPiece piece;
  piece.voices.push_back(fixtures::fm_voice(7, 0,
                                            {fixtures::FmOp{0, 1, 0, 0, 31, 0, 0, 0, 0, 15},
                                             fixtures::FmOp{0, 1, 127}, fixtures::FmOp{0, 1, 127},
                                             fixtures::FmOp{0, 1, 127}},
                                            0x1));
  piece.parts[0] = FmPart{{{0xF5, 0, 0xF2, 7, 0xF0, 4, 0x17, 0x00, 0x20}}, 0};  // A, 8192 ticks
  return fixtures::build_fm_music(piece);
}

std::vector<int16_t> render(FmMusicPlayer& p, size_t frames, size_t chunk_frames = 1024) {
  std::vector<int16_t> out(frames * 2);
  for (size_t done = 0; done < frames;) {
    const size_t n = std::min(chunk_frames, frames - done);
    p.render(out.data() + 2 * done, 2 * n);
    done += n;
  }
  return out;
}

void write_wav(const std::string& path, const std::vector<int16_t>& s, uint32_t rate) {
  std::vector<uint8_t> b;
  auto u32 = [&](uint32_t v) { tessel3::put_u32_le(b, v); };
  auto u16 = [&](uint16_t v) { tessel3::put_u16_le(b, v); };
  const uint32_t bytes = uint32_t(s.size() * 2);
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  u32(36 + bytes);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  u32(16);
  u16(1);
  u16(2);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(16);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  u32(bytes);
  for (int16_t v : s) u16(uint16_t(v));
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
}

TEST(FmPlayer, TicksBecomeWholeMillisecondsOfFrames) {
  auto data = sine_piece();
  FmMusicPlayer p(44100, data);
  int16_t buf[2];
  // The first call runs the start-up: 9 whole ms -> 396 frames, 1 delivered.
  p.render(buf, 2);
  EXPECT_EQ(p.pending_frames(), 395u);
  EXPECT_EQ(p.last_ms(), 9);
  // Frames per tick follow the whole milliseconds gained: 9, 10, 9, 10, ...
  std::vector<uint64_t> per_tick;
  int64_t ms = p.last_ms();
  for (int i = 0; i < 395; ++i) p.render(buf, 2);
  EXPECT_EQ(p.pending_frames(), 0u);
  for (int t = 0; t < 6; ++t) {
    p.render(buf, 2);
    per_tick.push_back(p.pending_frames() + 1);
    EXPECT_EQ(uint64_t(p.last_ms() - ms) * 441 / 10, per_tick.back());
    ms = p.last_ms();
    while (p.pending_frames() > 0) p.render(buf, 2);
  }
  for (uint64_t f : per_tick) EXPECT_TRUE(f == 396 || f == 441) << f;
}

TEST(FmPlayer, ChunkSizeDoesNotChangeTheOutput) {
  auto data = fixtures::build_fm_music(fixtures::fm_demo_piece());
  FmMusicPlayer a(44100, data), b(44100, data), c(44100, data);
  auto x = render(a, 30000, 1);
  auto y = render(b, 30000, 441);
  auto z = render(c, 30000, 30000);
  EXPECT_EQ(x, y);
  EXPECT_EQ(x, z);
}

TEST(FmPlayer, OddCountsAndRates) {
  auto data = sine_piece();
  FmMusicPlayer p(0, data);
  EXPECT_EQ(p.output_rate(), 44100u);
  std::vector<int16_t> buf(9, 0x1234);
  p.render(buf.data(), 7);
  EXPECT_EQ(buf[6], 0x1234);  // the odd last sample is left alone
  p.render(buf.data(), 1);    // nothing to do
  EXPECT_EQ(buf[0], 0);
  p.render(nullptr, 8);       // no buffer: nothing happens
}

TEST(FmPlayer, OneRegisterWritePerChipSample) {
  auto data = sine_piece();
  FmMusicPlayer p(44100, data);
  int16_t buf[2];
  p.render(buf, 2);  // one frame = one chip sample
  // Start-up: 9 set-up writes, 6 FM channels x 26 voice/pan writes, channel 0's
  // second pan, its voice (25), volume-free note: frequency (2) and key (1).
  const size_t queued = p.queued_writes();
  EXPECT_EQ(queued, size_t(9 + 6 * 26 + 1 + 25 + 3 - 1));
  p.render(buf, 2);  // the next frame takes 3 or 4 chip samples
  const size_t applied = queued - p.queued_writes();
  EXPECT_TRUE(applied == 3 || applied == 4) << applied;
}

TEST(FmPlayer, EndToEndPitch) {
  auto data = sine_piece();
  FmMusicPlayer p(44100, data);
  auto s = render(p, 44100 + 4410);
  std::vector<double> left;
  for (size_t i = 4410; i < 44100 + 4410; ++i) left.push_back(s[2 * i]);
  EXPECT_NEAR(fmtest::peak_frequency(left, 44100.0, 100, 2000), 439.258, 0.01);
}

TEST(FmPlayer, RatesAboveTheChipRateLeaveSilentFrames) {
  auto data = sine_piece();
  FmMusicPlayer p(200000, data);
  auto s = render(p, 200000);
  size_t zero = 0, total = 0;
  for (size_t i = 20000; i < 200000; ++i) {
    ++total;
    if (s[2 * i] == 0 && s[2 * i + 1] == 0) ++zero;
  }
  // One frame in six gets no chip sample.
  EXPECT_NEAR(double(zero) / double(total), 1.0 - 166400.0 / 200000.0, 0.01);
}

TEST(FmPlayer, KeepsPlayingAfterMonthsOfMusic) {
  auto data = sine_piece();
  FmMusicPlayer p(44100, data);
  auto warm = render(p, 4410);
  // Move the music clock to just before 2^31 ms; a 32-bit millisecond count
  // would saturate there and never yield another frame.
  const double start = 2147483647.0 - 50.0;
  p.set_clock_for_test(start, int64_t(start));
  auto s = render(p, 44100);
  EXPECT_GT(p.last_ms(), int64_t(2147483647));
  size_t nonzero = 0;
  for (int16_t v : s) nonzero += v != 0;
  EXPECT_GT(nonzero, s.size() / 2);
}

TEST(FmPlayer, DemoPieceLoopsAndIsWrittenForListening) {
  auto data = fixtures::build_fm_music(fixtures::fm_demo_piece());
  FmMusicPlayer p(44100, data);
  auto s = render(p, 44100 * 20);
  // Every channel reaches its loop point within the first pass (~14.5 s).
  EXPECT_EQ(p.ended_mask(), 0x1FFu);
  EXPECT_TRUE(p.ended());
  int peak = 0;
  size_t clipped = 0;
  for (int16_t v : s) {
    peak = std::max(peak, std::abs(int(v)));
    clipped += (v == 32767 || v == -32768);
  }
  EXPECT_GT(peak, 4000);
  EXPECT_LT(clipped, s.size() / 1000);
  write_wav(std::string(TESSEL_ARTIFACT_DIR) + "/fm_demo.wav", s, 44100);
  // Pin the render so that any change to the sequencer, player or chip shows.
  fmtest::Fnv h;
  for (int16_t v : s) h.add(v);
  if (std::getenv("FM_PRINT_GOLDEN")) std::printf("demo 0x%016llxull\n", (unsigned long long)h.h);
  EXPECT_EQ(h.h, 0x0deaface4d13cc19ull);
}

TEST(FmPlayer, WriteBacklogIsBounded) {
  // Nine channels share one pattern of 4,000 volume changes per note of one
  // tick: each tick queues ~36,000 writes while the chip takes ~1,576.
  std::vector<uint8_t> pat;
  for (int i = 0; i < 4000; ++i) pat.insert(pat.end(), {0xF9, uint8_t(i & 0x7F)});
  pat.insert(pat.end(), {0x01, 0x01});
  FmPiece piece;
  for (int c = 0; c < 9; ++c) piece.parts[c] = FmPart{{pat}, 0};
  auto data = fixtures::build_fm_music(piece);
  FmMusicPlayer p(44100, data);
  render(p, 44100);
  // Full, less what the chip took since the last tick.
  EXPECT_GT(p.queued_writes(), FmMusicPlayer::kMaxQueuedWrites - 2000);
  render(p, 4410);
  EXPECT_LE(p.queued_writes(), FmMusicPlayer::kMaxQueuedWrites);
}

TEST(FmPlayer, GarbageNeverHangs) {
  // Bytes that are not music data at all still render (silence or noise) and return.
  std::vector<uint8_t> junk(300);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(i * 37 + 11);
  for (size_t size : {0, 1, 2, 39, 40, 41, 300}) {
    FmMusicPlayer p(44100, std::span(junk.data(), size));
    render(p, 4410);
  }
}

}  // namespace
