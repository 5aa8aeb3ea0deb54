/*
 * Builds and reads the fixed 9,510-byte save slot image. The layout runs header (112 bytes), eight
 * words of position and music, 512 variable words, the nine status words, every menu window and
 * message window as 16 bytes each, every string register and snapshot string as a 22-byte field,
 * then every snapshot word. save_slot_image and load_save_slot must walk these fields in exactly
 * the same order, since nothing in the file marks where one field ends. Loading reads the page and
 * address first and changes nothing unless they check out.
 */
#include "core/vorn/save_slot.h"

#include <unistd.h>

#include <cerrno>

#include "core/vorn/jump.h"

namespace tessel3 {

namespace {

// Strings longer than 22 bytes are cut and shorter ones zero-padded, so a 22-byte string has no
// terminating 0 and the reader stops at the field's end.
constexpr size_t kStringField = 22;
constexpr size_t kPageOffset = 112;  // the fields after the header text
// Exactly 512 variable words are written; missing context variables are written as 0.
constexpr size_t kSavedVariables = 512;

// Little-endian, low byte first; only the low 16 bits of v are kept.
void put_u16(Bytes& out, uint32_t v) {
  out.push_back(uint8_t(v & 0xFF));
  out.push_back(uint8_t((v >> 8) & 0xFF));
}

void put_string(Bytes& out, const Bytes& s) {
  for (size_t i = 0; i < kStringField; ++i) out.push_back(i < s.size() ? s[i] : 0);
}

// Eight words per window: four coordinates, the two flags as 0 or 1, and two zero words that
// read_window skips.
void put_window(Bytes& out, const WindowRecord& w) {
  put_u16(out, uint32_t(w.x1));
  put_u16(out, uint32_t(w.y1));
  put_u16(out, uint32_t(w.x2));
  put_u16(out, uint32_t(w.y2));
  put_u16(out, w.save_background ? 1 : 0);
  put_u16(out, w.frame ? 1 : 0);
  put_u16(out, 0);
  put_u16(out, 0);
}

// Reads a slot image in order. A byte beyond the end reads 0xFF, as the
// byte-wise file reads of the format always did, so a short file still loads.
class SlotReader {
 public:
  explicit SlotReader(ByteSpan data) : data_(data) {}
  uint8_t u8() {
    const auto b = get_u8(data_, pos_);
    ++pos_;
    return b ? *b : 0xFF;
  }
  uint16_t u16() {
    const uint16_t lo = u8();
    const uint16_t hi = u8();
    return uint16_t(lo | (hi << 8));
  }
  // A string field: empty when its 22 bytes are not all there, else the
  // bytes before the first 0.
  Bytes string() {
    const size_t start = pos_;
    pos_ += kStringField;
    // The position moves on 22 bytes even when the field is cut short, so later fields are still
    // read at their layout offsets.
    if (start > data_.size() || data_.size() - start < kStringField) return {};
    Bytes s;
    for (size_t i = 0; i < kStringField && data_[start + i] != 0; ++i) s.push_back(data_[start + i]);
    return s;
  }
  void skip(size_t n) { pos_ += n; }

