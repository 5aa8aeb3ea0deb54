// Drives the drawing primitives, overlays, rendering and the text-layout store
// with arbitrary scenario-sized values: nothing may read or write outside a
// buffer, overflow, or allocate without bound.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/bytes.h"
#include "core/game_id.h"
#include "core/graphics/cursor.h"
#include "core/graphics/draw.h"
#include "core/graphics/graphics.h"
#include "core/graphics/overlay.h"
#include "core/graphics/render.h"
#include "core/graphics/text_layout.h"

using namespace tessel3;

namespace {

// Each read falls back to 0 once the input runs out, so a short input still drives complete calls.
struct Args {
  ByteReader& r;
  int32_t i32() {
    // Mostly small values near the layer, sometimes the extremes.
    uint8_t sel = r.u8().value_or(0);
    // Selector values 0 to 199 give a signed 16-bit value taken modulo 800, so the result lies in
    // -799..799, around and just past the 640 x 480 layer. Values 200 to 229 give a raw 32-bit
    // value, and the rest give INT32_MAX or INT32_MIN by their low bit.
    if (sel < 200) return int32_t(int16_t(r.u16().value_or(0))) % 800;
    if (sel < 230) return r.i32().value_or(0);
    return sel & 1 ? INT32_MAX : INT32_MIN;
  }
  uint8_t u8() { return r.u8().value_or(0); }
  // Values 0 to 2. In the drawing tests, copy_rect treats layer 2 as unknown and does nothing, so
  // that path is reached as well.
  uint8_t layer() { return u8() % 3; }
  // N values for the trailing arguments of one call, the last one read first.
  // Each value is read in a statement of its own: as arguments of one call
  // the reads would come in the compiler's order, and the same input would
  // drive other calls on another processor.
  template <size_t N>
  std::array<int32_t, N> i32_last_first() {
    std::array<int32_t, N> v;
    // For N = 4 the reads fill v[3], v[2], v[1], v[0] in that order.
    for (size_t k = N; k-- > 0;) v[k] = i32();
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader r(std::span<const uint8_t>(data, size));
  Args a{r};
  GameIdentity id;
  // The game and generation read first set the blank graphics' identity, so one input gives the
  // same setup each time it runs.
  id.game = a.u8() % 70;
  id.generation = uint8_t(1 + a.u8() % 3);
  auto g = graphics_new_blank(id);
  // The gaiji parser takes the whole input, not what is left in the reader, so the same bytes also
  // fuzz that parser.
  parse_gaiji(std::span<const uint8_t>(data, size), g->gaiji_glyphs);
  std::vector<uint32_t> frame(640 * 480);
  // Runs at most 64 operations and stops early once the reader is empty. One byte modulo 20 picks
  // the operation for each step.
  for (int steps = 0; steps < 64 && !r.at_end(); ++steps) {
    switch (a.u8() % 20) {
      case 0: {
        const uint32_t key = uint32_t(a.i32());
        const auto v = a.i32_last_first<6>();
        const uint8_t dst = a.layer();
        const uint8_t src = a.layer();
        copy_rect(*g, src, dst, v[0], v[1], v[2], v[3], v[4], v[5], key);
        break;
      }
      case 1: {
        const auto v = a.i32_last_first<5>();
        copy_vram_rect(*g, v[0], v[1], v[2], v[3], v[4]);
        break;
      }
      case 2: {
        const uint8_t colour = a.u8();
        const auto v = a.i32_last_first<4>();
        const uint8_t layer = a.layer();
        fill_rect(*g, layer, v[0], v[1], v[2], v[3], colour);
        break;
      }
      case 3: {
        const uint8_t colour = a.u8();
        const auto v = a.i32_last_first<4>();
        const uint8_t layer = a.layer();
        draw_box(*g, layer, v[0], v[1], v[2], v[3], colour);
        break;
      }
      case 4: {
        const uint8_t background = a.u8();
        const uint8_t frame = a.u8();
        const bool framed = a.u8() & 1;
        const auto v = a.i32_last_first<4>();
        draw_window_box(*g, v[0], v[1], v[2], v[3], framed, frame, background);
        break;
      }
      case 5: {
        const auto v = a.i32_last_first<4>();
        mesh_rect(*g, v[0], v[1], v[2], v[3]);
        break;
      }
      case 6: {
        const uint8_t colour = a.u8();
        const auto v = a.i32_last_first<2>();
        flood_fill(*g, v[0], v[1], colour);
        break;
      }
      case 7: {
        const uint8_t colour = a.u8();
        const auto v = a.i32_last_first<2>();
        const uint8_t layer = a.layer();
        set_pixel(*g, layer, v[0], v[1], colour);
        break;
      }
      case 8: {
        const auto c = a.i32_last_first<4>();
        // Taking the sizes modulo 700 and 500 keeps the capture allocation small. Negative sizes
        // give the empty image.
        Image img = capture_rect(*g, c[0], c[1], c[2] % 700, c[3] % 500);
        const auto size = a.i32_last_first<2>();
        resize_image(img, size[0] % 700, size[1] % 500);
        // Halving the buffer leaves an image that claims w x h but holds fewer bytes, so
        // draw_image runs into the short-buffer case.
        if (a.u8() & 1) img.pixels.resize(img.pixels.size() / 2);  // short buffer
        img.transparent = a.u8() & 1;
        std::optional<ImageRect> src;
        // The four reads inside the braces run left to right, because a braced list is evaluated
        // in order, so this needs no separate statements.
        if (a.u8() & 1) src = ImageRect{a.i32(), a.i32(), a.i32(), a.i32()};
        const auto at = a.i32_last_first<2>();
        const uint8_t layer = a.layer();
        draw_image(*g, layer, img, src, at[0], at[1]);
        break;
      }
      case 9: {
        // Up to 255 x 4 = 1020 bytes of colour 5. Stride, width and height are read separately, so
        // the block is often too short for them, and draw_pixels must then draw nothing.
        std::vector<uint8_t> px(a.u8() * 4u, 5);
        const uint8_t key = a.u8();
        const bool use_key = a.u8() & 1;
        const auto v = a.i32_last_first<5>();
        const uint8_t layer = a.layer();
        draw_pixels(*g, layer, px, v[0], v[1], v[2], v[3], v[4], use_key, key);
        break;
      }
      case 10: {
        TextOverlay o;
        const char fill = char(a.u8());
        o.block_key = std::string(a.u8() % 80, fill);
        o.code_point = a.i32();
        o.x = a.i32(); o.y = a.i32(); o.w = a.i32(); o.h = a.i32();
        o.role = a.u8();
        // The overlay goes straight into overlay list 0 or 1 with arbitrary coordinates and role,
        // so later overlay removals, copies and renders see unchecked rectangles.
        g->overlays[a.u8() & 1].push_back(std::move(o));
        break;
      }
      case 11: {
        const auto v = a.i32_last_first<4>();
        const uint8_t layer = a.layer();
        remove_text_overlays_in_rect(*g, layer, v[0], v[1], v[2], v[3]);
        break;
      }
      case 12: {
        const auto v = a.i32_last_first<6>();
        const uint8_t dst = a.layer();
        const uint8_t src = a.layer();
        copy_text_overlays(*g, src, dst, v[0], v[1], v[2], v[3], v[4], v[5]);
        break;
      }
      case 13: {
        const uint8_t tag = a.u8();
        const uint8_t layer = a.layer();
        remove_text_overlays_by_tag(*g, layer, tag);
        break;
      }
      // Scroll, fade and scanline state take raw values, including the extremes, which the renders
      // that follow then use.
      case 14: g->scroll_y = a.i32(); g->fade_level = a.i32(); g->fade_target = a.u8(); g->scanline = a.u8() & 1; break;
      // The screen size can become negative or larger than the 640 x 480 frame buffer that
      // render_frame_argb writes.
      case 15: g->screen_width = a.i32() % 700; g->screen_height = a.i32() % 500; break;
      case 16: render_frame_argb(*g, frame); break;
      case 17: {
        // Nine bytes are three RGB triples. Braced initialisation reads them in order.
        uint8_t rgb[9] = {a.u8(), a.u8(), a.u8(), a.u8(), a.u8(), a.u8(), a.u8(), a.u8(), a.u8()};
        // The start index runs from 0 to 510 in steps of 2.
        set_palette_entries(*g, a.u8() * 2u, rgb);
        break;
      }
      case 18: build_cursor_images(*g); break;
      case 19: {
        char buf[512];
        // The capacity runs from 0 to 510, always within the 512-byte buffer, so the store's
        // truncation is tried at many lengths, including zero.
        size_t cap = a.u8() * 2u;
        copy_text_layout(*g->layout_store, nullptr, buf, cap);
        break;
      }
    }
  }
  // This runs even when the input gives no steps, so every input copies the layout store at least
  // once.
  char buf[64];
  copy_text_layout(*g->layout_store, nullptr, buf, sizeof buf);
  return 0;
}
