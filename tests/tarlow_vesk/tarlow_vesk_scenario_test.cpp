// A headless tarlow_vesk scenario with scripted keys and pointer: the map,
// its sheets and figure, K by keys and by a click path, a J scroll, the slot
// panel, the transfer panel and the dissolve. The frames presented at each
// checkpoint are rendered, written as PNG, read back and checked at
// hand-worked points.
#include "core/graphics/render.h"
#include "fixtures/png_writer.h"
#include "tarlow_vesk/tv_support.h"
#include "fixtures/test_paths.h"

using namespace tessel3;
using namespace tv;

namespace {

struct Frame {
  std::vector<uint8_t> rgba;
  uint32_t w = 0, h = 0;
  uint32_t clock = 0;

  std::array<uint8_t, 3> at(int x, int y) const {
    const size_t i = (size_t(y) * w + size_t(x)) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2]};
  }
};

class Scenario : public ::testing::Test {
 protected:
  std::unique_ptr<Game> g;
  std::vector<Frame> frames;
  bool capture = false;
  bool round_trip = true;  // write and read back every captured frame
  int written = 0;

  // Writes the frame as PNG and replaces it with what reads back.
  void png_round_trip(Frame& f) {
    const std::string path =
        fixtures::artifact_path(TESSEL_ARTIFACT_DIR, "tarlow_vesk_frame_" + std::to_string(written++ % 64) + ".png");
    ASSERT_TRUE(fixtures::write_png_rgba(path, f.rgba, f.w, f.h));
    Frame back;
    ASSERT_TRUE(fixtures::read_png_rgba(path, back.rgba, back.w, back.h));
    ASSERT_EQ(back.w, f.w);
    ASSERT_EQ(back.h, f.h);
    ASSERT_TRUE(back.rgba == f.rgba) << "PNG round trip";
  }

  void start(const Bytes& page) {
    g = std::make_unique<Game>(std::vector<Bytes>{page});
    ASSERT_TRUE(g->ctx);
    g->host.on_present = [this](fixtures::FakeHost& h) {
      if (!capture) return;
      Frame f;
      if (!round_trip && !frames.empty()) f.rgba = std::move(frames.back().rgba);
      f.rgba.resize(size_t(640) * 480 * 4);
      const FrameSize size = render_frame_rgba(*g->ctx->graphics, f.rgba);
      f.w = size.width;
      f.h = size.height;
      f.rgba.resize(size_t(f.w) * f.h * 4);
      if (round_trip) png_round_trip(f);
      f.clock = h.clock;
      if (!round_trip && !frames.empty()) frames.pop_back();  // only the latest is kept
      frames.push_back(std::move(f));
    };
  }
  // Runs one command with frames captured.
  void step_captured() {
    frames.clear();
    capture = true;
    g->steps(1);
    capture = false;
  }
  // Keys from now on: (offset ms, bits).
  void keys(std::initializer_list<std::pair<uint32_t, uint32_t>> list) {
    for (auto [t, k] : list) g->host.keys.push_back({g->host.clock + t, k});
  }
};

std::array<uint8_t, 3> colour(int i) { return fixtures::tarlow_colour(i); }

// Screen position of cell (x, y) with the view centred on (cx, cy).
std::pair<int, int> cell_at(int x, int y, int cx, int cy) { return {16 + 32 * (x - cx + 5), 8 + 32 * (y - cy + 4)}; }