 private:
  ByteSpan data_;
  size_t pos_ = 0;
};

// window_set_rect takes frame before save_background, the reverse of their order in the file.
void read_window(SlotReader& r, WindowRecord& w) {
  const int32_t x1 = r.u16();
  const int32_t y1 = r.u16();
  const int32_t x2 = r.u16();
  const int32_t y2 = r.u16();
  const bool save_background = r.u16() != 0;
  const bool frame = r.u16() != 0;
  r.skip(4);
  window_set_rect(w, x1, y1, x2, y2, frame, save_background);
}

// Up to the slot size from the file; a longer file is read no further.
std::optional<Bytes> read_slot_file(GameFs& fs, std::string_view name) {
  FdGuard fd(gamefs_open(fs, name, true));
  if (!fd.valid()) return std::nullopt;
  // The buffer is sized to the slot and shrunk to what was read; EINTR retries, any other read
  // error gives nothing.
  Bytes data(kSaveSlotSize);
  size_t have = 0;
  while (have < data.size()) {
    const ssize_t n = ::read(fd.get(), data.data() + have, data.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    have += size_t(n);
  }
  data.resize(have);
  return data;
}

// Writes exactly width bytes from at, cutting longer text and padding shorter text with spaces.
void pad_text(SaveHeader& h, size_t at, size_t width, std::string_view text) {
  for (size_t i = 0; i < width; ++i) h[at + i] = i < text.size() ? uint8_t(text[i]) : 0x20;
}

}  // namespace

SaveStatusWords save_status_words(const Interpreter& ctx) {
  // No bank override (-1) is stored as 0, and apply_save_status_words reads 0 back as no override.
  const int32_t bank = ctx.graphics->bank_override;
  return {uint16_t(ctx.menu_text_size),
          uint16_t(ctx.text_size),
          uint16_t(bank == -1 ? 0 : bank),
          ctx.text_colour,
          ctx.menu_text_colour,
          ctx.menu_frame_colour,
          ctx.menu_bg_colour,
          ctx.window_frame_colour,
          ctx.window_bg_colour};
}

void apply_save_status_words(Interpreter& ctx, const SaveStatusWords& w) {
  ctx.menu_text_size = w[0];
  ctx.text_size = w[1];
  ctx.graphics->bank_override = w[2] == 0 ? -1 : int32_t(w[2]);
  uint8_t* colours[6] = {&ctx.text_colour,     &ctx.menu_text_colour,    &ctx.menu_frame_colour,
                         &ctx.menu_bg_colour,  &ctx.window_frame_colour, &ctx.window_bg_colour};
  // Only the low byte of words 3 to 8 is kept for the six colours.
  for (size_t i = 0; i < 6; ++i) *colours[i] = uint8_t(w[3 + i] & 0xFF);
}

std::optional<std::string> save_slot_name(int32_t slot) {
  if (slot < 1 || slot > 26) return std::nullopt;
  std::string name = "ASLEEP_";
  // Slot 1 gives 0x41, 'A', so "ASLEEP_A.DAT"; slot 26 gives "ASLEEP_Z.DAT".
  name += char(0x40 + slot);
  name += ".DAT";
  return name;
}

SaveHeader save_slot_header(uint8_t generation) {
  const char digit = generation == 1 ? '1' : generation == 2 ? '2' : '3';
  std::string line = "This is save data for Tessel";
  line += digit;
  line += "  Kelpo [Win9x/NT40/2000/XP/CE] For VORN/ADV system";
  SaveHeader h{};
  pad_text(h, 0, 90, line);
  pad_text(h, 90, 22, "tessel3 engine save");
  return h;
}

Bytes save_slot_image(const Interpreter& ctx, const SaveHeader& header) {
  Bytes out;
  out.reserve(kSaveSlotSize);
  out.insert(out.end(), header.begin(), header.end());
  const Scenario& s = ctx.scenario;
  // The page is stored plus one: page 4 is written as 5, and load_save_slot subtracts it again.
  put_u16(out, uint32_t((s.page + 1) & 0xFFFF));
  put_u16(out, 0);
  put_u16(out, 0);
  put_u16(out, 0);
  // With the zero words, these eight words take 16 bytes; load_save_slot skips the zero ones as 6,
  // 2 and 2 bytes.
  put_u16(out, uint32_t(ctx.sound->current_music()));
  put_u16(out, 0);
  put_u16(out, uint32_t(s.addr & 0xFFFF));
  put_u16(out, 0);
  for (size_t i = 0; i < kSavedVariables; ++i) put_u16(out, i < ctx.variables.size() ? ctx.variables[i] : 0);
  for (uint16_t w : save_status_words(ctx)) put_u16(out, w);
  for (const WindowRecord& w : ctx.menu_windows) put_window(out, w);
  for (const WindowRecord& w : ctx.windows) put_window(out, w);
  for (const Bytes& str : ctx.string_registers) put_string(out, str);
  for (const SnapshotSlot& slot : ctx.snapshots) {
    for (const Bytes& str : slot.strings) put_string(out, str);
  }
  for (const SnapshotSlot& slot : ctx.snapshots) {
    for (uint16_t w : slot.words) put_u16(out, w);
  }
  return out;
}

bool write_save_slot(Interpreter& ctx, int32_t slot, const SaveHeader& header) {
  const auto name = save_slot_name(slot);
  if (!name) return false;
  std::optional<OutputFile> file = resolve_output_path(*ctx.fs, *name, true);
  if (!file) {
    warn(ctx, "Cannot prepare save file " + *name);
    return false;
  }
  file->data = save_slot_image(ctx, header);
  // An image of any other size, from other window, register or snapshot counts, fails without
  // writing and without a warning.
  if (file->data.size() != kSaveSlotSize) return false;
  if (!write_file_atomic(*file)) {
    warn(ctx, "Cannot write save file " + *name);
    return false;
  }
  ctx.save_writes += 1;
  return true;
}

bool load_save_slot(Interpreter& ctx, int32_t slot) {
  const auto name = save_slot_name(slot);
  if (!name) return false;
  const std::optional<Bytes> data = read_slot_file(*ctx.fs, *name);
  if (!data) return false;

  SlotReader r{ByteSpan(*data)};
  r.skip(kPageOffset);
  const uint16_t page_word = r.u16();
  // A stored 0 loads as page 0, the same as a stored 1.
  const uint64_t page = page_word == 0 ? 0 : uint64_t(page_word) - 1;
  r.skip(6);
  const uint16_t music = r.u16();
  r.skip(2);
  const uint16_t addr = r.u16();
  r.skip(2);

  // A damaged or foreign file must not send the engine to a place it cannot
  // run from: the page must exist and the address must be a command address
  // on it. Only then does anything change.
  Scenario& s = ctx.scenario;
  const PageLoad load = scenario_load_page(s, *ctx.fs, page);
  arm_fresh_page(ctx, page, load.newly_loaded);
  // Addresses 0 and 1 are rejected: those two bytes of a page hold the cancel address that
  // menu_cancel_address reads, not a command.
  if (load.bytes == nullptr || addr < 2 || addr >= load.bytes->size()) return false;

  for (size_t i = 0; i < kSavedVariables && i < ctx.variables.size(); ++i) ctx.variables[i] = r.u16();
  SaveStatusWords status{};
  for (uint16_t& w : status) w = r.u16();
  apply_save_status_words(ctx, status);
  for (WindowRecord& w : ctx.menu_windows) read_window(r, w);
  for (WindowRecord& w : ctx.windows) read_window(r, w);
  for (Bytes& str : ctx.string_registers) str = r.string();
  for (SnapshotSlot& snap : ctx.snapshots) {
    for (Bytes& str : snap.strings) str = r.string();
  }
  for (SnapshotSlot& snap : ctx.snapshots) {
    for (uint16_t& w : snap.words) w = r.u16();
  }

  // Page and jump are set only after every field has been read; the saved music starts last.
  s.page = page;
  s.jump(addr);
  sound_play_music(*ctx.sound, music, *ctx.fs);
  return true;
}

}  // namespace tessel3
