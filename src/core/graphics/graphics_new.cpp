// Construction of the whole graphics state of a game. Kept apart from the
// rest of graphics.cpp so that code needing only the blank state (tools,
// tests) does not pull in the font loader and the archives.
#include <string>

#include "core/dri.h"
#include "core/graphics/cg.h"
#include "core/graphics/font.h"
#include "core/graphics/graphics.h"

namespace tessel3 {

std::expected<std::unique_ptr<Graphics>, std::string> graphics_new(const GraphicsOptions& options,
                                                                    const GameIdentity& identity,
                                                                    GameFs& fs,
                                                                    std::vector<std::string>* warnings) {
  auto g = graphics_new_blank(identity);
  if (auto r = font_state_set_sources(g->font, options.fontfile, fs); !r)
    return std::unexpected(r.error());
  load_gaiji(*g, fs);
  dri_open(g->cg_archive, fs, "ACG.DAT");
  g->scanline = options.scanline;
  g->antialias = !options.noantialias;
  if (options.censor && !options.censor->empty()) {
    if (auto warning = load_cg_number_list(*g, fs, *options.censor); warning && warnings)
      warnings->push_back(std::move(*warning));
  }
  return g;
}

}  // namespace tessel3
