// The fervane2 save file "PSLEEP.DAT": its fixed 77,838-byte layout, the
// writer and reader, and the commands Q and L.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/output_file.h"
#include "core/vorn/fervane2.h"
#include "core/vorn/jump.h"
#include "core/vorn/save_slot.h"

namespace tessel3 {

namespace {

// The four header words sit 4 bytes apart from here. Each is a little-endian 16-bit value in the
// first 2 bytes of its 4: page + 1 at 112, last CG at 116, music at 120 and address at 124. The
// save_slot_header text fills the bytes before them.
constexpr size_t kHeaderWords = 112;
constexpr size_t kVarsAt = 128;
// 777 two-byte variables take 1,554 bytes, so they end at 1,682, exactly where the string slots
// begin.
constexpr size_t kSavedVars = 777;
constexpr size_t kSlotsAt = 1682;
// Each slot keeps up to 40 text bytes in a 42-byte stride. The 20 slots end at 2,522, where the 32
// page frames of 16 bytes begin.
constexpr size_t kSlotStride = 42;
constexpr size_t kSavedSlots = 20;
constexpr size_t kSlotText = 40;
// Page frames run to 3,034 (32 x 16) and their count byte follows. Then 16 label frames of 4 bytes
// end at 3,099, where the label count sits.
constexpr size_t kPageFramesAt = 2522;
constexpr size_t kPageFrameCountAt = 3034;
constexpr size_t kLabelFramesAt = 3035;
constexpr size_t kLabelFrameCountAt = 3099;
constexpr size_t kMaxPageFrames = 32;
constexpr size_t kMaxLabelFrames = 16;
constexpr size_t kMapBlockAt = 3100;
constexpr size_t kFillTileAt = 5012;
// The 57-byte extra block ends at 5,070. After it, 10,000 cells of 2 bytes and two 10,000-byte
// overlays bring the tiles to 45,070.
constexpr size_t kExtraBlockAt = 5013;
constexpr size_t kCellsAt = 5070;
constexpr size_t kOverlayAAt = 25070;
constexpr size_t kOverlayBAt = 35070;
constexpr size_t kTilesAt = 45070;
// Tile pages 128 to 191 are saved: 64 packed pages of 512 bytes from 45,070 end at 77,838, the
// whole file size.
constexpr size_t kFirstSavedTile = 128;
constexpr size_t kPackedPage = 512;

// Only the low 16 bits of v are stored, low byte first; 0x1234 becomes 0x34 then 0x12.
void put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v & 0xFF);
  b[at + 1] = uint8_t((v >> 8) & 0xFF);
}

uint16_t get16(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

// Four bit planes of 128 bytes; bits 4 to 7 of a pixel are not stored.
void pack_page(const uint8_t* px, uint8_t* out) {
  std::fill_n(out, kPackedPage, uint8_t(0));
  for (int32_t r = 0; r < 32; ++r) {
    for (int32_t c = 0; c < 32; ++c) {
      const uint8_t v = px[r * 32 + c];
      for (int32_t k = 0; k < 4; ++k) {
        // Plane k holds bit k of every pixel. Row r takes 4 bytes of the plane, and pixel c is bit
        // 0x80 >> (c % 8) of byte c / 8. Example: value 5 at row 1, column 10 sets 0x20 in bytes 5
        // and 261.
        if (v & (1 << k)) out[128 * k + 4 * r + c / 8] |= uint8_t(0x80 >> (c % 8));
      }
    }
  }
}

void unpack_page(const uint8_t* in, uint8_t* px) {
  for (int32_t r = 0; r < 32; ++r) {
    for (int32_t c = 0; c < 32; ++c) {
      // Pixels come back with bits 4 to 7 clear, so a pack followed by an unpack keeps only the
      // low four bits.
      uint8_t v = 0;
      for (int32_t k = 0; k < 4; ++k) {
        if (in[128 * k + 4 * r + c / 8] & (0x80 >> (c % 8))) v |= uint8_t(1 << k);
      }
      px[r * 32 + c] = v;
    }
  }
}

// At most the save's size from the file; a larger file is read no further.
std::optional<Bytes> read_bounded(GameFs& fs, bool in_save_root) {
  const int fd = gamefs_open(fs, kF2SaveName, in_save_root);
  if (fd < 0) return std::nullopt;
  Bytes data(kF2SaveSize);
  size_t have = 0;
  bool failed = false;
  while (have < data.size()) {
    const ssize_t n = ::read(fd, data.data() + have, data.size() - have);
    // A read cut short by a signal is retried rather than treated as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = true;
      break;
    }
    // End of file before the full size leaves a short buffer; callers reject any result shorter
    // than the save size.
    if (n == 0) break;
    have += size_t(n);
  }
  ::close(fd);
  if (failed) return std::nullopt;
  data.resize(have);
  return data;
}

