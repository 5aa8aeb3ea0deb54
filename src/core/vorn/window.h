// Message and menu window records, their per-game default rectangles, and the
// drawing of windows: opening, hiding and clearing a message window, the menu
// window with its items and highlight, the key-wait mark, numbered boxes and
// CG drawing with the palette report.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/graphics/image.h"

namespace tessel3 {

struct Interpreter;
class EngineHost;

struct WindowRecord {
  std::optional<Image> saved_background;  // screen under the box, captured at opening
  std::optional<Image> saved_content;     // the box with its contents, captured when hidden
  int32_t x1 = 0;                         // inner rectangle, corners included
  int32_t y1 = 0;
  int32_t x2 = 0;
  int32_t y2 = 0;
  bool frame = false;  // the box reaches 8 pixels beyond the rectangle on every side
  bool save_background = false;
};

// Windows are numbered 1 to 10; index n - 1.
using WindowSet = std::array<WindowRecord, 10>;

void window_set_rect(WindowRecord& w, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool frame,
                     bool save_background);
// Applies the default rectangles of the game (and its language) to all
// message and menu windows, dropping their saved images.
void window_defaults_for_game(Interpreter& ctx);

// Every operation below does nothing for a window number outside 1..10.

// Message window n: open it (clear: draw it empty; otherwise show what was
// saved when it was hidden) and put the text cursor at its first line.
void window_open(Interpreter& ctx, EngineHost& host, int32_t n, bool clear);
// Message window n: take it away, keeping its contents for a later open
// without clear; reset also drops its text and puts the cursor back.
void window_hide(Interpreter& ctx, EngineHost& host, int32_t n, bool reset);
// Message window n: start a new page (clear: empty it and drop its text).
void window_clear(Interpreter& ctx, EngineHost& host, int32_t n, bool clear);

// Menu window n with the item texts of the menu (ctx.menu_texts): box, items
// and the highlight of item 0.
void menu_window_open(Interpreter& ctx, EngineHost& host, int32_t n);
// The item texts of menu window n (block keys "choice-0", "choice-1", ...).
void draw_menu_items(Interpreter& ctx, EngineHost& host, int32_t n);
// Redraws the items of menu window n with item `item` outlined.
void menu_window_highlight(Interpreter& ctx, EngineHost& host, int32_t n, int32_t item);
// Removes the item overlays and restores the screen under menu window n.
void menu_window_close(Interpreter& ctx, EngineHost& host, int32_t n);

// The key-wait mark in the bottom-right corner of message window n.
void draw_wait_mark(Interpreter& ctx, EngineHost& host, int32_t n);
// Side of the key-wait mark in window w at a text size in percent (at least 1).
int32_t wait_mark_size(const WindowRecord& w, uint16_t size_percent);

// A text area that stands in for the message window while a variant lays its
// text out itself: the rectangle (corners included), its layout mode, and
// where mode 3 keeps the two tiles of the screen it captures on first use.
struct TextArea {
  int32_t x1 = 0;
  int32_t y1 = 0;
  int32_t x2 = 0;
  int32_t y2 = 0;
  uint16_t mode = 0;
  std::optional<std::array<Image, 2>>* saved_tiles = nullptr;
};
// Clears a text area for a new page (clear: also its framing outlines) and
// puts the text cursor at its top-left corner.
void text_area_clear(Interpreter& ctx, const TextArea& area, bool clear);
// The brisk4 variant's text area, or none when the variant does not lay the
// message text out itself (window_clear then clears the window).
std::optional<TextArea> brisk4_text_area(Interpreter& ctx);

// Index 0 fills the destination layer with colour 0; 1..10 fill box n of
// ctx.boxes, 11..20 outline box n; anything else does nothing.
void draw_numbered_box(Interpreter& ctx, int32_t index);
// Loads and draws CG n with the interpreter's CG flags and a colour key
// (transparent 0..255; -1 none), then reports a palette change to an
// attached protocol debugger.
void draw_cg_with_report(Interpreter& ctx, EngineHost& host, int32_t n, int32_t transparent);

// The built-in key-wait mark: "Push" over an underline, 16x16 one-bit rows.
extern const std::array<uint8_t, 32> kWaitMarkGlyph;

}  // namespace tessel3
