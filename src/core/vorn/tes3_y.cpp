// The numbered sub-commands of the Tessel 3 command Y: waits, random numbers,
// fades, sound and PCM control, display and text settings, cursor and
// pointer operations, call-stack edits, dates and the game's exit.
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "core/graphics/cursor.h"
#include "core/graphics/draw.h"
#include "core/msgskip.h"
#include "core/vorn/text.h"
#include "core/vorn/vorn.h"
#include "core/vorn/window.h"

namespace tessel3 {

// Copies register reg (1 to 10; any other value draws nothing), so the padding never changes the
// register itself. It counts characters in the scenario encoding, not bytes, and adds ASCII spaces
// up to width. For example, width 5 and a register of three two-byte characters gives two spaces,
// not none. The text is drawn at once, never slowly.
void print_string_register_padded(Interpreter& ctx, EngineHost& host, int32_t reg, size_t width) {
  if (reg < 1 || reg > 10) return;
  Bytes text = ctx.string_registers[size_t(reg - 1)];
  const size_t have = count_chars(ctx.encoding, ByteSpan(text.data(), text.size()));
  if (have < width) text.insert(text.end(), width - have, uint8_t(' '));
  draw_message_text(ctx, host, text, false);
}

namespace {

// An index past the end of the variables is ignored. The value keeps only its low 16 bits, so
// 70000 stores 4464.
void set_var(Interpreter& ctx, size_t index, uint32_t value) {
  if (index < ctx.variables.size()) ctx.variables[index] = uint16_t(value);
}

// Timed wait of v sixtieths of a second; a key ends it while key_ends_wait
// is set. Variable 0 keeps the last key bits read.
void timed_wait(Interpreter& ctx, EngineHost& host, uint16_t v) {
  if (ctx.quit) return;
  // Sixtieths of a second become milliseconds: v 60 gives 1000 ms and v 1 gives 16 ms. With v 0
  // the loop still polls the keys once before it returns.
  const uint32_t end = host.now_ms() + uint32_t(v) * 1000u / 60u;
  for (;;) {
    const uint32_t keys = poll_input_keys(ctx, host, true);
    ctx.variables[0] = uint16_t(keys);
    if (keys != 0 && ctx.key_ends_wait) return;
    // The signed difference keeps the deadline test right when now_ms wraps past 2^32.
    if (int32_t(host.now_ms() - end) >= 0) return;
    pump_and_wait(ctx, host, 16);
    if (ctx.quit) return;
  }
}

// Fade duration in ms: v steps of 16/60 of a second, in 64 bits so that no
// large v overflows.
uint32_t fade_duration(uint16_t v) { return uint32_t(uint64_t(v) * 16000u / 60u); }

void set_cg_flags(Interpreter& ctx, uint8_t flags) {
  // Only the low three bits are kept: bit 0 draws, bit 1 applies the palette and bit 2 reads the
  // palette. Graphics gets each bit as its own flag.
  ctx.cg_flags = flags & 7;
  Graphics& g = *ctx.graphics;
  g.cg_flag_draw = ctx.cg_flags & 1;
  g.cg_flag_apply_palette = (ctx.cg_flags >> 1) & 1;
  g.cg_flag_read_palette = (ctx.cg_flags >> 2) & 1;
}

// v 2 to 5 give 24, 32, 48 and 64 pixels. Any other v, including 0 and 1, gives 16.
int32_t text_size_for(uint16_t v) {
  switch (v) {
    case 2: return 24;
    case 3: return 32;
    case 4: return 48;
    case 5: return 64;
    default: return 16;
  }
}

void read_pointer(Interpreter& ctx, EngineHost& host) {
  const PointerPosition p = poll_pointer(ctx, host);
  // The pointer is clamped to a 640x480 screen. Y 70,3 warps back to the values stored in
  // variables 57 and 58.
  set_var(ctx, 57, uint32_t(std::clamp(p.x, 0, 639)));
  set_var(ctx, 58, uint32_t(std::clamp(p.y, 0, 479)));
  const uint32_t keys = poll_input_keys(ctx, host, true);
  set_var(ctx, 0, keys);
  // The key bits are stored in variable 0 first; a key in the low eight bits then also waits on
  // wait_input_release.
  if ((keys & 0xFF) != 0) wait_input_release(ctx, host, 255);
}

void set_cursor(Interpreter& ctx, EngineHost& host, uint16_t v) {
  Graphics& g = *ctx.graphics;
  // The number is kept even when it names no loaded image.
  g.current_cursor = v;
  // Only a loaded slot from 1 to kCursorSlots hands the host a clone of its image. v 0, a larger v
  // or an empty slot hands it nullptr.
  if (v >= 1 && v <= kCursorSlots && g.cursor_images[v - 1]) {
    const CursorImage copy = clone_cursor_image(*g.cursor_images[v - 1]);
    host.set_cursor(&copy);
  } else {
    host.set_cursor(nullptr);
  }
}

size_t count_frames(const Scenario& s, FrameKind kind) {
  // Counts every frame of that kind on the whole call stack, not only the top run.
  return size_t(std::count_if(s.stack.begin(), s.stack.end(), [kind](const CallFrame& f) { return f.kind == kind; }));
}

// The music archive carries the PCM of games 59, 61 and 67 when they ship
// neither of the two PCM archives.
bool archive_pcm_available(const Interpreter& ctx) {
  const int g = ctx.identity.game;
  if (g != 59 && g != 61 && g != 67) return false;
  const SoundFacts f = ctx.sound->facts();
  return f.music_archive_has_entries && !f.wav_archive_has_entries && !f.effect_archive_has_entries;
}

// n 83 plays archive entry v and blocks until it ends or the game quits. n 84 plays the entry kept
// in the 1-based slot v, or stops PCM when that slot is empty or out of range. n 85 to 89 fill
// slots 0 to 4, and v 0 clears them all. For example, Y 86,12 then Y 84,2 plays entry 12.
void archive_pcm(Interpreter& ctx, EngineHost& host, uint16_t n, uint16_t v) {
  SoundManager& sound = *ctx.sound;
  if (n == 83) {
    const bool started = sound_play_archive_pcm(sound, v, *ctx.fs, 1);
    // If the entry did not start, there is nothing to wait for.
    if (!started) return;
    while (!ctx.quit && sound_pcm_playing(sound)) pump_and_wait(ctx, host, 16);
  } else if (n == 84) {
    if (v >= 1 && v <= ctx.archive_pcm_slots.size() && ctx.archive_pcm_slots[v - 1] > 0) {
      sound_play_archive_pcm(sound, ctx.archive_pcm_slots[v - 1], *ctx.fs, 1);
    } else {
      sound_stop_pcm(sound);
    }
  } else if (v != 0) {
    ctx.archive_pcm_slots[size_t(n - 85)] = v;
  } else {
    ctx.archive_pcm_slots.fill(0);
  }
}

void local_date_time(Interpreter& ctx) {
  // Sets variables 1 to 7 to year, month 1 to 12, day, hour, minute, second and weekday. If
  // localtime_r fails, they are left as they were.
  const std::time_t secs = std::chrono::system_clock::to_time_t(ctx.wall_clock());
  std::tm tm{};
  if (!::localtime_r(&secs, &tm)) return;
  set_var(ctx, 1, uint32_t(tm.tm_year + 1900));
  set_var(ctx, 2, uint32_t(tm.tm_mon + 1));
  set_var(ctx, 3, uint32_t(tm.tm_mday));
  set_var(ctx, 4, uint32_t(tm.tm_hour));
  set_var(ctx, 5, uint32_t(tm.tm_min));
  set_var(ctx, 6, uint32_t(tm.tm_sec));
  // tm_wday counts Sunday as 0, so the stored weekday runs from 1 (Sunday) to 7.
  set_var(ctx, 7, uint32_t(tm.tm_wday + 1));
}

void slot_date(Interpreter& ctx, uint16_t v) {
  SlotTime t;
  // Only save slots 1 to 26 are read. Any other v, or a slot without a time, gives the values of a
  // default SlotTime. Variable 7 is not touched.
  if (v >= 1 && v <= 26) t = save_slot_time(*ctx.fs, v);
  if (!t.present) t = SlotTime{};
  set_var(ctx, 1, uint16_t(t.year));
  set_var(ctx, 2, t.month);
  set_var(ctx, 3, t.day);
  set_var(ctx, 4, t.hour);
  set_var(ctx, 5, t.minute);
  set_var(ctx, 6, t.second);
}

void set_screen_height(Interpreter& ctx, EngineHost& host, uint16_t v) {
  Graphics& g = *ctx.graphics;
  // v 0 selects 400 lines and any other v 480. An unchanged height returns before any redraw or
  // resize.
  const int32_t h = v == 0 ? 400 : 480;
  if (g.screen_height == h) return;
  g.screen_height = h;
  g.window_height = h;
  // The whole screen at the new height is marked dirty. The host keeps the window width and gets
  // only the new height.
  g.dirty_x = 0;
  g.dirty_y = 0;
  g.dirty_w = g.screen_width;
  g.dirty_h = h;
  g.dirty = true;
  host.set_screen_size(g.window_width, h);
}

void unimplemented(Interpreter& ctx, uint16_t n, uint16_t v) {
  char buf[64];
  // 64 bytes hold the fixed text plus two five-digit operands.
  std::snprintf(buf, sizeof buf, "Unimplemented command: Y %u, %u", unsigned(n), unsigned(v));
  warn(ctx, buf);
}

}  // namespace

// n picks the sub-command and v is its operand. Query results go back through variable 0, or
// through variables 1 to 7.
void tes3_y_subcommand(Interpreter& ctx, EngineHost& host, uint16_t n, uint16_t v) {
  Graphics& g = *ctx.graphics;
  SoundManager& sound = *ctx.sound;
  auto& var = ctx.variables;
  switch (n) {
    case 1:
      window_clear(ctx, host, ctx.current_window, v == 0);
      return;
    case 2: {
      size_t first = 0;
      size_t last = 0;
      // v 0 clears variables 1 to 20, v 1 clears 21 to 40 and v 2 clears 41 to 56. Any other v
      // clears nothing.
      if (v == 0) {
        first = 1, last = 20;
      } else if (v == 1) {
        first = 21, last = 40;
      } else if (v == 2) {
        first = 41, last = 56;
      } else {
        return;
      }
      // last + 1 is needed because std::fill stops before its end iterator, and the range includes
      // last.
      std::fill(var.begin() + ptrdiff_t(first), var.begin() + ptrdiff_t(last + 1), uint16_t(0));
      return;
    }
    case 3:
      // 10000 and 10001 only switch whether a key may end waits. Every other v is a wait length.
      if (v == 10000) {
        ctx.key_ends_wait = false;
      } else if (v == 10001) {
        ctx.key_ends_wait = true;
      } else {
        timed_wait(ctx, host, v);
      }
      return;
    case 4:
      // v 0 stores 0 without calling random_1_to.
      var[0] = v == 0 ? 0 : random_1_to(ctx, v);
      return;
    // These sub-commands are accepted and do nothing, with no warning.
    case 5:
    case 6:
    case 15:
    case 21:
    case 22:
    case 23:
    case 24:
    case 33:
    case 106:
    case 233:
    case 235:
    case 237:
    case 241:
      return;
    case 7:
      draw_numbered_box(ctx, v);
      return;
    case 8:
      ctx.string_target = v;
      return;
    case 10:
      g.palette_skip_cgs.insert(v);
      return;
    case 13:
      // v below 2 means no delay. Otherwise it is (v - 1) sixtieths: v 2 gives 16 ms and v 61
      // gives 1000 ms.
      ctx.text_delay_ms = v < 2 ? 0 : (uint32_t(v) * 1000u - 1000u) / 60u;
      return;
    case 14:
      // Only v 2 asks whether the playlist has entries. Every other v answers 1.
      var[0] = v == 2 ? (sound.facts().playlist_size > 0 ? 1 : 0) : 1;
      return;
    case 16:
      sound_stop_music(sound);
      return;
    case 17:
      // Any v other than 0 answers 0 without checking the music.
      var[0] = v != 0 ? 0 : (sound_music_playing(sound) ? 1 : 0);
      return;
    case 18: {
      const MusicProgress p = sound_music_progress(sound);
      var[1] = uint16_t(p.marker);
      var[2] = uint16_t(p.loop_state);
      return;
    }
    case 19:
      sound.set_next_play_count(v);
      return;
    case 25:
      ctx.menu_text_size = text_size_for(v);
      return;
    case 26:
      ctx.text_size = text_size_for(v);
      return;
    case 27:
      ctx.prompt_max_len = v;
      prompt_string_register(ctx, host);
      return;
    case 28:
      // v 0 gives a spacing of 2 pixels and any other v gives 0.
      ctx.line_spacing = v == 0 ? 2 : 0;
      return;
    case 30:
      g.src_layer = v != 0 ? 1 : 0;
      return;
    case 31:
      g.dst_layer = v != 0 ? 1 : 0;
      return;
    case 32:
      var[0] = std::min<uint16_t>(v, 480);
      return;
    case 40:
    case 42:
      // 40 and 42 fade in, and 41 and 43 fade out. Only 43 passes true to fade_out.
      fade_in(ctx, host, fade_duration(v));
      return;
    case 41:
    case 43:
      fade_out(ctx, host, fade_duration(v), n == 43);
      return;
    case 45:
      // Keeps bits 0 and 2 and sets bit 1 from v. With cg_flags 7 and v 0 the result is 5.
      set_cg_flags(ctx, uint8_t((ctx.cg_flags & 5) | (v != 0 ? 2 : 0)));
      return;
    case 46:
      set_cg_flags(ctx, uint8_t(v & 7));
      return;
    case 60:
      // v 400 gives scroll 0 and v 480 gives 80. A v below 400 scrolls negative.
      g.scroll_y = int32_t(v) - 400;
      return;
    case 61: {
      // The pixel is at (variable 1, variable 2), on layer 1 when variable 3 is nonzero. v nonzero
      // writes the low byte of variable 0, and v 0 reads the pixel into variable 0.
      const uint8_t layer = var[3] != 0 ? 1 : 0;
      if (v != 0) {
        set_pixel(g, layer, var[1], var[2], uint8_t(var[0] & 0xFF));
      } else {
        var[0] = get_pixel(g, layer, var[1], var[2]);
      }
      return;
    }
    case 70:
      // v 2 reads the pointer. v 3 warps only while pointer_warp is set. Any other v is ignored.
      if (v == 2) {
        read_pointer(ctx, host);
      } else if (v == 3 && ctx.pointer_warp) {
        host.warp_pointer(var[57], var[58]);
      }
      return;
    case 71:
      ctx.pointer_step = v;
      return;
    case 72:
      load_cursor_images(g, *ctx.fs, v, ctx.cg_flags);
      report_palette_change(ctx);
      return;
    case 73:
      set_cursor(ctx, host, v);
      return;
    case 80:
      // v 0 counts label frames and v 1 counts page frames. Any other v leaves variable 0
      // unchanged.
      if (v == 0) var[0] = uint16_t(count_frames(ctx.scenario, FrameKind::Label));
      if (v == 1) var[0] = uint16_t(count_frames(ctx.scenario, FrameKind::Page));
      return;
    case 81:
      if (v == 0) scenario_drop_last_label_frame(ctx.scenario);
      if (v == 1) scenario_drop_last_page_frame(ctx.scenario);
      return;
    case 82:
      if (v == 0) scenario_drop_label_frames(ctx.scenario);
      if (v == 1) scenario_drop_page_frames(ctx.scenario);
      return;
    case 83:
    case 84:
    case 85:
    case 86:
    case 87:
    case 88:
    case 89:
      // Outside games 59, 61 and 67, or with a PCM archive present, these sub-commands only warn.
      if (archive_pcm_available(ctx)) {
        archive_pcm(ctx, host, n, v);
      } else {
        unimplemented(ctx, n, v);
      }
      return;
    case 100:
      var[0] = v;
      return;
    case 101:
      // Y 101 picks a bank index, Y 102 stores a value there and Y 103 plays the stored value,
      // passing v along. An index past the bank is ignored by both.
      ctx.pcm_bank_index = v;
      return;
    case 102:
      if (ctx.pcm_bank_index < ctx.pcm_bank.size()) ctx.pcm_bank[ctx.pcm_bank_index] = v;
      return;
    case 103:
      if (ctx.pcm_bank_index < ctx.pcm_bank.size()) {
        sound_play_wav(sound, ctx.pcm_bank[ctx.pcm_bank_index], *ctx.fs, v);
      }
      return;
    case 104:
      sound_stop_pcm(sound);
      return;
    case 105:
      var[0] = sound_pcm_playing(sound) ? 1 : 0;
      return;
    case 221:
    case 222:
    case 223:
    case 224:
    case 225:
    case 226:
    case 227:
    case 228:
    case 229:
      // The width is n - 220, so Y 223,4 draws register 4 padded to three characters.
      print_string_register_padded(ctx, host, v, size_t(n - 220));
      return;
    case 230:
      ctx.clear_after_menu = v != 0;
      return;
    case 231:
      var[1] = 640;
      // Only v 1 reports the current screen height. Every other v reports 480.
      var[2] = uint16_t(v == 1 ? g.screen_height : 480);
      var[3] = ctx.identity.game == 59 ? 16 : 256;
      return;
    case 232:
      set_screen_height(ctx, host, v);
      return;
    case 234:
      ctx.menu_full_height = v != 0;
      return;
    case 236:
      var[0] = 1024;
      return;
    case 238:
      local_date_time(ctx);
      return;
    case 239:
      slot_date(ctx, v);
      return;
    case 240:
      ctx.half_width_text = v == 1;
      return;
    case 250:
      var[0] = 1;
      return;
    case 251:
      ctx.char_units = v == 0;
      return;
    case 252:
      var[0] = ctx.identity.game == 59 ? 4 : 8;
      return;
    case 253:
      ctx.wait_mark = v == 0;
      return;
    case 254:
      var[0] = ctx.identity.game == 65 ? 1 : 0;
      return;
    case 255:
      // v 1 exits with -1, and any other v exits with variable 0. Setting quit stops the wait
      // loops.
      ctx.exit_code = v == 1 ? -1 : int32_t(var[0]);
      ctx.quit = true;
      return;
    default:
      unimplemented(ctx, n, v);
      return;
  }
}

VmResult cmd_tes3_y(Interpreter& ctx, EngineHost& host) {
  // The two operands are read in order, n then v. An error in either returns before anything runs,
  // and every sub-command returns success.
  auto n = cali(ctx);
  if (!n) return std::unexpected(n.error());
  auto v = cali(ctx);
  if (!v) return std::unexpected(v.error());
  if (ctx.trace()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "Y %u,%u:", unsigned(*n), unsigned(*v));
    log_line(ctx, host, buf);
  }
  tes3_y_subcommand(ctx, host, *n, *v);
  return {};
}

}  // namespace tessel3