// The word holds page + 1, so 5 gives page 4; both 0 and 1 give page 0.
uint64_t page_of_word(uint16_t w) { return w == 0 ? 0 : uint64_t(w) - 1; }

}  // namespace

Fervane2SaveImage fervane2_build_save(const Fervane2State& st, std::span<const uint16_t> variables,
                                      const Fervane2SaveHeader& header, std::span<const CallFrame> frames) {
  Fervane2SaveImage img;
  Bytes& b = img.bytes;
  // The image starts zeroed, so gaps, unused frame entries and slot bytes past a short text read
  // back as 0.
  b.assign(kF2SaveSize, 0);
  const SaveHeader text = save_slot_header(3);
  std::copy(text.begin(), text.end(), b.begin());
  put16(b, kHeaderWords, header.page_plus_one);
  put16(b, kHeaderWords + 4, header.last_cg);
  put16(b, kHeaderWords + 8, header.music);
  put16(b, kHeaderWords + 12, header.address);
  // Variables past the end of the given span are saved as 0, so a short list still fills all 777
  // words.
  for (size_t i = 0; i < kSavedVars; ++i) put16(b, kVarsAt + 2 * i, i < variables.size() ? variables[i] : 0);
  for (size_t k = 0; k < kSavedSlots; ++k) {
    const Bytes& s = st.string_slots[k];
    // Texts longer than 40 bytes are cut. A shorter text is followed by zero bytes, which the
    // reader uses as its end marker. Only the first 20 of the 30 slots are saved.
    std::copy_n(s.begin(), std::min(s.size(), kSlotText), b.begin() + long(kSlotsAt + kSlotStride * k));
  }
  size_t pages = 0, labels = 0;
  for (const CallFrame& f : frames) {
    if (f.kind == FrameKind::Page) {
      // Frames past 32 page entries or 16 label entries are skipped and counted in dropped_frames
      // for the caller to report.
      if (pages == kMaxPageFrames) {
        img.dropped_frames += 1;
        continue;
      }
      // The low 16 bits of page + 1: the same bytes as a page byte + 1 for
      // pages 0 to 255, and pages above 255 come back whole.
      const size_t at = kPageFramesAt + 16 * pages;
      put16(b, at, uint32_t((f.page + 1) & 0xFFFF));
      put16(b, at + 4, uint32_t(f.addr & 0xFFFF));
      pages += 1;
    } else {
      if (labels == kMaxLabelFrames) {
        img.dropped_frames += 1;
        continue;
      }
      // Label frames keep only their address; the reader gives them the header's page.
      put16(b, kLabelFramesAt + 4 * labels, uint32_t(f.addr & 0xFFFF));
      labels += 1;
    }
  }
  // Both counts fit in a byte because they stop at 32 and 16.
  b[kPageFrameCountAt] = uint8_t(pages);
  b[kLabelFrameCountAt] = uint8_t(labels);
  std::copy(st.map_block.begin(), st.map_block.end(), b.begin() + long(kMapBlockAt));
  b[kFillTileAt] = st.fill_tile;
  std::copy(st.extra_block.begin(), st.extra_block.end(), b.begin() + long(kExtraBlockAt));
  for (size_t i = 0; i < kF2Cells; ++i) put16(b, kCellsAt + 2 * i, st.cells[i]);
  std::copy(st.overlay_a.begin(), st.overlay_a.end(), b.begin() + long(kOverlayAAt));
  std::copy(st.overlay_b.begin(), st.overlay_b.end(), b.begin() + long(kOverlayBAt));
  for (size_t t = kFirstSavedTile; t < kF2TilePages; ++t) {
    pack_page(st.tile_pages.data() + t * kF2PageBytes, b.data() + kTilesAt + (t - kFirstSavedTile) * kPackedPage);
  }
  return img;
}

