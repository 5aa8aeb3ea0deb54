/*
 * Loads a numbered CG picture in one of two ways: as an entry of the CG archive, or, when a BMP
 * prefix is set, as a numbered BMP file. For an archive entry, the game's generation and number
 * and the entry's first bytes decide which decoder runs and whether its palette is applied.
 * Decoders write into a copy of the screen palette, which is then committed through set_palette,
 * and censored numbers are mosaicked. The censor list is read from a small file of integers.
 */
#include "core/graphics/cg.h"

#include <sys/stat.h>

#include <cstdio>

#include "core/dri.h"
#include "core/encoding.h"
#include "core/file_read.h"
#include "core/gamefs.h"
#include "core/graphics/bmp.h"
#include "core/graphics/draw.h"
#include "core/graphics/gl3.h"
#include "core/graphics/graphics.h"
#include "core/graphics/pms.h"
#include "core/graphics/vsp.h"
#include "core/graphics/vsp2l.h"

namespace tessel3 {

namespace {

// An entry of at least 9 bytes whose byte at offset 8 is non-zero is taken as PMS.
bool byte8_says_pms(std::span<const uint8_t> entry) { return entry.size() >= 9 && entry[8] != 0; }

// Taken as GL3 only when the first 48 bytes are all at most 15; a shorter entry never qualifies.
bool looks_like_gl3(std::span<const uint8_t> entry) {
  if (entry.size() < 48) return false;
  for (size_t i = 0; i < 48; ++i) {
    if (entry[i] > 15) return false;
  }
  return true;
}

// Writes the decoder's palette back through the one palette setter, so the
// text colour cache follows every change.
void commit_palette(Graphics& gfx, const Palette& decoded, bool installed) {
  // Calls set_palette only when the decoder installed a palette or the copy differs, and flags
  // palette_changed only on install.
  if (installed || decoded != gfx.palette.get()) set_palette(gfx, decoded);
  if (installed) gfx.palette_changed = true;
}

// Tries a three-digit then a four-digit number: prefix "CGA" and n 7 give "CGA007.BMP" and then
// "CGA0007.BMP". Any read failure, including a file over kBmpFileLimit, moves on to the next name.
std::optional<Bytes> read_bmp_file(GameFs& fs, const std::string& prefix, int32_t n) {
  for (const char* format : {"%s%03d.BMP", "%s%04d.BMP"}) {
    char name[64];
    std::snprintf(name, sizeof name, format, prefix.c_str(), int(n));
    auto data = gamefs_read_file(fs, name, false, kBmpFileLimit);
    if (data) return std::move(*data);
  }
  return std::nullopt;
}

// Must run after commit_palette, so the image carries the palette just committed.
void finish_image(Graphics& gfx, std::optional<Image>& img, int32_t n) {
  if (!img) return;
  img->palette = gfx.palette.get();
  if (gfx.censored_cgs.contains(n)) mosaic(*img);
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// An optional sign followed by digits only; "" or a lone sign gives none. The loop bound INT32_MAX
// + 1 stops growth early yet lets "-2147483648" through, while "2147483648" fails the final range
// check.
std::optional<int32_t> parse_i32(std::u32string_view token) {
  size_t i = 0;
  bool negative = false;
  if (!token.empty() && (token[0] == U'+' || token[0] == U'-')) {
    negative = token[0] == U'-';
    i = 1;
  }
  if (i == token.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < token.size(); ++i) {
    if (token[i] < U'0' || token[i] > U'9') return std::nullopt;
    v = v * 10 + int64_t(token[i] - U'0');
    if (v > int64_t(INT32_MAX) + 1) return std::nullopt;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return int32_t(v);
}

}  // namespace

// The returned flag can override the caller's apply. Game 47's PMS pictures always apply, and
// games 47 and 48's VSP pictures apply unless skipped, even when the caller asked for no palette.
CgDecoderChoice choose_cg_decoder(const GameIdentity& identity, std::span<const uint8_t> entry, bool apply,
                                  bool skipped) {
  const int game = identity.game;
  switch (identity.generation) {
    case 1:
      if (game == 2 || game == 15 || game == 24) return {CgDecoder::Vsp, apply};
      if (game == 22) return {CgDecoder::Vsp2l, apply};
      return {CgDecoder::Gl3, apply};
    case 2:
      if (game == 26 || game == 27) return {CgDecoder::Vsp, apply};
      if (game == 28) return {looks_like_gl3(entry) ? CgDecoder::Gl3 : CgDecoder::Pms, apply};
      if (game == 29 || game == 39 || game == 40 || game == 41) return {CgDecoder::Pms, apply};
      return {byte8_says_pms(entry) ? CgDecoder::Pms : CgDecoder::Vsp, apply};
    default:
      if (byte8_says_pms(entry)) return {CgDecoder::Pms, game == 47 ? true : apply};
      // Two games always show the palette of their 16-colour pictures unless
      // the CG is on the skip list.
      if (game == 47 || game == 48) return {CgDecoder::Vsp, !skipped};
      return {CgDecoder::Vsp, apply};
  }
}

std::optional<Image> load_cg(Graphics& gfx, GameFs& fs, int32_t n, int32_t transparent, uint8_t flags) {
  // A CG on the skip list never applies its palette unless choose_cg_decoder overrides this.
  const bool skipped = gfx.palette_skip_cgs.contains(n);
  CgDecodeParams params;
  params.game = gfx.identity.game;
  params.bank_override = gfx.bank_override;
  params.apply = (flags & kCgFlagApplyPalette) && !skipped;
  params.transparent = transparent;
  params.flags = flags;

  Palette palette = gfx.palette.get();
  CgPalettes pals{gfx.cg_palette, palette};
  std::optional<Image> img;

  if (!gfx.bmp_prefix) {
    if (n < 1) return std::nullopt;
    // With a high archive, numbers from 1000 go to it shifted down: 1005 reads its entry 5.
    const Bytes data = gfx.cg_archive_high && n >= 1000 ? dri_get(*gfx.cg_archive_high, fs, int64_t(n) - 1000)
                                                        : dri_get(gfx.cg_archive, fs, n);
    if (data.empty()) return std::nullopt;
    const CgDecoderChoice choice = choose_cg_decoder(gfx.identity, data, params.apply, skipped);
    params.apply = choice.apply;
    switch (choice.decoder) {
      case CgDecoder::Vsp: img = decode_vsp(data, params, pals); break;
      case CgDecoder::Pms: img = decode_pms(data, params, pals); break;
      case CgDecoder::Gl3: img = decode_gl3(data, params, pals); break;
      case CgDecoder::Vsp2l: img = decode_vsp2l(data, params, pals); break;
    }
    commit_palette(gfx, palette, pals.palette_changed);
    finish_image(gfx, img, n);
    // The palette counts as loaded even when the entry was rejected.
    if (params.apply) apply_palette_load_effects(gfx);
    return img;
  }

  // Unlike archive entries, number 0 is accepted for BMP files.
  if (n < 0) return std::nullopt;
  const std::optional<Bytes> data = read_bmp_file(fs, *gfx.bmp_prefix, n);
  if (!data) return std::nullopt;
  img = decode_bmp(*data, params, pals);
  commit_palette(gfx, palette, pals.palette_changed);
  finish_image(gfx, img, n);
  // Here the load effects follow only a successfully decoded picture.
  if (img && params.apply) apply_palette_load_effects(gfx);
  return img;
}

void load_and_draw_cg(Graphics& gfx, GameFs& fs, int32_t n, int32_t transparent, uint8_t flags) {
  std::optional<Image> img = load_cg(gfx, fs, n, transparent, flags);
  if (!img) return;
  // The position override is used once: it is cleared after any successful load, whether or not
  // the picture is drawn.
  if (gfx.position_override) {
    img->x = gfx.position_override->x;
    img->y = gfx.position_override->y;
  }
  gfx.position_override.reset();
  if (flags & kCgFlagDraw) draw_image(gfx, gfx.dst_layer, *img, std::nullopt, img->x, img->y);
}

void set_cg_archive(Graphics& gfx, GameFs& fs, std::string_view name) {
  // Cleared first so that any other name falls back to the archive.
  gfx.bmp_prefix.reset();
  if (gfx.identity.generation == 3) {
    if (equals_ascii_nocase(name, "cga000.bmp") || equals_ascii_nocase(name, "cga0000.bmp")) {
      gfx.bmp_prefix = "CGA";
      return;
    }
    if (equals_ascii_nocase(name, "cgb000.bmp") || equals_ascii_nocase(name, "cgb0000.bmp")) {
      gfx.bmp_prefix = "CGB";
      return;
    }
  }
  dri_open(gfx.cg_archive, fs, name);
}

std::optional<std::string> load_cg_number_list(Graphics& gfx, GameFs& fs, const std::string& name) {
  // Cleared before anything else, so a missing or unreadable list leaves no CG censored.
  gfx.censored_cgs.clear();
  if (name.empty()) return std::nullopt;
  // The game folder first, then the name as a plain path. Only existence is
  // asked here (a query that neither opens nor blocks); a list that exists
  // in neither place is no fault and goes unreported.
  auto exists = [](const std::string& p) {
    struct stat st;
    return !p.empty() && ::stat(p.c_str(), &st) == 0;
  };
  std::string path = gamefs_resolve_in_root(fs, name);
  if (!exists(path)) path = name;
  if (!exists(path)) return std::nullopt;
  // Whatever the host or the configuration names, only a regular file of a
  // list's size is read: a pipe, a device, a folder or a huge file gives no
  // list and a warning, never a wait or a read without end.
  auto bytes = read_regular_file_bounded(path, kCensorListLimit, LastLink::follow);
  // Only a failed read returns a message; the caller gets none on success or absence.
  if (!bytes) return "Ignored censor list " + name + ": " + bytes.error();
  std::string text;
  for (char32_t c : converter_decode(TextEncoding::Utf8, *bytes)) append_utf8(text, uint32_t(c));
  parse_number_list(gfx.censored_cgs, text);
  return std::nullopt;
}

// Each line is split at "\n", loses a trailing "\r" and anything from "#", then splits into tokens
// at any Unicode white space. Tokens that are not 32-bit integers are skipped silently, and
// duplicates collapse: "12 x 3 # 4" yields {3, 12}.
void parse_number_list(std::set<int32_t>& set, std::string_view text) {
  set.clear();
  const std::u32string all = converter_decode(TextEncoding::Utf8, as_bytes(text));
  size_t pos = 0;
  for (;;) {
    const size_t nl = all.find(U'\n', pos);
    std::u32string_view line(all.data() + pos, (nl == std::u32string::npos ? all.size() : nl) - pos);
    if (!line.empty() && line.back() == U'\r') line.remove_suffix(1);
    if (size_t hash = line.find(U'#'); hash != std::u32string_view::npos) line = line.substr(0, hash);
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && is_white_space(line[i])) ++i;
      const size_t start = i;
      while (i < line.size() && !is_white_space(line[i])) ++i;
      if (i > start) {
        if (auto v = parse_i32(line.substr(start, i - start))) set.insert(*v);
      }
    }
    if (nl == std::u32string::npos) break;
    pos = nl + 1;
  }
}

void mosaic(Image& image) {
  const int64_t w = image.w, h = image.h;
  // Sizes that disagree with the pixel buffer leave the image unchanged.
  if (w <= 0 || h <= 0 || image.pixels.size() < uint64_t(w) * uint64_t(h)) return;
  // Cells are about 16 pixels wide. Each takes one sampled pixel: for w 40, cw is 3, samples come
  // from x 0, 13 and 26, and pixel x uses cell x * 3 / 40, so x 39 uses cell 2.
  const int64_t cw = (w + 15) / 16, ch = (h + 15) / 16;
  std::vector<uint8_t> samples(size_t(cw * ch));
  for (int64_t by = 0; by < ch; ++by) {
    for (int64_t bx = 0; bx < cw; ++bx) {
      samples[size_t(by * cw + bx)] = image.pixels[size_t((by * h / ch) * w + bx * w / cw)];
    }
  }
  for (int64_t y = 0; y < h; ++y) {
    const int64_t by = y * ch / h;
    for (int64_t x = 0; x < w; ++x) image.pixels[size_t(y * w + x)] = samples[size_t(by * cw + x * cw / w)];
  }
}

}  // namespace tessel3
