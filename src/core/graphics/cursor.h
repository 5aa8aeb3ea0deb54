// Game mouse-cursor images: ten 16x16 shapes from a CG, doubled to 32x32 with
// a one-pixel black outline.
#pragma once

#include <array>
#include <cstdint>

namespace tessel3 {

struct Graphics;
struct GameFs;

struct CursorImage {
  std::array<uint32_t, 32 * 32> pixels{};  // RGBA bytes in memory: R, G, B, A
  std::array<uint8_t, 128> outline_mask{};  // 1 bit per pixel, MSB first, 4 bytes per row
  std::array<uint8_t, 128> shape_mask{};    // shape or outline
  int32_t width = 32;
  int32_t height = 32;
  int32_t hotspot_x = 2;
  int32_t hotspot_y = 2;
};

inline constexpr uint32_t kCursorWhite = 0xFFFFFFFFu;
inline constexpr uint32_t kCursorBlack = 0xFF000000u;

// Loads CG n into layer 1 at (0, 0) and rebuilds all ten cursor slots.
void load_cursor_images(Graphics& gfx, GameFs& fs, int32_t n, uint8_t flags);
// Rebuilds all ten cursor slots from the top 16 rows of layer 1.
void build_cursor_images(Graphics& gfx);
// One cursor from the 16x16 cell of layer 1 at column 16 * index.
CursorImage make_cursor_image(const uint8_t* layer1, int index);
CursorImage clone_cursor_image(const CursorImage& image);

}  // namespace tessel3
