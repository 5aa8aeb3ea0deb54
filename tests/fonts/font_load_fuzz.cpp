// Malformed font files: load_font must fail cleanly or give a font whose
// glyphs rasterise without faults. Writing a file per input is slow, so most
// inputs go straight to parse_font (the step of load_font after the read) and
// every input whose size is a multiple of 64 takes the whole way through a
// game folder.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/gamefs.h"
#include "core/graphics/font.h"
#include "core/graphics/glyph.h"

namespace {

// One game folder for the whole run, removed at exit.
struct Folder {
  std::string path;
  std::string file;
  Folder() {
    char tmpl[] = "/tmp/tessel-font-fuzz-XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
    file = path + "/font.ttf";
  }
  ~Folder() {
    if (path.empty()) return;
    ::unlink(file.c_str());
    ::rmdir(path.c_str());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessel3;
  std::expected<FontHandle, std::string> font;
  if (size % 64 == 0) {
    static Folder folder;
    if (folder.path.empty()) return 0;
    FILE* f = std::fopen(folder.file.c_str(), "wb");
    if (!f) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    static GameFs* fs = new GameFs(folder.path);
    font = load_font(std::string("FONT.TTF"), *fs);
  } else {
    font = parse_font(std::vector<uint8_t>(data, data + size));
  }
  if (!font) return 0;
  FontState st;
  st.main_font = *font;
  for (uint32_t code : {0x20u, 0x41u, 0x53u, 0x4Fu, 0x3042u, 0xD800u, 0xFFFFu}) {
    for (int32_t s : {1, 16, 37}) font_rasterize_glyph(st, s, code);
  }
  uint32_t last = std::min<uint32_t>(64, 1 + (*font)->glyph_index(0x41));
  for (uint32_t g = 0; g < last; ++g) render_glyph(**font, g, 24);
  render_glyph(**font, 0xFFFFFFFFu, 24);
  return 0;
}
