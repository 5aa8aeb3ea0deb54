/*
 * Sets the message and menu window rectangles for each game, and draws, hides and clears those
 * windows on the graphics state, along with the wait mark, numbered boxes and CG pictures. Each
 * WindowRecord carries two captured images that the calls hand between each other: window_open
 * captures what lies under the window before drawing it, and window_hide captures the window's
 * contents and then puts that background back. A later window_open without clear redraws the
 * stored contents. Menu windows are sized from ctx.menu_texts, so the item texts must be filled
 * before menu_window_open or menu_window_highlight runs. Opening and clearing also move the text
 * cursor fields of ctx to the window's top-left.
 */
#include "core/vorn/window.h"

#include <algorithm>
#include <string>

#include "core/graphics/cg.h"
#include "core/graphics/draw.h"
#include "core/graphics/overlay.h"
#include "core/graphics/text_draw.h"
#include "core/vorn/vorn.h"

namespace tessel3 {

namespace {

// Inclusive corners plus the frame and background-save flags, passed unchanged to window_set_rect.
struct Rect {
  int32_t x1, y1, x2, y2;
  bool frame, save;
};

struct GameWindows {
  Rect message;
  Rect menu;
};

// Gives the message and menu rectangles for a game number. Only game 22 looks at the language, for
// its menu bottom. Any unlisted game gets the default pair, whose message window is framed and
// saves no background.
GameWindows defaults_for(uint8_t game, uint8_t language) {
  switch (game) {
    case 2: return {{24, 304, 616, 384, false, false}, {440, 18, 620, 178, true, true}};
    case 3: return {{24, 288, 616, 378, false, false}, {464, 50, 623, 240, true, true}};
    case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 13:
      return {{48, 288, 594, 393, false, false}, {48, 288, 594, 393, false, true}};
    case 14: return {{44, 282, 593, 396, false, false}, {460, 14, 635, 214, false, true}};
    case 15: return {{8, 280, 629, 393, false, false}, {448, 136, 623, 340, true, true}};
    case 17: case 18: return {{8, 285, 502, 396, false, false}, {431, 19, 624, 181, false, true}};
    case 19: return {{44, 282, 593, 396, false, false}, {452, 14, 627, 214, false, true}};
    case 21: return {{8, 311, 623, 391, false, false}, {452, 14, 627, 214, true, true}};
    case 22:
      return {{8, 255, 615, 383, false, false},
              {448, 11, 615, language == kLanguageEnglish ? 234 : 224, false, true}};
    case 23: return {{48, 288, 594, 393, false, false}, {452, 14, 627, 214, false, true}};
    case 24: return {{8, 260, 505, 384, false, false}, {288, 30, 433, 210, true, true}};
    case 31: return {{24, 308, 376, 386, false, false}, {404, 28, 604, 244, true, true}};
    case 35: return {{104, 304, 615, 383, false, false}, {464, 24, 623, 200, true, true}};
    case 42: return {{104, 304, 620, 382, false, false}, {420, 28, 620, 244, true, true}};
    case 68: return {{112, 310, 623, 391, false, false}, {416, 24, 591, 248, true, true}};
    default: return {{8, 311, 623, 391, true, false}, {464, 80, 623, 240, true, true}};
  }
}

void apply(WindowRecord& w, const Rect& r) { window_set_rect(w, r.x1, r.y1, r.x2, r.y2, r.frame, r.save); }

}  // namespace

// Dropping both captured images means an image taken at the old rectangle is never drawn back over
// the new one.
void window_set_rect(WindowRecord& w, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool frame,
                     bool save_background) {
  w.x1 = x1;
  w.y1 = y1;
  w.x2 = x2;
  w.y2 = y2;
  w.frame = frame;
  w.save_background = save_background;
  w.saved_background.reset();
  w.saved_content.reset();
}

// Every window of both sets gets the game's pair first, then the overrides apply. Indices are
// window numbers minus one, so menu_windows[1] is menu window 2.
void window_defaults_for_game(Interpreter& ctx) {
  const uint8_t game = ctx.identity.game;
  const GameWindows d = defaults_for(game, ctx.identity.language);
  for (auto& w : ctx.windows) apply(w, d.message);
  for (auto& w : ctx.menu_windows) apply(w, d.menu);
  if (game == 24) apply(ctx.menu_windows[1], {128, 32, 337, 178, true, true});
  if (game == 68) {
    apply(ctx.windows[1], {48, 310, 591, 391, false, false});
    apply(ctx.menu_windows[1], {32, 16, 191, 216, true, true});
    apply(ctx.windows[2], {0, 0, 639, 391, false, false});
    apply(ctx.menu_windows[2], {448, 16, 607, 216, true, true});
    apply(ctx.windows[3], {24, 310, 183, 391, false, false});
    apply(ctx.menu_windows[3], {32, 223, 191, 383, true, true});
    apply(ctx.windows[4], {464, 310, 623, 391, false, false});
    apply(ctx.menu_windows[4], {448, 223, 607, 383, true, true});
  }
}


// The 32-byte glyph draw_wait_mark uses, unless bit 0 of custom_wait_mark selects
// ctx.custom_wait_mark_glyph.
const std::array<uint8_t, 32> kWaitMarkGlyph = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xe0, 0x00,
    0x90, 0x00, 0x99, 0x74, 0xe9, 0x44, 0x89, 0x77, 0x89, 0x15, 0x87, 0x75, 0x00, 0x00, 0xff, 0xff};

