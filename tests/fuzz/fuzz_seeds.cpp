// Writes seed corpora for the fuzz targets that have no seed folder of their
// own: small valid inputs of each target's format, built with the fixture
// writers, so a coverage-guided run starts past the header checks.
//   fuzz_seeds OUT_DIR   writes OUT_DIR/<target>/<name> for every target
#include <sys/stat.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/config.h"
#include "core/vorn/vorn.h"
#include "core/vorn/save_slot.h"
#include "fixtures/cg_encoders.h"
#include "fixtures/dri_writer.h"
#include "fixtures/fm_music.h"
#include "fixtures/scenario_asm.h"
#include "fixtures/sf_writer.h"
#include "fixtures/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
std::string g_out;

bool put(const std::string& target, const std::string& name, const Bytes& bytes) {
  const std::string dir = g_out + "/" + target;
  ::mkdir(dir.c_str(), 0755);
  FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
  if (!f) return false;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  return std::fclose(f) == 0;
}

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The picture targets read four parameter bytes first (flags, bank,
// transparent, game), then the file.
void picture_seeds() {
  std::mt19937_64 rng(7);
  const Bytes params = {0x0C, 0xFF, 0xFF, 0};
  {
    fixtures::CgPlanes planes = fixtures::cg_random_planes(rng, 4, 16, 2);
    fixtures::VspHeader h;
    h.x1 = 2;
    h.y1 = 16;
    put("cg_vsp_fuzz", "small.vsp", cat(params, fixtures::vsp_file(h, fixtures::vsp_encode_planes(planes, rng))));
  }
  {
    fixtures::CgPlanes planes = fixtures::cg_random_planes(rng, 3, 8, 2);
    fixtures::Vsp2lHeader h;
    h.x1 = 2;
    h.y1 = 4;
    put("cg_vsp2l_fuzz", "small.vsp", cat(params, fixtures::vsp2l_file(h, fixtures::vsp_encode_planes(planes, rng))));
  }
  {
    fixtures::CgPlanes planes = fixtures::cg_random_planes(rng, 4, 8, 2);
    fixtures::Gl3Header h;
    h.cols = 2;
    h.rows = 8;
    put("cg_gl3_fuzz", "small.gl3", cat(params, fixtures::gl3_file(h, fixtures::gl3_encode_planes(planes, rng))));
  }
  {
    std::vector<uint8_t> px = fixtures::cg_random_pixels(rng, 12, 6);
    fixtures::PmsHeader h;
    h.x1 = 11;
    h.y1 = 5;
    put("cg_pms_fuzz", "small.pms", cat(params, fixtures::pms_file(h, fixtures::pms_encode_pixels(px, 12, 6, rng))));
  }
  // Bitmaps: 8-bit with a colour table, 24-bit and 32-bit, bottom-up and top-down.
  for (uint16_t bpp : {8, 24, 32}) {
    const int32_t w = 5, h = bpp == 24 ? -3 : 3;
    const uint32_t table = bpp == 8 ? 16 : 0;
    const uint32_t stride = (uint32_t(w) * (bpp / 8) + 3) & ~3u;
    Bytes b = {'B', 'M'};
    tessel3::put_u32_le(b, 0);
    tessel3::put_u32_le(b, 0);
    tessel3::put_u32_le(b, 54 + table * 4);
    tessel3::put_u32_le(b, 40);
    tessel3::put_u32_le(b, uint32_t(w));
    tessel3::put_u32_le(b, uint32_t(h));
    tessel3::put_u16_le(b, 1);
    tessel3::put_u16_le(b, bpp);
    for (int i = 0; i < 6; ++i) tessel3::put_u32_le(b, i == 4 ? table : 0);
    for (uint32_t i = 0; i < table * 4; ++i) b.push_back(uint8_t(rng()));
    for (uint32_t i = 0; i < stride * 3; ++i) b.push_back(uint8_t(rng()));
    put("cg_bmp_fuzz", "small" + std::to_string(bpp) + ".bmp", cat({uint8_t(bpp == 24 ? 0x04 : 0x08), 0xFF, 0xFF, 0}, b));
  }
}

void archive_seeds() {
  fixtures::DriWriter w("ADISK.DAT");
  w.add(std::string_view("first entry"));
  w.add(Bytes(300, 0x41));
  w.set_missing(3);
  w.add(std::string_view("fourth"));
  for (const auto& [name, bytes] : w.build())
    if (name == "ADISK.DAT") put("dri_fuzz", "three.dat", bytes);
}

void music_seeds() {
  put("fm_fuzz", "demo.bin", fixtures::build_fm_music(fixtures::fm_demo_piece()));
  put("fm_fuzz", "fm_only.bin", fixtures::build_fm_music(fixtures::fm_demo_piece(false)));
}

// The SoundFont target reads a mode byte first: 0 takes the rest as a whole
// file; 1 and 3 patch (address, value) triples into a built-in font.
void soundfont_seeds() {
  fixtures::SfFontSpec spec = fixtures::sf_sine_font({{0, 0}, {1, 0}}, 100, 600);
  spec.instruments[0].zones[0].gens.push_back({fixtures::kSfGenCoarseTune, 12});
  put("sfsynth_load_fuzz", "whole.sf2", cat({0}, fixtures::build_sf2(spec)));
  put("sfsynth_load_fuzz", "patch.bin", {1, 0x20, 0x06, 0x38, 0x40, 0x06, 0x7F});
  put("sfsynth_load_fuzz", "cut.bin", {2, 0x00, 0x02});
  put("sfsynth_load_fuzz", "ogg_patch.bin", {3, 0x10, 0x04, 0x00});
  // Once a crash: the longest holds and decays with the strongest key
  // scaling, played far from key 60, gave times beyond the integer range.
  fixtures::SfFontSpec absurd = fixtures::sf_sine_font({{0, 0}, {1, 0}}, 100, 600);
  // Generators 7 (modulation envelope to pitch), 27 and 28 (its hold and
  // decay), 31 and 32 (their key scaling), 39 and 40 (the volume envelope's).
  absurd.instruments[0].zones[0].gens = {
      {fixtures::kSfGenSampleModes, 1}, {7, 1200}, {27, 0x7FFF}, {28, 0x7FFF}, {31, 1200}, {32, 1200},
      {fixtures::kSfGenHoldVolEnv, 0x7FFF}, {fixtures::kSfGenDecayVolEnv, 0x7FFF}, {39, 1200}, {40, 1200},
      {fixtures::kSfGenSustainVolEnv, 1440}};
  put("sfsynth_load_fuzz", "absurd_times.sf2", cat({0}, fixtures::build_sf2(absurd)));
}

// The stream target damages one of its five small valid files (WAVE, Ogg
// Vorbis, two MP3s, IMA ADPCM WAVE), picked by the first byte; (position,
// xor) triples follow, xor 0 cutting the file there. The plain picks start
// the run inside every decoder.
void stream_seeds() {
  for (uint8_t base = 0; base < 5; ++base) put("stream_decode_fuzz", "base" + std::to_string(base), {base});
  put("stream_decode_fuzz", "ogg_flip", {1, 0x00, 0x05, 0x40, 0x00, 0x0C, 0x01});
  put("stream_decode_fuzz", "mp3_cut", {2, 0x01, 0x00, 0x00});
  put("stream_decode_fuzz", "wave_flip", {0, 0x00, 0x03, 0x80});
}

// Scenario pages for the interpreter target: byte 0 picks the game, the
// rest is page 0, then 0xFF 0xFE and page 1.
void scenario_seeds() {
  using fixtures::Expr;
  using fixtures::ExprGen;
  fixtures::PageAsm p0(ExprGen::Tes3), p1(ExprGen::Tes3);
  p0.assign(3, Expr::num(7)).quoted("Hello").newline().if_(Expr::var(3), "end").quoted("yes").end_if().label("end");
  p0.page_call(Expr::num(1)).raw("C");
  p1.quoted("page one").raw({'%', 0x00});
  Bytes both = cat(p0.build(), {0xFF, 0xFE});
  both = cat(both, p1.build());
  for (uint8_t game : {0, 6, 10, 12}) put("interp_fuzz", "game" + std::to_string(game), cat({game}, Bytes(both.begin() + 2, both.end())));
  fixtures::PageAsm t(ExprGen::Tes2);
  t.quoted("abc").wait_key().raw("C");
  const Bytes tb = t.build();
  put("interp_fuzz", "tes2", cat({5}, Bytes(tb.begin() + 2, tb.end())));
}

// A save slot written by the engine itself; the target replaces the first
// two bytes' meaning (page and address words).
// Word lists: an even first byte keeps the file as it is.
void word_list_seeds() {
  put("word_list_fuzz", "plain", cat({0}, fixtures::word_list({"look", "take"}, {"door", "key"})));
  put("word_list_fuzz", "spaced", cat({0}, fixtures::word_list({"v"}, {"o"}, " 7 ,+1 , 1,  12abc")));
}

void save_seeds() {
  fixtures::TempDir dir, saves;
  fixtures::PageAsm p0(fixtures::ExprGen::Tes3), p1(fixtures::ExprGen::Tes3);
  p0.raw("C");
  for (int i = 0; i < 40; ++i) p1.u8(0x20);
  fixtures::write_scenario(dir, {p0.build(), p1.build()});
  tessel3::GameIdentity id;
  id.game = 50;
  id.generation = 3;
  auto r = tessel3::interpreter_build(tessel3::config_default(), id, tessel3::gamefs_new(dir.path()), 1);
  if (!r) return;
  tessel3::Interpreter& c = **r;
  c.scenario.page = 1;
  c.scenario.jump(10);
  c.variables[5] = 1234;
  Bytes image = tessel3::save_slot_image(c, tessel3::save_slot_header(3));
  put("save_slot_fuzz", "slot.dat", cat({1, 10}, image));
}

// Message text under text settings: the target reads a settings header
// (flags, encoding, delay, size percent, sizes, window, cursor) first.
void text_seeds() {
  auto coord = [](Bytes& b, int32_t v) {
    b.push_back(1);
    tessel3::put_u32_le(b, uint32_t(v));
  };
  for (int variant = 0; variant < 3; ++variant) {
    Bytes b;
    b.push_back(variant == 2 ? 0x44 : 0x04);  // flags: wait mark, framed
    b.push_back(variant == 1 ? 1 : 0);        // encoding
    b.push_back(0);                           // delay
    const uint16_t percent = variant == 0 ? 100 : 150;
    b.push_back(uint8_t(percent));
    b.push_back(uint8_t(percent >> 8));
    b.push_back(50);       // default size percent
    coord(b, 16);          // text size
    coord(b, 2);           // line spacing
    b.push_back(0);        // window 1
    coord(b, 16), coord(b, 300), coord(b, 623), coord(b, 390);  // window rectangle
    coord(b, 24), coord(b, 308), coord(b, 24), coord(b, 0);     // cursor, line start, line height
    const std::string text = variant == 1 ? "\xE3\x81\x82\xE3\x81\x84 word words longer" : " \x82\xA0\x82\xA2 abc  def ";
    b.insert(b.end(), text.begin(), text.end());
    put("text_fuzz", "text" + std::to_string(variant), b);
  }
}

// Drawing operations: each step is an operation byte and its arguments;
// the graphics target reads game and generation first.
void drawing_seeds() {
  auto val = [](Bytes& b, int16_t v) {
    b.push_back(0);
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(uint16_t(v) >> 8));
  };
  Bytes b = {50, 2};
  b.push_back(2), b.push_back(0), val(b, 10), val(b, 10), val(b, 200), val(b, 100), b.push_back(7);  // fill
  b.push_back(4), val(b, 20), val(b, 20), val(b, 24), val(b, 60), b.push_back(1), b.push_back(3), b.push_back(9);  // window box
  b.push_back(6), val(b, 5), val(b, 5), b.push_back(12);  // flood fill
  b.push_back(0), b.push_back(0), b.push_back(0), val(b, 0), val(b, 0), val(b, 99), val(b, 99), val(b, 5), val(b, 7), val(b, 300);  // copy
  put("graphics_draw_fuzz", "ops", b);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fuzz_seeds OUT_DIR\n");
    return 2;
  }
  g_out = argv[1];
  ::mkdir(g_out.c_str(), 0755);
  picture_seeds();
  archive_seeds();
  music_seeds();
  soundfont_seeds();
  stream_seeds();
  scenario_seeds();
  word_list_seeds();
  save_seeds();
  text_seeds();
  drawing_seeds();
  return 0;
}
