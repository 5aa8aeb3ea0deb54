// Frames, audio, view information and recent text.
#include <cstring>
#include <limits>

#include "harness.h"
#include "host/runtime/runtime.h"

using namespace tessel3;
using plugintest::Calls;
using plugintest::Harness;

namespace {

void set_frame(Harness& h, int32_t w, int32_t hgt, int32_t stride, uint64_t generation) {
  std::lock_guard lock(h.fake.mutex);
  h.fake.frame_width = w;
  h.fake.frame_height = hgt;
  h.fake.frame_stride = stride;
  h.fake.frame_generation = generation;
  h.fake.frame.assign(size_t(stride) * size_t(hgt), 0);
  for (size_t i = 0; i < h.fake.frame.size(); ++i) h.fake.frame[i] = uint8_t(i * 7 + 1);
}

TEST(PluginOutput, FrameDescribesTheHandedOutPixels) {
  Harness h;
  FrameInfo info{};
  EXPECT_EQ(plugin_get_frame(h.inst, &info), 0);  // no frame yet: the record is left alone
  EXPECT_EQ(info.pixels, nullptr);
  EXPECT_EQ(plugin_get_frame(nullptr, &info), 0);
  EXPECT_EQ(plugin_get_frame(h.inst, nullptr), 0);

  set_frame(h, 3, 2, 12, 41);
  // The status already counts a newer frame than the pixels handed out: the
  // record carries the generation of the pixels.
  QVTessel3Status st{};
  st.frame_generation = 42;
  h.set_status(st);
  ASSERT_EQ(plugin_get_frame(h.inst, &info), 1);
  EXPECT_EQ(info.pixels, h.fake.frame.data());
  EXPECT_EQ(info.width, 3);
  EXPECT_EQ(info.height, 2);
  EXPECT_EQ(info.stride, 12);
  EXPECT_EQ(info.format, 1);
  EXPECT_EQ(info.frame_generation, 41u);
}

TEST(PluginOutput, CopyFramePacksRows) {
  Harness h;
  int32_t w = -1, hgt = -1;
  EXPECT_EQ(plugin_copy_frame(h.inst, nullptr, 0, &w, &hgt), 0);
  EXPECT_EQ(w, -1);  // nothing stored without a frame
  EXPECT_EQ(plugin_copy_frame(nullptr, nullptr, 0, &w, &hgt), 0);

  set_frame(h, 640, 400, 640 * 4, 1);
  std::vector<uint8_t> small(100, 0xEE);
  EXPECT_EQ(plugin_copy_frame(h.inst, small.data(), small.size(), &w, &hgt), -2);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(hgt, 400);
  EXPECT_EQ(small, std::vector<uint8_t>(100, 0xEE));
  EXPECT_EQ(plugin_copy_frame(h.inst, nullptr, 1u << 20, nullptr, nullptr), -2);

  // A source wider than its rows (stride 20 for 3 pixels) comes out packed.
  set_frame(h, 3, 2, 20, 2);
  std::vector<uint8_t> out(24, 0);
  ASSERT_EQ(plugin_copy_frame(h.inst, out.data(), out.size(), &w, &hgt), 1);
  std::vector<uint8_t> expected;
  for (int y = 0; y < 2; ++y) {
    expected.insert(expected.end(), h.fake.frame.begin() + y * 20, h.fake.frame.begin() + y * 20 + 12);
  }
  EXPECT_EQ(out, expected);
  EXPECT_EQ(w, 3);

  // A stride narrower than the row is no usable frame.
  set_frame(h, 3, 2, 8, 3);
  w = -1;
  EXPECT_EQ(plugin_copy_frame(h.inst, out.data(), out.size(), &w, &hgt), 0);
  EXPECT_EQ(w, -1);
}

TEST(PluginOutput, AudioSilenceRules) {
  Harness h;
  std::vector<int16_t> buf(512, 7);
  const auto all = [&](int16_t v) { return std::all_of(buf.begin(), buf.end(), [&](int16_t s) { return s == v; }); };

  plugin_render_audio(h.inst, buf.data(), 0, 256);
  EXPECT_TRUE(all(1000));  // the runtime's samples
  EXPECT_EQ(h.fake.audio_pulls.load(), 1);

  h.inst->muted.store(true);
  std::fill(buf.begin(), buf.end(), 7);
  plugin_render_audio(h.inst, buf.data(), 0, 256);
  EXPECT_TRUE(all(0));                       // 512 zeros ...
  EXPECT_EQ(h.fake.audio_pulls.load(), 2);  // ... after the runtime rendered (the music goes on)
  h.inst->muted.store(false);

  plugin_lifecycle(h.inst, TESSEL3_LIFECYCLE_AUDIO_FOCUS_LOST);
  std::fill(buf.begin(), buf.end(), 7);
  plugin_render_audio(h.inst, buf.data(), 0, 256);
  EXPECT_TRUE(all(0));
  plugin_lifecycle(h.inst, TESSEL3_LIFECYCLE_AUDIO_FOCUS_GAINED);
  plugin_render_audio(h.inst, buf.data(), 0, 256);
  EXPECT_TRUE(all(1000));

  std::fill(buf.begin(), buf.end(), 7);
  plugin_render_audio(nullptr, buf.data(), 0, 256);
  EXPECT_TRUE(all(0));

  // Nothing to fill: nothing touched.
  std::fill(buf.begin(), buf.end(), 7);
  plugin_render_audio(h.inst, buf.data(), 0, 0);
  plugin_render_audio(h.inst, buf.data(), 0, -5);
  plugin_render_audio(nullptr, nullptr, 0, 256);
  EXPECT_TRUE(all(7));

  const int pulls = h.fake.audio_pulls.load();
  plugin_request_stop(h.inst);
  plugin_render_audio(h.inst, buf.data(), 0, 256);
  EXPECT_TRUE(all(0));
  EXPECT_EQ(h.fake.audio_pulls.load(), pulls);  // halted: no runtime call
}

TEST(PluginOutput, ViewInfoVersionsBySize) {
  Harness h;
  QVTessel3Status st{};
  st.width = 640;
  st.height = 400;
  st.logical_width = 640;
  st.logical_height = 480;
  st.running = 1;
  st.suspended = 1;
  st.skip_active = 1;
  st.frames_presented = 77;
  h.set_status(st);
  const auto set_timing = [&] {
    std::lock_guard lock(h.inst->state_mutex);
    h.inst->state.timed_frames = 10;
    h.inst->state.timed_ns = 160;
    h.inst->state.max_frame_ns = 33;
  };
  const struct {
    uint32_t size;
    size_t written;  // bytes changed from the fill pattern
    uint32_t size_out;
  } cases[] = {{40, 40, 40}, {0, 72, 72}, {72, 72, 72}, {71, 40, 40}, {39, 0, 39}, {1, 0, 1}, {200, 72, 72}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    set_timing();
    uint8_t raw[128];
    std::memset(raw, 0xAB, sizeof raw);
    std::memcpy(raw, &c.size, 4);
    plugin_get_view_info(h.inst, reinterpret_cast<ViewInfo*>(raw));
    for (size_t i = std::max<size_t>(c.written, 4); i < sizeof raw; ++i) ASSERT_EQ(raw[i], 0xAB) << "byte " << i;
    ViewInfo v{};
    std::memcpy(&v, raw, std::min<size_t>(sizeof v, c.written));
    uint32_t size_out = 0;
    std::memcpy(&size_out, raw, 4);
    EXPECT_EQ(size_out, c.size_out);
    if (c.written == 0) continue;
    EXPECT_EQ(v.running, 1);
    EXPECT_EQ(v.suspended, 1);
    EXPECT_EQ(v.flags, 0u);  // never started through the start slot
    EXPECT_EQ(v.display_width, 640);
    EXPECT_EQ(v.display_height, 480);  // the logical size
    EXPECT_EQ(v.reserved, 0);
    EXPECT_EQ(v.skip_active, 1);
    EXPECT_EQ(v.frames_presented, 77u);
    if (c.written == 72) {
      EXPECT_EQ(v.timed_frames, 10u);
      EXPECT_EQ(v.timed_ns, 160u);
      EXPECT_EQ(v.max_frame_ns, 33u);
      EXPECT_EQ(v.timing_version, 1u);
    }
  }
  // A second version-2 read right after the first reports max_frame_ns 0;
  // version 1 reads leave it alone.
  set_timing();
  ViewInfo v{};
  v.size = 40;
  plugin_get_view_info(h.inst, &v);
  v = ViewInfo{};
  plugin_get_view_info(h.inst, &v);
  EXPECT_EQ(v.max_frame_ns, 33u);
  v = ViewInfo{};
  plugin_get_view_info(h.inst, &v);
  EXPECT_EQ(v.max_frame_ns, 0u);
  EXPECT_EQ(v.timed_frames, 10u);

  ASSERT_EQ(plugin_start(h.inst), 0);
  plugin_get_view_info(h.inst, &v);
  EXPECT_EQ(v.flags, uint32_t(TESSEL3_VIEW_STARTED));
  plugin_get_view_info(nullptr, &v);
  plugin_get_view_info(h.inst, nullptr);
}

TEST(PluginOutput, ViewInfoAspect) {
  const struct {
    const char* aspect;
    int32_t w, h, lw, lh;
    int32_t dw, dh;
  } cases[] = {
      {"square", 640, 400, 640, 480, 640, 400},   {"4:3", 512, 424, 512, 424, 512, 424},
      {"4:3", 640, 400, 640, 400, 640, 480},      {"Standard ", 640, 400, 640, 480, 640, 480},
      {"standard", 0, 0, 0, 0, 640, 400},         {"4:3", 640, 400, 0, 0, 640, 480},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.aspect) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    Harness h;
    QVTessel3Status st{};
    st.width = c.w;
    st.height = c.h;
    st.logical_width = c.lw;
    st.logical_height = c.lh;
    h.set_status(st);
    {
      std::lock_guard lock(h.inst->state_mutex);
      h.inst->state.aspect_ratio = c.aspect;
    }
    ViewInfo v{};
    plugin_get_view_info(h.inst, &v);
    EXPECT_EQ(v.display_width, c.dw);
    EXPECT_EQ(v.display_height, c.dh);
  }
}

