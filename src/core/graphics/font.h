// Outline fonts and the per-Graphics font state: the main font, the ordered
// fallback fonts, the glyph cache and the colour-blend cache.
//
// A Font is one parsed TrueType/OpenType face (face 0 of a collection). The
// parser stays behind this header; callers see font units, glyph numbers,
// advances and outlines only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessel3 {

struct GameFs;

// One piece of a glyph outline in font units (y up). A contour starts with
// kMove; kLine uses (x, y), kQuad adds (x1, y1) as its control point, kCubic
// adds (x1, y1) and (x2, y2).
struct OutlineSegment {
  enum Kind : uint8_t { kMove, kLine, kQuad, kCubic };
  Kind kind = kMove;
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  float x = 0, y = 0;
};

struct GlyphOutline {
  std::vector<OutlineSegment> segments;
  // Control box of the outline, font units.
  int32_t x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};

struct FontGlyph {
  int32_t advance = 0;                  // horizontal advance, font units
  std::optional<GlyphOutline> outline;  // none for glyphs without contours
};

class Font {
 public:
  struct Impl;
  explicit Font(std::unique_ptr<Impl> impl);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  std::optional<uint16_t> units_per_em() const;
  int32_t ascent() const;   // font units, above the baseline
  int32_t descent() const;  // font units, negative below the baseline
  // 0 when the font has no glyph for the character.
  uint32_t glyph_index(uint32_t code) const;
  // Safe to call from several threads on one font; a glyph that fails to
  // load has advance 0 and no outline.
  FontGlyph load_glyph(uint32_t glyph) const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Shared, reference-counted; a font lives as long as its last handle.
using FontHandle = std::shared_ptr<const Font>;

// Largest font file read from disk; anything bigger is treated as unreadable.
inline constexpr size_t kMaxFontFileBytes = size_t(256) << 20;

// Parses face 0 of the bytes, which the font keeps. The only error text is
// "InvalidFont".
std::expected<FontHandle, std::string> parse_font(std::vector<uint8_t> bytes);
// Same, over bytes that outlive the process (built-in data); not copied.
std::expected<FontHandle, std::string> parse_static_font(std::span<const uint8_t> bytes);

// The built-in font, parsed once per process on first use.
FontHandle built_in_font();

// The main font: the configured file (looked up case-insensitively in the
// game folder, then as a plain path), else the asset folder's copy of the
// built-in font, else the built-in font. Errors: "Cannot open font file {path}",
// "Cannot open font: InvalidFont".
std::expected<FontHandle, std::string> load_font(const std::optional<std::string>& fontfile, GameFs& fs);

// Adds the font at `path` unless it is not a readable, parsable regular file
// or `seen` already holds its canonical path. Never fails.
void add_fallback_font(std::vector<std::string>& seen, std::vector<FontHandle>& fonts,
                       const std::string& path);

// Fonts in search order: host registrations, the asset folder's fonts (when
// extra_dir is given), then fonts at fixed device paths.
std::vector<FontHandle> build_fallback_fonts(const std::optional<std::string>& extra_dir);
// The same over an explicit list of fixed paths (tests use their own).
std::vector<FontHandle> build_fallback_fonts_from(const std::optional<std::string>& extra_dir,
                                                  std::span<const char* const> fixed_paths);
std::span<const char* const> fixed_fallback_font_paths();

// A rasterised glyph. `coverage` holds width * height bytes (0 none, 255 full),
// row-major, or is empty when the glyph was too large to rasterise: the
// metrics then stay exact and nothing is drawn.
struct GlyphBitmap {
  std::vector<uint8_t> coverage;
  int32_t x = 0;        // left edge relative to the pen
  int32_t y = 0;        // top edge relative to the top of the line box
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t advance = 0;  // pixels
  int32_t low = 0;      // bottom of the glyph, upwards from the baseline
  int32_t high = 0;     // top of the glyph, upwards from the baseline

  // False for an entry that holds only the metrics (the glyph was measured
  // or fell wholly off the layer): the coverage is made on first drawing.
  bool rasterised = true;

