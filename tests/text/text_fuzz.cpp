// Random message text under random text settings: sizes, spacings, window
// rectangles, cursor, layer, encoding and conventions all come from the
// input. Drawing, wrapping, page waits and the line feed must stay inside
// the layers and never overflow, whatever the values.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/config.h"
#include "core/vorn/text.h"
#include "core/vorn/vorn.h"
#include "fixtures/fake_host.h"
#include "fixtures/scenario_asm.h"
#include "fixtures/temp_dir.h"

using namespace tessel3;

namespace {

struct World {
  fixtures::TempDir dir;
  std::unique_ptr<Interpreter> ctx;
  World() {
    fixtures::write_scenario(dir, {fixtures::PageAsm(fixtures::ExprGen::Tes3).build()});
    GameIdentity id;
    id.game = 50;
    auto r = interpreter_build(config_default(), id, gamefs_new(dir.path()), 1);
    if (!r) std::abort();
    ctx = std::move(*r);
  }
};

// Reads settings from the front of the input; missing bytes read 0.
struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t u8() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  int32_t i32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(u8()) << (8 * i);
    return int32_t(v);
  }
  // Mostly screen-sized values, sometimes anything.
  int32_t coord() {
    const uint8_t kind = u8();
    const int32_t v = i32();
    return (kind & 3) == 0 ? v : int32_t(int16_t(v & 0xFFFF)) % 800;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  Interpreter& c = *world.ctx;
  Reader r{data, size};
  const uint8_t flags = r.u8();
  c.encoding = TextEncoding(r.u8() % 6);
  c.identity.alt_english = flags & 1;
  c.half_width_text = (flags & 2) != 0;
  c.wait_mark = (flags & 4) != 0;
  c.text_wait = (flags & 8) != 0;
  c.graphics->dst_layer = (flags & 16) ? 1 : 0;
  c.custom_wait_mark = (flags >> 5) & 1;
  c.text_delay_ms = r.u8();
  // One read a statement: as operands of one expression the reads would come
  // in the compiler's order.
  const uint8_t size_lo = r.u8();
  const uint8_t size_hi = r.u8();
  c.size_percent = uint16_t(size_lo | (size_hi << 8));
  c.default_size_percent = uint16_t(50 + r.u8() % 151);
  c.text_size = r.coord();
  c.line_spacing = r.coord();
  c.current_window = 1 + r.u8() % 11;
  WindowRecord& w = c.windows[size_t((c.current_window - 1) % 10)];
  const int32_t x1 = r.coord(), y1 = r.coord(), x2 = r.coord(), y2 = r.coord();
  window_set_rect(w, x1, y1, x2, y2, (flags & 64) != 0, (flags & 128) != 0);
  c.text_x = r.coord();
  c.text_y = r.coord();
  c.line_start_x = r.coord();
  c.line_height_max = r.coord();
  c.menu_item_text.reset();
  c.quit = false;
  c.exit_code = 0;

  fixtures::FakeHost host;
  // Page waits end after a click; a host that stops answering ends the run.
  host.keys = {{0, 0}, {40, 0x10}, {60, 0}, {100, 0x10}, {120, 0}};
  host.deadline_ms = 400;
  const Bytes text(r.p, r.p + r.n);
  draw_message_text(c, host, text, c.text_wait);
  c.quit = false;
  text_line_feed(c, c.current_window);
  draw_wait_mark(c, host, c.current_window);
  window_clear(c, host, c.current_window, true);
  return 0;
}
