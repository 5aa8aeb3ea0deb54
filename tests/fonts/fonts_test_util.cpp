/*
 * Implements the shared font-test helpers. parse_or_fail builds font bytes from a spec, and dejavu
 * reads the installed DejaVu Sans file. Both record a non-fatal test failure and return nullptr
 * when parsing fails, so callers must check the handle. test_font_spec builds the seven-glyph font
 * that the header describes.
 */
#include "fonts_test_util.h"

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

namespace fonts_test {

using fixtures::ttf_rect;

tessel3::FontHandle parse_or_fail(const fixtures::TtfSpec& desc) {
  auto f = tessel3::parse_font(fixtures::build_ttf(desc));
  // error() is only read when there is no value.
  EXPECT_TRUE(f.has_value()) << (f ? "" : f.error());
  return f ? *f : nullptr;
}

tessel3::FontHandle dejavu() {
  auto f = tessel3::parse_font(fixtures::read_file(kDejaVuSans));
  EXPECT_TRUE(f.has_value()) << "DejaVu Sans (fonts-dejavu-core) must be installed";
  return f ? *f : nullptr;
}

// Glyph indices follow push order, starting at 0, and the cmap ties characters to those indices.
fixtures::TtfSpec test_font_spec(uint16_t upem) {
  fixtures::TtfSpec s;
  s.units_per_em = upem;
  s.glyphs.push_back({256, {ttf_rect(0, 0, 256, 512)}});
  s.glyphs.push_back({544, {ttf_rect(64, 0, 576, 512)}});
  s.glyphs.push_back({512, {ttf_rect(32, 0, 544, 512)}});
  s.glyphs.push_back({256, {}});
  s.glyphs.push_back({640, {ttf_rect(0, 0, 640, 640), ttf_rect(128, 128, 512, 512, true)}});
  s.glyphs.push_back({640, {ttf_rect(0, 0, 512, 512), ttf_rect(0, 0, 512, 512, true)}});
  s.glyphs.push_back({640, {ttf_rect(0, 0, 512, 512), ttf_rect(0, 0, 512, 512)}});
  s.cmap = {{'S', 1}, {'H', 2}, {' ', 3}, {'O', 4}, {'X', 5}, {'D', 6}};
  return s;
}

}  // namespace fonts_test