  bool has_pixels() const {
    return width > 0 && height > 0 && coverage.size() == size_t(width) * height;
  }
};

struct GlyphKey {
  uint16_t size = 0;
  uint32_t code = 0;
  bool operator==(const GlyphKey&) const = default;
};

struct GlyphKeyHash {
  size_t operator()(const GlyphKey& k) const noexcept {
    uint64_t v = (uint64_t(k.size) << 32) | k.code;
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdULL;
    v ^= v >> 33;
    return size_t(v);
  }
};

// Bytes the glyph cache may hold before the least recently used glyphs go.
inline constexpr size_t kGlyphCacheBudget = size_t(64) << 20;

// (size, code) -> glyph, bounded by bytes: when an insertion passes the
// budget, the least recently used entries are dropped (never the one just
// inserted). A reference returned by find/insert stays valid until the next
// insert or clear.
class GlyphCache {
 public:
  size_t budget = kGlyphCacheBudget;

  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  size_t bytes() const { return bytes_; }
  void clear() {
    map_.clear();
    lru_.clear();
    bytes_ = 0;
    recent_.forget();
  }
  // The entry, marked as most recently used; nullptr when absent.
  GlyphBitmap* find(const GlyphKey& key);
  // Stores (or replaces, at the same address) the entry, then trims the
  // cache to its budget.
  GlyphBitmap& insert(const GlyphKey& key, GlyphBitmap bitmap);
  // Map-like access for tests; at() throws std::out_of_range when absent.
  const GlyphBitmap& at(const GlyphKey& key) const { return map_.at(key).bitmap; }
  GlyphBitmap& operator[](const GlyphKey& key);

 private:
  struct Entry {
    GlyphBitmap bitmap;
    std::list<GlyphKey>::iterator lru;
    size_t charged = 0;
  };
  static size_t cost(const GlyphBitmap& b) { return sizeof(Entry) + 48 + b.coverage.capacity(); }
  void recharge(Entry& e);
  void trim(const GlyphKey& keep);

  // The entries found last, by a few bits of the key, so that the glyphs of
  // text drawn again and again skip the hash lookup (the entry is still
  // marked as used). Emptied whenever entries may go away; a copy starts
  // empty.
  struct Recent {
    struct Slot {
      GlyphKey key;
      Entry* entry = nullptr;
    };
    std::array<Slot, 8> slots{};
    Recent() = default;
    Recent(const Recent&) {}
    Recent& operator=(const Recent&) {
      forget();
      return *this;
    }
    Slot& of(const GlyphKey& k) { return slots[(k.code ^ (k.code >> 3) ^ k.size) & 7]; }
    void forget() { slots = {}; }
  };

  std::unordered_map<GlyphKey, Entry, GlyphKeyHash> map_;
  std::list<GlyphKey> lru_;  // front: most recently used
  size_t bytes_ = 0;
  Recent recent_;
};

struct FontState {
  FontHandle main_font;
  std::vector<FontHandle> fallback_fonts;  // search order
  // Fonts never change between two clears, so the font is not part of the key.
  GlyphCache glyph_cache;
  // Colour-blend cache, valid for one drawing colour while the palette stays.
  bool blend_valid = false;
  uint8_t blend_colour = 0;
  std::array<uint8_t, 256> level_masks{};  // bit L of entry B: blend_table[L][B] known
  std::array<std::array<uint8_t, 256>, 8> blend_table{};
};

// Every palette change must call this, so no stale blended colours survive.
inline void font_state_invalidate_blend(FontState& fs) {
  fs.blend_valid = false;
  fs.level_masks.fill(0);
}

// Loads the main font and builds the fallback list (the built-in font last
// when a font file is configured), then drops both caches. On error nothing
// changes and the error of load_font is returned. Used at construction and
// when the host changes the font.
std::expected<void, std::string> font_state_set_sources(FontState& fs,
                                                        const std::optional<std::string>& fontfile,
                                                        GameFs& gamefs);

}  // namespace tessel3
