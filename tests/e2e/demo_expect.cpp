#include "e2e/demo_expect.h"

#include "fixtures/demo_game.h"
#include "fixtures/demo_sound.h"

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
//
// The scenario (tests/fixtures/demo_tes1.cpp) draws the ring picture (colour
// 1 at its centre), the orange block of colour 12 at (16, 264)-(79, 295),
// starts music 2, prints two lines in colour 19, waits kTes1IntroMs and opens
// a menu of two items in the default menu window (464, 80)-(623, 240):
// items 20 pixels apart (16-pixel text + 4), the highlight an outline of
// colour 15 around the item's 20 rows, x 464..623. The menu opens at 1,016 ms
// and reads no key for its first 400 ms (pointer warp). The green block of
// colour 10 at (96, 264)-(159, 295) appears only after the load. The CG
// palette's nibbles scale by 17: 1 (15, 15, 4), 10 (5, 15, 5), 12 (15, 8, 0),
// 15 white, 0 black.

// Helpers of the tes1 and tes2 entries.
namespace early {

constexpr uint8_t kTes1Ring[3] = {255, 255, 68};
constexpr uint8_t kOrange[3] = {255, 136, 0};
constexpr uint8_t kGreen[3] = {85, 255, 85};

Pixel px(int x, int y, const uint8_t (&c)[3]) { return {x, y, c[0], c[1], c[2]}; }
Pixel white(int x, int y) { return {x, y, 255, 255, 255}; }
Pixel black(int x, int y) { return {x, y, 0, 0, 0}; }

// The highlight outline of item k of a menu window whose items start at
// (464, 80), and the same places with no outline.
std::vector<Pixel> menu_outline(int k, bool drawn) {
  const int top = 80 + 20 * k, bottom = top + 19;
  auto at = [&](int x, int y) { return drawn ? white(x, y) : black(x, y); };
  return {at(464, top + 10), at(623, top + 10), at(600, top), at(600, bottom)};
}

std::vector<Pixel> join(std::initializer_list<std::vector<Pixel>> parts) {
  std::vector<Pixel> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The generic slot: the generation's header text, page 0 stored as 1, music
// 2 playing, the address after Q's operand, variable 1 = 7.
SaveFile generic_slot(int generation, uint16_t address) {
  SaveFile f{"ASLEEP_A.DAT", 9510, {}, "slot"};
  const std::string head = "This is save data for Tessel" + std::to_string(generation) +
                           "  Kelpo [Win9x/NT40/2000/XP/CE] For VORN/ADV system";
  SaveBytes text{0, std::vector<uint8_t>(head.begin(), head.end())};
  text.bytes.resize(90, ' ');
  f.bytes = {text,
             {112, {1, 0}},
             {120, {2, 0}},
             {124, {uint8_t(address & 0xFF), uint8_t(address >> 8)}},
             {128 + 2 * 1, {7, 0}}};
  return f;
}

// The read-message file every run writes beside the slots: its bit count
// word 0x80000.
SaveFile read_messages() { return {"MSGSKIP.DAT", 65540, {{0, {0x00, 0x00, 0x08, 0x00}}}, "msgskip"}; }

}  // namespace early

DemoExpect expect_tes1() {
  using namespace early;
  DemoExpect e;
  e.kind = "tes1";
  // Menu open at 1,016 ms, keys read from 1,416 ms; the choice lands at
  // 2,233 ms, the device wait runs to about 5,833 ms, the end about 6,440.
  e.args = {"--ms",    "7500",        "--press", "1600:down", "--press", "2100:return",
            "--press", "2700:f7",     "--press", "4000:f7",   "--shot",  "1500",
            "--shot",  "1900",        "--shot",  "3000"};
  const std::vector<Pixel> scene = {px(320, 128, kTes1Ring), px(40, 280, kOrange), px(16, 264, kOrange),
                                    px(79, 295, kOrange), black(80, 280)};
  e.shots = {
      {1500, "menu open, first item highlighted", 640, 400,
       join({scene, menu_outline(0, true), menu_outline(1, false), {black(128, 280)}})},
      {1900, "highlight moved to the second item by down", 640, 400,
       join({scene, menu_outline(0, false), menu_outline(1, true), {black(128, 280)}})},
      {3000, "after the load: the green block of the loaded branch", 640, 400,
       join({scene, {px(96, 264, kGreen), px(159, 295, kGreen), px(128, 280, kGreen),
                     black(160, 280), black(88, 280)}})},
  };
  const double fm = fixtures::demo_fm_hz(), midi = fixtures::demo_midi_hz();
  e.wav = {{300, 2500, Sound::Fm, fm},
           {3200, 3900, Sound::Midi, midi},
           {4300, 5700, Sound::Cd, fixtures::kDemoCdHz},
           {5950, 6400, Sound::Silence, 0.0}};
  SaveFile slot = generic_slot(1, fixtures::tes1_demo_save_address());
  slot.bytes.push_back({1158, {19, 0}});  // text colour 19 from P 3
  e.saves = {slot, read_messages()};
  // The text hook prints each line; a line after a line end starts with
  // the page number and ':' (the scenario is page 0).
  e.text = {"Tessel 1 demo.", "0:Chose the second.", "0:Loaded: 7"};
  e.device_changes = 2;
  return e;
}

// ---- tes2 ----------------------------------------------------------------
//
// The scenario (tests/fixtures/demo_tes2.cpp) sets message window 1 to
// (8, 300)-(631, 390) with its frame and opens it: the box reaches 8 pixels
// out, (0, 292)-(639, 398), its two-pixel bands one pixel in and a one-pixel
// outline four pixels in, all colour 15 (white) on colour 0. The orange VSP
// block of colour 12 covers (32, 16)-(159, 79); the mesh sets colour 255 of
// the default palette (the last ramp entry: white) on (64, 32)-(127, 63)
// where the offsets sum to an even number. Music 2 starts, two lines of
// white text, a 500 ms wait and the two 800 ms fades; the menu opens at
// 2,116 ms in menu window 1 (464, 80)-(623, 240) as for tes1, keys read from
// 2,516 ms. The green block of colour 10 at (176, 16)-(239, 79) appears only
// after the load.

DemoExpect expect_tes2() {
  using namespace early;
  DemoExpect e;
  e.kind = "tes2";
  // The choice lands at about 3,433 ms, the device wait runs to about 7,033
  // ms, the end about 7,640.
  e.args = {"--ms",    "8500",    "--press", "2800:down", "--press", "3300:return",
            "--press", "4100:f7", "--press", "5400:f7",   "--shot",  "2700",
            "--shot",  "3100",    "--shot",  "4000"};
  const std::vector<Pixel> scene = {
      px(32, 16, kOrange),  px(159, 79, kOrange), px(40, 20, kOrange), px(65, 32, kOrange),
      px(128, 32, kOrange), white(64, 32),            white(127, 63),          white(66, 32),
      black(160, 40),           black(320, 200),          white(2, 350),           white(4, 350),
      black(3, 350),            black(0, 350),            white(637, 350),         white(320, 294),
      white(320, 296),          black(320, 295)};
  e.shots = {
      {2700, "menu open, first item highlighted", 640, 400,
       join({scene, menu_outline(0, true), menu_outline(1, false), {black(200, 40)}})},
      {3100, "highlight moved to the second item by down", 640, 400,
       join({scene, menu_outline(0, false), menu_outline(1, true), {black(200, 40)}})},
      {4000, "after the load: the green block of the loaded branch", 640, 400,
       join({scene, {px(176, 16, kGreen), px(239, 79, kGreen), px(200, 40, kGreen), black(175, 40),
                     black(240, 40)}})},
  };
  const double fm = fixtures::demo_fm_hz(), midi = fixtures::demo_midi_hz();
  e.wav = {{300, 2500, Sound::Fm, fm},
           {4600, 5300, Sound::Midi, midi},
           {5700, 6900, Sound::Cd, fixtures::kDemoCdHz},
           {7150, 7600, Sound::Silence, 0.0}};
  SaveFile slot = generic_slot(2, fixtures::tes2_demo_save_address());
  slot.bytes.push_back({1170, {208, 1, 80, 0, 111, 2, 240, 0, 1, 0, 1, 0, 0, 0, 0, 0}});  // menu window 1
  slot.bytes.push_back({1330, {8, 0, 44, 1, 119, 2, 134, 1, 0, 0, 1, 0, 0, 0, 0, 0}});   // message window 1
  slot.bytes.push_back({1490, {'D', 'E', 'M', 'O', 0}});                                 // string register 1
  e.saves = {slot, read_messages()};
  // H 6 prints 1234 in a field of six: two blanks, then the digits.
  e.text = {"Tessel 2 DEMO", "0:Number:  1234", "0:Chose the second.", "0:Loaded: 7"};
  e.device_changes = 2;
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

DemoExpect expect_fervane2() {
  DemoExpect e;
  e.kind = "fervane2";
  return e;
}

// ---- brisk4 ---------------------------------------------------------------

DemoExpect expect_brisk4() {
  DemoExpect e;
  e.kind = "brisk4";
  return e;
}

// ---- kovent2 --------------------------------------------------------------

DemoExpect expect_kovent2() {
  DemoExpect e;
  e.kind = "kovent2";
  return e;
}

}  // namespace e2e