TEST_F(Scenario, MapPanelsAndFrames) {
  PageAsm a(ExprGen::Tes3);
  cmd(a, 'Y', {111, fixtures::kTarlowPadCg});
  cmd(a, 'Y', {51, 1});
  cmd(a, 'Y', {52, 2});
  cmd(a, 'Y', {53, 3});
  cmd(a, 'Y', {50, 4});
  cmd(a, 'Y', {55, 1});
  cmd(a, 'T', {10, 10, 8});
  cmd(a, 'W', {12, 10, 190});
  cmd(a, 'J', {10, 10});         // 9
  a.u8('K').u8(1);               // 10: by keys
  cmd(a, 'T', {11, 10, 8});
  cmd(a, 'J', {11, 10});         // 12: a one-cell scroll
  a.u8('K').u8(1);               // 13: by a click
  a.u8('K').u8(1);               // 14: the next step of the path
  cmd(a, 'I', {1, 1, 255});
  cmd(a, 'Y', {25, 1});          // fixed marks: icon 5
  cmd(a, 'I', {2, 1, fixtures::kTarlowSlotCg});  // 17
  cmd(a, 'Y', {12, 0});          // 18
  cmd(a, 'Y', {84, fixtures::kTarlowDissolveCg});  // 19
  start(a.build());
  ASSERT_TRUE(g->ctx);
  g->steps(8);

  // J: the whole view at once (a map change), then its frames.
  step_captured();
  ASSERT_EQ(frames.size(), 9u);
  {
    const Frame& f = frames.back();
    for (auto [x, y] : std::initializer_list<std::pair<int, int>>{{5, 6}, {15, 14}, {9, 13}}) {
      const auto [sx, sy] = cell_at(x, y, 10, 10);
      const auto c = colour(fixtures::tarlow_tile_colour((x + y) % 64));
      EXPECT_EQ(f.at(sx, sy), c) << x << "," << y;
      EXPECT_EQ(f.at(sx + 31, sy + 31), c) << x << "," << y;
    }
    // The figure (frame 6) beside its see-through hole, which shows the tile.
    const auto [fx, fy] = cell_at(10, 10, 10, 10);
    EXPECT_EQ(f.at(fx + 11, fy + 12), colour(fixtures::tarlow_figure_colour(6)));
    EXPECT_EQ(f.at(fx + 12, fy + 12), colour(fixtures::tarlow_tile_colour(20)));
    // The see-through half of the object on (12, 10).
    const auto [ox, oy] = cell_at(12, 10, 10, 10);
    EXPECT_EQ(f.at(ox + 3, oy + 4), colour(fixtures::tarlow_tile_colour(22)));
    EXPECT_EQ(f.at(ox + 20, oy + 4), colour(fixtures::tarlow_tile_colour(190)));
    // Minimap dots: explored cells in their swatch colour, the object's dot
    // for (12, 10), nothing outside the view.
    EXPECT_EQ(f.at(392 + 10, 24 + 12), colour(fixtures::tarlow_tile_colour(11)));
    EXPECT_EQ(f.at(392 + 24 + 1, 24 + 20 + 1), colour(fixtures::tarlow_tile_colour(190)));
    EXPECT_EQ(f.at(392 + 8, 24 + 12), colour(0));
  }

  // K 1 by keys: the minimap dot blinks (colour 15, then XOR 15) while it
  // waits, then right is pressed.
  keys({{0, 0}, {400, 8}, {460, 0}});
  step_captured();
  EXPECT_EQ(g->var(1), 8);
  ASSERT_GT(frames.size(), 20u);
  {
    const auto [bx, by] = std::pair<int, int>{392 + 20, 24 + 20};
    EXPECT_EQ(frames[1].at(bx, by), colour(15));
    bool toggled = false;
    for (const Frame& f : frames) toggled |= f.at(bx, by) == colour(0) && f.clock > frames[1].clock + 300;
    EXPECT_TRUE(toggled) << "the next blink period (316 ms) restores colour 15 ^ 15";
    EXPECT_EQ(frames.back().at(70, 310), colour(40)) << "pad base while waiting";
  }

  // A one-cell scroll: 9 frames over 150 ms, the view ending centred on (11, 10).
  g->steps(1);
  const uint32_t t0 = g->host.clock;
  step_captured();
  ASSERT_EQ(frames.size(), 9u);
  EXPECT_EQ(g->host.clock - t0, 150u);
  {
    const auto [sx, sy] = cell_at(6, 6, 11, 10);
    EXPECT_EQ(frames.back().at(sx, sy), colour(fixtures::tarlow_tile_colour(12)));
    // The first frame is still close to the old view: 32 (n - 1) / n = 28
    // pixels short of the new one.
    EXPECT_EQ(frames.front().at(16 + 3, 8), colour(fixtures::tarlow_tile_colour(11)));
    // The pad shows its right piece since the key.
    EXPECT_EQ(frames.back().at(20, 310), colour(40));
    EXPECT_EQ(frames.back().at(70, 310), colour(44));
  }

  // K 1 by a click on cell (13, 12): the first step of the path, then the
  // next without input.
  const auto [cx, cy] = cell_at(13, 12, 11, 10);
  g->host.pointer = {{g->host.clock, {cx + 5, cy + 5}}};
  g->host.buttons = {{g->host.clock + 30, {true, false}}, {g->host.clock + 90, {}}};
  g->steps(1);
  const uint16_t first = g->var(1);
  EXPECT_TRUE(first == 2 || first == 8) << first;
  EXPECT_EQ(g->st().path.size(), 3u);
  // The scenario moves the figure by the answer (here the test does it).
  (first == 2 ? g->st().pos_y : g->st().pos_x) += 1;
  const size_t polls = g->host.polls;
  g->steps(1);
  EXPECT_TRUE(g->var(1) == 2 || g->var(1) == 8);
  EXPECT_EQ(g->host.polls, polls);
  g->host.buttons.push_back({g->host.clock, {}});  // the click's button let go

  // I 2 with fixed marks: icon 5 at the remembered cursor (392, 23).
  g->steps(2);
  keys({{0, 0}, {100, 0x10}, {160, 0}});
  step_captured();
  EXPECT_EQ(g->var(0), 1);
  {
    const Frame& f = frames.front();
    EXPECT_EQ(f.at(392 + 2, 23 + 2), colour(15)) << "mask and pattern";
    EXPECT_EQ(f.at(392 + 3, 23 + 2), colour(0)) << "mask without pattern";
    EXPECT_EQ(f.at(392, 23), colour(70)) << "outside the mask";
  }

  // The transfer panel: big digits of V62, status digits, a click on -1.
  g->var(59) = 25;
  g->var(61) = 100;
  g->var(62) = 1234;
  g->host.pointer = {{g->host.clock, {99, 223}}, {g->host.clock + 50, {95, 270}}};
  g->host.buttons = {{g->host.clock + 100, {true, false}}, {g->host.clock + 400, {}}};
  keys({{0, 0}, {600, 0x20}, {650, 0}});
  step_captured();
  EXPECT_EQ(g->var(60), 24);
  EXPECT_EQ(g->var(62), 1235);
  {
    const Frame& f = frames.front();
    for (int k = 0; k < 5; ++k) EXPECT_EQ(f.at(120 + 48 * k + 5, 240), colour(100 + k)) << k;
    // "025" at (256, 96): a blank leading cell, then the glyphs in colour 0.
    EXPECT_EQ(f.at(256 + 1, 97), colour(15));
    EXPECT_EQ(f.at(264 + 1, 97), colour(0)) << "segment a of 2";
    EXPECT_EQ(f.at(264 + 0, 97), colour(15));
    EXPECT_EQ(f.at(272 + 1, 100), colour(0)) << "segment f of 5";
    EXPECT_EQ(f.at(272 + 6, 100), colour(15)) << "no segment b in 5";
    bool pressed = false, five = false;
    for (const Frame& fr : frames) {
      pressed |= fr.at(90, 270) == colour(125);
      five |= fr.at(312 + 5, 240) == colour(105);
    }
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(five);
  }

  // The dissolve copies the table's pixels of layer 1 onto the screen; its
  // 200-odd frames are rendered, the last one also goes through PNG.
  round_trip = false;
  step_captured();
  ASSERT_FALSE(frames.empty());
  png_round_trip(frames.back());
  EXPECT_EQ(frames.back().at(124, 254), colour(80));
  EXPECT_EQ(frames.back().at(124 + 173, 270), colour(80));
  EXPECT_NE(frames.back().at(124 + 180, 270), colour(80));
  EXPECT_TRUE(g->ctx->warnings.empty()) << g->ctx->warnings.front();
}

}  // namespace
