// Frames, the cursor and the audio pull through the C calls, over the
// scripted engine and the demo game on a real worker thread.
#include <gtest/gtest.h>

#include <qvtessel3.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "core/graphics/graphics.h"
#include "core/graphics/render.h"
#include "core/rune/mixer.h"
#include "fixtures/demo_game.h"
#include "fixtures/temp_dir.h"
#include "io_test_util.h"

using namespace tessel3;
using fixtures::FakeRecord;
using fixtures::FakeStep;
using io_test::locked;

namespace {

// The RGBA bytes the fake engine's frame shows for a layer filled with
// colour index `colour`.
std::array<uint8_t, 4> expected_rgba(uint8_t colour) {
  GameIdentity id;
  id.game = 0;
  id.generation = 3;
  auto g = graphics_new_blank(id);
  std::fill(g->layers[0].begin(), g->layers[0].end(), colour);
  std::vector<uint32_t> argb(size_t(g->screen_width) * size_t(g->screen_height));
  render_frame_argb(*g, argb);
  const uint32_t v = argb[0];
  return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 255};
}

}  // namespace

TEST(RuntimeFrames, InitialPresentedAndResizedFrames) {
  auto record = std::make_shared<FakeRecord>();
  // Colour 2 of the default palette: red and blue differ, so a swap shows.
  const uint8_t colour = 2;
  const auto rgba = expected_rgba(colour);
  ASSERT_NE(rgba[0], rgba[2]);
  auto rt = fixtures::fake_runtime(record, [&](int, const GameIdentity&) {
    return std::vector<FakeStep>{fixtures::sleep_step(16),         fixtures::present_step(colour),
                                 fixtures::sleep_step(16),         fixtures::present_step(1),
                                 fixtures::sleep_step(16),         fixtures::screen_height_step(480),
                                 fixtures::present_step(colour),   fixtures::sleep_step(16)};
  });
  QVTessel3Runtime* r = rt.get();
  int32_t w = 0, h = 0, stride = 0;
  const uint8_t* p0 = qvtessel3_frame_pixels(r, &w, &h, &stride);
  ASSERT_NE(p0, nullptr);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 400);
  EXPECT_EQ(stride, 2560);
  bool black = true;
  for (size_t i = 0; i < size_t(w) * size_t(h) * 4; i += 4)
    black = black && p0[i] == 0 && p0[i + 1] == 0 && p0[i + 2] == 0 && p0[i + 3] == 255;
  EXPECT_TRUE(black);
  EXPECT_EQ(qvtessel3_frame_pixels(r, nullptr, nullptr, nullptr), p0);

  ASSERT_EQ(qvtessel3_start(r), 0);
  EXPECT_EQ(qvtessel3_step(r, 0.016), 1);  // presents the colour
  const uint8_t* p1 = qvtessel3_frame_pixels(r, &w, &h, &stride);
  ASSERT_NE(p1, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(p1, p1 + 4), std::vector<uint8_t>(rgba.begin(), rgba.end()));
  EXPECT_EQ(std::vector<uint8_t>(p1 + 2556, p1 + 2560), std::vector<uint8_t>(rgba.begin(), rgba.end()));
  int32_t w2 = 0, h2 = 0, s2 = 0;
  EXPECT_EQ(qvtessel3_frame_pixels(r, &w2, &h2, &s2), p1);
  EXPECT_EQ(std::tie(w2, h2, s2), std::tie(w, h, stride));

  // A new frame of the same size is written over the same buffer.
  EXPECT_EQ(qvtessel3_step(r, 0.016), 1);
  const uint8_t* p2 = qvtessel3_frame_pixels(r, &w, &h, &stride);
  EXPECT_EQ(p2, p1);
  EXPECT_NE(std::vector<uint8_t>(p2, p2 + 4), std::vector<uint8_t>(rgba.begin(), rgba.end()));

  // 400 to 480 rows between presents: republished with the new size.
  EXPECT_EQ(qvtessel3_step(r, 0.016), 1);
  const uint8_t* p3 = qvtessel3_frame_pixels(r, &w, &h, &stride);
  ASSERT_NE(p3, nullptr);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(std::vector<uint8_t>(p3 + size_t(479) * 2560, p3 + size_t(479) * 2560 + 4),
            std::vector<uint8_t>(rgba.begin(), rgba.end()));
  QVTessel3Status st;
  qvtessel3_get_status(r, &st);
  EXPECT_EQ(st.height, 480);
  EXPECT_EQ(st.logical_height, 480);
  qvtessel3_stop(r);
  EXPECT_EQ(qvtessel3_frame_pixels(nullptr, &w, &h, &stride), nullptr);
}

