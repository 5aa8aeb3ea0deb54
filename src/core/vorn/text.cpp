// Message text: reading the text bytes of a command, turning them into
// character codes, handing them to the text hook, drawing them at the text
// cursor (as they stand at the designed size, laid out again with word-aware
// wrapping at any other size), marking the message as read, the line feed of
// the text cursor and the host text prompt.
#include "core/vorn/text.h"

#include <algorithm>
#include <string_view>

#include "core/graphics/text_draw.h"
#include "core/vorn/vorn.h"

namespace tessel3 {

namespace {

// The half-width katakana U+FF61..U+FF9F as full-width hiragana and
// punctuation, in code order.
constexpr std::u16string_view kHalfKanaToHiragana =
    u"。「」、・をぁぃぅぇぉゃゅょっーあいうえおかきくけこさしすせそたちつてと"
    u"なにぬねのはひふへほまみむめもやゆよらりるれろわん゛゜";
static_assert(kHalfKanaToHiragana.size() == 0xFF9F - 0xFF61 + 1);

// The 62 single-byte letters of the English releases, indexed by byte - 0xA0
// (0xA1 is handled apart).
constexpr std::string_view kAltEnglish =
    " ?[]!?ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz',.\"";
static_assert(kAltEnglish.size() == 0xDD - 0xA0 + 1);

bool is_space_code(uint16_t c) { return c == 0x0020 || c == 0x3000; }

constexpr int64_t kCoordLimit = int64_t(1) << 24;
int32_t coord(int64_t v) { return int32_t(std::clamp<int64_t>(v, -kCoordLimit, kCoordLimit)); }

// Scaled size in pixels: (percent x size + 50) / 100.
int64_t scaled(int64_t percent, int64_t size) { return (percent * size + 50) / 100; }

bool skipping(const Interpreter& ctx) { return ctx.msgskip.message_read && ctx.msgskip.skip_active; }

int32_t limit_height(const Interpreter& ctx) { return ctx.graphics->dst_layer == 1 ? kLayerHeight : ctx.graphics->screen_height; }

bool cursor_on_screen(const Interpreter& ctx, int64_t x, int64_t y) {
  return x >= 0 && x < ctx.graphics->screen_width && y >= 0 && y < limit_height(ctx);
}

// The per-character delay of slow text; a pressed key may end it early.
void character_delay(Interpreter& ctx, EngineHost& host) {
  const uint32_t t0 = host.now_ms();
  if (ctx.quit) return;
  for (;;) {
    const uint32_t keys = poll_input_keys(ctx, host, false);
    if (keys != 0 && ctx.key_ends_wait) return;
    if (int32_t(host.now_ms() - (t0 + ctx.text_delay_ms)) >= 0) return;
    pump_and_wait(ctx, host, 16);
    if (ctx.quit) return;
  }
}

// Moves the text cursor to the start of the next line (without the window
// test of text_line_feed).
void line_advance(Interpreter& ctx) {
  const int64_t S = ctx.size_percent;
  int64_t f = ctx.text_size, s = ctx.line_spacing;
  if (S != 100 && cursor_on_screen(ctx, ctx.line_start_x, ctx.text_y)) {
    f = scaled(S, ctx.text_size);
    s = scaled(S, ctx.line_spacing);
  }
  ctx.text_x = ctx.line_start_x;
  ctx.text_y = coord(int64_t(ctx.text_y) + s + std::max<int64_t>(f, ctx.line_height_max));
  ctx.line_height_max = 0;
}

void draw_plain(Interpreter& ctx, EngineHost& host, const std::vector<uint16_t>& codes, bool slow, uint8_t layer) {
  Graphics& gfx = *ctx.graphics;
  const int32_t f = ctx.text_size;
  ctx.line_height_max = std::max(ctx.line_height_max, f);
  if (!slow) {
    ctx.text_x = draw_text_run(gfx, layer, ctx.text_x, ctx.text_y, codes, f, ctx.text_colour);
    return;
  }
  // Pieces of leading spaces and one other character; a final run of spaces
  // is a piece of its own.
  size_t i = 0;
  while (i < codes.size()) {
    size_t end = i;
    while (end < codes.size() && codes[end] == 0x0020) ++end;
    if (end < codes.size()) ++end;
    std::span<const uint16_t> piece(codes.data() + i, end - i);
    ctx.text_x = draw_text_run(gfx, layer, ctx.text_x, ctx.text_y, piece, f, ctx.text_colour);
    i = end;
    if (!skipping(ctx)) {
      character_delay(ctx, host);
      if (ctx.quit) return;
    }
  }
}

void draw_laid_out(Interpreter& ctx, EngineHost& host, const std::vector<uint16_t>& codes, bool slow, uint8_t layer) {
  Graphics& gfx = *ctx.graphics;
  const int64_t S = ctx.size_percent;
  const int64_t f = ctx.text_size;
  const int64_t limit_h = limit_height(ctx);
  const int64_t line_h = std::max<int64_t>(1, scaled(S, f));

  const WindowRecord* win = nullptr;
  if (layer == 0 && ctx.current_window >= 1 && ctx.current_window <= 10) {
    const WindowRecord& w = ctx.windows[size_t(ctx.current_window - 1)];
    if (w.x1 <= ctx.line_start_x && ctx.line_start_x <= w.x2 && w.y1 <= ctx.text_y && ctx.text_y <= w.y2) win = &w;
  }
  int64_t right, bottom, cap;
  if (win) {
    right = int64_t(win->x2) + 1;
    bottom = std::max<int64_t>(std::min<int64_t>(gfx.screen_height, int64_t(win->y1) + line_h + 2), int64_t(win->y2) + 1);
    cap = std::min<int64_t>(bottom - win->y1 - 2, right - ctx.line_start_x);
  } else {
    const int64_t K = std::clamp<int64_t>(ctx.line_start_x, 0, std::max(gfx.screen_width - 1, 0));
    right = std::max<int64_t>(int64_t(gfx.screen_width) - 8, K + 1);
    bottom = std::max({std::min<int64_t>(limit_h, int64_t(ctx.text_y) + line_h), limit_h - 8, int64_t(ctx.text_y) + 1});
    cap = std::min<int64_t>(right - K, bottom - ctx.text_y);
  }
  cap = std::max<int64_t>(cap, 1);
  const int64_t mark = win ? wait_mark_size(*win, ctx.size_percent) : 1;

  auto size_now = [&]() -> int32_t {
    const int64_t raw = S * f + 50;
    if (raw < 100) return 1;
    return int32_t(std::min<int64_t>({cap, raw / 100, kCoordLimit}));
  };
  auto advance_of = [&](uint16_t c, int32_t size) -> int64_t {
    if (c >= kBitmapGlyphFirst && c <= kBitmapGlyphLast) return size;
    return rasterize_glyph(gfx, size, c).advance;
  };
  auto page_full = [&](int32_t size) { return win && bottom < int64_t(ctx.text_y) + size; };

  for (size_t i = 0; i < codes.size(); ++i) {
    const uint16_t c = codes[i];
    int32_t size = size_now();
    int64_t advance = advance_of(c, size);

    int64_t limit_x = right;
    if (win && ctx.wait_mark && bottom - mark <= int64_t(ctx.text_y) + size) {
      // Room for the key-wait mark on the window's last line.
      limit_x = std::max<int64_t>(int64_t(ctx.line_start_x) + size, right - mark - 1);
    }

    // A word that fits on a line moves to the next line whole.
    if (is_word_char(c) && (i == 0 || !is_word_char(codes[i - 1]))) {
      int64_t width = 0;
      for (size_t j = i; j < codes.size() && is_word_char(codes[j]); ++j) width += advance_of(codes[j], size);
      if (width <= limit_x - ctx.line_start_x) advance = width;
    }

    if (ctx.line_start_x < ctx.text_x && limit_x < int64_t(ctx.text_x) + advance) {
      line_advance(ctx);
      if (is_space_code(c)) {
        // The space that wrapped is not drawn, so the new line starts flush.
        if (page_full(size)) {
          wait_click(ctx, host);
          if (ctx.quit) return;
        }
        continue;
      }
    }
    if (page_full(size)) {
      wait_click(ctx, host);
      if (ctx.quit) return;
      size = size_now();
    }

    ctx.line_height_max = std::max(ctx.line_height_max, size);
    const uint16_t one[1] = {c};
    ctx.text_x = draw_text_run(gfx, layer, ctx.text_x, ctx.text_y, one, size, ctx.text_colour);

    if (slow && layer == 0 && !is_space_code(c) && !skipping(ctx)) {
      character_delay(ctx, host);
      if (ctx.quit) return;
    }
  }
}

// Marks the message that ends at the read cursor as read; tells the host
// when the read state changed or skipping stopped.
void mark_message_read(Interpreter& ctx, EngineHost& host) {
  MsgSkip& ms = ctx.msgskip;
  const bool fresh = msgskip_mark(ms, uint32_t(ctx.scenario.page), uint32_t(ctx.scenario.addr));
  const bool was_read = ms.message_read;
  bool skip_stopped = false;
  if (fresh) {
    if (ms.options & 1) {
      ms.message_read = true;
    } else if (ms.options & 2) {
      ms.message_read = false;
      skip_stopped = ms.skip_active;
      ms.skip_active = false;
    } else {
      ms.message_read = false;
    }
  } else {
    ms.message_read = true;
  }
  if (ms.message_read != was_read || skip_stopped) host.report_skip(ms.message_read, ms.skip_active);
}

}  // namespace

uint16_t to_full_width(uint16_t c) {
  switch (c) {
    case 0x0020: return 0x3000;
    case 0x0022: return 0x201D;
    case 0x0027: return 0x2019;
    case 0x005C: return 0xFFE5;
    case 0x0060: return 0x2018;
    default: break;
  }
  if (c >= 0x0021 && c <= 0x007E) return uint16_t(c + 0xFEE0);
  if (c >= 0xFF61 && c <= 0xFF9F) return uint16_t(kHalfKanaToHiragana[c - 0xFF61]);
  return c;
}

uint16_t to_half_width(uint16_t c) {
  switch (c) {
    case 0x3000: return 0x0020;
    case 0x2018: return 0x0060;
    case 0x2019: return 0x0027;
    case 0x201D: return 0x0022;
    case 0xFFE5: return 0x005C;
    case 0x007E: return 0xFF5E;
    case 0xFF02: case 0xFF07: case 0xFF3C: case 0xFF40: return c;
    default: break;
  }
  if (c >= 0xFF01 && c <= 0xFF5D) return uint16_t(c - 0xFEE0);
  if (c >= 0xFF61 && c <= 0xFF9F) return to_full_width(c);
  return c;
}

bool is_word_char(uint16_t c) {
  static constexpr std::pair<uint16_t, uint16_t> kRanges[] = {
      {0x0021, 0x007E}, {0x00C0, 0x024F}, {0x0370, 0x052F}, {0x0590, 0x05FF}, {0x0600, 0x06FF},
      {0x0750, 0x077F}, {0x08A0, 0x08FF}, {0x1100, 0x11FF}, {0x3130, 0x318F}, {0xAC00, 0xD7AF},
      {0xFB50, 0xFDFF}, {0xFE70, 0xFEFF}, {0xFF01, 0xFF5E}};
  for (const auto& [lo, hi] : kRanges) {
    if (c >= lo && c <= hi) return true;
  }
  return false;
}

std::vector<uint16_t> message_to_codes(const Interpreter& ctx, std::span<const uint8_t> bytes) {
  std::vector<uint16_t> codes;
  codes.reserve(bytes.size());
  const bool alt = ctx.identity.alt_english != 0;
  ByteCursor cur{ByteSpan(bytes.data(), bytes.size()), 0};
  while (cur.remaining() > 0) {
    if (alt) {
      const uint8_t b = bytes[cur.pos];
      if (b == 0x20) {
        codes.push_back(0x0020);
        cur.pos += 1;
        continue;
      }
      if (b == 0xA1) {
        codes.push_back(0xFF61);
        cur.pos += 1;
        continue;
      }
      if (b >= 0xA0 && b <= 0xDD) {
        codes.push_back(uint16_t(uint8_t(kAltEnglish[b - 0xA0])));
        cur.pos += 1;
        continue;
      }
      if (b == 0xDE || b == 0xDF) {
        cur.pos += 1;  // voiced-sound marks have no letter
        continue;
      }
      if (b == 0x85 && cur.remaining() >= 2) {
        const uint8_t t = bytes[cur.pos + 1];
        uint16_t code = 0;
        if (t >= 0x40 && t <= 0x7E) {
          code = uint16_t(t - 0x1F);
        } else if (t >= 0x80 && t <= 0x9E) {
          code = uint16_t(0x60 + (t & 0x1F));
        } else if (t >= 0x9F && t <= 0xDD) {
          code = uint16_t(0xFF61 + (t - 0x9F));
        }
        if (code != 0) {
          codes.push_back(code);
          cur.pos += 2;
          continue;
        }
      }
    }
    // Characters above U+FFFF keep their low 16 bits.
    const uint16_t code = uint16_t(decode_char(ctx.encoding, cur));
    codes.push_back(ctx.half_width_text ? to_half_width(code) : to_full_width(code));
  }
  return codes;
}

VmResult cmd_text(Interpreter& ctx, EngineHost& host) {
  Scenario& s = ctx.scenario;
  const uint8_t first = ctx.current_op;
  Bytes bytes;
  if (first == 0x22 || first == 0x27) {
    auto text = scenario_read_string(s, 200, ctx.encoding, first);
    if (!text) return std::unexpected(std::move(text.error()));
    bytes = std::move(*text);
  } else {
    // A run of characters starting with the command byte; the byte that
    // ends the run is left for the next fetch. Trail bytes are taken
    // whatever their value.
    uint8_t b = first;
    for (;;) {
      bytes.push_back(b);
      const size_t n = char_length(ctx.encoding, b);
      for (size_t i = 1; i < n; ++i) bytes.push_back(s.read_u8());
      if (s.addr >= s.current_length()) break;
      const uint8_t next = s.byte_at(s.addr);
      if (!(next == 0x20 || next >= 0x80)) break;
      b = s.read_u8();
    }
  }
  draw_message_text(ctx, host, bytes, ctx.text_wait);
  if (!ctx.menu_item_text) {
    if (ctx.identity.game < 14) ctx.waited_since_text = false;
    mark_message_read(ctx, host);
  }
  if (ctx.trace()) log_line(ctx, host, decode_to_utf8(ctx.encoding, bytes));
  return {};
}

void draw_message_text(Interpreter& ctx, EngineHost& host, const Bytes& bytes, bool slow) {
  if (bytes.empty()) return;
  const std::vector<uint16_t> codes = message_to_codes(ctx, bytes);
  if (ctx.menu_item_text) {
    ctx.menu_item_text->append(codes.begin(), codes.end());
    return;
  }
  for (uint16_t c : codes) {
    if (c >= kGaijiFirst && c <= kGaijiLast) continue;
    texthook_push_char(ctx.text_hook, int32_t(ctx.scenario.page), c);
  }
  flush_text_output(ctx, host);

  Graphics& gfx = *ctx.graphics;
  gfx.layout_block_key = "dialogue-0";
  gfx.overlay_role = kRoleDialogue;
  const uint8_t layer = gfx.dst_layer;
  if (ctx.size_percent == 100 || !cursor_on_screen(ctx, ctx.text_x, ctx.text_y)) {
    draw_plain(ctx, host, codes, slow, layer);
  } else {
    draw_laid_out(ctx, host, codes, slow, layer);
  }
}

bool text_line_feed(Interpreter& ctx, int32_t window) {
  const int64_t S = ctx.size_percent;
  const bool was_on_screen = cursor_on_screen(ctx, ctx.text_x, ctx.text_y);
  line_advance(ctx);
  if (window < 1 || window > 10) return false;
  const int64_t h = (S != 100 && was_on_screen) ? scaled(S, ctx.text_size) : int64_t(ctx.text_size);
  return int64_t(ctx.windows[size_t(window - 1)].y2) < int64_t(ctx.text_y) + h;
}

void prompt_string_register(Interpreter& ctx, EngineHost& host) {
  if (ctx.string_target < 1 || ctx.string_target > 10) return;
  host.present_frame(*ctx.graphics);
  Bytes& reg = ctx.string_registers[size_t(ctx.string_target - 1)];
  const std::string initial = decode_to_utf8(ctx.encoding, ByteSpan(reg.data(), reg.size()));
  std::optional<std::string> answer = host.prompt_text(initial, ctx.prompt_max_len, ctx.encoding);
  if (!answer) return;
  // The host may answer more than it was allowed; keep the first
  // prompt_max_len characters. Message text holds 16-bit codes, so a
  // character beyond them becomes the unmapped-character mark.
  std::string kept;
  ByteCursor cur{as_bytes(std::string_view(*answer)), 0};
  for (uint64_t count = 0; cur.remaining() > 0 && count < ctx.prompt_max_len; ++count) {
    uint32_t cp = decode_char(TextEncoding::Utf8, cur);
    if (cp > 0xFFFF) cp = kSjisUnmapped;
    append_utf8(kept, cp);
  }
  const std::string encoded = encode_from_utf8(kept, ctx.encoding);
  reg.assign(encoded.begin(), encoded.end());
}

}  // namespace tessel3
