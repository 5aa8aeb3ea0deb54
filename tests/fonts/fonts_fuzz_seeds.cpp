// Writes small TrueType files as seeds for the font fuzz target.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "fixtures/fonts_ttf.h"

// Writes seed0.ttf and seed1.ttf into the folder named by argv[1]. It returns 2 without an
// argument and 1 when a file cannot be opened. A mkdir failure is ignored, so an existing folder
// is reused.
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string dir = argv[1];
  ::mkdir(dir.c_str(), 0755);
  using namespace fixtures;
  // Four glyphs: two rectangles, a ring whose inner rectangle has the opposite winding, and an
  // empty glyph.
  TtfSpec squares;
  squares.glyphs.push_back({256, {ttf_rect(0, 0, 256, 512)}});
  squares.glyphs.push_back({544, {ttf_rect(64, 0, 576, 512)}});
  squares.glyphs.push_back({640, {ttf_rect(0, 0, 640, 640), ttf_rect(128, 128, 512, 512, true)}});
  squares.glyphs.push_back({256, {}});
  // Each cmap pair maps a character to its glyph's index in push order.
  squares.cmap = {{'A', 1}, {'O', 2}, {' ', 3}};

  // A 2048-unit font whose contours mix on-curve (true) and off-curve (false) points, so they
  // contain quadratic curves.
  TtfSpec curves;
  curves.units_per_em = 2048;
  curves.ascent = 1900;
  curves.descent = -500;
  curves.glyphs.push_back({1024, {}});
  curves.glyphs.push_back(
      {1200, {{{0, 0, true}, {0, 1400, false}, {600, 1400, true}, {1200, 1400, false}, {1200, 0, true}}}});
  curves.glyphs.push_back({800, {{{100, 100, true}, {400, 900, false}, {700, 100, false}}}});
  // Both 'A' and U+3042 map to glyph 1, an empty glyph with advance 1024.
  curves.cmap = {{'A', 1}, {'S', 2}, {0x3042, 1}};

  int n = 0;
  // n numbers the files in the order the specs are listed.
  for (const TtfSpec* s : {&squares, &curves}) {
    std::vector<uint8_t> bytes = build_ttf(*s);
    std::string path = dir + "/seed" + std::to_string(n++) + ".ttf";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 1;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return 0;
}