TEST(PluginOutput, RecentTextRevisions) {
  Harness h;
  const auto set_text = [&](const std::string& t) {
    std::lock_guard lock(h.fake.mutex);
    std::memset(h.fake.info.recent_text, 0, sizeof h.fake.info.recent_text);
    std::memcpy(h.fake.info.recent_text, t.data(), std::min(t.size(), sizeof h.fake.info.recent_text));
  };
  char out[64];
  char aux[8] = "x";
  uint64_t rev = 99;
  // No text yet: 0, nothing written.
  EXPECT_EQ(plugin_get_recent_text(h.inst, &rev, aux, sizeof aux, out, sizeof out), 0);
  EXPECT_EQ(rev, 99u);
  EXPECT_EQ(aux[0], 'x');

  set_text("hello");
  ASSERT_EQ(plugin_get_recent_text(h.inst, &rev, aux, sizeof aux, out, sizeof out), 1);
  EXPECT_EQ(rev, 1u);
  EXPECT_STREQ(out, "hello");
  EXPECT_EQ(aux[0], '\0');
  ASSERT_EQ(plugin_get_recent_text(h.inst, &rev, nullptr, 0, out, sizeof out), 1);
  EXPECT_EQ(rev, 1u);  // unchanged text, same revision
  set_text("world");
  ASSERT_EQ(plugin_get_recent_text(h.inst, &rev, nullptr, 0, out, sizeof out), 1);
  EXPECT_EQ(rev, 2u);

  // Invalid UTF-8 is handed out replaced.
  set_text("a\xff");
  ASSERT_EQ(plugin_get_recent_text(h.inst, &rev, nullptr, 0, out, sizeof out), 1);
  EXPECT_STREQ(out, "a\xEF\xBF\xBD");
  EXPECT_EQ(rev, 3u);

  // 30 bytes: capacity 30 is too small, 31 fits; the revision comes either way.
  const std::string thirty(30, 'q');
  set_text(thirty);
  std::memset(out, 'Z', sizeof out);
  EXPECT_EQ(plugin_get_recent_text(h.inst, &rev, nullptr, 0, out, 30), -2);
  EXPECT_EQ(out[0], 'Z');
  EXPECT_EQ(rev, 4u);
  EXPECT_EQ(plugin_get_recent_text(h.inst, &rev, nullptr, 0, nullptr, 64), -2);
  EXPECT_EQ(plugin_get_recent_text(h.inst, &rev, nullptr, 0, out, 0), -2);
  ASSERT_EQ(plugin_get_recent_text(h.inst, &rev, nullptr, 0, out, 31), 1);
  EXPECT_EQ(std::string(out), thirty);
  EXPECT_EQ(rev, 4u);

  // A full 2,048-byte field without NUL stays inside the record.
  set_text(std::string(3000, 'r'));
  std::vector<char> big(4096);
  ASSERT_EQ(plugin_get_recent_text(h.inst, &rev, nullptr, 0, big.data(), big.size()), 1);
  EXPECT_EQ(std::strlen(big.data()), 2048u);
  EXPECT_EQ(plugin_get_recent_text(nullptr, &rev, nullptr, 0, out, sizeof out), 0);
}

}  // namespace

