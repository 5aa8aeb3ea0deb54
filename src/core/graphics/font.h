// Outline fonts and the per-Graphics font state (glyph and colour-blend caches).
// PLACEHOLDER: the fonts module fills this in; Graphics embeds `FontState`.
#pragma once

namespace tessel3 {

struct FontState {
  // main_font, fallback_fonts, glyph cache, blend cache (blend_valid, blend_colour,
  // level_masks, blend_table) live here.
  bool blend_valid = false;
};

// Every palette change must call this, so no stale blended colours survive.
inline void font_state_invalidate_blend(FontState& fs) { fs.blend_valid = false; }

}  // namespace tessel3
