// The interpreter's music command reaches the engine's sound manager and the
// mixer plays the piece.
#include <gtest/gtest.h>

#include "core/vorn/vorn.h"
#include "fixtures/audio_measure.h"
#include "fixtures/fake_host.h"
#include "fixtures/scenario_asm.h"
#include "sound_test_util.h"

using namespace tessel3;

namespace {

TEST(SoundInterp, MusicCommandPlaysTheFmPiece) {
  fixtures::TempDir dir;
  fixtures::write_scenario(dir, {fixtures::PageAsm(fixtures::ExprGen::Tes3).music(1).build()});
  fixtures::DriWriter music("AMUS.DAT");
  music.add(soundtest::sine_piece());
  music.write(dir);
  GameIdentity id;
  id.game = 50;
  id.generation = 3;
  id.id = "test";
  GameConfig config = config_default();
  config.fm = true;
  auto built = interpreter_build(std::move(config), id, gamefs_new(dir.path()), 77);
  ASSERT_TRUE(built.has_value());
  Interpreter& c = **built;
  // The rate is set before the step because a rate change resets the mixer and stops the current
  // track.
  c.sound->set_output_rate(48000);
  fixtures::FakeHost host;
  ASSERT_TRUE(interpreter_step(c, host).has_value());
  EXPECT_EQ(c.sound->current_music(), 1);
  EXPECT_TRUE(c.sound->music_playing());
  EXPECT_EQ(c.sound->facts().music_format, "AMUS.DAT (RUNE)");

  SharedMixer mixer = c.sound->mixer();
  std::vector<int16_t> out(2 * (48000 + 4800));
  // 52,800 frames are pulled in 480-frame blocks, which is 10 ms at 48 kHz, and left_of drops the
  // first 4,800, so exactly one second is measured.
  for (size_t done = 0; done < 48000 + 4800; done += 480) mixer_pull(mixer, out.data() + 2 * done, 480);
  EXPECT_NEAR(fixtures::peak_frequency(soundtest::left_of(out, 4800), 48000.0, 100, 2000), 439.258, 0.05);
}

}  // namespace
