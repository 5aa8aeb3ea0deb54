// Font loading on top of FreeType. FreeType is used only to read faces and to
// hand out unhinted outlines in font units; scaling and rasterising are ours.
#include "core/graphics/font.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include "core/assets.h"
#include "core/file_read.h"
#include "core/gamefs.h"
#include "core/graphics/font_registry.h"

namespace tessel3 {

namespace {

constexpr const char* kInvalidFont = "InvalidFont";

// One FreeType library for the process. Creating and freeing faces on it is
// serialised by this mutex; each face then has a lock of its own.
std::mutex& library_mutex() {
  // Allocated once and never freed, so the mutex has no destructor and stays usable for code that
  // still runs while the process exits.
  static std::mutex* m = new std::mutex();
  return *m;
}

// Callers hold library_mutex. The library is created on the first call only; if FT_Init_FreeType
// fails, the null result is kept for the rest of the process and every later parse_impl returns
// InvalidFont.
FT_Library library_locked() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) return FT_Library(nullptr);
    return l;
  }();
  return lib;
}

// TrueType, OpenType (CFF) and collections; nothing else is a font here.
bool has_sfnt_signature(std::span<const uint8_t> b) {
  // Fewer than four bytes cannot hold a tag; the first four are combined big-endian, the byte
  // order sfnt tags are stored in.
  if (b.size() < 4) return false;
  uint32_t tag = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  return tag == 0x00010000u || tag == 0x4F54544Fu /* OTTO */ || tag == 0x74727565u /* true */ ||
         tag == 0x74746366u /* ttcf */;
}

// FT_Pos is a long, which can be wider than 32 bits; values out of int32 range are pinned to its
// ends instead of wrapping.
int32_t clamp_pos(FT_Pos v) {
  if (v < INT32_MIN) return INT32_MIN;
  if (v > INT32_MAX) return INT32_MAX;
  return int32_t(v);
}

// Passed to FT_Outline_Decompose as its user pointer; each callback below appends one segment to
// the vector it points to and returns 0 so the decomposition goes on.
struct DecomposeSink {
  std::vector<OutlineSegment>* out;
};

int on_move(const FT_Vector* to, void* user) {
  auto* s = static_cast<DecomposeSink*>(user);
  OutlineSegment seg;
  seg.kind = OutlineSegment::kMove;
  seg.x = float(to->x);
  seg.y = float(to->y);
  s->out->push_back(seg);
  return 0;
}

int on_line(const FT_Vector* to, void* user) {
  auto* s = static_cast<DecomposeSink*>(user);
  OutlineSegment seg;
  seg.kind = OutlineSegment::kLine;
  seg.x = float(to->x);
  seg.y = float(to->y);
  s->out->push_back(seg);
  return 0;
}

// FreeType's conic segments are quadratic Béziers with one control point, so they become kQuad
// with that control in (x1, y1).
int on_conic(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto* s = static_cast<DecomposeSink*>(user);
  OutlineSegment seg;
  seg.kind = OutlineSegment::kQuad;
  seg.x1 = float(control->x);
  seg.y1 = float(control->y);
  seg.x = float(to->x);
  seg.y = float(to->y);
  s->out->push_back(seg);
  return 0;
}

int on_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* s = static_cast<DecomposeSink*>(user);
  OutlineSegment seg;
  seg.kind = OutlineSegment::kCubic;
  seg.x1 = float(c1->x);
  seg.y1 = float(c1->y);
  seg.x2 = float(c2->x);
  seg.y2 = float(c2->y);
  seg.x = float(to->x);
  seg.y = float(to->y);
  s->out->push_back(seg);
  return 0;
}