namespace {

// Window geometry comes from scenario values and save files. Everything is
// computed in 64 bits and clamped to a range that keeps every later sum
// inside 32 bits; anything that far out is clipped away by the drawing
// anyway.
constexpr int64_t kCoordLimit = int64_t(1) << 24;

// For example, -20,000,000 becomes -16,777,216.
int32_t coord(int64_t v) { return int32_t(std::clamp<int64_t>(v, -kCoordLimit, kCoordLimit)); }

struct Box {
  int32_t x0, y0, x1, y1;  // corners included
};

// Window numbers 1..10 map to indices 0..9. Any other number gives nullptr, so every public call
// here with such a number does nothing.
WindowRecord* window_at(WindowSet& set, int32_t n) {
  if (n < 1 || n > 10) return nullptr;
  return &set[size_t(n - 1)];
}

// A frame adds an 8-pixel margin on each side, so a framed window with x1 = 440 starts at x0 =
// 432. The bottom is a parameter so that menus can use menu_bottom instead of y2.
Box box_of(const WindowRecord& w, int64_t bottom) {
  const int64_t f = w.frame ? 8 : 0;
  return {coord(int64_t(w.x1) - f), coord(int64_t(w.y1) - f), coord(int64_t(w.x2) + f), coord(bottom + f)};
}

Box box_of(const WindowRecord& w) { return box_of(w, w.y2); }

// The width counts both corners: 432..628 gives 197. An inverted box or one that
// image_size_allowed refuses yields an empty Image.
Image capture_box(const Graphics& gfx, const Box& b) {
  const int64_t w = int64_t(b.x1) - b.x0 + 1;
  const int64_t h = int64_t(b.y1) - b.y0 + 1;
  if (w <= 0 || h <= 0 || !image_size_allowed(w, h)) return Image{};
  return capture_rect(gfx, b.x0, b.y0, int32_t(w), int32_t(h));
}

// Grows the dirty rectangle by the inclusive box; nothing when it is inverted.
void mark_box_dirty(Graphics& gfx, const Box& b) {
  const int64_t w = int64_t(b.x1) - b.x0 + 1;
  const int64_t h = int64_t(b.y1) - b.y0 + 1;
  if (w <= 0 || h <= 0) return;
  mark_dirty(gfx, b.x0, b.y0, coord(w), coord(h));
}

// Starting the line's tallest height at 0 lets the next line measure its own glyphs.
void cursor_to(Interpreter& ctx, const WindowRecord& w, int64_t y) {
  ctx.text_x = w.x1;
  ctx.line_start_x = w.x1;
  ctx.line_height_max = 0;
  ctx.text_y = coord(y);
}

void remove_message_overlays(Graphics& gfx) { remove_text_overlays_by_tag(gfx, 0, kRoleDialogue); }
void remove_menu_overlays(Graphics& gfx) { remove_text_overlays_by_tag(gfx, 0, kRoleChoice); }

// Bottom row of menu window w: its own bottom, or just enough for the items.
int64_t menu_bottom(const Interpreter& ctx, const WindowRecord& w) {
  if (ctx.menu_full_height) return w.y2;
  const int64_t pitch = int64_t(ctx.menu_line_spacing) + ctx.menu_text_size;
  // Items are laid out at one pitch each. With spacing 4, size 16 and three items at y1 = 18, this
  // gives 18 + 60 - 1 = 77.
  return int64_t(w.y1) + pitch * int64_t(ctx.menu_texts.size()) - 1;
}

// Before drawing the box, old dialogue overlays are removed and the enlarged text size is reset.
void draw_empty_window(Interpreter& ctx, const WindowRecord& w) {
  Graphics& gfx = *ctx.graphics;
  remove_message_overlays(gfx);
  ctx.size_percent = ctx.default_size_percent;
  const Box b = box_of(w);
  draw_window_box(gfx, b.x0, b.y0, b.x1, b.y1, w.frame, ctx.window_frame_colour, ctx.window_bg_colour);
}

}  // namespace

