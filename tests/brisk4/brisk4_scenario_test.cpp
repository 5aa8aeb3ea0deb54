// A headless brisk4 scenario: the map and the figure sheet, a screen area
// kept in a slot and covered by a panel, the figure placed and walking one
// tile to the right, and the kept area drawn back. Every presented frame is
// rendered, written as PNG, read back and checked at hand-worked points.
#include "brisk4/b4_support.h"
#include "core/graphics/render.h"
#include "fixtures/png_writer.h"
#include "fixtures/test_paths.h"

using namespace tessel3;
using namespace b4;
using fixtures::brisk4_tile_colour;

namespace {

struct Frame {
  std::vector<uint8_t> rgba;
  uint32_t w = 0, h = 0;
  uint64_t step = 0;

  std::array<uint8_t, 3> at(int x, int y) const {
    const size_t i = (size_t(y) * w + size_t(x)) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2]};
  }
};

std::array<uint8_t, 3> colour(int i) { return fixtures::brisk4_colour(i); }
std::array<uint8_t, 3> tile(int tx, int ty) { return colour(brisk4_tile_colour(tx, ty)); }
std::array<uint8_t, 3> figure_on(int tx, int ty, int k) {
  return colour((brisk4_tile_colour(tx, ty) & 0xF0) | fixtures::brisk4_figure_colour(k));
}

}  // namespace

TEST(Brisk4Scenario, SlideAndSlotFrames) {
  Game g({page([](PageAsm& p) {
    p.cmd('G', {fixtures::kBrisk4MapCg}).cmd('G', {fixtures::kBrisk4SheetCg});
    p.cmd('Y', {20, 0}).cmd('G', {fixtures::kBrisk4MapCg});      // 1-4
    p.cmd('D', {0, fixtures::kBrisk4PanelCg, 5});                // 5: keep the map under the panel
    p.cmd('G', {fixtures::kBrisk4PanelCg});                      // 6: the panel covers it
    p.cmd('O', {2, 2, 0});                                       // 7: the figure facing down
    p.cmd('O', {2, 2, 8});                                       // 8: one tile to the right
    p.cmd('D', {1, 0, 5});                                       // 9: the map back over the panel
    p.cmd('Y', {3, 6});                                          // 10: 100 ms
  })});
  std::vector<Frame> frames;
  int written = 0;
  g.host.on_present = [&](fixtures::FakeHost&) {
    Frame f;
    f.rgba.resize(size_t(640) * 480 * 4);
    const FrameSize size = render_frame_rgba(*g.c().graphics, f.rgba);
    f.w = size.width;
    f.h = size.height;
    f.rgba.resize(size_t(f.w) * f.h * 4);
    const std::string path =
        fixtures::artifact_path(TESSEL_ARTIFACT_DIR, "brisk4_frame_" + std::to_string(written++ % 64) + ".png");
    ASSERT_TRUE(fixtures::write_png_rgba(path, f.rgba, f.w, f.h));
    Frame back;
    ASSERT_TRUE(fixtures::read_png_rgba(path, back.rgba, back.w, back.h));
    ASSERT_EQ(back.w, f.w);
    ASSERT_EQ(back.h, f.h);
    back.step = g.c().step_count;
    frames.push_back(std::move(back));
  };
  g.run();
  ASSERT_FALSE(frames.empty());
  auto frames_of = [&](uint64_t step) {
    std::vector<const Frame*> out;
    for (const Frame& f : frames)
      if (f.step == step) out.push_back(&f);
    return out;
  };

  // Step 7: the standing figure (pattern 1) over tile (2, 2); its low four
  // bits replace the tile's, the see-through border keeps the tile; the panel
  // covers the map.
  auto placed = frames_of(7);
  ASSERT_FALSE(placed.empty());
  EXPECT_EQ(placed[0]->w, 640u);
  EXPECT_EQ(placed[0]->at(96, 96), figure_on(2, 2, 1));
  EXPECT_EQ(placed[0]->at(66, 66), tile(2, 2));
  EXPECT_EQ(placed[0]->at(64 + 51, 64 + 51), figure_on(2, 2, 1));
  EXPECT_EQ(placed[0]->at(64 + 52, 64 + 51), tile(2, 2));
  EXPECT_EQ(placed[0]->at(210, 110), colour(fixtures::kBrisk4PanelColour));

  // Step 8: four frames, each 16 pixels further with patterns 9, 10, 11, 10,
  // each shown for the 90 ms of speed 5 (six presents) but the last (54 ms,
  // four presents).
  auto walk = frames_of(8);
  ASSERT_EQ(walk.size(), 22u);
  const int patterns[4] = {9, 10, 11, 10};
  const size_t first[4] = {0, 6, 12, 18};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const Frame& f = *walk[first[k]];
    const int left = 64 + 16 * (k + 1);  // the figure's tile left edge
    // The figure's left column (x left + 12) is still on tile (2, 2) in the
    // first three frames; its right column (left + 51) is on tile (3, 2) from
    // the second frame.
    EXPECT_EQ(f.at(left + 12, 96), figure_on((left + 12) / 64 + 1, 2, patterns[k]));
    EXPECT_EQ(f.at(left + 51, 96), figure_on((left + 51) / 64 + 1, 2, patterns[k]));
    EXPECT_EQ(f.at(left + 11, 96), tile((left + 11) / 64 + 1, 2)) << "see-through or left behind";
    EXPECT_EQ(f.at(left + 52, 96), tile((left + 52) / 64 + 1, 2));
    EXPECT_EQ(f.at(76, 96), tile(2, 2)) << "the figure's first place is the map again";
  }

  // Steps 9 and 10: the kept area is back over the panel; the figure stands
  // on tile (3, 2).
  auto end = frames_of(10);
  ASSERT_FALSE(end.empty());
  const Frame& last = *end.back();
  EXPECT_EQ(last.at(210, 110), tile(4, 2));
  EXPECT_EQ(last.at(239, 129), tile(4, 3));
  EXPECT_EQ(last.at(160, 96), figure_on(3, 2, 10));
  EXPECT_EQ(last.at(100, 96), tile(2, 2));
  EXPECT_EQ(last.at(300, 300), tile(5, 5));
}
