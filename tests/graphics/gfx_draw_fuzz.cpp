// Drives the drawing primitives, overlays, rendering and the text-layout store
// with arbitrary scenario-sized values: nothing may read or write outside a
// buffer, overflow, or allocate without bound.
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

struct Args {
  ByteReader& r;
  int32_t i32() {
    // Mostly small values near the layer, sometimes the extremes.
    uint8_t sel = r.u8().value_or(0);
    if (sel < 200) return int32_t(int16_t(r.u16().value_or(0))) % 800;
    if (sel < 230) return r.i32().value_or(0);
    return sel & 1 ? INT32_MAX : INT32_MIN;
  }
  uint8_t u8() { return r.u8().value_or(0); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader r(std::span<const uint8_t>(data, size));
  Args a{r};
  GameIdentity id;
  id.game = a.u8() % 70;
  id.generation = uint8_t(1 + a.u8() % 3);
  auto g = graphics_new_blank(id);
  parse_gaiji(std::span<const uint8_t>(data, size), g->gaiji_glyphs);
  std::vector<uint32_t> frame(640 * 480);
  for (int steps = 0; steps < 64 && !r.at_end(); ++steps) {
    switch (a.u8() % 20) {
      case 0: copy_rect(*g, a.u8() % 3, a.u8() % 3, a.i32(), a.i32(), a.i32(), a.i32(), a.i32(), a.i32(), uint32_t(a.i32())); break;
      case 1: copy_vram_rect(*g, a.i32(), a.i32(), a.i32(), a.i32(), a.i32()); break;
      case 2: fill_rect(*g, a.u8() % 3, a.i32(), a.i32(), a.i32(), a.i32(), a.u8()); break;
      case 3: draw_box(*g, a.u8() % 3, a.i32(), a.i32(), a.i32(), a.i32(), a.u8()); break;
      case 4: draw_window_box(*g, a.i32(), a.i32(), a.i32(), a.i32(), a.u8() & 1, a.u8(), a.u8()); break;
      case 5: mesh_rect(*g, a.i32(), a.i32(), a.i32(), a.i32()); break;
      case 6: flood_fill(*g, a.i32(), a.i32(), a.u8()); break;
      case 7: set_pixel(*g, a.u8() % 3, a.i32(), a.i32(), a.u8()); break;
      case 8: {
        Image img = capture_rect(*g, a.i32(), a.i32(), a.i32() % 700, a.i32() % 500);
        resize_image(img, a.i32() % 700, a.i32() % 500);
        if (a.u8() & 1) img.pixels.resize(img.pixels.size() / 2);  // short buffer
        img.transparent = a.u8() & 1;
        std::optional<ImageRect> src;
        if (a.u8() & 1) src = ImageRect{a.i32(), a.i32(), a.i32(), a.i32()};
        draw_image(*g, a.u8() % 3, img, src, a.i32(), a.i32());
        break;
      }
      case 9: {
        std::vector<uint8_t> px(a.u8() * 4u, 5);
        draw_pixels(*g, a.u8() % 3, px, a.i32(), a.i32(), a.i32(), a.i32(), a.i32(), a.u8() & 1, a.u8());
        break;
      }
      case 10: {
        TextOverlay o;
        o.block_key = std::string(a.u8() % 80, char(a.u8()));
        o.code_point = a.i32();
        o.x = a.i32(); o.y = a.i32(); o.w = a.i32(); o.h = a.i32();
        o.role = a.u8();
        g->overlays[a.u8() & 1].push_back(std::move(o));
        break;
      }
      case 11: remove_text_overlays_in_rect(*g, a.u8() % 3, a.i32(), a.i32(), a.i32(), a.i32()); break;
      case 12: copy_text_overlays(*g, a.u8() % 3, a.u8() % 3, a.i32(), a.i32(), a.i32(), a.i32(), a.i32(), a.i32()); break;
      case 13: remove_text_overlays_by_tag(*g, a.u8() % 3, a.u8()); break;
      case 14: g->scroll_y = a.i32(); g->fade_level = a.i32(); g->fade_target = a.u8(); g->scanline = a.u8() & 1; break;
      case 15: g->screen_width = a.i32() % 700; g->screen_height = a.i32() % 500; break;
      case 16: render_frame_argb(*g, frame); break;
      case 17: {
        uint8_t rgb[9] = {a.u8(), a.u8(), a.u8(), a.u8(), a.u8(), a.u8(), a.u8(), a.u8(), a.u8()};
        set_palette_entries(*g, a.u8() * 2u, rgb);
        break;
      }
      case 18: build_cursor_images(*g); break;
      case 19: {
        char buf[512];
        size_t cap = a.u8() * 2u;
        copy_text_layout(*g->layout_store, nullptr, buf, cap);
        break;
      }
    }
  }
  char buf[64];
  copy_text_layout(*g->layout_store, nullptr, buf, sizeof buf);
  return 0;
}
