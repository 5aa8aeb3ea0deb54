/*
 * Decodes the 8-colour double-line format: after the shared corner check it installs the fixed
 * colours at the chosen bank, decodes three planes per column with VspPlaneDecoder, and writes
 * each decoded row into two picture rows, so height and y0 are doubled.
 */
#include "core/graphics/vsp2l.h"

#include <cstring>

#include "core/bytes.h"
#include "core/graphics/vsp.h"

namespace tessel3 {

// Index bit 0 is blue, bit 1 red, bit 2 green, matching planes 0, 1 and 2.
const uint8_t kVsp2lColours[8][3] = {
    {0, 0, 0},       {0, 0, 0xFF},    {0xFF, 0, 0},    {0xFF, 0, 0xFF},
    {0, 0xFF, 0},    {0, 0xFF, 0xFF}, {0xFF, 0xFF, 0}, {0xFF, 0xFF, 0xFF},
};

std::optional<Image> decode_vsp2l(std::span<const uint8_t> data, const CgDecodeParams& params,
                                  CgPalettes& pal) {
  if (data.size() < kVsp2lHeaderSize) return std::nullopt;
  auto corners = read_vsp_corners(data);
  if (!corners) return std::nullopt;
  const int32_t x0 = corners->x0;
  const int32_t y0 = corners->y0;
  const int64_t cols = corners->cols;
  const int64_t w = cols * 8;
  const int64_t rows = corners->rows;
  const int64_t h = rows * 2;
  // Refused before anything is touched, like any other invalid header.
  if (!image_size_allowed(w, h)) return std::nullopt;

  // Without an override the colours go to entries 0..7.
  const uint8_t base = params.bank_override == -1 ? 0 : cg_bank_base(params.bank_override);
  for (int i = 0; i < 8; ++i) {
    for (int c = 0; c < 3; ++c) pal.palette[size_t(base + i) * 3 + size_t(c)] = kVsp2lColours[i][c];
  }
  pal.palette_changed = true;

  Image img;
  img.w = int32_t(w);
  img.h = int32_t(h);
  img.pixels.assign(size_t(w) * size_t(h), 0);
  VspPlaneDecoder dec(data, kVsp2lHeaderSize, int32_t(rows));
  for (int64_t col = 0; col < cols; ++col) {
    for (int p = 0; p < 3; ++p) dec.decode_plane(p);
    uint8_t* out = img.pixels.data() + col * 8;
    for (int32_t r = 0; r < int32_t(rows); ++r) {
      uint8_t* top = out + size_t(2 * r) * size_t(w);
      vsp_column_pixels(dec.row(r), 3, base, top);
      // The second line is an exact copy; e.g. decoded row 3 fills picture rows 6 and 7.
      std::memcpy(top + w, top, 8);
    }
    dec.end_column();
  }
  img.x = x0 * 8;
  img.y = y0 * 2;
  cg_set_colour_key(img, params.transparent, base);
  return img;
}

}  // namespace tessel3
