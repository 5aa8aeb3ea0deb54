/*
 * Unit tests for the audio mixer. They load an AudioMixer's PCM voice, synth slot or FM player
 * directly, call mixer_render or mixer_pull on interleaved stereo int16 buffers, and check the
 * samples and counters left behind. The render tests use a bare AudioMixer. The MixerLock and
 * MixerPull tests go through a SharedMixer to check three things: an exception inside a locked
 * section poisons the mixer, a poisoned or empty mixer pulls zeros and reports false, and a pull
 * does not wait for a lock that is already held.
 */
#include "core/rune/mixer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "fixtures/fake_synth.h"
#include "fixtures/fm_music.h"

using namespace tessel3;
using fixtures::FakeMidiPlayer;
using fixtures::FakePlayerLog;
using fixtures::FakeSynth;
using fixtures::FakeSynthLog;

namespace {

// Packs one stereo frame with the left sample in the low 16 bits and the right in the high 16; for
// example, frame(100, -100) gives 0xFF9C0064.
uint32_t frame(int16_t l, int16_t r) { return uint32_t(uint16_t(l)) | (uint32_t(uint16_t(r)) << 16); }

// Builds a voice of `frames` copies of one frame; plays is the play count, and the tests pass -1
// for a voice that loops without end.
std::unique_ptr<PcmVoice> voice(size_t frames, int32_t plays, int16_t l = 100, int16_t r = -100) {
  auto v = std::make_unique<PcmVoice>();
  v->frames.assign(frames, frame(l, r));
  v->plays = plays;
  return v;
}

// Counts frames in which either channel is nonzero, stepping two samples at a time so that a
// trailing odd sample is ignored.
size_t nonzero_frames(const std::vector<int16_t>& s) {
  size_t n = 0;
  for (size_t i = 0; i + 1 < s.size(); i += 2) n += (s[i] != 0 || s[i + 1] != 0);
  return n;
}

// Five samples hold only two whole frames, so the fifth sample keeps its 7, and a one-sample
// buffer does not advance the voice past position 2.
TEST(Mixer, OddCountRendersWholeFramesAndLeavesTheLastSample) {
  AudioMixer m;
  m.pcm_voice = voice(10, -1);
  std::vector<int16_t> out(5, 0);
  out[4] = 7;
  mixer_render(m, out.data(), 5);
  EXPECT_EQ(out, (std::vector<int16_t>{100, -100, 100, -100, 7}));
  std::vector<int16_t> one = {9};
  mixer_render(m, one.data(), 1);  // no whole frame: nothing happens
  EXPECT_EQ(one[0], 9);
  EXPECT_EQ(m.pcm_voice->position, 2u);
}

TEST(Mixer, PcmVoicePlaysItsCountThenStops) {
  struct Case {
    int32_t plays;
    size_t expected_frames;  // over 10 pulls of 30 frames of a 100-frame voice
    int32_t plays_after;
  } cases[] = {{1, 100, 0}, {2, 200, 0}, {-1, 300, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plays);
    AudioMixer m;
    m.pcm_voice = voice(100, c.plays);
    size_t contributed = 0;
    for (int pull = 0; pull < 10; ++pull) {
      std::vector<int16_t> out(60, 0);
      mixer_render(m, out.data(), out.size());
      contributed += nonzero_frames(out);
    }
    EXPECT_EQ(contributed, c.expected_frames);
    EXPECT_EQ(m.pcm_voice->plays, c.plays_after);
    ASSERT_TRUE(m.pcm_voice);  // a finished voice stays in its slot
  }
  // An endless voice restarts from frame 0 after its last frame.
  AudioMixer m;
  m.pcm_voice = std::make_unique<PcmVoice>();
  m.pcm_voice->frames = {frame(1, 1), frame(2, 2), frame(3, 3)};
  m.pcm_voice->plays = -1;
  std::vector<int16_t> out(10, 0);
  mixer_render(m, out.data(), out.size());
  EXPECT_EQ(out, (std::vector<int16_t>{1, 1, 2, 2, 3, 3, 1, 1, 2, 2}));
}

TEST(Mixer, AdditionsSaturateInsteadOfWrapping) {
  auto log = std::make_shared<FakeSynthLog>();
  // Prefilled output, voice and synth each add the same level, reaching about ±90000, so every
  // sample must clamp to the int16 limit of that sign.
  for (int16_t level : {int16_t(30000), int16_t(-30000)}) {
    AudioMixer m;
    m.pcm_voice = voice(4, -1, level, level);
    m.synth_slot = synth_slot_new(std::make_unique<FakeSynth>(log, level));
    std::vector<int16_t> out(8, level);
    mixer_render(m, out.data(), out.size());
    for (int16_t v : out) EXPECT_EQ(v, level > 0 ? 32767 : -32768);
  }
  EXPECT_EQ(saturating_add(32767, 1), 32767);
  EXPECT_EQ(saturating_add(-32768, -1), -32768);
  EXPECT_EQ(saturating_add(-5, 3), -2);
}

TEST(Mixer, SynthRendersWithoutAPlayer) {
  auto log = std::make_shared<FakeSynthLog>();
  AudioMixer m;
  m.synth_slot = synth_slot_new(std::make_unique<FakeSynth>(log, 5));
  // The buffer starts at 1 and the synth adds 5, so every sample reads 6: rendering adds into what
  // the buffer already holds.
  std::vector<int16_t> out(200, 1);
  mixer_render(m, out.data(), out.size());
  for (int16_t v : out) EXPECT_EQ(v, 6);
  EXPECT_EQ(log->rendered_samples.load(), 200u);
  EXPECT_EQ(log->renders.load(), 2);  // 64 + 36 frames: the slice boundary splits the render
}

TEST(Mixer, MidiPlayerIsSteppedOncePer64Frames) {
  auto slog = std::make_shared<FakeSynthLog>();
  auto plog = std::make_shared<FakePlayerLog>();
  // With no rate given, the mixer runs at 44,100 Hz, which sets the slice duration checked below.
  AudioMixer m;  // 44,100 Hz
  m.synth_slot = synth_slot_new(std::make_unique<FakeSynth>(slog));
  EXPECT_EQ(mixer_start_midi_player(*m.synth_slot, std::make_unique<FakeMidiPlayer>(plog)), nullptr);
  EXPECT_EQ(plog->resets, 1);
  std::vector<int16_t> out(200, 0);
  mixer_render(m, out.data(), 200);  // 100 frames: slices at 0 and 64
  EXPECT_EQ(plog->steps, 2);
  // The second slice began at frame 64, so after 100 frames it has 128 − 100 = 28 frames left.
  EXPECT_EQ(m.synth_slot->slice_left, 28u);
  std::vector<int16_t> small(56, 0);
  mixer_render(m, small.data(), 56);  // finishes the second slice, no step
  EXPECT_EQ(plog->steps, 2);
  // This single frame starts a third slice and so steps the player a third time.
  mixer_render(m, small.data(), 2);
  EXPECT_EQ(plog->steps, 3);
  // Each step is given the slice length in milliseconds, 1000 / 44100 × 64 ≈ 1.4512. The exact
  // float expression must match bit for bit.
  EXPECT_NEAR(plog->elapsed[0], 1.4512, 1e-4);
  EXPECT_EQ(plog->elapsed[0], (1000.0f / 44100.0f) * 64.0f);
}

TEST(Mixer, FinishedPlayerLeavesTheSlotButIsNotFreedByTheRender) {
  auto slog = std::make_shared<FakeSynthLog>();
  auto plog = std::make_shared<FakePlayerLog>();
  AudioMixer m;
  m.synth_slot = synth_slot_new(std::make_unique<FakeSynth>(slog, 3));
  mixer_start_midi_player(*m.synth_slot, std::make_unique<FakeMidiPlayer>(plog, 1, 42));
  std::vector<int16_t> out(512, 0);
  mixer_render(m, out.data(), out.size());
  // The 512 samples span four slices, yet the player is stepped only twice, because it finishes on
  // its second step and is no longer stepped after that.
  EXPECT_EQ(plog->steps, 2);
  EXPECT_FALSE(m.synth_slot->player);
  ASSERT_TRUE(m.synth_slot->finished_player);
  // The render moves the finished player into finished_player instead of destroying it, so its log
  // still reports it alive.
  EXPECT_FALSE(plog->destroyed);
  EXPECT_EQ(m.synth_slot->marker, 42u);
  EXPECT_EQ(m.synth_slot->loop_count, 1u);
  EXPECT_EQ(out.back(), 3);  // the synthesizer keeps sounding
}

TEST(Mixer, StartingAPlayerSilencesTheOldOneAndResetsTheCounters) {
  auto slog = std::make_shared<FakeSynthLog>();
  auto first = std::make_shared<FakePlayerLog>(), second = std::make_shared<FakePlayerLog>();
  auto slot = synth_slot_new(std::make_unique<FakeSynth>(slog));
  mixer_start_midi_player(*slot, std::make_unique<FakeMidiPlayer>(first));
  // With no earlier player, starting one sends only the new player's reset and no all-off
  // messages.
  EXPECT_EQ(slog->take().size(), 1u);  // only the reset: no player was there
  slot->loop_count = 3;
  slot->marker = 9;
  slot->slice_left = 17;
  // Restarting hands the previous player back to the caller and clears loop_count, marker and
  // slice_left.
  auto old = mixer_start_midi_player(*slot, std::make_unique<FakeMidiPlayer>(second));
  ASSERT_TRUE(old);
  auto msgs = slog->take();
  ASSERT_EQ(msgs.size(), 20u + 1u);  // all off, then the new player's reset
  for (int c = 0; c < 10; ++c) {
    EXPECT_EQ(msgs[size_t(c)], (std::vector<uint8_t>{uint8_t(0xB0 + c), 120, 0}));
    EXPECT_EQ(msgs[10 + size_t(c)], (std::vector<uint8_t>{uint8_t(0xB0 + c), 121, 0}));
  }
  EXPECT_EQ(msgs[20], (std::vector<uint8_t>{0xB0, 121, 0}));
  EXPECT_EQ(second->resets, 1);
  EXPECT_EQ(slot->loop_count, 0u);
  EXPECT_EQ(slot->marker, 0u);
  EXPECT_EQ(slot->slice_left, 0u);
}

TEST(Mixer, FmPlayerIsMixedThroughTheScratchBufferWithoutGrowingIt) {
  fixtures::FmPiece piece;
  piece.voices.push_back(fixtures::fm_voice(7, 0,
                                            {fixtures::FmOp{0, 1, 0, 0, 31, 0, 0, 0, 0, 15},
                                             fixtures::FmOp{0, 1, 127}, fixtures::FmOp{0, 1, 127},
                                             fixtures::FmOp{0, 1, 127}},
                                            0x1));
  piece.parts[0] = fixtures::FmPart{{{0xF5, 0, 0xF2, 7, 0xF0, 4, 0x17, 0x00, 0x20}}, 0};
  const auto data = fixtures::build_fm_music(piece);

  // The same FM data is played two ways at the same rate: once through the shared mixer and once
  // by a separate player rendered directly.
  SharedMixer shared = mixer_new(48000);
  auto direct = fm_player_new(48000, data);
  {
    MixerLock lock(shared);
    lock.get()->fm_player = fm_player_new(48000, data);
  }
  const size_t frames = 10000;  // more than one block
  std::vector<int16_t> pulled(2 * frames), expected(2 * frames, 0);
  ASSERT_TRUE(mixer_pull(shared, pulled.data(), frames));
  // The expected output is rendered in kMixerBlockFrames pieces, the block size the pull is
  // expected to use, with 2 * n samples per piece because frames are stereo.
  for (size_t done = 0; done < frames; done += kMixerBlockFrames) {
    const size_t n = std::min(kMixerBlockFrames, frames - done);
    fm_player_render(*direct, expected.data() + 2 * done, 2 * n);
  }
  EXPECT_EQ(pulled, expected);
  EXPECT_GT(nonzero_frames(pulled), frames / 2);
  MixerLock lock(shared);
  // A pull longer than one block leaves the scratch buffer at its starting capacity.
  EXPECT_EQ(lock.get()->scratch.capacity(), kMixerScratchSamples);
}

TEST(MixerLock, PoisonedMixerIsSilentAndAbsent) {
  SharedMixer shared = mixer_new();
  {
    MixerLock lock(shared);
    lock.get()->pcm_voice = voice(16, -1);
  }
  std::vector<int16_t> out(32, 1);
  // Sixteen frames fill all 32 samples, and the voice supplies 100 on the left.
  EXPECT_TRUE(mixer_pull(shared, out.data(), 16));
  EXPECT_EQ(out[0], 100);

  // An exception leaving a locked section poisons the mixer.
  try {
    MixerLock lock(shared);
    throw std::runtime_error("fault");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(mixer_poisoned(shared));
  out.assign(32, 1);
  // A poisoned mixer zeroes the whole request and returns false.
  EXPECT_FALSE(mixer_pull(shared, out.data(), 16));
  EXPECT_EQ(out, std::vector<int16_t>(32, 0));
  MixerLock lock(shared);
  EXPECT_TRUE(lock.poisoned());
  // Locking a poisoned mixer yields no mixer to work on.
  EXPECT_EQ(lock.get(), nullptr);

  // A default SharedMixer holds no mixer and pulls the same silence.
  SharedMixer none;
  out.assign(32, 1);
  EXPECT_FALSE(mixer_pull(none, out.data(), 16));
  EXPECT_EQ(out, std::vector<int16_t>(32, 0));
}

TEST(MixerLock, ExceptionInsideTheRenderPoisonsAndGivesSilence) {
  // A synth whose render throws, used to poison the mixer from inside mixer_pull.
  struct Throwing final : SoftSynth {
    int32_t send(std::span<const uint8_t>) override { return 0; }
    void render(int16_t*, size_t) override { throw std::runtime_error("synth fault"); }
  };
  SharedMixer shared = mixer_new();
  {
    MixerLock lock(shared);
    lock.get()->pcm_voice = voice(16, -1);
    lock.get()->synth_slot = synth_slot_new(std::make_unique<Throwing>());
  }
  std::vector<int16_t> out(32, 1);
  // The PCM voice would have produced nonzero samples, but the throw replaces the whole pull with
  // zeros.
  EXPECT_FALSE(mixer_pull(shared, out.data(), 16));
  EXPECT_EQ(out, std::vector<int16_t>(32, 0));
  EXPECT_TRUE(mixer_poisoned(shared));
}

TEST(MixerPull, ReturnsZerosAtOnceWhileTheLockIsHeld) {
  SharedMixer shared = mixer_new();
  {
    MixerLock lock(shared);
    lock.get()->pcm_voice = voice(16, -1);
  }
  std::vector<int16_t> out(960, 1);
  std::future<bool> pulled;
  {
    // The lock named held stays taken while another thread pulls, and the pull is required to
    // return without waiting for it.
    MixerLock held(shared);
    pulled = std::async(std::launch::async, [&] { return mixer_pull(shared, out.data(), 480); });
    // The pull must finish while the lock is still held here.
    ASSERT_EQ(pulled.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  EXPECT_FALSE(pulled.get());
  EXPECT_EQ(out, std::vector<int16_t>(960, 0));
  // Once held is released, the next pull succeeds and renders the voice.
  EXPECT_TRUE(mixer_pull(shared, out.data(), 480));
  EXPECT_EQ(out[0], 100);
}

TEST(MidiAllOff, SoundOffThenResetOnChannels0To9) {
  struct Sink final : MidiSink {
    std::vector<std::vector<uint8_t>> got;
    void send(std::span<const uint8_t> m) override { got.emplace_back(m.begin(), m.end()); }
  } sink;
  // Expects controller 120 on channels 0 to 9, then controller 121 on the same channels, each with
  // value 0.
  midi_all_off(sink);
  ASSERT_EQ(sink.got.size(), 20u);
  EXPECT_EQ(sink.got[0], (std::vector<uint8_t>{0xB0, 120, 0}));
  EXPECT_EQ(sink.got[9], (std::vector<uint8_t>{0xB9, 120, 0}));
  EXPECT_EQ(sink.got[10], (std::vector<uint8_t>{0xB0, 121, 0}));
  EXPECT_EQ(sink.got[19], (std::vector<uint8_t>{0xB9, 121, 0}));
}

}  // namespace