void window_open(Interpreter& ctx, EngineHost&, int32_t n, bool clear) {
  WindowRecord* w = window_at(ctx.windows, n);
  if (!w) return;
  Graphics& gfx = *ctx.graphics;
  // For game 51 without clear, both images are dropped, so no old contents are redrawn. The
  // background is still recaptured below.
  if (ctx.identity.game == 51 && !clear) {
    w->saved_background.reset();
    w->saved_content.reset();
  }
  if (w->save_background) {
    // The capture happens before anything is drawn, so window_hide restores what the window
    // covered.
    w->saved_background = capture_box(gfx, box_of(*w));
    if (clear) {
      draw_empty_window(ctx, *w);
    } else if (w->saved_content) {
      draw_stored_image(gfx, *w->saved_content);
    }
  } else if (clear) {
    draw_empty_window(ctx, *w);
  }
  // The cursor starts line_spacing pixels below the top. window_clear uses a fixed 2 pixels
  // instead.
  cursor_to(ctx, *w, int64_t(w->y1) + ctx.line_spacing);
}

// The contents are captured before the background is restored, so the next window_open without
// clear can show them again. With reset, the dialogue overlays and the text cursor are reset as
// well.
void window_hide(Interpreter& ctx, EngineHost&, int32_t n, bool reset) {
  WindowRecord* w = window_at(ctx.windows, n);
  if (!w) return;
  Graphics& gfx = *ctx.graphics;
  if (w->save_background) {
    w->saved_content = capture_box(gfx, box_of(*w));
    if (w->saved_background) draw_stored_image(gfx, *w->saved_background);
  }
  if (reset) {
    remove_message_overlays(gfx);
    cursor_to(ctx, *w, int64_t(w->y1) + ctx.line_spacing);
  }
}

void text_area_clear(Interpreter& ctx, const TextArea& area, bool clear) {
  Graphics& gfx = *ctx.graphics;
  const int64_t lx1 = area.x1, ly1 = area.y1, lx2 = area.x2, ly2 = area.y2;
  // The two strips are captured only while the slot pointed to is still empty. The first runs from
  // x = 0 to just left of the area, the second covers the area with an 8-pixel margin, and both
  // are ly2 - ly1 + 17 rows high from ly1 - 8.
  if (area.mode == 3 && area.saved_tiles && !*area.saved_tiles) {
    const int64_t h = ly2 - ly1 + 17;
    auto grab = [&](int64_t x, int64_t y, int64_t w) {
      if (w <= 0 || h <= 0 || !image_size_allowed(w, h)) return Image{};
      return capture_rect(gfx, coord(x), coord(y), int32_t(w), int32_t(h));
    };
    *area.saved_tiles = std::array<Image, 2>{grab(0, ly1 - 8, lx1 - 7), grab(lx1 - 8, ly1 - 8, lx2 - lx1 + 17)};
  }
  // The background fill reaches 2 pixels past the area on every side.
  fill_rect(gfx, 0, coord(lx1 - 2), coord(ly1 - 2), coord(lx2 + 2), coord(ly2 + 2), ctx.window_bg_colour);
  if (clear) {
    static constexpr uint8_t kColours[9] = {0, 15, 15, 0, 15, 0, 0, 0, 0};
    // This draws nine nested outlines, from 8 pixels outside the area in to its edge, each
    // coloured from the table in order.
    for (int k = 0; k < 9; ++k) {
      const int64_t inset = 8 - k;
      draw_box(gfx, 0, coord(lx1 - inset), coord(ly1 - inset), coord(lx2 + inset), coord(ly2 + inset),
               kColours[k]);
    }
  }
  if (area.mode == 0) {
    // Mode 0 blanks a fixed strip on the left (x 0..95, y 288..399) with colour 0.
    fill_rect(gfx, 0, 0, 288, 95, 399, 0);
  } else if (area.mode == 3 && area.saved_tiles && *area.saved_tiles) {
    // Mode 3 puts back the first captured strip, the one left of the area.
    draw_stored_image(gfx, (**area.saved_tiles)[0]);
  }
  ctx.text_x = area.x1;
  ctx.line_start_x = area.x1;
  ctx.text_y = area.y1;
  ctx.line_height_max = 0;
}

