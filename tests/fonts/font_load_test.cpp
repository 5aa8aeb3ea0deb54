// Loading the main font, the built-in font and font sources of a Graphics.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/gamefs.h"
#include "core/graphics/font.h"
#include "core/assets.h"
#include "core/graphics/glyph.h"
#include "fixtures/hostile_files.h"
#include "fixtures/temp_dir.h"
#include "fonts_test_util.h"

using namespace tessel3;

using fonts_test::font_bytes;

namespace {

// The size check pins the embedded font bytes, and comparing get() of a second built_in_font()
// call with the first shows both calls hand out the same Font object rather than a new parse.
TEST(BuiltInFont, MetricsAndParsedOncePerProcess) {
  FontHandle f = built_in_font();
  ASSERT_TRUE(f);
  EXPECT_EQ(builtin_font().size(), 1924864u);
  ASSERT_TRUE(f->units_per_em().has_value());
  EXPECT_EQ(*f->units_per_em(), 1024);
  EXPECT_EQ(f->ascent(), 901);
  EXPECT_EQ(f->descent(), -123);
  EXPECT_EQ(built_in_font().get(), f.get());

  // Without a configured font and without an asset folder every engine gets
  // the one shared built-in font.
  fixtures::TempDir game;
  GameFs fs(game.path());
  // With no asset folder set on the GameFs, both an absent font name and an empty name resolve to
  // that same shared object, not to a copy.
  auto main = load_font(std::nullopt, fs);
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(main->get(), f.get());
  auto empty_name = load_font(std::string(), fs);
  ASSERT_TRUE(empty_name.has_value());
  EXPECT_EQ(empty_name->get(), f.get());
}

TEST(BuiltInFont, LetterAAtSize16) {
  FontState fs;
  fs.main_font = built_in_font();
  const GlyphBitmap& a = font_rasterize_glyph(fs, 16, 'A');
  EXPECT_EQ(a.x, 0);
  EXPECT_EQ(a.y, 2);
  EXPECT_EQ(a.width, 8u);
  EXPECT_EQ(a.height, 13u);
  EXPECT_EQ(a.advance, 8);
  // ascent_px = ceil(901 / 64) = 15: the glyph sits on the baseline.
  EXPECT_EQ(a.low, 0);
  EXPECT_EQ(a.high, 13);
  ASSERT_TRUE(a.has_pixels());
  // The apex is thin and centred, the feet reach full ink.
  EXPECT_EQ(a.coverage[0], 0);
  // Coverage is stored row by row with the bitmap's width of 8, so index row * 8 + column; 1 * 8 +
  // 3 is row 1, column 3, near the apex.
  EXPECT_GT(a.coverage[1 * 8 + 3], 200);
  EXPECT_EQ(a.coverage[11 * 8 + 1], 255);
}

TEST(LoadFont, ErrorTexts) {
  fixtures::TempDir game;
  std::string not_font = game.write("notes.ttf", "this is not a font at all");
  std::string empty = game.write("empty.ttf", "");
  std::vector<uint8_t> cut = font_bytes(1024);
  // Keeping only the first 40 bytes of a valid font leaves the start of the header but cuts off
  // every table, so the file opens but must fail to parse.
  cut.resize(40);
  std::string truncated = game.write("cut.ttf", cut);
  std::string folder = game.mkdir("folder.ttf");
  GameFs fs(game.path());

  // Two error texts are told apart: "Cannot open font file" plus the name as given when the path
  // cannot be opened or read (a directory counts), and "Cannot open font: InvalidFont" when the
  // bytes do not parse; "NOTES.TTF" still finds notes.ttf in the game folder and so reaches the
  // parse failure.
  struct Case {
    std::string fontfile;
    std::string error;
  } cases[] = {
      {"/nonexistent/dir/missing.ttf", "Cannot open font file /nonexistent/dir/missing.ttf"},
      {"missing.ttf", "Cannot open font file missing.ttf"},
      {folder, "Cannot open font file " + folder},
      {not_font, "Cannot open font: InvalidFont"},
      {"NOTES.TTF", "Cannot open font: InvalidFont"},
      {empty, "Cannot open font: InvalidFont"},
      {truncated, "Cannot open font: InvalidFont"},
  };
  for (const Case& c : cases) {
    auto r = load_font(c.fontfile, fs);
    ASSERT_FALSE(r.has_value()) << c.fontfile;
    EXPECT_EQ(r.error(), c.error) << c.fontfile;
  }
}

TEST(LoadFont, PipeNamedAsFontIsRefusedWithoutWaiting) {
  fixtures::TempDir game, elsewhere;
  const std::string pipe = elsewhere.join("pipe.ttf");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  GameFs fs(game.path());
  // Opening a FIFO for reading blocks until a writer appears, so load_font runs on its own thread
  // and the test waits at most five seconds for it.
  auto pending = std::async(std::launch::async, [&] { return load_font(pipe, fs); });
  if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Release the blocked reader so the test can end.
    int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    ADD_FAILURE() << "load_font waited for a writer on a FIFO";
  }
  // Whether or not the reader had to be released, the result must be the open-failure error, not a
  // parse error.
  auto r = pending.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Cannot open font file " + pipe);
}