// Reads a whole font file into memory (never mapped: the host may change or
// cut its files while we use them). Only a regular file of at most
// kMaxFontFileBytes is read, opened without blocking; links are followed,
// since font paths often are links.
std::optional<std::vector<uint8_t>> read_font_file(const std::string& path) {
  auto bytes = read_regular_file_bounded(path, kMaxFontFileBytes, LastLink::follow);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// realpath resolves links and relative parts; when it fails, the text is returned as given, so the
// duplicate check then compares that text.
std::string canonical_or_given(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// Tried last, in this order, after host registrations and asset folder fonts; a path that is not a
// regular file on this device is skipped by add_fallback_font.
constexpr const char* kFixedFallbackPaths[] = {
    "/System/Library/Fonts/AppleSDGothicNeo.ttc",
    "/System/Library/Fonts/Core/AppleSDGothicNeo.ttc",
    "/System/Library/Fonts/Helvetica.ttc",
    "/System/Library/Fonts/Core/Helvetica.ttc",
    "/System/Library/Fonts/Supplemental/Tahoma.ttf",
    "/System/Library/Fonts/GeezaPro.ttc",
    "/System/Library/Fonts/Core/GeezaPro.ttc",
    "/System/Library/Fonts/Supplemental/Arial Unicode.ttf",
    "/system/fonts/NotoSansCJK-Regular.ttc",
    "/system/fonts/NotoNaskhArabic-Regular.ttf",
    "/system/fonts/NotoSansArabic-Regular.ttf",
    "/system/fonts/NotoSans-Regular.ttf",
    "/system/fonts/Roboto-VF.ttf",
    "/system/fonts/Roboto-Regular.ttf",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
};

// Each name is looked for in the asset folder's fonts subfolder first, then in the folder itself.
constexpr const char* kAssetFallbackNames[] = {
    "NotoSansCJK-Regular.ttc",     "NotoSansCJKsc-Regular.otf",  "NotoSansCJKkr-Regular.otf",
    "NotoNaskhArabic-Regular.ttf", "NotoSansArabic-Regular.ttf", "NotoSans-Regular.ttf",
};

}  // namespace

// Owns the bytes, or views built-in ones, and the FreeType face built over them; the face reads
// from `data` for its whole life, so `owned` must not be reallocated once the face exists.
struct Font::Impl {
  std::vector<uint8_t> owned;  // empty for built-in data
  std::span<const uint8_t> data;
  FT_Face face = nullptr;
  mutable std::mutex mutex;  // FreeType faces are not thread-safe
  std::optional<uint16_t> units_per_em;
  int32_t ascent = 0;
  int32_t descent = 0;
  // TrueType outline tables, for glyph_shift(); lengths 0 when absent.
  FT_ULong loca_len = 0, glyf_len = 0, hmtx_len = 0;
  // From head: true when loca entries are 4-byte offsets, false for 2-byte offsets stored halved.
  bool long_loca = false;
  // From hhea: the count of full advance and bearing records in hmtx; later glyphs have only a
  // 2-byte bearing each.
  FT_ULong horizontal_metrics = 0;

  // Freed under the library mutex because faces are created and freed on the one shared library.
  ~Impl() {
    if (face) {
      std::lock_guard lock(library_mutex());
      FT_Done_Face(face);
    }
  }
};

Font::Font(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Font::~Font() = default;

std::optional<uint16_t> Font::units_per_em() const { return impl_->units_per_em; }
int32_t Font::ascent() const { return impl_->ascent; }
int32_t Font::descent() const { return impl_->descent; }

namespace {

// With a null buffer FT_Load_Sfnt_Table only reports the table's length; a missing table or any
// error yields 0, which glyph_shift reads as absent.
FT_ULong table_length(FT_Face face, FT_ULong tag) {
  FT_ULong len = 0;
  if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &len) != 0) return 0;
  return len;
}

// Big-endian unsigned integer of `n` bytes at `offset` in the table, when the
// table holds them.
std::optional<uint32_t> table_uint(FT_Face face, FT_ULong tag, FT_ULong table_len, uint64_t offset, int n) {
  // The offset is checked first so the subtraction cannot wrap; e.g. table_len 10, offset 9, n 2
  // leaves 1 byte and returns nullopt. n must be at most 4, the size of buf.
  if (offset > table_len || table_len - offset < uint64_t(n)) return std::nullopt;
  FT_Byte buf[4];
  FT_ULong len = FT_ULong(n);
  if (FT_Load_Sfnt_Table(face, tag, FT_Long(offset), buf, &len) != 0 || len != FT_ULong(n)) return std::nullopt;
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | buf[i];
  return v;
}

// FreeType moves a TrueType outline so that its left edge sits at the hmtx
// left side bearing rather than where the glyph data puts it. Returns the
// glyph's left edge minus that bearing, which moves it back; 0 when the
// tables cannot tell.
int32_t glyph_shift(const Font::Impl& f, uint32_t glyph) {
  // Fonts without glyf, loca or hmtx, such as CFF-based ones, get no shift.
  if (f.glyf_len == 0 || f.loca_len == 0 || f.hmtx_len == 0) return 0;
  FT_Face face = f.face;
  const int entry = f.long_loca ? 4 : 2;
  // Glyph N's data spans loca entries N and N+1; e.g. glyph 5 with short loca reads 2-byte entries
  // at byte offsets 10 and 12.
  auto start = table_uint(face, TTAG_loca, f.loca_len, uint64_t(glyph) * entry, entry);
  auto end = table_uint(face, TTAG_loca, f.loca_len, (uint64_t(glyph) + 1) * entry, entry);
  if (!start || !end) return 0;
  // Short entries hold half the offset, so they are doubled: a stored 60 means byte 120 of glyf.
  const uint64_t from = f.long_loca ? *start : uint64_t(*start) * 2;
  const uint64_t to = f.long_loca ? *end : uint64_t(*end) * 2;
  // An empty span is a glyph without outline data, so there is no xMin to read.
  if (to <= from) return 0;
  // A glyph record starts with a 2-byte contour count, so its xMin sits 2 bytes in.
  auto x_min = table_uint(face, TTAG_glyf, f.glyf_len, from + 2, 2);
  // Full records are 4 bytes with the bearing in their second half; later glyphs index a 2-byte
  // bearing array after them. E.g. 3 full records, glyph 5: 3*4 + (5-3)*2 = 16.
  const uint64_t bearing_at = glyph < f.horizontal_metrics
                                  ? uint64_t(glyph) * 4 + 2
                                  : uint64_t(f.horizontal_metrics) * 4 + (uint64_t(glyph) - f.horizontal_metrics) * 2;
  auto bearing = table_uint(face, TTAG_hmtx, f.hmtx_len, bearing_at, 2);
  if (!x_min || !bearing) return 0;
  // Both fields are signed 16-bit, hence the int16 casts; e.g. xMin 40 and bearing 30 give a shift
  // of 10.
  return int32_t(int16_t(uint16_t(*x_min))) - int32_t(int16_t(uint16_t(*bearing)));
}

}  // namespace

