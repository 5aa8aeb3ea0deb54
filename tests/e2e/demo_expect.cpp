#include "e2e/demo_expect.h"

#include <array>
#include <string_view>

#include "fixtures/demo_game.h"
#include "fixtures/demo_sound.h"
#include "fixtures/variant_brisk4.h"
#include "fixtures/variant_fervane2.h"
#include "fixtures/variant_kovent2.h"
#include "fixtures/variant_tarlow_vesk.h"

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

// ---- shared by the kinds' entries -----------------------------------------

namespace {

// Little-endian bytes of a 16-bit word.
std::vector<uint8_t> le16(uint32_t v) { return {uint8_t(v & 0xFF), uint8_t((v >> 8) & 0xFF)}; }

// The generic slot's (and "PSLEEP.DAT"'s) header text of a generation: the
// first 90 bytes, the line padded with spaces.
std::vector<uint8_t> generation_header(int generation) {
  std::string line = "This is save data for Tessel" + std::to_string(generation) +
                     "  Kelpo [Win9x/NT40/2000/XP/CE] For VORN/ADV system";
  line.resize(90, ' ');
  return {line.begin(), line.end()};
}

// ASCII message text as the engine prints it in full-width forms: a space
// as U+3000, '!'..'~' from U+FF01.
std::string full_width(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    const uint32_t u = c == ' ' ? 0x3000u : 0xFF01u + uint32_t(uint8_t(c) - 0x21);
    out += char(0xE0 | (u >> 12));
    out += char(0x80 | ((u >> 6) & 0x3F));
    out += char(0x80 | (u & 0x3F));
  }
  return out;
}

// The read-message file every run leaves beside the slots: 65,540 bytes,
// the bit count of its filter (0x80000) first.
SaveFile msgskip_file() { return {"MSGSKIP.DAT", 65540, {{0, {0x00, 0x00, 0x08, 0x00}}}, "msgskip"}; }

}  // namespace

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
  f.bytes = {{0, generation_header(generation)}, {112, le16(1)}, {120, le16(2)}, {124, le16(address)},
             {128 + 2 * 1, le16(7)}};
  return f;
}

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
  e.saves = {slot, msgskip_file()};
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
  e.saves = {slot, msgskip_file()};
  // H 6 prints 1234 in a field of six: two blanks, then the digits.
  e.text = {"Tessel 2 DEMO", "0:Number:  1234", "0:Chose the second.", "0:Loaded: 7"};
  e.device_changes = 2;
  return e;
}

// ---- tes3 ----------------------------------------------------------------

namespace {

// A line of the printed text log: the third generation shows the ASCII of
// its messages in full-width forms; every line after the first begins with
// its page number and ':'.
std::string log_line(int page, std::string_view ascii) {
  return (page < 0 ? std::string() : std::to_string(page) + ":") + full_width(ascii);
}

// The music windows of a run that starts music 2 at once and presses F7
// at `midi_at` and `cd_at`: each device from 400 ms after its switch, the
// effect while it plays and silence after the music stops.
std::vector<WavWindow> demo_music_windows(uint32_t fm_from, uint32_t midi_at, uint32_t cd_at, uint32_t cd_to,
                                          uint32_t effect_from, uint32_t effect_to, uint32_t silence_from,
                                          uint32_t silence_to) {
  return {
      {fm_from, midi_at - 100, Sound::Fm, fixtures::demo_fm_hz()},
      {midi_at + 500, cd_at - 100, Sound::Midi, fixtures::demo_midi_hz()},
      {cd_at + 400, cd_to, Sound::Cd, fixtures::kDemoCdHz},
      {effect_from, effect_to, Sound::Effect, fixtures::kDemoEffectHz},
      {silence_from, silence_to, Sound::Silence, 0.0},
  };
}

}  // namespace

