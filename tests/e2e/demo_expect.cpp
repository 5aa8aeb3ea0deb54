#include "e2e/demo_expect.h"

#include <array>
#include <string_view>

#include "fixtures/demo_game.h"
#include "fixtures/demo_sound.h"
#include "fixtures/variant_brisk4.h"
#include "fixtures/variant_fervane2.h"
#include "fixtures/variant_kovent2.h"

namespace e2e {

const std::vector<DemoExpect>& demo_expectations() {
  static const std::vector<DemoExpect> all = {expect_tes1(),    expect_tes2(),    expect_tes3(),
                                              expect_tarlow_vesk(), expect_fervane2(), expect_brisk4(),
                                              expect_kovent2()};
  return all;
}

const DemoExpect* demo_expect(const std::string& kind) {
  for (const DemoExpect& e : demo_expectations())
    if (e.kind == kind) return &e;
  return nullptr;
}

// ---- tes1 ----------------------------------------------------------------

DemoExpect expect_tes1() {
  DemoExpect e;
  e.kind = "tes1";
  return e;
}

// ---- tes2 ----------------------------------------------------------------

DemoExpect expect_tes2() {
  DemoExpect e;
  e.kind = "tes2";
  return e;
}

// ---- tes3 ----------------------------------------------------------------

DemoExpect expect_tes3() {
  DemoExpect e;
  e.kind = "tes3";
  return e;
}

// ---- tarlow_vesk -----------------------------------------------------------

DemoExpect expect_tarlow_vesk() {
  DemoExpect e;
  e.kind = "tarlow_vesk";
  return e;
}

// ---- fervane2 -------------------------------------------------------------

// Helpers of the three variant demos (fervane2, brisk4, kovent2), kept in a
// namespace of their own beside the other kinds' sections.
namespace variant_demos {

// A pixel from a palette entry given as (red, green, blue).
Pixel f2_pixel(int x, int y, const std::array<uint8_t, 48>& palette, int entry) {
  const size_t i = size_t(3 * entry);
  return {x, y, palette[i], palette[i + 1], palette[i + 2]};
}

// Tessel 3 widens ASCII message text to full width (the space to U+3000).
std::string widened(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    const uint32_t u = c == ' ' ? 0x3000u : 0xFF01u + uint32_t(uint8_t(c) - 0x21);
    out += char(0xE0 | (u >> 12));
    out += char(0x80 | ((u >> 6) & 0x3F));
    out += char(0x80 | (u & 0x3F));
  }
  return out;
}

// The generic slot's (and "PSLEEP.DAT"'s) header text of a generation: the
// first 90 bytes, the line padded with spaces.
std::vector<uint8_t> generation_header(int generation) {
  std::string line =
      "This is save data for Tessel" + std::to_string(generation) + "  Kelpo [Win9x/NT40/2000/XP/CE] For VORN/ADV system";
  line.resize(90, ' ');
  return {line.begin(), line.end()};
}

std::vector<uint8_t> word(uint16_t w) { return {uint8_t(w & 0xFF), uint8_t(w >> 8)}; }

// The read-message file every run leaves: 65,540 bytes, the bit count of its
// filter (0x80000) first.
SaveFile msgskip_file() { return {"MSGSKIP.DAT", 65540, {{0, {0x00, 0x00, 0x08, 0x00}}}, "msgskip"}; }

// The music windows of a demo whose F7 presses fall at f7_midi and f7_cd
// and whose music stops at stop_ms: FM before the first press, then MIDI,
// then CD, each measured from 400 ms after its switch, and silence from
// 300 ms after the stop.
std::vector<WavWindow> music_windows(uint32_t fm_from, uint32_t f7_midi, uint32_t f7_cd, uint32_t stop_ms) {
  return {{fm_from, fm_from + 1000, Sound::Fm, fixtures::demo_fm_hz()},
          {f7_midi + 400, f7_cd - 200, Sound::Midi, fixtures::demo_midi_hz()},
          {f7_cd + 400, stop_ms - 200, Sound::Cd, fixtures::kDemoCdHz},
          {stop_ms + 300, stop_ms + 800, Sound::Silence, 0.0}};
}

}  // namespace variant_demos