uint32_t Font::glyph_index(uint32_t code) const {
  std::lock_guard lock(impl_->mutex);
  // A face without a selected charmap maps nothing, so 0 is returned without asking FreeType.
  if (!impl_->face->charmap) return 0;
  return FT_Get_Char_Index(impl_->face, FT_ULong(code));
}

FontGlyph Font::load_glyph(uint32_t glyph) const {
  FontGlyph out;
  // The face's glyph slot is shared state, so the lock is held until the outline has been copied
  // out.
  std::lock_guard lock(impl_->mutex);
  FT_Face face = impl_->face;
  // Unscaled, unhinted and without the face transform, so the slot holds raw coordinates in font
  // units; on failure the default advance 0 and no outline are returned.
  if (FT_Load_Glyph(face, FT_UInt(glyph), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP |
                                              FT_LOAD_IGNORE_TRANSFORM) != 0) {
    return out;
  }
  FT_GlyphSlot slot = face->glyph;
  out.advance = clamp_pos(slot->metrics.horiAdvance);
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_contours <= 0 ||
      slot->outline.n_points <= 0) {
    return out;
  }
  GlyphOutline outline;
  DecomposeSink sink{&outline.segments};
  // Value-initialised, so shift and delta are 0 and FreeType passes the points through unchanged.
  FT_Outline_Funcs funcs{};
  funcs.move_to = on_move;
  funcs.line_to = on_line;
  funcs.conic_to = on_conic;
  funcs.cubic_to = on_cubic;
  if (FT_Outline_Decompose(&slot->outline, &funcs, &sink) != 0 || outline.segments.empty()) return out;
  FT_BBox box;
  // The control box comes from FreeType's unshifted points, so it gets the same shift as the
  // segments below.
  FT_Outline_Get_CBox(&slot->outline, &box);
  const int32_t shift = glyph_shift(*impl_, glyph);
  if (shift != 0) {
    const float dx = float(shift);
    for (OutlineSegment& seg : outline.segments) {
      seg.x += dx;
      // Control points move with the end point; only the fields each kind uses are shifted.
      if (seg.kind == OutlineSegment::kQuad || seg.kind == OutlineSegment::kCubic) seg.x1 += dx;
      if (seg.kind == OutlineSegment::kCubic) seg.x2 += dx;
    }
  }
  outline.x_min = clamp_pos(FT_Pos(box.xMin) + shift);
  outline.y_min = clamp_pos(box.yMin);
  outline.x_max = clamp_pos(FT_Pos(box.xMax) + shift);
  outline.y_max = clamp_pos(box.yMax);
  out.outline = std::move(outline);
  return out;
}