// The tes3 demo (tests/fixtures/demo_game.cpp). Virtual times: the key wait
// is answered at 600 ms; the menu opens at about 750 ms with item 0
// highlighted, "down" at 1,200 ms moves the highlight to item 1 ("River
// path"), "return" at 1,700 ms chooses it (the menu closes at about 1,833
// ms). The four-second wait that follows holds the F7 presses; the effect
// plays from about 5,833 ms for one second, the music stops at about 6,833
// ms, slot A is saved and loaded at about 7,366 ms, page 1 fades out from
// about 7,866 ms, holds black from about 8,150 to 8,483 ms, fades in,
// switches to 480 lines at about 8,750 ms and quits at about 9,250 ms.
DemoExpect expect_tes3() {
  DemoExpect e;
  e.kind = "tes3";
  e.args = {"--ms", "10500", "--press", "600:return", "--press", "1200:down", "--press", "1700:return",
            "--press", "2200:f7", "--press", "3800:f7", "--shot", "1500", "--shot", "5000",
            "--shot", "7700", "--shot", "8300", "--shot", "9100"};
  // Palette of the demo: 0 black, 7 green (P 7, 0, 15, 0), 15 white (the
  // picture's palette), 200 pink (255, 0, 128), 201 blue (0, 128, 255),
  // 210 yellow (255, 255, 0). The picture is a 2-pixel frame of colour 7
  // at (480, 32)-(543, 79); W fills its inside (482, 34)-(541, 77).
  const Pixel frame_tl{480, 32, 0, 255, 0}, frame_in{481, 33, 0, 255, 0}, frame_br{543, 79, 0, 255, 0},
      frame_br_in{542, 78, 0, 255, 0};
  // Game 43 keeps the default menu window (464, 80)-(623, 240), framed: two
  // items of 16 + 4 pixels give the box (456, 72)-(631, 127), its bands in
  // the menu frame colour 210 at rows 73-74; the highlight is an outline in
  // colour 210: item 0 (464, 80)-(623, 99), item 1 (464, 100)-(623, 119).
  e.shots.push_back({1500,
                     "the menu after \"down\": item 1 highlighted",
                     640,
                     400,
                     {{464, 110, 255, 255, 0},
                      {623, 100, 255, 255, 0},
                      {560, 119, 255, 255, 0},
                      {464, 90, 0, 0, 0},
                      {560, 80, 0, 0, 0},
                      {600, 73, 255, 255, 0},
                      frame_tl,
                      {512, 56, 255, 0, 128}}});
  e.shots.push_back({5000,
                     "the menu closed over the picture filled with colour 200",
                     640,
                     400,
                     {frame_tl, frame_in, frame_br, frame_br_in, {482, 34, 255, 0, 128}, {483, 35, 255, 0, 128},
                      {512, 56, 255, 0, 128}, {540, 76, 255, 0, 128}, {541, 77, 255, 0, 128}, {470, 56, 0, 0, 0},
                      {545, 56, 0, 0, 0}, {464, 110, 0, 0, 0}, {600, 73, 0, 0, 0}}});
  e.shots.push_back({7700,
                     "slot A loaded: the branch that fills the picture with colour 201",
                     640,
                     400,
                     {frame_tl, frame_in, frame_br, {482, 34, 0, 128, 255}, {512, 56, 0, 128, 255},
                      {541, 77, 0, 128, 255}, {470, 56, 0, 0, 0}}});
  e.shots.push_back({8300, "black between the fades", 640, 400, {{480, 32, 0, 0, 0}, {512, 56, 0, 0, 0}}});
  // Y 232 grows the screen to 480 lines; box 1 (colour 200) fills
  // (16, 420)-(623, 463) in the added rows.
  e.shots.push_back({9100,
                     "640 x 480 with the box in the added rows",
                     640,
                     480,
                     {{16, 420, 255, 0, 128}, {320, 440, 255, 0, 128}, {623, 463, 255, 0, 128},
                      {320, 419, 0, 0, 0}, {320, 464, 0, 0, 0}, frame_tl, {512, 56, 0, 128, 255}}});
  e.wav = demo_music_windows(300, 2200, 3800, 5700, 5950, 6700, 7000, 7800);
  // The generic slot: header text, page 0 + 1, music 0 (stopped before the
  // save), the address after Q 1, then variables 21 to 23 (7, 300, 1).
  e.saves.push_back({"ASLEEP.DAT", 260, {{0, {7, 0, 44, 1}}}, "global"});
  SaveFile slot{"ASLEEP_A.DAT", 9510, {}, "slot"};
  slot.bytes.push_back({0, generation_header(3)});
  slot.bytes.push_back({112, le16(1)});
  slot.bytes.push_back({120, le16(0)});
  slot.bytes.push_back({124, le16(fixtures::tes3_demo_save_address())});
  slot.bytes.push_back({128 + 2 * 21, {7, 0, 44, 1, 1, 0}});
  e.saves.push_back(slot);
  e.saves.push_back(msgskip_file());
  // "texthook=print": the game's text, with the number H 5, 1234 as a space
  // and four digits; the menu items are not message text.
  e.text = {log_line(-1, "Tessel 3 demo."),  log_line(0, " 1234"),         log_line(0, "Where do you go?"),
            log_line(0, "The river is calm tonight."), log_line(0, "Saved."), log_line(0, "Loaded slot A."),
            log_line(1, "Goodbye.")};
  e.device_changes = 2;
  return e;
}

// ---- tarlow_vesk -----------------------------------------------------------