TEST(RuntimeFrames, DemoGameFirstFrameIsNotBlack) {
  fixtures::TempDir dir;
  ASSERT_TRUE(fixtures::write_demo_game(dir.path() + "/game"));
  fixtures::TempDir saves;
  auto fs = gamefs_new(dir.path() + "/game");
  RuntimeConfig config;
  config.engine = config_default();
  (void)config_load_ini(config.engine, *fs);
  config.engine.game_dir = dir.path() + "/game";
  config.engine.savedir = saves.path();
  config.save_root = saves.path();
  auto id = identify_game(config.engine, *fs);
  ASSERT_TRUE(id) << id.error();
  config.identity = *id;
  auto rt = runtime_new(std::move(config), nullptr, nullptr, default_runtime_deps());
  ASSERT_EQ(qvtessel3_start(rt.get()), 0) << qvtessel3_last_error(nullptr);
  bool lit = false;
  for (int i = 0; i < 60 && !lit; ++i) {
    if (qvtessel3_step(rt.get(), 1.0 / 60.0) != 1) break;
    int32_t w = 0, h = 0, stride = 0;
    const uint8_t* p = qvtessel3_frame_pixels(rt.get(), &w, &h, &stride);
    ASSERT_NE(p, nullptr);
    if (locked(rt.get(), [](SharedState& s) { return s.frame_generation; }) == 0) continue;
    for (size_t k = 0; k < size_t(h) * size_t(stride) && !lit; k += 4) lit = p[k] || p[k + 1] || p[k + 2];
    EXPECT_TRUE(lit) << "the first presented frame is black";
    break;
  }
  EXPECT_TRUE(lit);
  qvtessel3_stop(rt.get());
}

TEST(RuntimeCursor, ChannelOrderSizesAndBadCursors) {
  auto record = std::make_shared<FakeRecord>();
  auto rt = fixtures::fake_runtime(record, [](int, const GameIdentity&) {
    return std::vector<FakeStep>{fixtures::channel_cursor_step(), fixtures::sleep_step(16)};
  });
  QVTessel3Runtime* r = rt.get();
  uint8_t buf[32 * 32 * 4];
  EXPECT_EQ(qvtessel3_get_cursor(r, buf, sizeof buf, nullptr, nullptr, nullptr, nullptr), 0);
  QVTessel3Status st;
  qvtessel3_get_status(r, &st);
  EXPECT_EQ(st.cursor_present, 0u);
  EXPECT_EQ(st.cursor_hotspot_x, 0);
  EXPECT_EQ(st.cursor_hotspot_y, 0);

  ASSERT_EQ(qvtessel3_start(r), 0);
  int32_t w = 0, h = 0, hx = 0, hy = 0;
  EXPECT_EQ(qvtessel3_get_cursor(r, nullptr, 0, &w, &h, &hx, &hy), -2);  // sizes written
  EXPECT_EQ(std::vector<int32_t>({w, h, hx, hy}), std::vector<int32_t>({4, 2, 3, 1}));
  EXPECT_EQ(qvtessel3_get_cursor(r, buf, 31, nullptr, nullptr, nullptr, nullptr), -2);
  std::memset(buf, 0xEE, sizeof buf);
  ASSERT_EQ(qvtessel3_get_cursor(r, buf, 32, nullptr, nullptr, nullptr, nullptr), 1);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(std::vector<uint8_t>(buf + i * 4, buf + i * 4 + 4),
              std::vector<uint8_t>(std::begin(fixtures::kCursorChannels), std::end(fixtures::kCursorChannels)))
        << i;
  }
  EXPECT_EQ(buf[32], 0xEE);  // nothing past the pixels
  qvtessel3_get_status(r, &st);
  EXPECT_EQ(st.cursor_present, 1u);
  EXPECT_EQ(st.cursor_hotspot_x, 3);
  EXPECT_EQ(st.cursor_hotspot_y, 1);
  qvtessel3_stop(r);

  // Sizes that overflow 32-bit arithmetic, empty sizes and more pixels than
  // stored all count as no cursor.
  struct Bad {
    int32_t w, h;
  } bads[] = {{65536, 65536}, {0, 32}, {32, -1}, {33, 32}, {std::numeric_limits<int32_t>::max(), 2}};
  for (const Bad& b : bads) {
    locked(r, [&](SharedState& s) {
      s.cursor->width = b.w;
      s.cursor->height = b.h;
      return 0;
    });
    EXPECT_EQ(qvtessel3_get_cursor(r, buf, sizeof buf, &w, &h, nullptr, nullptr), 0) << b.w << "x" << b.h;
  }
  EXPECT_EQ(qvtessel3_get_cursor(nullptr, buf, sizeof buf, &w, &h, &hx, &hy), 0);
}