// The menu opens at about 1,533 ms (after the pad and two waits of 500 ms)
// and reads no keys for 400 ms; the save and the load follow "East" at once.
DemoExpect expect_fervane2() {
  using namespace variant_demos;
  DemoExpect e;
  e.kind = "fervane2";
  constexpr uint32_t kF7Midi = 3000, kF7Cd = 4700;
  const uint32_t stop = fixtures::kFervane2DemoStopMs;
  e.args = {"--ms", "8500",        "--press", "1000:return", "--press", "2200:down", "--press", "2700:return",
            "--press", "3000:f7", "--press", "4700:f7",   "--shot", "1900",       "--shot",  "2500",
            "--shot", "3300"};
  const auto tiles = fixtures::f2_tile_palette();
  const auto other = fixtures::f2_other_palette();
  // The menu window (416, 24)-(592, 248): items 20 pixels apart, the
  // highlight a box in colour 15 over the menu background 0; the map view's
  // tile colours are on screen (J put them back), so the entries are the
  // tile palette's. The status panel fills the rest in its colour 15.
  e.shots.push_back({1900, "menu open, first item lit", 640, 400,
                     {f2_pixel(416, 34, tiles, 15), f2_pixel(592, 34, tiles, 15), f2_pixel(416, 54, tiles, 0),
                      f2_pixel(300, 250, tiles, 15)}});
  e.shots.push_back({2500, "menu after the down key: second item lit", 640, 400,
                     {f2_pixel(416, 54, tiles, 15), f2_pixel(592, 54, tiles, 15), f2_pixel(416, 34, tiles, 0)}});
  // Only the loaded variables reach the full picture: rows of 25 lines in
  // colour y / 25 of its own palette.
  e.shots.push_back({3300, "the loaded branch's picture", 640, 400,
                     {f2_pixel(300, 100, other, 4), f2_pixel(40, 12, other, 0), f2_pixel(600, 290, other, 11)}});
  e.wav = music_windows(300, kF7Midi, kF7Cd, stop);
  SaveFile psleep{"PSLEEP.DAT", 77838, {}, ""};
  psleep.bytes = {{0, generation_header(3)},
                  {112, word(1)},   // page 0 + 1
                  {116, word(0)},   // no G or U before the save
                  {120, word(uint16_t(fixtures::kDemoMusicTrack))},  // music 2 playing
                  {124, word(fixtures::fervane2_demo_resume_address())},
                  {128, word(0)},   // V0 set to 0 before Q
                  {130, word(1)},   // V1: the pad's lit direction, up
                  {138, word(7)},   // V5
                  {5012, {0xFF}}};  // fill tile as constructed
  e.saves = {psleep, msgskip_file()};
  e.text = {widened("Fervane demo: confirm on the pad."), "0:" + widened("You go east."),
            "0:" + widened("Loaded PSLEEP.DAT."), "0:" + widened("Music stopped.")};
  e.device_changes = 2;
  return e;
}

// ---- brisk4 ---------------------------------------------------------------

namespace variant_demos {

Pixel b4_pixel(int x, int y, int entry) {
  const auto c = fixtures::brisk4_colour(entry);
  return {x, y, c[0], c[1], c[2]};
}

Pixel b4_tile(int x, int y) { return b4_pixel(x, y, fixtures::brisk4_tile_colour(x / 64 + 1, y / 64 + 1)); }

}  // namespace variant_demos

