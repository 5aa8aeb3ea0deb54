// Helpers shared by the font tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/graphics/font.h"
#include "fixtures/fonts_ttf.h"

namespace fonts_test {

inline constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Parses a synthetic font; fails the test when it does not parse.
tessel3::FontHandle parse_or_fail(const fixtures::TtfSpec& desc);
tessel3::FontHandle dejavu();

// Font with units per em `upem`, ascent 800, descent -200 and these glyphs:
// 1 'S' square (64,0)-(576,512) advance 544; 2 'H' the same square shifted half
// a pixel at size 16 (32..544), advance 512; 3 ' ' no outline, advance 256;
// 4 'O' ring: outer square with an opposite-wound inner square (hole);
// 5 'X' two identical squares of opposite winding; 6 'D' two identical
// squares of the same winding. Glyph 0 is a 256 x 512 box.
fixtures::TtfSpec test_font_spec(uint16_t upem = 1024);

// The test font as the bytes of a TrueType file.
inline std::vector<uint8_t> font_bytes(uint16_t upem) { return fixtures::build_ttf(test_font_spec(upem)); }

}  // namespace fonts_test
