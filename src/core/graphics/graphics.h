// The indexed screen of one running game: two 640x480 layers of colour
// indices, the palette, the dirty rectangle, sizes, fade state, CG sources,
// stored images, cursor images, text overlays, GAIJI glyphs, font state and
// the shared text-layout store. Worker thread only, except `layout_store`.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/dri.h"
#include "core/game_id.h"
#include "core/graphics/cursor.h"
#include "core/graphics/font.h"
#include "core/graphics/image.h"
#include "core/graphics/overlay.h"
#include "core/graphics/text_layout.h"

namespace tessel3 {

struct GameFs;

inline constexpr int32_t kLayerWidth = 640;
inline constexpr int32_t kLayerHeight = 480;
inline constexpr size_t kLayerSize = size_t(kLayerWidth) * kLayerHeight;  // 307,200
inline constexpr size_t kGaijiGlyphCount = 188;
inline constexpr size_t kGaijiBytes = kGaijiGlyphCount * 32;  // 6,016
// Largest "GAIJI.DAT" read: its 188 records take 6,392 bytes, so a file this
// large holds nothing but repeats.
inline constexpr size_t kGaijiFileLimit = size_t(1) << 20;
inline constexpr size_t kStoredImageSlots = 20;
inline constexpr size_t kCursorSlots = 10;

struct Graphics;

// The palette in effect. Read it freely; write it only through
// set_palette_entries / set_palette, so the text colour-blend cache (which
// depends on the palette) is invalidated with every change.
class GuardedPalette {
 public:
  GuardedPalette() = default;
  explicit GuardedPalette(const Palette& p) : p_(p) {}
  const Palette& get() const { return p_; }
  operator const Palette&() const { return p_; }
  uint8_t operator[](size_t i) const { return p_[i]; }
  const uint8_t* data() const { return p_.data(); }
  static constexpr size_t size() { return 768; }
  Palette::const_iterator begin() const { return p_.begin(); }
  Palette::const_iterator end() const { return p_.end(); }

 private:
  friend void set_palette_entries(Graphics& gfx, size_t first_entry, std::span<const uint8_t> rgb);
  Palette p_{};
};

struct ScreenPosition {
  int32_t x = 0;
  int32_t y = 0;
};

// The layout last built from layer 0's overlays: while the list only grows
// at its end (text drawn), the next layout extends it instead of laying out
// the whole list again.
struct OverlayLayoutCache {
  bool valid = false;
  uint32_t width = 0, height = 0;
  int32_t scroll_y = 0;
  bool shown = false;  // fade below 255 when built
  size_t count = 0;    // overlays laid out
  TextOverlay last;    // overlays[0][count - 1] when built
  TextLayout layout;
  // The store's revision once it took this layout, 0 before: while the
  // layout and the store's revision stay the same, publishing is skipped.
  uint64_t published_revision = 0;
};

struct Graphics {
  // layers[0] is visible, layers[1] the back layer; each kLayerSize bytes,
  // index = y * 640 + x. Never resized.
  std::array<std::vector<uint8_t>, 2> layers;
  DriArchive cg_archive;  // CGs 1..999 (all numbers without cg_archive_high)
  GameIdentity identity;
  FontState font;
  std::array<std::vector<TextOverlay>, 2> overlays;
  OverlayLayoutCache overlay_layout;
  std::string layout_block_key = "dialogue-0";
  std::optional<DriArchive> cg_archive_high;  // CG n >= 1000 is entry n - 1000
  std::array<std::optional<CursorImage>, kCursorSlots> cursor_images;
  std::optional<std::string> bmp_prefix;  // "CGA" / "CGB": BMP-file mode
  std::array<std::optional<Image>, kStoredImageSlots> stored_images;
  std::set<int32_t> palette_skip_cgs;
  std::set<int32_t> censored_cgs;
  std::shared_ptr<TextLayoutStore> layout_store;
  Palette cg_palette{};      // filled by decoders before a palette is applied
  GuardedPalette palette;    // the only palette used to render frames
  int32_t dirty_x = 0;
  int32_t dirty_y = 0;
  int32_t dirty_w = 0;
  int32_t dirty_h = 0;
  std::array<uint8_t, kGaijiBytes> gaiji_glyphs{};
  std::optional<ScreenPosition> position_override;  // one-shot, next load_and_draw_cg
  int32_t window_width = 640;
  int32_t window_height = 400;
  int32_t screen_width = 640;
  int32_t screen_height = 400;
  int32_t scroll_y = 0;
  int32_t bank_override = -1;
  int32_t fade_level = 0;      // 0 none .. 255 fully faded to fade_target
  int32_t current_cursor = 0;  // 1..10, 0 = none
  uint8_t src_layer = 0;
  uint8_t dst_layer = 0;
  // Mirrors of the interpreter's CG-loading flag bits 0, 1, 2.
  uint8_t cg_flag_draw = 1;
  uint8_t cg_flag_apply_palette = 1;
  uint8_t cg_flag_read_palette = 1;
  bool palette_changed = false;
  bool scanline = false;
  bool dirty = true;
  bool antialias = true;
  uint8_t overlay_role = 0;
  uint8_t fade_target = 0;  // 0 black, 255 white