// The brisk4 games lay their message text out in the layout rectangle of
// their state, whatever window is current.
std::optional<TextArea> brisk4_text_area(Interpreter& ctx) {
  if (!ctx.brisk4) return std::nullopt;
  Brisk4State& st = *ctx.brisk4;
  const Brisk4Rect& r = st.layout_rect;
  return TextArea{r.x0, r.y0, r.x1, r.y1, st.layout_mode, &st.saved_strips};
}

// The text size is reset only when the cleared window is the current one.
void window_clear(Interpreter& ctx, EngineHost&, int32_t n, bool clear) {
  WindowRecord* w = window_at(ctx.windows, n);
  if (!w) return;
  Graphics& gfx = *ctx.graphics;
  if (n == ctx.current_window) ctx.size_percent = ctx.default_size_percent;
  if (clear) remove_message_overlays(gfx);
  // With brisk4 state, the layout rectangle is cleared instead of window n. n still has to be
  // 1..10 to get this far.
  if (ctx.brisk4) {
    if (std::optional<TextArea> area = brisk4_text_area(ctx)) {
      text_area_clear(ctx, *area, clear);
      return;
    }
  }
  if (clear) {
    if (!w->frame) {
      int64_t bottom = w->y2;
      if (ctx.size_percent > 100) {
        // One enlarged line always fits, even in a window made for smaller text.
        const int64_t line = (int64_t(ctx.size_percent) * ctx.text_size + 50) / 100;
        // For example, size_percent 150 and text_size 16 give line = (2400 + 50) / 100 = 24. The
        // bottom becomes y1 + 26 if that lies below y2, capped at the last screen row.
        bottom = std::max<int64_t>(w->y2, std::min<int64_t>(int64_t(gfx.screen_height) - 1, int64_t(w->y1) + line + 2));
      }
      fill_rect(gfx, 0, w->x1, w->y1, w->x2, coord(bottom), ctx.window_bg_colour);
    } else if (gfx.fade_level != 0) {
      const Box b = box_of(*w);
      draw_window_box(gfx, b.x0, b.y0, b.x1, b.y1, true, ctx.window_frame_colour, ctx.window_bg_colour);
    } else {
      fill_rect(gfx, 0, w->x1, w->y1, w->x2, w->y2, ctx.window_bg_colour);
    }
  }
  cursor_to(ctx, *w, int64_t(w->y1) + 2);
}

// The background is captured at the item-sized box before the window covers it. The outline then
// drawn around the first row, from y1 to y1 + menu_text_size + 3, marks item 0.
void menu_window_open(Interpreter& ctx, EngineHost& host, int32_t n) {
  WindowRecord* w = window_at(ctx.menu_windows, n);
  if (!w) return;
  Graphics& gfx = *ctx.graphics;
  const Box b = box_of(*w, menu_bottom(ctx, *w));
  if (w->save_background) w->saved_background = capture_box(gfx, b);
  draw_window_box(gfx, b.x0, b.y0, b.x1, b.y1, w->frame, ctx.menu_frame_colour, ctx.menu_bg_colour);
  draw_menu_items(ctx, host, n);
  draw_box(gfx, 0, w->x1, w->y1, w->x2, coord(int64_t(w->y1) + ctx.menu_text_size + 3), ctx.menu_frame_colour);
  mark_box_dirty(gfx, b);
}

void draw_menu_items(Interpreter& ctx, EngineHost&, int32_t n) {
  WindowRecord* w = window_at(ctx.menu_windows, n);
  if (!w) return;
  Graphics& gfx = *ctx.graphics;
  remove_menu_overlays(gfx);
  const int64_t pitch = int64_t(ctx.menu_text_size) + ctx.menu_line_spacing;
  std::vector<uint16_t> codes;
  for (size_t j = 0; j < ctx.menu_texts.size(); ++j) {
    // Each item gets its own layout key and the choice role. After the loop both go back to
    // dialogue, so later message text is tagged as dialogue again.
    gfx.layout_block_key = "choice-" + std::to_string(j);
    gfx.overlay_role = kRoleChoice;
    const std::u16string& text = ctx.menu_texts[j];
    codes.assign(text.begin(), text.end());
    // Rows start 2 pixels inside the window, one text size plus menu_line_spacing apart.
    const int64_t y = int64_t(w->y1) + 2 + int64_t(j) * pitch;
    draw_text_run(gfx, 0, coord(int64_t(w->x1) + 2), coord(y), codes, ctx.menu_text_size, ctx.menu_text_colour);
  }
  gfx.layout_block_key = "dialogue-0";
  gfx.overlay_role = kRoleDialogue;
}