std::optional<Fervane2Loaded> fervane2_read_save(Fervane2State& st, std::span<const uint8_t> bytes,
                                                 std::span<uint16_t> variables) {
  // Bytes past the fixed size are ignored; a shorter input changes nothing and returns nullopt.
  if (bytes.size() < kF2SaveSize) return std::nullopt;
  const std::span<const uint8_t> b = bytes.first(kF2SaveSize);
  Fervane2Loaded out;
  out.header = {get16(b, kHeaderWords), get16(b, kHeaderWords + 4), get16(b, kHeaderWords + 8),
                get16(b, kHeaderWords + 12)};
  // A variables span shorter than 777 takes only its first entries; the rest of the saved words
  // are skipped.
  for (size_t i = 0; i < kSavedVars && i < variables.size(); ++i) variables[i] = get16(b, kVarsAt + 2 * i);
  for (size_t k = 0; k < kSavedSlots; ++k) {
    const uint8_t* s = b.data() + kSlotsAt + kSlotStride * k;
    // A slot with no zero in its 40 bytes is read as all 40.
    const uint8_t* end = std::find(s, s + kSlotText, uint8_t(0));
    st.string_slots[k].assign(s, end);
  }
  // A count byte above the limit is clamped, so the loop never reads past the frame area.
  const size_t pages = std::min<size_t>(b[kPageFrameCountAt], kMaxPageFrames);
  for (size_t i = 0; i < pages; ++i) {
    const size_t at = kPageFramesAt + 16 * i;
    out.stack.push_back(CallFrame{FrameKind::Page, page_of_word(get16(b, at)), get16(b, at + 4)});
  }
  // Label frames from the file are placed after all page frames, each on the page named in the
  // header.
  const uint64_t here = page_of_word(out.header.page_plus_one);
  const size_t labels = std::min<size_t>(b[kLabelFrameCountAt], kMaxLabelFrames);
  for (size_t i = 0; i < labels; ++i) {
    out.stack.push_back(CallFrame{FrameKind::Label, here, get16(b, kLabelFramesAt + 4 * i)});
  }
  std::copy_n(b.begin() + long(kMapBlockAt), st.map_block.size(), st.map_block.begin());
  st.fill_tile = b[kFillTileAt];
  std::copy_n(b.begin() + long(kExtraBlockAt), st.extra_block.size(), st.extra_block.begin());
  for (size_t i = 0; i < kF2Cells; ++i) st.cells[i] = get16(b, kCellsAt + 2 * i);
  std::copy_n(b.begin() + long(kOverlayAAt), kF2Cells, st.overlay_a.begin());
  std::copy_n(b.begin() + long(kOverlayBAt), kF2Cells, st.overlay_b.begin());
  for (size_t t = kFirstSavedTile; t < kF2TilePages; ++t) {
    unpack_page(b.data() + kTilesAt + (t - kFirstSavedTile) * kPackedPage, st.tile_pages.data() + t * kF2PageBytes);
  }
  return out;
}

