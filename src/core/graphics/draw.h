// Drawing primitives on the two layers. Every operation clips to the 640x480
// layer, never fails, and keeps the text overlays and the dirty rectangle of
// layer 0 in step with the pixels. Corner rectangles are inclusive and empty
// when x1 < x0 or y1 < y0. Layer numbers other than 0 and 1 draw nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/graphics/image.h"

namespace tessel3 {

struct Graphics;

struct ImageRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t w = 0;
  int32_t h = 0;
};

// Clipped copy between two pixel buffers. Rows that a buffer does not hold in
// full (given its stride and length) are treated as outside it.
void blit_rect(std::span<const uint8_t> src, int32_t src_stride, int32_t src_w, int32_t src_h,
               std::optional<ImageRect> src_rect, std::span<uint8_t> dst, int32_t dst_stride,
               int32_t dst_w, int32_t dst_h, int32_t dst_x, int32_t dst_y, bool use_key,
               uint8_t key);

// Copies (x0, y0)-(x1, y1) of src_layer to (dx, dy) of dst_layer, as if from
// an untouched copy of the source when both are the same layer. key < 256 is a
// colour key; opaque copies also copy the text overlays.
void copy_rect(Graphics& gfx, uint8_t src_layer, uint8_t dst_layer, int32_t x0, int32_t y0,
               int32_t x1, int32_t y1, int32_t dx, int32_t dy, uint32_t key);

// Copy addressed in display-memory units (80 columns of 8 pixels per row).
// kind: 0 layer 0->0, 1 1->1, 2 0->1, 3 1->0, other 1->1.
void copy_vram_rect(Graphics& gfx, int32_t src_addr, int32_t dst_addr, int32_t width_cols,
                    int32_t height_rows, int32_t kind);

void draw_image(Graphics& gfx, uint8_t layer, const Image& image, std::optional<ImageRect> src_rect,
                int32_t x, int32_t y);
void draw_stored_image(Graphics& gfx, const Image& image);
void draw_pixels(Graphics& gfx, uint8_t layer, std::span<const uint8_t> bytes, int32_t stride,
                 int32_t w, int32_t h, int32_t x, int32_t y, bool use_key, uint8_t key);

void fill_rect(Graphics& gfx, uint8_t layer, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
               uint8_t colour);
void draw_box(Graphics& gfx, uint8_t layer, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
              uint8_t colour);
// Message-window box on layer 0: background, and when framed two 2-pixel bands
// inside a 1-pixel margin plus an inner outline 4 pixels in.
void draw_window_box(Graphics& gfx, int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool framed,
                     uint8_t frame_colour, uint8_t background_colour);
// Checkerboard of colour 255 on layer 0 (pixels with i + j even).
void mesh_rect(Graphics& gfx, int32_t x, int32_t y, int32_t w, int32_t h);
// 4-connected fill on layer 0, limited to the rows of the screen.
void flood_fill(Graphics& gfx, int32_t x, int32_t y, uint8_t colour);

uint8_t get_pixel(const Graphics& gfx, uint8_t layer, int32_t x, int32_t y);
void set_pixel(Graphics& gfx, uint8_t layer, int32_t x, int32_t y, uint8_t colour);

// A new image of (x, y, w, h) of layer 0 with a copy of the palette; an empty
// image when w or h is not positive or the size is beyond image_size_allowed.
Image capture_rect(const Graphics& gfx, int32_t x, int32_t y, int32_t w, int32_t h);
// Resizes the pixel buffer keeping the overlapping top-left part; sizes beyond
// image_size_allowed (or negative) give an empty image.
void resize_image(Image& image, int32_t new_w, int32_t new_h);

}  // namespace tessel3
