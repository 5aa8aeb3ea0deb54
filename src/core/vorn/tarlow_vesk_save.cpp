// tarlow_vesk: the save file of Q and L (the game's own 5,005-byte block and
// 60 more explored-cell bitmaps, 89,005 bytes under the generic slot names)
// and the single-variable read of Y 82.
#include <unistd.h>

#include <cerrno>

#include "core/output_file.h"
#include "core/vorn/jump.h"
#include "core/vorn/save_slot.h"
#include "core/vorn/tarlow_vesk_internal.h"

namespace tessel3 {

using namespace tarlow;
namespace ts = tarlow_save;

namespace {

// Label frames are saved in at most 32 slots of 4 bytes each; a deeper label stack makes saving
// fail, and loading clamps the stored count to this.
constexpr size_t kLabelSlots = 32;
// Page frames are saved in at most 64 slots of 16 bytes each, with the same fail-on-save and
// clamp-on-load rule as the label slots.
constexpr size_t kPageSlots = 64;
// Number of explored-cell bitmaps copied from st.map_blocks into the image and back again on load.
constexpr size_t kSavedBlocks = 60;
// Each string register owns a 22-byte field but at most 21 bytes are written, so the last byte
// stays zero from the zero-filled image and ends the text on load.
constexpr size_t kStringField = 22;
constexpr size_t kStringKept = 21;

// Little-endian, low byte first, keeping only the low 16 bits; 0x1234 becomes 0x34 then 0x12. The
// caller keeps at + 1 inside the buffer.
void put16(Bytes& out, size_t at, uint32_t v) {
  out[at] = uint8_t(v & 0xFF);
  out[at + 1] = uint8_t((v >> 8) & 0xFF);
}

// Inverse of put16: the bytes 0x34, 0x12 read back as 0x1234.
uint16_t get16(const Bytes& in, size_t at) { return uint16_t(in[at] | (in[at + 1] << 8)); }

std::string slot_text(int32_t n) { return std::to_string(n); }

}  // namespace

// Builds the whole image in memory from a zero-filled buffer, so unused slots and padding stay
// zero. The page is stored one-based and stored_page undoes that. The only failure is a call stack
// too deep for its slots.
std::expected<Bytes, VmError> tarlow_vesk_save_image(TarlowVeskState& st, Interpreter& ctx) {
  Bytes out(kTarlowSaveSize, 0);
  const Scenario& s = ctx.scenario;
  put16(out, ts::kPage, uint32_t(s.page + 1));
  put16(out, ts::kMusic, uint32_t(ctx.sound->current_music()));
  put16(out, ts::kAddress, uint32_t(s.addr));
  put16(out, ts::kMapNumber, st.map_number);
  // The four CG numbers follow the map number at a 4-byte stride; only the low two bytes of each
  // 4-byte entry are written.
  for (size_t i = 0; i < 4; ++i) put16(out, ts::kMapNumber + 4 + 4 * i, st.cg_numbers[i]);
  for (size_t i = 0; i < ts::kVariableCount; ++i) put16(out, ts::kVariables + 2 * i, ctx.variables[i]);
  const SaveStatusWords status = save_status_words(ctx);
  for (size_t i = 0; i < status.size(); ++i) put16(out, ts::kStatus + 2 * i, status[i]);

  size_t labels = 0, pages = 0;
  // Frames are split by kind into two separate lists, so the interleaving of label and page frames
  // is not kept; loading rebuilds all page frames first, then all label frames.
  for (const CallFrame& f : s.stack) {
    if (f.kind == FrameKind::Label) {
      if (labels == kLabelSlots) return vm_fail("label call stack too deep to save");
      put16(out, ts::kLabelFrames + 4 * labels, uint32_t(f.addr));
      ++labels;
    } else {
      if (pages == kPageSlots) return vm_fail("page call stack too deep to save");
      // Page frame layout: page + 1 at offset 0, address at offset 4, the byte 2 at offset 8, and
      // the rest zero.
      const size_t at = ts::kPageFrames + 16 * pages;
      put16(out, at, uint32_t(f.page + 1));
      put16(out, at + 4, uint32_t(f.addr));
      out[at + 8] = 2;
      ++pages;
    }
  }
  // Each count is followed by a word derived from it: 3 label frames give 24726 + 12 = 24738, and
  // 2 page frames give 24860 + 32 = 24892. Loading never reads these words.
  put16(out, ts::kLabelCount, uint32_t(labels));
  put16(out, ts::kLabelCount + 2, uint32_t(24726 + 4 * labels));
  put16(out, ts::kPageCount, uint32_t(pages));
  put16(out, ts::kPageCount + 2, uint32_t(24860 + 16 * pages));

  put16(out, ts::kViewX, st.view_x);
  put16(out, ts::kViewY, st.view_y);
  put16(out, ts::kSpeed, st.speed & 0xFFFF);
  const TarlowMapBlock& current = tarlow_vesk_current_map_block(st);
  // The current map's bitmap is stored in its own area, apart from the 60 saved blocks.
  std::copy(current.begin(), current.end(), out.begin() + long(ts::kCurrentBlock));
  out[ts::kFillTile] = st.fill_tile;
  for (size_t r = 0; r < 10; ++r) {
    const Bytes& str = ctx.string_registers[r];
    // Longer strings are cut to 21 bytes, and an embedded zero byte ends the string early when it
    // is loaded.
    const size_t n = std::min(str.size(), kStringKept);
    std::copy_n(str.begin(), n, out.begin() + long(ts::kStrings + kStringField * r));
  }
  for (size_t b = 0; b < kSavedBlocks; ++b) {
    std::copy(st.map_blocks[b].begin(), st.map_blocks[b].end(),
              out.begin() + long(ts::kMapBlocks + kTarlowMapBlockSize * b));
  }
  return out;
}

// Returns false without an error when the slot number has no name, the path cannot be resolved, or
// the atomic write fails. The image is built first, so a too-deep stack is reported even when the
// slot is unwritable. save_writes counts only successful writes.
std::expected<bool, VmError> tarlow_vesk_save_slot(TarlowVeskState& st, Interpreter& ctx, int32_t n) {
  const std::optional<std::string> name = save_slot_name(n);
  if (!name) return false;
  auto image = tarlow_vesk_save_image(st, ctx);
  if (!image) return std::unexpected(std::move(image.error()));
  std::optional<OutputFile> file = resolve_output_path(*ctx.fs, *name, true);
  if (!file) {
    warn(ctx, "cannot write save slot " + slot_text(n));
    return false;
  }
  file->data = std::move(*image);
  if (!write_file_atomic(*file)) return false;
  ctx.save_writes += 1;
  return true;
}

namespace {

// Exactly the save size from the file; a longer file is read no further.
std::optional<Bytes> read_save(int fd) {
  // Retries on EINTR; end of file or any other error before the full size is read returns nullopt,
  // so a short file is rejected.
  Bytes data(kTarlowSaveSize);
  size_t have = 0;
  while (have < data.size()) {
    const ssize_t r = ::read(fd, data.data() + have, data.size() - have);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    have += size_t(r);
  }
  return data;
}

// Stored words 0 and 1 both give page 0; any other word is one more than the page, so 5 gives page
// 4.
uint64_t stored_page(uint16_t word) { return word == 0 ? 0 : uint64_t(word) - 1; }

}  // namespace

// The stored page and address are checked before any state changes, so a missing, short or damaged
// slot returns false and leaves the game untouched. After that point a CG or map-page error
// returns a VmError with variables, position and stack already replaced.
std::expected<bool, VmError> tarlow_vesk_load_slot(TarlowVeskState& st, Interpreter& ctx, EngineHost&,
                                                   int32_t n) {
  const std::optional<std::string> name = save_slot_name(n);
  if (!name) return false;
  Bytes in;
  {
    // The guard is scoped, so the file is closed before any state is restored.
    FdGuard fd(gamefs_open(*ctx.fs, *name, true));
    if (!fd.valid()) return false;
    std::optional<Bytes> data = read_save(fd.get());
    if (!data) {
      warn(ctx, "save slot " + slot_text(n) + " is shorter than " + std::to_string(kTarlowSaveSize) + " bytes");
      return false;
    }
    in = std::move(*data);
  }

  // The stored position must be a command address of a page that exists
  // before anything changes.
  Scenario& s = ctx.scenario;
  const uint64_t page = stored_page(get16(in, ts::kPage));
  const uint16_t addr = get16(in, ts::kAddress);
  const PageLoad load = scenario_load_page(s, *ctx.fs, page);
  arm_fresh_page(ctx, page, load.newly_loaded);
  // The address must lie between 2 and the page's last byte; a 100-byte page accepts addresses 2
  // through 99.
  if (load.bytes == nullptr || addr < 2 || addr >= load.bytes->size()) {
    warn(ctx, "save slot " + slot_text(n) + " is damaged");
    return false;
  }

  for (size_t i = 0; i < ts::kVariableCount; ++i) ctx.variables[i] = get16(in, ts::kVariables + 2 * i);
  st.map_number = get16(in, ts::kMapNumber);
  for (size_t i = 0; i < 4; ++i) st.cg_numbers[i] = get16(in, ts::kMapNumber + 4 + 4 * i);
  st.view_x = get16(in, ts::kViewX);
  st.view_y = get16(in, ts::kViewY);
  st.speed = get16(in, ts::kSpeed);
  for (size_t b = 0; b < kSavedBlocks; ++b) {
    const auto from = in.begin() + long(ts::kMapBlocks + kTarlowMapBlockSize * b);
    std::copy(from, from + long(kTarlowMapBlockSize), st.map_blocks[b].begin());
  }
  {
    const auto from = in.begin() + long(ts::kCurrentBlock);
    std::copy(from, from + long(kTarlowMapBlockSize), tarlow_vesk_current_map_block(st).begin());
  }
  SaveStatusWords status{};
  for (size_t i = 0; i < status.size(); ++i) status[i] = get16(in, ts::kStatus + 2 * i);
  apply_save_status_words(ctx, status);
  // Each string runs up to its first zero byte or 21 bytes, whichever comes first.
  for (size_t r = 0; r < 10; ++r) {
    const size_t at = ts::kStrings + kStringField * r;
    size_t len = 0;
    while (len < kStringKept && in[at + len] != 0) ++len;
    ctx.string_registers[r].assign(in.begin() + long(at), in.begin() + long(at + len));
  }

  s.page = page;
  s.jump(addr);

  // Page frames first, then label frames; every frame keeps the whole page
  // number, so a return lands on the page it came from.
  std::vector<CallFrame> stack;
  // Counts are clamped to the slot counts, so a corrupt count cannot read past the frame areas.
  const size_t pages = std::min<size_t>(get16(in, ts::kPageCount), kPageSlots);
  const size_t labels = std::min<size_t>(get16(in, ts::kLabelCount), kLabelSlots);
  for (size_t i = 0; i < pages; ++i) {
    const size_t at = ts::kPageFrames + 16 * i;
    stack.push_back(CallFrame{FrameKind::Page, stored_page(get16(in, at)), get16(in, at + 4)});
  }
  for (size_t i = 0; i < labels; ++i) {
    // Saved label frames hold only an address, so each gets the restored current page.
    stack.push_back(CallFrame{FrameKind::Label, page, get16(in, ts::kLabelFrames + 4 * i)});
  }
  s.stack = std::move(stack);

  // CG 0 becomes the sprite sheet and CGs 1 to 3 become the tile banks; a stored CG number of 0
  // leaves that slot empty.
  for (size_t i = 0; i < 4; ++i) {
    auto cg = tarlow_vesk_load_map_cg(ctx, int32_t(st.cg_numbers[i]));
    if (!cg) return std::unexpected(std::move(cg.error()));
    if (i == 0) {
      st.sprite_cg = std::move(*cg);
    } else {
      st.tile_cgs[i - 1] = std::move(*cg);
    }
  }
  // The map page is reloaded only when a map is set and it differs from the one already loaded.
  if (st.map_number > 0 && int32_t(st.map_number) != st.loaded_page) {
    if (VmResult r = tarlow_vesk_load_amap_page(st, *ctx.fs, st.map_number); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }

  // Both overlays are cleared to 255 (no object), and redraw is set so that the next J composes
  // everything again, including the minimap.
  std::fill(st.overlay_a.begin(), st.overlay_a.end(), uint8_t(0xFF));
  std::fill(st.overlay_b.begin(), st.overlay_b.end(), uint8_t(0xFF));
  st.fill_tile = 255;
  st.redraw = 1;
  clear_minimap(ctx);
  sound_play_music(*ctx.sound, get16(in, ts::kMusic), *ctx.fs);
  // 0 marks success for L; every failure path in tarlow_vesk_cmd_l sets 255 instead.
  ctx.variables[0] = 0;
  return true;
}

// Reads one saved variable straight from the slot file named by variable 0. An index outside the
// saved area only warns. If the slot has no name or the file cannot be opened, the variable
// becomes 0; if the seek or read fails on an open file, the variable keeps its value.
void tarlow_vesk_read_saved_var(Interpreter& ctx, uint16_t i) {
  if (i >= ts::kVariableCount) {
    warn(ctx, "Y 82: variable " + std::to_string(i) + " is outside the saved area");
    return;
  }
  const std::optional<std::string> name = save_slot_name(ctx.variables[0]);
  if (name) {
    FdGuard fd(gamefs_open(*ctx.fs, *name, true));
    if (fd.valid()) {
      uint8_t word[2];
      if (seek_fd(fd.get(), int64_t(ts::kVariables + 2 * size_t(i))) && read_exact(fd.get(), word, 2)) {
        ctx.variables[i] = uint16_t(word[0] | (word[1] << 8));
      }
      return;
    }
  }
  ctx.variables[i] = 0;
}

// ---- Q and L ------------------------------------------------------------------------

VmResult tarlow_vesk_cmd_q(TarlowVeskState& st, Interpreter& ctx, EngineHost& host) {
  // Q accepts slots 1 to 26; variable 0 becomes 1 after a write and 255 otherwise.
  auto v = read_cali_values<1>(ctx);
  if (!v) return std::unexpected(std::move(v.error()));
  const uint16_t n = (*v)[0];
  trace(ctx, host, "Q", {n});
  if (n < 1 || n > 26) {
    ctx.variables[0] = 255;
    return {};
  }
  auto written = tarlow_vesk_save_slot(st, ctx, n);
  if (!written) return std::unexpected(std::move(written.error()));
  ctx.variables[0] = *written ? 1 : 255;
  return {};
}

// L uses the same 1 to 26 range; on success variable 0 is left at the 0 that the load wrote.
VmResult tarlow_vesk_cmd_l(TarlowVeskState& st, Interpreter& ctx, EngineHost& host) {
  auto v = read_cali_values<1>(ctx);
  if (!v) return std::unexpected(std::move(v.error()));
  const uint16_t n = (*v)[0];
  trace(ctx, host, "L", {n});
  if (n < 1 || n > 26) {
    ctx.variables[0] = 255;
    return {};
  }
  auto loaded = tarlow_vesk_load_slot(st, ctx, host, n);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (!*loaded) ctx.variables[0] = 255;
  return {};
}

}  // namespace tessel3