TEST(LoadFont, FontFileThatIsNotARegularFileWithinTheCapIsRefusedUnread) {
  constexpr uint64_t kHuge = uint64_t(4) << 30;
  fixtures::TempDir game, elsewhere;
  game.write("Good.ttf", font_bytes(2048));
  const std::string over = game.write("over.ttf", std::string_view());
  // truncate makes a sparse file one byte over kMaxFontFileBytes without writing data, so refusing
  // it costs nothing only if the size is checked before reading.
  ASSERT_EQ(::truncate(over.c_str(), off_t(kMaxFontFileBytes + 1)), 0);
  struct Case {
    std::string label;
    std::string fontfile;
  };
  std::vector<Case> cases = {{"sparse file one byte over the cap", "OVER.TTF"}};
  std::vector<std::string> fifos;
  for (const auto& f : fixtures::make_hostile_files(game, "font", kHuge)) {
    // Hostile files with an empty name cannot be reached through the game folder and are tried
    // only by path; FIFO paths are gathered for finishes_within.
    if (!f.name.empty()) cases.push_back({f.label + " in the game folder", f.name});
    if (f.label == "named pipe") fifos.push_back(f.path);
  }
  for (const auto& f : fixtures::make_hostile_files(elsewhere, "font", kHuge)) {
    cases.push_back({f.label + " named by its path", f.path});
    if (f.label == "named pipe") fifos.push_back(f.path);
  }
  GameFs fs(game.path());

  // The peak resident size is read before the loop; the check after it allows 64 MiB of growth,
  // far less than the 4 GiB files, so reading any refused file in full would fail it.
  const uint64_t peak_before = fixtures::peak_resident_bytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::optional<std::expected<FontHandle, std::string>> r;
    ASSERT_TRUE(fixtures::finishes_within(std::chrono::seconds(30), [&] { r = load_font(c.fontfile, fs); }, fifos));
    ASSERT_FALSE(r->has_value());
    EXPECT_EQ(r->error(), "Cannot open font file " + c.fontfile);
  }
  EXPECT_LT(fixtures::peak_resident_bytes(), peak_before + (uint64_t(64) << 20)) << "a refused font was read";

  // The lower-case name still finds Good.ttf, showing the GameFs works normally after all the
  // refusals.
  auto good = load_font(std::string("good.ttf"), fs);
  ASSERT_TRUE(good.has_value()) << good.error();
  EXPECT_EQ((*good)->units_per_em(), 2048);
}

TEST(LoadFont, ConfiguredFileFromGameFolderOrPlainPath) {
  fixtures::TempDir game, elsewhere;
  game.write("MyFont.TTF", font_bytes(2048));
  std::string outside = elsewhere.write("other.ttf", font_bytes(1000));
  GameFs fs(game.path());

  // Lookup in the game folder ignores letter case: "myfont.ttf" finds MyFont.TTF.
  auto in_game = load_font(std::string("myfont.ttf"), fs);  // other letter case
  ASSERT_TRUE(in_game.has_value()) << in_game.error();
  EXPECT_EQ((*in_game)->units_per_em(), 2048);

  // A path outside the game folder is opened as it stands.
  auto plain = load_font(outside, fs);
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ((*plain)->units_per_em(), 1000);
}