VmResult fervane2_cmd_q(Interpreter& ctx, EngineHost& host, Fervane2State& st) {
  auto v = cali(ctx);
  if (!v) return std::unexpected(std::move(v.error()));
  const uint16_t n = *v;
  fervane2_trace(ctx, host, fervane2_text("Q ", {n}, ":"));
  // Only argument 1000 saves; any other value is noted once and the command does nothing else.
  if (n != 1000) {
    fervane2_note_once(ctx, host, st, fervane2_text("Q ", {n}, ""));
    return {};
  }
  const Scenario& s = ctx.scenario;
  // Without sound, or with a negative track, music is stored as 0, which the loader reads as
  // nothing to play.
  const int32_t music = ctx.sound ? ctx.sound->current_music() : 0;
  const Fervane2SaveHeader header{uint16_t((s.page + 1) & 0xFFFF), st.last_cg, uint16_t(music > 0 ? music : 0),
                                  uint16_t(s.addr & 0xFFFF)};
  Fervane2SaveImage img = fervane2_build_save(st, ctx.variables, header, s.stack);
  if (img.dropped_frames > 0) {
    warn(ctx, "PSLEEP.DAT: " + std::to_string(img.dropped_frames) + " call frames not saved");
  }
  std::optional<OutputFile> file = resolve_output_path(*ctx.fs, kF2SaveName, true);
  bool written = false;
  if (file) {
    file->data = std::move(img.bytes);
    written = write_file_atomic(*file);
  }
  // A failed write only warns; the command still returns success and save_writes is left
  // unchanged.
  if (!written) {
    warn(ctx, std::string("Cannot write ") + kF2SaveName);
    return {};
  }
  ctx.save_writes += 1;
  return {};
}

VmResult fervane2_cmd_l(Interpreter& ctx, EngineHost& host, Fervane2State& st) {
  auto v = cali(ctx);
  if (!v) return std::unexpected(std::move(v.error()));
  const uint16_t n = *v;
  fervane2_trace(ctx, host, fervane2_text("L ", {n}, ":"));
  if (n != 1000) {
    fervane2_note_once(ctx, host, st, fervane2_text("L ", {n}, ""));
    return {};
  }
  // The save root is tried first; the other location is read only when the file can't be opened or
  // read there.
  std::optional<Bytes> data = read_bounded(*ctx.fs, true);
  if (!data) data = read_bounded(*ctx.fs, false);
  // Variable 0 reports the outcome to the script: 0 for no usable save, 255 after a load.
  if (!data || data->size() < kF2SaveSize) {
    ctx.variables[0] = 0;
    return {};
  }
  // The saved position must be one the engine can run from before anything
  // changes: the page must exist and the address lie inside it.
  const std::span<const uint8_t> b(*data);
  const uint64_t page = page_of_word(get16(b, kHeaderWords));
  const uint16_t addr = get16(b, kHeaderWords + 12);
  Scenario& s = ctx.scenario;
  const PageLoad load = scenario_load_page(s, *ctx.fs, page);
  arm_fresh_page(ctx, page, load.newly_loaded);
  // Addresses 0 and 1, and any address at or past the page's end, are rejected before any
  // variable, slot or stack is touched.
  if (load.bytes == nullptr || addr < 2 || addr >= load.bytes->size()) {
    warn(ctx, "PSLEEP.DAT is damaged");
    ctx.variables[0] = 0;
    return {};
  }
  // The load works on a copy, which replaces ctx.variables only after fervane2_read_save succeeds.
  std::vector<uint16_t> vars = ctx.variables;
  std::optional<Fervane2Loaded> loaded = fervane2_read_save(st, b, vars);
  if (!loaded) {
    ctx.variables[0] = 0;
    return {};
  }
  ctx.variables = std::move(vars);
  ctx.variables[0] = 255;
  st.view_ready = 0;
  st.status_dirty = 1;
  st.pad_shown = 0;
  st.last_cg = loaded->header.last_cg;
  // Variable 776, the last one saved, gives the window background colour through its low byte.
  ctx.window_bg_colour = uint8_t(ctx.variables[776] & 0xFF);
  // The restored stack, page and address take effect together, so execution continues at the saved
  // position.
  s.stack = std::move(loaded->stack);
  s.page = page;
  s.jump(addr);
  if (loaded->header.music != 0) sound_play_music(*ctx.sound, loaded->header.music, *ctx.fs);
  return {};
}

}  // namespace tessel3