TEST(RuntimeAudio, PullRules) {
  auto record = std::make_shared<FakeRecord>();
  auto rt = fixtures::fake_runtime(record, [](int, const GameIdentity&) {
    return std::vector<FakeStep>{fixtures::sleep_step(16), fixtures::mixer_source_step(0), fixtures::sleep_step(16),
                                 fixtures::mixer_tone_step(500), fixtures::sleep_step(16)};
  });
  QVTessel3Runtime* r = rt.get();
  std::vector<int16_t> out(512, 7);
  auto frames = [&] { return r->shared->audio_frames.load(); };
  auto all = [&](int16_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (out[i] != v) return false;
    }
    return true;
  };

  // Nothing written for 0, negative counts or NULL; silence before start.
  qvtessel3_render_audio(r, out.data(), 0);
  qvtessel3_render_audio(r, out.data(), -4);
  qvtessel3_render_audio(r, nullptr, 64);
  EXPECT_TRUE(all(7, out.size()));
  qvtessel3_render_audio(r, out.data(), 100);
  EXPECT_TRUE(all(0, 200));
  EXPECT_EQ(out[200], 7);
  qvtessel3_render_audio(nullptr, out.data(), 8);
  EXPECT_TRUE(all(0, 16));

  ASSERT_EQ(qvtessel3_start(r), 0);
  qvtessel3_render_audio(r, out.data(), 128);
  EXPECT_TRUE(all(fixtures::kFakeMixerSample, 256));
  EXPECT_EQ(frames(), 128u);

  // Suspended: zeros, not counted.
  out.assign(512, 7);
  qvtessel3_set_suspended(r, 1);
  qvtessel3_render_audio(r, out.data(), 128);
  EXPECT_TRUE(all(0, 256));
  EXPECT_EQ(frames(), 128u);
  qvtessel3_set_suspended(r, 0);

  // A pull from another thread while this one holds a lock the pull may
  // only try. It must return while the lock is still held; the future is
  // declared before the lock, so a pull that waits for the lock fails the
  // test at the bound and then finishes once the lock is let go, instead of
  // deadlocking the test.
  auto pull_elsewhere = [&] {
    out.assign(512, 7);
    return std::async(std::launch::async, [&] { qvtessel3_render_audio(r, out.data(), 128); });
  };
  constexpr auto kBound = std::chrono::seconds(10);
  // The mixer held by another thread: zeros at once.
  {
    std::future<void> pulled;
    fixtures::MixerHold hold = fixtures::hold_published_mixer(*r);
    ASSERT_TRUE(hold.mixer);
    pulled = pull_elsewhere();
    ASSERT_EQ(pulled.wait_for(kBound), std::future_status::ready)
        << "the pull waited for the mixer another thread holds";
    EXPECT_TRUE(all(0, 256));
  }
  // The slot's own lock held: zeros as well.
  {
    std::future<void> pulled;
    std::lock_guard slot(r->shared->mixer_mutex);
    pulled = pull_elsewhere();
    ASSERT_EQ(pulled.wait_for(kBound), std::future_status::ready)
        << "the pull waited for the mixer slot's lock another thread holds";
    EXPECT_TRUE(all(0, 256));
  }
  EXPECT_EQ(frames(), 128u);

  // A mix of zeros is not counted; a tone is.
  EXPECT_EQ(qvtessel3_step(r, 0.016), 1);
  qvtessel3_render_audio(r, out.data(), 64);
  EXPECT_TRUE(all(0, 128));
  EXPECT_EQ(frames(), 128u);
  EXPECT_EQ(qvtessel3_step(r, 0.016), 1);
  qvtessel3_render_audio(r, out.data(), 64);
  EXPECT_EQ(out[0], 500);
  EXPECT_EQ(out[127], -500);
  EXPECT_EQ(frames(), 192u);

  // Stopped: the slot is withdrawn, silence.
  qvtessel3_stop(r);
  qvtessel3_render_audio(r, out.data(), 64);
  EXPECT_TRUE(all(0, 128));
}

TEST(RuntimeAudio, PullWhileTheWorkerChangesMusicAndAHostSteps) {
  auto record = std::make_shared<FakeRecord>();
  auto rt = fixtures::fake_runtime(record, [](int, const GameIdentity&) {
    std::vector<FakeStep> steps;
    for (int i = 0; i < 2000; ++i) {
      steps.push_back(fixtures::mixer_tone_step(int16_t(100 + i % 50)));
      steps.push_back(fixtures::sleep_step(1));
      steps.push_back(fixtures::mixer_source_step(0));
      steps.push_back(fixtures::present_step(uint8_t(i % 16)));
      steps.push_back(fixtures::sleep_step(1));
    }
    return steps;
  });
  QVTessel3Runtime* r = rt.get();
  ASSERT_EQ(qvtessel3_start(r), 0);
  std::atomic<bool> done{false};
  std::atomic<uint64_t> pulls{0};
  std::thread audio([&] {
    std::vector<int16_t> out(2 * 256);
    while (!done.load()) {
      qvtessel3_render_audio(r, out.data(), 256);
      pulls++;
    }
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < end) {
    EXPECT_GE(qvtessel3_step(r, 0.004), 0);
    (void)qvtessel3_frame_pixels(r, nullptr, nullptr, nullptr);
  }
  done = true;
  audio.join();
  EXPECT_GT(pulls.load(), 0u);
  EXPECT_GT(r->shared->audio_frames.load(), 0u);
  EXPECT_EQ(qvtessel3_stop(r), 0);
}