TEST(LoadFont, AssetFolderCopyOfBuiltInFontWins) {
  fixtures::TempDir game, assets;
  GameFs fs(game.path());
  fs.asset_dir = assets.path();

  // An asset folder without the file still gives the built-in font.
  auto none = load_font(std::nullopt, fs);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->get(), built_in_font().get());

  // Once the asset folder holds fonts/MTLc3m.ttf, that copy is loaded in place of the built-in
  // font, as units_per_em 512 shows.
  assets.write("fonts/MTLc3m.ttf", font_bytes(512));
  auto found = load_font(std::nullopt, fs);
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ((*found)->units_per_em(), 512);

  // A broken copy gives the parse error; load_font does not fall back to the built-in font.
  assets.write("fonts/MTLc3m.ttf", "broken");
  auto broken = load_font(std::nullopt, fs);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), "Cannot open font: InvalidFont");
}

TEST(FontSources, BuiltInFontIsLastFallbackOnlyWithConfiguredFont) {
  fixtures::TempDir game;
  game.write("custom.ttf", font_bytes(2048));
  GameFs fs(game.path());

  FontState st;
  // With no configured font the built-in font is the main font and appears nowhere among the
  // fallbacks; with a configured font it is appended as the last fallback.
  ASSERT_TRUE(font_state_set_sources(st, std::nullopt, fs).has_value());
  EXPECT_EQ(st.main_font.get(), built_in_font().get());
  for (const FontHandle& f : st.fallback_fonts) EXPECT_NE(f.get(), built_in_font().get());

  ASSERT_TRUE(font_state_set_sources(st, std::string("custom.ttf"), fs).has_value());
  EXPECT_EQ(st.main_font->units_per_em(), 2048);
  ASSERT_FALSE(st.fallback_fonts.empty());
  EXPECT_EQ(st.fallback_fonts.back().get(), built_in_font().get());
}

TEST(FontSources, FailedChangeKeepsFontsAndCaches) {
  fixtures::TempDir game;
  game.write("custom.ttf", font_bytes(2048));
  game.write("bad.ttf", "garbage");
  GameFs fs(game.path());

  FontState st;
  ASSERT_TRUE(font_state_set_sources(st, std::string("custom.ttf"), fs).has_value());
  // A glyph is cached and the blend fields are set first so that the failed changes below can be
  // shown to leave them as they were.
  const GlyphBitmap* cached = &font_rasterize_glyph(st, 16, 'S');
  st.blend_valid = true;
  st.level_masks[3] = 0x12;
  const Font* main = st.main_font.get();
  auto fallbacks = st.fallback_fonts;

  // One parse failure and one missing file: neither may change the fonts, the glyph cache or the
  // blend state.
  for (const char* bad : {"bad.ttf", "missing.ttf"}) {
    auto r = font_state_set_sources(st, std::string(bad), fs);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(st.main_font.get(), main);
    EXPECT_EQ(st.fallback_fonts, fallbacks);
    ASSERT_EQ(st.glyph_cache.size(), 1u);
    // The same address comes back, so the glyph is served from the cache, not rasterised again.
    EXPECT_EQ(&font_rasterize_glyph(st, 16, 'S'), cached);
    EXPECT_TRUE(st.blend_valid);
    EXPECT_EQ(st.level_masks[3], 0x12);
  }

  // A successful change drops the glyph cache and the blend cache.
  ASSERT_TRUE(font_state_set_sources(st, std::nullopt, fs).has_value());
  EXPECT_TRUE(st.glyph_cache.empty());
  EXPECT_FALSE(st.blend_valid);
  EXPECT_EQ(st.level_masks[3], 0);
}

