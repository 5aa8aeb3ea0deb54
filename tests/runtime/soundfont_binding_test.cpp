// The SoundFont binding: the factory's failures and warning line, the
// synthesizer object, the factory slot, the last loaded path through the C
// export, and a mixer pull served while a SoundFont loads.
#include <gtest/gtest.h>
#include <qvtessel3.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "core/rune/mixer.h"
#include "core/rune/sound_engine.h"
#include "fixtures/temp_dir.h"
#include "host/runtime/soundfont_synth.h"

namespace {

using namespace tessel3;

// Tests that need a real SoundFont check this path first and skip when it cannot be read, so they
// pass on machines without it.
constexpr const char* kSf2 = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// access with R_OK returns 0 only when the file exists and this process may read it.
bool have_font() { return access(kSf2, R_OK) == 0; }

// Captures stderr around exactly one factory call, so the returned text is everything that call
// printed. The synthesizer is destroyed on return, and only whether it was made leaves through the
// optional made flag.
std::string load_warning(const std::string& path, int32_t rate, bool* made = nullptr) {
  testing::internal::CaptureStderr();
  auto synth = open_soundfont_synth(path, rate);
  // made is only written when the caller asked for it, so callers that care only about the text
  // can pass nothing.
  if (made) *made = synth != nullptr;
  return testing::internal::GetCapturedStderr();
}

// Each failure must print exactly one line holding the path and a reason, and a success must print
// nothing at all.
TEST(SoundFontBinding, FailuresWriteOneWarningLine) {
  bool made = true;
  EXPECT_EQ(load_warning("/nonexistent/x.sf2", 44100, &made),
            "WARNING: Cannot load SoundFont /nonexistent/x.sf2: SoundFont file is missing\n");
  EXPECT_FALSE(made);
  fixtures::TempDir dir;
  const std::string junk = dir.join("junk.sf2");
  FILE* f = std::fopen(junk.c_str(), "wb");
  std::fputs("not a riff file at all", f);
  std::fclose(f);
  EXPECT_EQ(load_warning(junk, 44100),
            "WARNING: Cannot load SoundFont " + junk + ": not a supported SoundFont (SF2/SF3) or MIDI file\n");
  // The path holds an embedded NUL ("a\0b", 3 bytes), so both strings carry explicit lengths. The
  // expected line is 31 bytes of prefix, plus 3 for the path, 2 for ": ", 16 for the reason and 1
  // for the newline, which makes 53.
  EXPECT_EQ(load_warning(std::string("a\0b", 3), 44100),
            std::string("WARNING: Cannot load SoundFont a\0b: invalid argument\n", 53));
  // The checks that follow need a readable file, so they stop here when it is missing.
  if (!have_font()) GTEST_SKIP() << kSf2 << " not installed";
  // Rates of -1 and 4000 are both refused with the same reason, while 44100 with the same file
  // loads silently.
  EXPECT_EQ(load_warning(kSf2, -1, &made), std::string("WARNING: Cannot load SoundFont ") + kSf2 + ": invalid argument\n");
  EXPECT_FALSE(made);
  EXPECT_EQ(load_warning(kSf2, 4000, &made), std::string("WARNING: Cannot load SoundFont ") + kSf2 + ": invalid argument\n");
  EXPECT_EQ(load_warning(kSf2, 44100, &made), "");
  EXPECT_TRUE(made);
}

// Codes 0 through 6 index this table in order. Code 0, code 6 and the negative code -3 all come
// back as "unknown error".
TEST(SoundFontBinding, ErrorTexts) {
  const char* expected[] = {"unknown error", "SoundFont file is missing",
                            "not a supported SoundFont (SF2/SF3) or MIDI file", "out of memory", "read error",
                            "invalid argument", "unknown error"};
  for (int e = 0; e <= 6; ++e) EXPECT_STREQ(soundfont_error_message(e), expected[e]) << e;
  EXPECT_STREQ(soundfont_error_message(-3), "unknown error");
}

// Holds the frame count of each render call, in order, so a test can see how a request was cut up.
std::vector<int> g_render_frames;
void recording_render(SfSynth*, int16_t* buffer, int frames, int mix) noexcept {
  g_render_frames.push_back(frames);
  EXPECT_EQ(mix, 0);
  // Writes two samples per frame, which matches the interleaved stereo layout the slicing test
  // expects.
  for (int i = 0; i < 2 * frames; ++i) buffer[i] = 7;
}

// The 40000 samples make 20000 stereo frames. They are rendered in calls of at most 16384 frames,
// so 16384 + 3616 = 20000.
TEST(SoundFontBinding, RenderSlices) {
  std::vector<int16_t> buf(40000, 1);
  g_render_frames.clear();
  soundfont_render(nullptr, buf.data(), buf.size(), recording_render);
  // Every sample becomes 7, so the slices together cover the whole buffer.
  EXPECT_EQ(g_render_frames, (std::vector<int>{16384, 3616}));
  EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](int16_t v) { return v == 7; }));
  g_render_frames.clear();
  // A count of zero must make no call at all.
  soundfont_render(nullptr, buf.data(), 0, recording_render);
  EXPECT_TRUE(g_render_frames.empty());
}