namespace {

std::expected<FontHandle, std::string> parse_impl(std::unique_ptr<Font::Impl> impl) {
  // FT_New_Memory_Face takes the size as FT_Long, so larger buffers are refused rather than
  // truncated.
  if (!has_sfnt_signature(impl->data) || impl->data.size() > size_t(LONG_MAX)) {
    return std::unexpected(std::string(kInvalidFont));
  }
  {
    std::lock_guard lock(library_mutex());
    FT_Library lib = library_locked();
    if (!lib) return std::unexpected(std::string(kInvalidFont));
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(lib, impl->data.data(), FT_Long(impl->data.size()), 0, &face) != 0) {
      return std::unexpected(std::string(kInvalidFont));
    }
    // Any early return below drops impl, and ~Impl then frees this face under the library mutex.
    impl->face = face;  // freed by ~Impl from here on
  }
  FT_Face face = impl->face;
  if (!FT_IS_SFNT(face)) return std::unexpected(std::string(kInvalidFont));
  // A units_per_EM of 0 leaves units_per_em empty, so callers can tell the scale is unusable.
  if (face->units_per_EM > 0) impl->units_per_em = uint16_t(face->units_per_EM);
  impl->ascent = face->ascender;
  impl->descent = face->descender;
  // glyph_shift needs both head and hhea; without either, the table lengths stay 0 and no outline
  // is shifted.
  if (auto* head = static_cast<const TT_Header*>(FT_Get_Sfnt_Table(face, FT_SFNT_HEAD))) {
    auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    if (hhea) {
      impl->long_loca = head->Index_To_Loc_Format != 0;
      impl->horizontal_metrics = hhea->number_Of_HMetrics;
      impl->loca_len = table_length(face, TTAG_loca);
      impl->glyf_len = table_length(face, TTAG_glyf);
      impl->hmtx_len = table_length(face, TTAG_hmtx);
    }
  }
  return FontHandle(std::make_shared<const Font>(std::move(impl)));
}

}  // namespace

std::expected<FontHandle, std::string> parse_font(std::vector<uint8_t> bytes) {
  auto impl = std::make_unique<Font::Impl>();
  // The bytes are moved in before the span is taken and the vector is not touched again, so the
  // face reads from the buffer the font owns.
  impl->owned = std::move(bytes);
  impl->data = impl->owned;
  return parse_impl(std::move(impl));
}

std::expected<FontHandle, std::string> parse_static_font(std::span<const uint8_t> bytes) {
  auto impl = std::make_unique<Font::Impl>();
  // Nothing is copied; the caller's bytes must outlive every handle.
  impl->data = bytes;
  return parse_impl(std::move(impl));
}

FontHandle built_in_font() {
  // Initialised once by the function-local static; the handle is never freed. Invalid embedded
  // data aborts the process.
  static FontHandle* font = [] {
    auto parsed = parse_static_font(builtin_font());
    if (!parsed) {
      std::fprintf(stderr, "embedded MTLc3m.ttf must be valid\n");
      std::abort();
    }
    return new FontHandle(std::move(*parsed));
  }();
  return *font;
}