// The figure walks at 1,000 ms (the right key), the menu opens at about
// 1,883 ms and reads no keys for 400 ms; the save and the load follow "Go on".
DemoExpect expect_brisk4() {
  using namespace variant_demos;
  DemoExpect e;
  e.kind = "brisk4";
  constexpr uint32_t kF7Midi = 3300, kF7Cd = 5000;
  e.args = {"--ms",    "8800",      "--press", "1000:right", "--press", "2400:down", "--press", "3000:return",
            "--press", "3300:f7",   "--press", "5000:f7",    "--shot",  "2100",      "--shot",  "2700",
            "--shot",  "3600"};
  // The figure (pattern 10, facing right: low four bits 3 over the tile's
  // high bits) stands on tile (3, 2), its see-through border shows the map,
  // tile (2, 2) where it started is the map again, and the area kept under
  // the panel is drawn back. The menu window (432, 32)-(576, 292): items 20
  // pixels apart, the highlight a box in colour 15 over the background 0.
  const int figure = (fixtures::brisk4_tile_colour(3, 2) & 0xF0) | 3;
  e.shots.push_back({2100, "the figure one tile right, the kept area back, the menu's first item lit", 640, 400,
                     {b4_pixel(160, 96, figure), b4_tile(130, 66), b4_tile(96, 96), b4_tile(210, 110),
                      b4_tile(239, 129), b4_tile(400, 300), b4_pixel(432, 42, 15), b4_pixel(576, 42, 15),
                      b4_pixel(432, 62, 0)}});
  e.shots.push_back({2700, "menu after the down key: second item lit", 640, 400,
                     {b4_pixel(432, 62, 15), b4_pixel(576, 62, 15), b4_pixel(432, 42, 0)}});
  // Only the loaded variables reach the panel drawn again over the kept area.
  e.shots.push_back({3600, "the loaded branch's panel", 640, 400,
                     {b4_pixel(210, 110, fixtures::kBrisk4PanelColour), b4_pixel(239, 129, fixtures::kBrisk4PanelColour),
                      b4_pixel(160, 96, figure), b4_tile(400, 300)}});
  e.wav = music_windows(300, kF7Midi, kF7Cd, fixtures::kBrisk4DemoStopMs);
  SaveFile slot{"ASLEEP_A.DAT", 9510, {}, "slot"};
  slot.bytes = {{0, generation_header(2)},
                {112, word(1)},  // page 0 + 1
                {120, word(uint16_t(fixtures::kDemoMusicTrack))},  // music 2 playing
                {124, word(fixtures::brisk4_demo_resume_address())},
                {128, word(0)},  // V0 set to 0 before Q
                {130, word(8)},  // V1: K's answer, the right key
                {138, word(7)},  // V5
                {140, word(1)}}; // V6: "Go on"
  e.saves = {slot, msgskip_file()};
  e.text = {"Brisk demo: walk right.", "0:You go on.", "0:Loaded slot A.", "0:Music stopped."};
  e.device_changes = 2;
  return e;
}

// ---- kovent2 --------------------------------------------------------------

namespace variant_demos {

Pixel kv2_pixel(int x, int y, int entry) {
  const auto c = fixtures::kv2_colour(entry);
  return {x, y, c[0], c[1], c[2]};
}

}  // namespace variant_demos

// The compass key at 1,500 ms, the menu from about 1,516 ms (no keys read
// for 400 ms); "varslp.dat" is saved and loaded right after "South".
DemoExpect expect_kovent2() {
  using namespace variant_demos;
  DemoExpect e;
  e.kind = "kovent2";
  constexpr uint32_t kF7Midi = 3000, kF7Cd = 4700;
  e.args = {"--ms",    "8500",    "--press", "1500:down", "--press", "2200:down", "--press", "2700:return",
            "--press", "3000:f7", "--press", "4700:f7",   "--shot",  "1900",      "--shot",  "2500",
            "--shot",  "3300"};
  // The menu window (420, 28)-(620, 244), framed: items 20 pixels apart,
  // the highlight a box in colour 15 over the background 0. The lower
  // picture slots: CG 10 (colour 5) at (144, 201), the unit picture's centre
  // (colour 6) at (416..447, 209..240).
  e.shots.push_back({1900, "menu open, first item lit; the unit picture", 640, 400,
                     {kv2_pixel(420, 38, 15), kv2_pixel(620, 38, 15), kv2_pixel(420, 58, 0), kv2_pixel(150, 210, 5),
                      kv2_pixel(432, 225, 6)}});
  e.shots.push_back({2500, "menu after the down key: second item lit", 640, 400,
                     {kv2_pixel(420, 58, 15), kv2_pixel(620, 58, 15), kv2_pixel(420, 38, 0)}});
  // Only the loaded variables reach E 0,10,1: CG 10 over the unit picture.
  e.shots.push_back({3300, "the loaded branch's slot picture", 640, 400,
                     {kv2_pixel(432, 225, 5), kv2_pixel(495, 248, 5), kv2_pixel(150, 210, 5)}});
  e.wav = music_windows(300, kF7Midi, kF7Cd, fixtures::kKovent2DemoStopMs);
  SaveFile varslp{"varslp.dat", 126, {}, "global"};
  varslp.bytes = {{0, word(0)},    // V0
                  {2, word(2)},    // V1: the compass's answer, down
                  {10, word(7)}};  // V5 as saved
  e.saves = {varslp, msgskip_file()};
  e.text = {"Kovent demo: pick a way.", "0:You go south.", "0:Loaded varslp.dat.", "0:Music stopped."};
  e.device_changes = 2;
  return e;
}

}  // namespace e2e