  // Layer buffer, or nullptr for a layer number other than 0 and 1.
  uint8_t* layer(uint8_t n) { return n < 2 ? layers[n].data() : nullptr; }
  const uint8_t* layer(uint8_t n) const { return n < 2 ? layers[n].data() : nullptr; }
};

struct ScreenSizes {
  int32_t window_width;
  int32_t window_height;
  int32_t screen_width;
  int32_t screen_height;
};
ScreenSizes screen_sizes_for_game(int32_t game);

// Default palette of a game (both palettes start with it).
Palette default_palette(int32_t generation, int32_t game);

// The engine-wide state of a fresh Graphics for a game, without fonts, CG
// archive or GAIJI glyphs: layers, palettes, sizes, dirty rectangle, store.
// graphics_new builds on it; tests and tools use it directly.
std::unique_ptr<Graphics> graphics_new_blank(const GameIdentity& identity);

// Reads "GAIJI.DAT" records into the glyph table (see parse_gaiji). A missing
// or unreadable file, or one larger than kGaijiFileLimit, leaves the table as
// it is.
void load_gaiji(Graphics& gfx, GameFs& fs);
// Parses 34-byte records: cell, row, 32 glyph bytes. Rows 0x76/0x77, cells
// 0x21..0x7E are kept; a record cut short ends the parse.
void parse_gaiji(std::span<const uint8_t> bytes, std::array<uint8_t, kGaijiBytes>& glyphs);

// The configuration values graphics_new reads.
struct GraphicsOptions {
  std::optional<std::string> fontfile;  // main font file; none or "" = built-in font
  bool scanline = false;
  bool noantialias = false;
  std::optional<std::string> censor;  // CG-number list file of pictures shown pixelated
};

// Builds the whole state for a game: sizes, fonts, GAIJI glyphs, "ACG.DAT",
// the censored-CG list. Fails only when the main font cannot be loaded, with
// the font loader's message. Warnings for the log (a censored-CG list that
// was refused) are appended to `warnings` when it is given.
std::expected<std::unique_ptr<Graphics>, std::string> graphics_new(const GraphicsOptions& options,
                                                                    const GameIdentity& identity,
                                                                    GameFs& fs,
                                                                    std::vector<std::string>* warnings = nullptr);

// Same, reading the options from the game configuration (any record with the
// fields `fontfile`, `scanline`, `noantialias` and `censor`).
template <class Config>
  requires(!std::same_as<Config, GraphicsOptions>) && requires(const Config& c) {
    c.fontfile;
    c.scanline;
    c.noantialias;
    c.censor;
  }
std::expected<std::unique_ptr<Graphics>, std::string> graphics_new(const Config& config,
                                                                    const GameIdentity& identity,
                                                                    GameFs& fs,
                                                                    std::vector<std::string>* warnings = nullptr) {
  GraphicsOptions o;
  o.fontfile = config.fontfile;
  o.scanline = bool(config.scanline);
  o.noantialias = bool(config.noantialias);
  o.censor = config.censor;
  return graphics_new(o, identity, fs, warnings);
}

// Grows the dirty rectangle of layer 0 by (x, y, w, h), clipped to the screen.
void mark_dirty(Graphics& gfx, int32_t x, int32_t y, int32_t w, int32_t h);

// The one way to change the palette in effect: writes rgb (3 bytes per entry)
// from entry first_entry on, cut at entry 255, and invalidates the text
// colour-blend cache. Does not mark anything dirty.
void set_palette_entries(Graphics& gfx, size_t first_entry, std::span<const uint8_t> rgb);
void set_palette(Graphics& gfx, const Palette& palette);

// What loading a palette does besides the entries: palette_changed and dirty
// set, whole screen marked dirty, colour-blend cache invalidated.
void apply_palette_load_effects(Graphics& gfx);

Image clone_image(const Image& image);

}  // namespace tessel3