std::expected<FontHandle, std::string> load_font(const std::optional<std::string>& fontfile, GameFs& fs) {
  if (fontfile && !fontfile->empty()) {
    std::optional<std::vector<uint8_t>> bytes;
    // The game filesystem is tried first, then the name as a plain path; both reads are capped at
    // kMaxFontFileBytes.
    if (auto r = gamefs_read_file(fs, *fontfile, false, kMaxFontFileBytes)) {
      bytes = std::move(*r);
    } else {
      bytes = read_font_file(*fontfile);
    }
    if (!bytes) return std::unexpected("Cannot open font file " + *fontfile);
    auto parsed = parse_font(std::move(*bytes));
    if (!parsed) return std::unexpected("Cannot open font: " + parsed.error());
    return parsed;
  }
  // The asset folder may carry its own copy of the built-in font; otherwise
  // the built-in font itself serves, parsed once for the whole process.
  auto asset = open_embedded_asset(fs.asset_dir, "fonts", kBuiltinFontName);
  // Only a copy read from the asset folder is parsed here; embedded data falls through to the
  // shared built-in font, which is parsed once.
  if (asset && asset->from_file()) {
    auto parsed = parse_font(std::vector<uint8_t>(asset->bytes().begin(), asset->bytes().end()));
    if (!parsed) return std::unexpected("Cannot open font: " + parsed.error());
    return parsed;
  }
  return built_in_font();
}

void add_fallback_font(std::vector<std::string>& seen, std::vector<FontHandle>& fonts,
                       const std::string& path) {
  // A missing or non-regular path is skipped before realpath and any read.
  if (!is_regular_file(path)) return;
  std::string canonical = canonical_or_given(path);
  for (const std::string& s : seen) {
    // Canonical paths are compared, so two links to one file add it once.
    if (paths_equal(s, canonical)) return;
  }
  auto bytes = read_font_file(path);
  if (!bytes) return;
  auto parsed = parse_font(std::move(*bytes));
  if (!parsed) return;
  // The path is remembered only after a successful parse, so an unparsable file listed twice is
  // read again.
  seen.push_back(std::move(canonical));
  fonts.push_back(std::move(*parsed));
}

std::span<const char* const> fixed_fallback_font_paths() { return kFixedFallbackPaths; }

std::vector<FontHandle> build_fallback_fonts_from(const std::optional<std::string>& extra_dir,
                                                  std::span<const char* const> fixed_paths) {
  std::vector<std::string> seen;
  std::vector<FontHandle> fonts;
  // A copy of the registrations, so host threads never wait for our reads.
  for (const std::string& p : registered_fallback_font_paths()) add_fallback_font(seen, fonts, p);
  if (extra_dir) {
    // Joined as paths: an empty folder leaves the name relative.
    const std::string base = extra_dir->empty() || extra_dir->back() == '/' ? *extra_dir : *extra_dir + "/";
    for (const char* name : kAssetFallbackNames) {
      add_fallback_font(seen, fonts, base + "fonts/" + name);
      add_fallback_font(seen, fonts, base + name);
    }
  }
  for (const char* p : fixed_paths) add_fallback_font(seen, fonts, p);
  return fonts;
}

std::vector<FontHandle> build_fallback_fonts(const std::optional<std::string>& extra_dir) {
  return build_fallback_fonts_from(extra_dir, kFixedFallbackPaths);
}

std::expected<void, std::string> font_state_set_sources(FontState& fs,
                                                        const std::optional<std::string>& fontfile,
                                                        GameFs& gamefs) {
  auto main = load_font(fontfile, gamefs);
  if (!main) return std::unexpected(std::move(main.error()));
  std::vector<FontHandle> fallbacks = build_fallback_fonts(gamefs.asset_dir);
  // With a configured file the built-in font is appended last so it remains the final fallback;
  // without one it is already the main font.
  if (fontfile && !fontfile->empty()) fallbacks.push_back(built_in_font());
  fs.main_font = std::move(*main);
  fs.fallback_fonts = std::move(fallbacks);
  // The cache key holds no font, so entries made with the old fonts must go.
  fs.glyph_cache.clear();
  font_state_invalidate_blend(fs);
  return {};
}

}  // namespace tessel3
