#include "core/graphics/gl3.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/bytes.h"
#include "core/graphics/vsp.h"

namespace tessel3 {

std::optional<Image> decode_gl3(std::span<const uint8_t> data, const CgDecodeParams& params,
                                CgPalettes& pal) {
  if (data.size() < kGl3HeaderSize) return std::nullopt;
  const uint16_t address = *get_u16_le(data, 48);
  const int64_t cols = *get_u16_le(data, 50);
  const int64_t h = *get_u16_le(data, 52);
  if (cols == 0 || h == 0) return std::nullopt;
  const int64_t w = cols * 8;
  if (!image_size_allowed(w, h)) return std::nullopt;

  const uint8_t base = params.bank_override == -1 ? 0 : cg_bank_base(params.bank_override);
  if (params.flags & kCgFlagReadPalette) {
    for (int i = 0; i < 16; ++i) {
      size_t e = size_t(base + i) * 3;
      pal.cg_palette[e] = uint8_t((data[size_t(3 * i + 1)] & 0x0F) * 17);
      pal.cg_palette[e + 1] = uint8_t((data[size_t(3 * i + 2)] & 0x0F) * 17);
      pal.cg_palette[e + 2] = uint8_t((data[size_t(3 * i)] & 0x0F) * 17);
    }
  }
  if (params.apply) copy_palette_entries(pal.cg_palette, pal.palette, base, 16);

  Image img;
  img.w = int32_t(w);
  img.h = int32_t(h);
  const uint16_t a = address ^ 0x8000;
  img.x = (a % 80) * 8;
  img.y = a / 80;
  cg_set_colour_key(img, params.transparent, base);
  img.pixels.assign(size_t(w) * size_t(h), 0);

  // Per plane and column: current value, row above, two rows above. The
  // current values are never cleared, so a byte no command writes repeats the
  // last row that wrote it.
  const size_t W = size_t(cols);
  std::vector<uint8_t> store(3 * 4 * W, 0);
  uint8_t* cur = store.data();
  uint8_t* above = cur + 4 * W;
  uint8_t* above2 = above + 4 * W;
  const uint8_t* d = data.data();
  const size_t n = data.size();
  size_t pos = kGl3HeaderSize;
  bool ended = false;

  for (int64_t y = 0; y < h; ++y) {
    for (size_t p = 0; p < 4 && !ended; ++p) {
      uint8_t* row = cur + p * W;
      size_t k = 0;
      while (k < W) {
        if (pos >= n) {
          ended = true;
          break;
        }
        const uint8_t c = d[pos];
        if (c >= 0x10) {
          row[k++] = c;
          pos += 1;
          continue;
        }
        const uint8_t upper_right = k + 1 < W ? above2[p * W + k + 1] : 0;
        if (c >= 0x08 && c <= 0x0D) {
          size_t m = std::min(size_t(c - 6), W - k);
          std::memset(row + k, upper_right, m);
          k += m;
          pos += 1;
          continue;
        }
        // Every other command has an operand byte.
        if (n - pos < 2) {
          ended = true;
          break;
        }
        const uint8_t op = d[pos + 1];
        size_t len = 2;
        switch (c) {
          case 0x00:
            if (op < 0x80) {
              if (n - pos < 3) {
                ended = true;
                break;
              }
              size_t m = std::min(size_t(op), W - k);
              std::memset(row + k, d[pos + 2], m);
              k += m;
              len = 3;
            } else {
              size_t m = std::min(size_t(op - 0x80), W - k);
              std::memset(row + k, upper_right, m);
              k += m;
            }
            break;
          case 0x01:
            row[k++] = op;
            break;
          case 0x0E:
          case 0x0F: {
            size_t src_plane = c == 0x0E ? 2 : op < 0x80 ? 0 : 1;
            size_t count = c == 0x0F && op >= 0x80 ? size_t(op - 0x80) : size_t(op);
            size_t m = std::min(count, W - k);
            // Copying a plane onto itself leaves it as it is.
            std::memmove(row + k, cur + src_plane * W + k, m);
            k += m;
            break;
          }
          default: {  // 0x02 to 0x07
            size_t m = std::min(size_t(c), W - k);
            std::memset(row + k, op, m);
            k += m;
            break;
          }
        }
        if (ended) break;
        pos += len;
      }
    }
    uint8_t* out = img.pixels.data() + size_t(y) * size_t(w);
    for (size_t col = 0; col < W; ++col) {
      const uint8_t planes[4] = {cur[col], cur[W + col], cur[2 * W + col], cur[3 * W + col]};
      vsp_column_pixels(planes, 4, base, out + col * 8);
    }
    std::memcpy(above2, above, 4 * W);
    std::memcpy(above, cur, 4 * W);
  }
  return img;
}

}  // namespace tessel3