namespace {

// The runtime's frame call: pixels, size and generation come from one locked
// read of the handle's copy. A frame published after that read changes the
// status record's generation but not what the host was handed.
TEST(PluginOutput, RuntimeFrameGenerationBelongsToThePixels) {
  RuntimeConfig config;
  RuntimeHandle rt = runtime_new(std::move(config), nullptr, nullptr, default_runtime_deps());
  const auto publish = [&](uint8_t value, uint64_t generation) {
    WorkerShared& sh = *rt->shared;
    std::lock_guard lock(sh.mutex);
    sh.inner.frame_width = 2;
    sh.inner.frame_height = 1;
    sh.inner.frame_rgba.assign(8, value);
    sh.inner.frame_generation = generation;
  };
  publish(10, 5);
  const RuntimeFrame first = runtime_frame(rt.get());
  ASSERT_NE(first.pixels, nullptr);
  EXPECT_EQ(first.width, 2);
  EXPECT_EQ(first.height, 1);
  EXPECT_EQ(first.stride, 8);
  EXPECT_EQ(first.generation, 5u);
  EXPECT_EQ(first.pixels[0], 10);

  publish(20, 6);  // lands after the read
  EXPECT_EQ(first.pixels[0], 10);  // the handed-out copy is untouched ...
  QVTessel3Status st{};
  runtime_get_status(rt.get(), &st);
  EXPECT_EQ(st.frame_generation, 6u);  // ... while the status already counts the new one
  const RuntimeFrame second = runtime_frame(rt.get());
  EXPECT_EQ(second.generation, 6u);
  EXPECT_EQ(second.pixels[0], 20);
  EXPECT_EQ(runtime_frame(nullptr).pixels, nullptr);
}

}  // namespace