// Only the interior down to menu_bottom is refilled and redrawn, and the frame is left alone. The
// outline rows use text size plus 4: item 2 at size 16 covers y1 + 40 to y1 + 59.
void menu_window_highlight(Interpreter& ctx, EngineHost& host, int32_t n, int32_t item) {
  WindowRecord* w = window_at(ctx.menu_windows, n);
  if (!w) return;
  Graphics& gfx = *ctx.graphics;
  const int64_t bottom = menu_bottom(ctx, *w);
  fill_rect(gfx, 0, w->x1, w->y1, w->x2, coord(bottom), ctx.menu_bg_colour);
  draw_menu_items(ctx, host, n);
  const int64_t pitch = int64_t(ctx.menu_text_size) + 4;
  draw_box(gfx, 0, w->x1, coord(int64_t(w->y1) + item * pitch), w->x2,
           coord(int64_t(w->y1) + (int64_t(item) + 1) * pitch - 1), ctx.menu_frame_colour);
  mark_box_dirty(gfx, Box{w->x1, w->y1, w->x2, coord(bottom)});
}

// The captured background stays in the record, and nothing here resets it.
void menu_window_close(Interpreter& ctx, EngineHost&, int32_t n) {
  WindowRecord* w = window_at(ctx.menu_windows, n);
  if (!w) return;
  Graphics& gfx = *ctx.graphics;
  remove_menu_overlays(gfx);
  if (w->save_background && w->saved_background) draw_stored_image(gfx, *w->saved_background);
}

// At 100 percent the size is (1600 + 48) / 100 = 16, and at 150 percent it is 2448 / 100 = 24. It
// is limited by the window's width and height, and it is at least 1.
int32_t wait_mark_size(const WindowRecord& w, uint16_t size_percent) {
  const int64_t scaled = (16 * int64_t(size_percent) + 48) / 100;
  const int64_t m = std::min({int64_t(w.x2) - w.x1, scaled, int64_t(w.y2) - w.y1});
  return int32_t(std::max<int64_t>(1, m));
}

void draw_wait_mark(Interpreter& ctx, EngineHost&, int32_t n) {
  WindowRecord* w = window_at(ctx.windows, n);
  if (!w) return;
  Graphics& gfx = *ctx.graphics;
  const int32_t m = wait_mark_size(*w, ctx.size_percent);
  const std::array<uint8_t, 32>& glyph = (ctx.custom_wait_mark & 1) ? ctx.custom_wait_mark_glyph : kWaitMarkGlyph;
  // The mark sits m pixels in from the window's bottom-right corner, and only that square is
  // marked dirty.
  const int32_t x = coord(int64_t(w->x2) - m), y = coord(int64_t(w->y2) - m);
  draw_bitmap_glyph(gfx, 0, x, y, std::span<const uint8_t, 32>(glyph), m, ctx.text_colour);
  mark_dirty(gfx, x, y, m, m);
}

// Index 0 clears the whole destination layer to colour 0. Boxes 1..10 are filled, 11..20 are
// outlined, and any other index draws nothing.
void draw_numbered_box(Interpreter& ctx, int32_t index) {
  Graphics& gfx = *ctx.graphics;
  const uint8_t layer = gfx.dst_layer;
  if (index == 0) {
    fill_rect(gfx, layer, 0, 0, kLayerWidth - 1, kLayerHeight - 1, 0);
  } else if (index >= 1 && index <= 20) {
    const BoxRecord& b = ctx.boxes[size_t(index - 1)];
    if (index <= 10) {
      fill_rect(gfx, layer, b.x1, b.y1, b.x2, b.y2, b.colour);
    } else {
      draw_box(gfx, layer, b.x1, b.y1, b.x2, b.y2, b.colour);
    }
  }
}

void draw_cg_with_report(Interpreter& ctx, EngineHost&, int32_t n, int32_t transparent) {
  Graphics& gfx = *ctx.graphics;
  load_and_draw_cg(gfx, *ctx.fs, n, transparent, ctx.cg_flags);
  // The palette flag is reported after every CG draw, so an attached debugger hears of any palette
  // the picture loaded.
  report_palette_change(ctx);
}

}  // namespace tessel3
