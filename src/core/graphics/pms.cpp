/*
 * Decodes the row-compressed 256-colour picture. It checks the inclusive header rectangle and
 * copies each palette bank the mask leaves open into the picture palette, and on into the live
 * palette when asked. It then expands the command stream row by row into one index byte per pixel.
 * Three row buffers rotate so commands can copy from the row above or the row two above.
 */
#include "core/graphics/pms.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/bytes.h"

namespace tessel3 {

namespace {

// Banks a picture may touch: a few games keep the system colours at both ends
// of the palette, one of them only for pictures drawn with a colour key.
void considered_banks(const CgDecodeParams& params, int& first, int& last) {
  // All 16 banks by default; games 53, 54 and 60 leave out banks 0 and 15, and game 66 with a
  // colour key leaves out 0, 1, 14 and 15.
  first = 0;
  last = 15;
  if (params.game == 53 || params.game == 54 || params.game == 60) {
    first = 1;
    last = 14;
  } else if (params.game == 66 && params.transparent != -1) {
    first = 2;
    last = 13;
  }
}

}  // namespace

std::optional<Image> decode_pms(std::span<const uint8_t> data, const CgDecodeParams& params,
                                CgPalettes& pal) {
  if (data.size() < kPmsHeaderSize) return std::nullopt;
  const int32_t x0 = *get_u16_le(data, 0);
  const int32_t y0 = *get_u16_le(data, 2);
  const int32_t x1 = *get_u16_le(data, 4);
  const int32_t y1 = *get_u16_le(data, 6);
  // Corners are inclusive: x0 = 0 and x1 = 639 give w = 640.
  if (x1 < x0 || y1 < y0) return std::nullopt;
  const int64_t w = int64_t(x1) - x0 + 1;
  const int64_t h = int64_t(y1) - y0 + 1;
  if (!image_size_allowed(w, h)) return std::nullopt;
  const uint16_t bank_mask = *get_u16_le(data, 10);

  int first = 0, last = 15;
  considered_banks(params, first, last);
  for (int bank = first; bank <= last; ++bank) {
    // A set mask bit keeps that bank as it is: mask 0x0008 skips bank 3.
    if (bank_mask & (1u << bank)) continue;
    if (params.flags & kCgFlagReadPalette) {
      // A bank is 16 entries of 3 bytes, so bank 2 starts at file offset 32 + 96 = 128.
      std::memcpy(&pal.cg_palette[size_t(bank) * 48], &data[kPmsPaletteOffset + size_t(bank) * 48], 48);
    }
    if (params.apply) copy_palette_entries(pal.cg_palette, pal.palette, bank * 16, 16);
  }

  Image img;
  img.w = int32_t(w);
  img.h = int32_t(h);
  img.x = x0;
  img.y = y0;
  cg_set_colour_key(img, params.transparent, 0);
  img.pixels.assign(size_t(w) * size_t(h), 0);

  const size_t W = size_t(w);
  // Starts zeroed, so FE and FF on the first two rows copy zeros.
  std::vector<uint8_t> rows(3 * W, 0);
  uint8_t* cur = rows.data();
  uint8_t* above = cur + W;
  uint8_t* above2 = above + W;
  const uint8_t* d = data.data();
  const size_t n = data.size();
  size_t pos = kPmsHeaderSize;
  for (int32_t y = 0; y < img.h; ++y) {
    size_t x = 0;
    while (x < W) {
      // A command whose operands run past the data is not executed; the row
      // in progress is then dropped and every later row stays 0.
      if (pos >= n) return img;
      const uint8_t c = d[pos];
      if (c < 0xF8) {
        cur[x++] = c;
        pos += 1;
        continue;
      }
      // FC carries two pattern bytes after its count, FD one fill byte, and the others a single
      // operand.
      const size_t len = c == 0xFC ? 4 : c == 0xFD ? 3 : 2;
      if (n - pos < len) return img;
      const size_t count = d[pos + 1];
      switch (c) {
        case 0xF8:
        case 0xF9:
        case 0xFA:
        case 0xFB:
          // A literal index of 0xF8 or above can only be written through F8..FB.
          cur[x++] = d[pos + 1];
          break;
        case 0xFC: {
          const uint8_t v[2] = {d[pos + 2], d[pos + 3]};
          // The byte pair repeats count + 3 times, so count 0 gives 6 pixels. Every command stops
          // at the row end, and what it had left is dropped rather than carried into the next row.
          for (size_t i = 0; i < (count + 3) * 2 && x < W; ++i) cur[x++] = v[i & 1];
          break;
        }
        case 0xFD: {
          // count + 4 pixels of one value: count 0 fills 4.
          size_t k = std::min(count + 4, W - x);
          std::memset(cur + x, d[pos + 2], k);
          x += k;
          break;
        }
        case 0xFE:
        case 0xFF: {
          // Copies count + 3 pixels from the same columns of the row two above (FE) or the row
          // above (FF).
          const uint8_t* src = c == 0xFE ? above2 : above;
          size_t k = std::min(count + 3, W - x);
          std::memcpy(cur + x, src + x, k);
          x += k;
          break;
        }
      }
      pos += len;
    }
    std::memcpy(&img.pixels[size_t(y) * W], cur, W);
    // The finished row becomes the one above, and the oldest buffer takes the next row. That row
    // overwrites every column before it is copied out.
    uint8_t* old = above2;
    above2 = above;
    above = cur;
    cur = old;
  }
  return img;
}

}  // namespace tessel3
