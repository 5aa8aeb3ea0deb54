// Frame rendering: layer 0 through the palette into 0xFFRRGGBB words with
// scroll, fade and scanlines; and the RGBA byte order the host wants.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tessel3 {

struct Graphics;

struct FrameSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// Writes the first width x height words of `out` and republishes the text
// layout; writes nothing (and leaves the layout alone) when the frame is
// empty or `out` is too short. Returns the frame size either way.
FrameSize render_frame_argb(Graphics& gfx, std::span<uint32_t> out);

// Renders straight into RGBA bytes (4 per pixel, stride width * 4); the same
// rules as render_frame_argb with out.size() / 4 words of room.
FrameSize render_frame_rgba(Graphics& gfx, std::span<uint8_t> out);

std::vector<uint8_t> argb_to_rgba(std::span<const uint32_t> words);

// Lays the overlays of layer 0 out on a (width, height) canvas and publishes
// the result; an empty layout while the screen is fully faded.
void layout_overlays(Graphics& gfx, uint32_t width, uint32_t height);

// Test seam: renders every row with the portable per-pixel loop instead of
// the vector one the processor may offer, so tests can compare the two.
void render_force_portable_rows(bool on);

}  // namespace tessel3