// The tarlow_vesk demo (tests/fixtures/demo_tarlow_vesk.cpp). Virtual times:
// the menu opens at about 300 ms with item 0 highlighted, "down" at 800 ms
// moves the highlight to item 1 ("Walk on"), "return" at 1,300 ms chooses
// it (about 1,433 ms). The four-second wait holds the F7 presses; the
// effect plays from about 5,433 ms for one second, the music stops at about
// 6,433 ms, slot A is saved and loaded at about 6,950 ms and the game quits
// at about 7,450 ms.
DemoExpect expect_tarlow_vesk() {
  DemoExpect e;
  e.kind = "tarlow_vesk";
  e.args = {"--ms", "8500", "--press", "800:down", "--press", "1300:return", "--press", "1800:f7",
            "--press", "3400:f7", "--shot", "1100", "--shot", "5000", "--shot", "7300"};
  auto colour = [](int x, int y, int c) {
    const auto rgb = fixtures::tarlow_colour(c);
    return Pixel{x, y, rgb[0], rgb[1], rgb[2]};
  };
  // The dissolve strip (CG 30): colour 80 at (124, 254)-(525, 270).
  const std::vector<Pixel> strip = {colour(124, 254, 80), colour(400, 262, 80), colour(525, 270, 80),
                                    colour(530, 262, 0)};
  // Game 68's menu window 1 is (416, 24)-(591, 248), framed, in the default
  // colours (frame and highlight 15 white, background 0): item 0's outline
  // (416, 24)-(591, 43), item 1's (416, 44)-(591, 63).
  Shot menu{1100, "the menu after \"down\": item 1 highlighted", 640, 400,
            {colour(416, 50, 15), colour(591, 44, 15), colour(500, 63, 15), colour(416, 30, 0),
             colour(500, 24, 0)}};
  menu.pixels.insert(menu.pixels.end(), strip.begin(), strip.end());
  e.shots.push_back(menu);
  // Before the load the box area is still black.
  Shot before{5000, "the menu closed; box 3 not drawn yet", 640, 400, {colour(480, 245, 0), colour(400, 240, 0)}};
  before.pixels.insert(before.pixels.end(), strip.begin(), strip.end());
  e.shots.push_back(before);
  // The loaded branch fills box 3, (400, 240)-(559, 250), with colour 90.
  e.shots.push_back({7300,
                     "slot A loaded: the branch that fills box 3",
                     640,
                     400,
                     {colour(400, 240, 90), colour(480, 245, 90), colour(559, 250, 90), colour(399, 245, 0),
                      colour(560, 245, 0), colour(480, 251, 0)}});
  e.wav = demo_music_windows(200, 1800, 3400, 5300, 5550, 6300, 6600, 7300);
  // The variant's slot: no header text (zero bytes), page 0 + 1, music 0,
  // the address after Q 1, map 1 with CG numbers 4 (figure) and 1, 2, 3
  // (sheets), then variable 23 (1) among the variables at 148.
  SaveFile slot{"ASLEEP_A.DAT", 89005, {}, "slot"};
  slot.bytes.push_back({0, std::vector<uint8_t>(112, 0)});
  slot.bytes.push_back({112, le16(1)});
  slot.bytes.push_back({120, le16(0)});
  slot.bytes.push_back({124, le16(fixtures::tarlow_vesk_demo_save_address())});
  slot.bytes.push_back({128, {1, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}});
  slot.bytes.push_back({148 + 2 * 23, le16(1)});
  e.saves.push_back(slot);
  e.saves.push_back(msgskip_file());
  e.text = {log_line(-1, "Tarlow demo."), log_line(0, "You walk on."), log_line(0, "Saved."),
            log_line(0, "Loaded slot A."), log_line(0, "Goodbye.")};
  e.device_changes = 2;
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
                  {112, le16(1)},   // page 0 + 1
                  {116, le16(0)},   // no G or U before the save
                  {120, le16(uint16_t(fixtures::kDemoMusicTrack))},  // music 2 playing
                  {124, le16(fixtures::fervane2_demo_resume_address())},
                  {128, le16(0)},   // V0 set to 0 before Q
                  {130, le16(1)},   // V1: the pad's lit direction, up
                  {138, le16(7)},   // V5
                  {5012, {0xFF}}};  // fill tile as constructed
  e.saves = {psleep, msgskip_file()};
  e.text = {full_width("Fervane demo: confirm on the pad."), "0:" + full_width("You go east."),
            "0:" + full_width("Loaded PSLEEP.DAT."), "0:" + full_width("Music stopped.")};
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
                {112, le16(1)},  // page 0 + 1
                {120, le16(uint16_t(fixtures::kDemoMusicTrack))},  // music 2 playing
                {124, le16(fixtures::brisk4_demo_resume_address())},
                {128, le16(0)},  // V0 set to 0 before Q
                {130, le16(8)},  // V1: K's answer, the right key
                {138, le16(7)},  // V5
                {140, le16(1)}}; // V6: "Go on"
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
  varslp.bytes = {{0, le16(0)},    // V0
                  {2, le16(2)},    // V1: the compass's answer, down
                  {10, le16(7)}};  // V5 as saved
  e.saves = {varslp, msgskip_file()};
  e.text = {"Kovent demo: pick a way.", "0:You go south.", "0:Loaded varslp.dat.", "0:Music stopped."};
  e.device_changes = 2;
  return e;
}

}  // namespace e2e