// The size passed to render is a sample count: 8820 samples are 4410 stereo frames, which is 0.1 s
// at 44100 Hz.
TEST(SoundFontBinding, SynthPlaysAndReportsItsPath) {
  if (!have_font()) GTEST_SKIP() << kSf2 << " not installed";
  // The last path is cleared first, so the name export reports length 0 until this test loads a
  // font.
  soundfont_clear_last_path();
  EXPECT_EQ(qvtessel3_soundfont_name(nullptr, 0), 0u);
  auto synth = open_soundfont_synth(kSf2, 44100);
  ASSERT_TRUE(synth);
  auto* sf = dynamic_cast<SoundFontSynth*>(synth.get());
  ASSERT_NE(sf, nullptr);
  EXPECT_EQ(sf->path(), kSf2);
  EXPECT_EQ(sf->rate(), 44100);
  const uint8_t on[3] = {0x90, 69, 100};
  // A complete three-byte note-on is accepted with 1, while the two-byte message missing its
  // velocity gets -1.
  EXPECT_EQ(synth->send(on), 1);
  const uint8_t bad[2] = {0x90, 69};
  EXPECT_EQ(synth->send(bad), -1);
  std::vector<int16_t> buf(2 * 4410, 0);
  // After the note-on, some rendered sample has to be nonzero.
  synth->render(buf.data(), buf.size());
  EXPECT_TRUE(std::any_of(buf.begin(), buf.end(), [](int16_t v) { return v != 0; }));
  const size_t len = std::strlen(kSf2);
  // A NULL buffer with size 0 still returns the full path length, which lets a caller size its
  // buffer first.
  EXPECT_EQ(qvtessel3_soundfont_name(nullptr, 0), len);
  char name[512];
  EXPECT_EQ(qvtessel3_soundfont_name(name, sizeof name), len);
  EXPECT_STREQ(name, kSf2);
}

// Symlinks under chosen names, opened through relative paths after a change of directory, make the
// stored path exactly the name given.
TEST(SoundFontBinding, NameIsCutToTheBufferAndMadeValidUtf8) {
  if (!have_font()) GTEST_SKIP() << kSf2 << " not installed";
  fixtures::TempDir dir;
  std::filesystem::create_symlink(kSf2, dir.join("abcdef.sf2"));
  std::filesystem::create_symlink(kSf2, dir.join("\xFF.sf2"));
  const auto old = std::filesystem::current_path();
  // The working directory is process-wide; it is restored before the next ASSERT so that a failure
  // there cannot leave it changed.
  std::filesystem::current_path(dir.path());
  auto a = open_soundfont_synth("abcdef.sf2", 22050);  // a 10-byte path
  ASSERT_TRUE(a);
  char buf[4] = {'x', 'x', 'x', 'x'};
  // The return is the full length of 10 even though only 4 bytes fit: 3 path bytes plus the
  // terminating NUL.
  EXPECT_EQ(qvtessel3_soundfont_name(buf, 4), 10u);
  EXPECT_EQ(std::string(buf, 4), std::string("abc\0", 4));
  auto b = open_soundfont_synth("\xFF.sf2", 22050);
  std::filesystem::current_path(old);
  ASSERT_TRUE(b);
  char name[16];
  // The byte 0xFF is never valid UTF-8. It is replaced by U+FFFD, which is 3 bytes, and with
  // ".sf2" the name is 3 + 4 = 7 bytes.
  EXPECT_EQ(qvtessel3_soundfont_name(name, sizeof name), 7u);
  EXPECT_STREQ(name, "\xEF\xBF\xBD.sf2");
}

// The slot is emptied at the start and again at the end, so the outcome does not depend on which
// tests ran before.
TEST(SoundFontBinding, RegistrationFillsTheSlotOnce) {
  register_soundfont_factory({});
  EXPECT_FALSE(registered_soundfont_factory());
  // A second registration still returns 1 and leaves a working factory in the slot.
  EXPECT_EQ(qvtessel3_register_soundfont_synth(), 1);
  EXPECT_EQ(qvtessel3_register_soundfont_synth(), 1);
  auto factory = registered_soundfont_factory();
  ASSERT_TRUE(factory);
  testing::internal::CaptureStderr();
  // The factory's warning is captured only to keep the test output quiet.
  EXPECT_EQ(factory("/nonexistent/y.sf2", 44100), nullptr);
  testing::internal::GetCapturedStderr();
  if (have_font()) {
    EXPECT_NE(factory(kSf2, 48000), nullptr);
  }
  register_soundfont_factory({});
}

// The synthesizer source callback is handed the mixer's rate; while it runs, another thread pulls
// 441 frames from the same mixer.
TEST(SoundFontBinding, PullsAreServedWhileASoundFontLoads) {
  if (!have_font()) GTEST_SKIP() << kSf2 << " not installed";
  fixtures::TempDir dir;
  auto fs = gamefs_new(dir.path());
  GameIdentity id;
  GameConfig config = config_default();
  EngineSoundManager sound(id, config, *fs);
  SharedMixer mixer = sound.mixer();
  bool served = false;
  // set_synth_source returns whether a synthesizer was made, and the lambda returns the factory's
  // result unchanged.
  const bool made = sound.set_synth_source([&](uint32_t rate) {
    // The audio thread pulls while the factory works.
    std::thread audio([&] {
      std::vector<int16_t> buf(2 * 441);
      served = mixer_pull(mixer, buf.data(), 441);
    });
    auto synth = open_soundfont_synth(kSf2, int32_t(rate));
    // The join comes before the return so the pull has finished and served is final before the
    // test reads it.
    audio.join();
    return synth;
  });
  EXPECT_TRUE(made);
  EXPECT_TRUE(served);
}

}  // namespace