TEST(FontChoice, FallbackSuppliesWhatTheMainFontLacks) {
  FontHandle main = built_in_font();
  FontHandle dv = fonts_test::dejavu();
  ASSERT_TRUE(dv);
  const uint32_t alef = 0x05D0;  // Hebrew: not in the built-in font
  // A glyph index of 0 means the font has no glyph for the code point.
  ASSERT_EQ(main->glyph_index(alef), 0u);
  ASSERT_NE(dv->glyph_index(alef), 0u);

  FontState with;
  with.main_font = main;
  with.fallback_fonts = {fonts_test::parse_or_fail(fonts_test::test_font_spec()), dv};
  const GlyphBitmap& g = font_rasterize_glyph(with, 24, alef);
  GlyphBitmap expect = render_glyph(*dv, dv->glyph_index(alef), 24);
  EXPECT_EQ(g.advance, expect.advance);
  EXPECT_EQ(g.width, expect.width);
  EXPECT_EQ(g.coverage, expect.coverage);

  // A character the main font has is never taken from a fallback.
  const GlyphBitmap& a = font_rasterize_glyph(with, 24, 'A');
  EXPECT_EQ(a.coverage, render_glyph(*main, main->glyph_index('A'), 24).coverage);

  // No font has it: the main font's missing-glyph shape and advance.
  const uint32_t nowhere = 0xE0FF;
  ASSERT_EQ(dv->glyph_index(nowhere), 0u);
  const GlyphBitmap& miss = font_rasterize_glyph(with, 24, nowhere);
  // Glyph 0 of the main font is its missing-glyph shape; it is used when no font has the
  // character.
  GlyphBitmap notdef = render_glyph(*main, 0, 24);
  EXPECT_EQ(miss.advance, notdef.advance);
  EXPECT_EQ(miss.coverage, notdef.coverage);
}

TEST(FontChoice, SurrogatesUseOnlyTheMainFont) {
  // The synthetic main font has no U+FFFD; DejaVu Sans has one. A lone
  // surrogate must still come from the main font (its missing glyph).
  FontState st;
  st.main_font = fonts_test::parse_or_fail(fonts_test::test_font_spec());
  st.fallback_fonts = {fonts_test::dejavu()};
  ASSERT_NE(st.fallback_fonts[0]->glyph_index(0xFFFD), 0u);
  // U+D800 is a lone surrogate; the fallback must not be consulted for it even though DejaVu can
  // draw U+FFFD.
  const GlyphBitmap& g = font_rasterize_glyph(st, 16, 0xD800);
  // Glyph 0: the 256 x 512 box, 4 x 8 pixels at size 16.
  EXPECT_EQ(g.width, 4u);
  EXPECT_EQ(g.height, 8u);
  EXPECT_EQ(g.advance, 4);
}

TEST(FontChoice, NoFontsGivesEmptyGlyphs) {
  FontState st;  // never given fonts
  // main_font is empty here, and the call still returns an empty glyph with zero advance instead
  // of failing.
  const GlyphBitmap& g = font_rasterize_glyph(st, 16, 'A');
  EXPECT_EQ(g.advance, 0);
  EXPECT_FALSE(g.has_pixels());
}

}  // namespace

namespace {

TEST(BuiltInFont, SharedFaceServesSeveralThreads) {
  // Engines on different threads share the one built-in font; each has its
  // own glyph cache, the face itself is shared.
  std::vector<uint32_t> codes;
  // Builds a list of 150 ideographs from U+4E00 and renders them on this thread first as the
  // reference.
  for (uint32_t c = 0x4E00; c < 0x4E00 + 150; ++c) codes.push_back(c);
  FontState reference;
  reference.main_font = built_in_font();
  for (uint32_t c : codes) font_rasterize_glyph(reference, 20, c);

  std::vector<FontState> states(4);
  std::vector<std::thread> threads;
  for (FontState& st : states) {
    st.main_font = built_in_font();
    // Each thread fills only its own FontState's cache; the code list is shared read-only and the
    // built-in face is shared by all four threads.
    threads.emplace_back([&st, &codes] {
      for (uint32_t c : codes) font_rasterize_glyph(st, 20, c);
    });
  }
  for (auto& t : threads) t.join();
  for (const FontState& st : states) {
    for (uint32_t c : codes) {
      // Glyph cache entries are keyed by pixel size and code point; every thread's bitmap must
      // match the single-threaded reference exactly.
      const GlyphKey key{20, c};
      ASSERT_EQ(st.glyph_cache.at(key).coverage, reference.glyph_cache.at(key).coverage) << c;
    }
  }
}

}  // namespace
