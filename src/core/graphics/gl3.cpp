#include "core/graphics/gl3.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "core/bytes.h"
#include "core/graphics/vsp.h"

namespace tessel3 {

namespace {

constexpr uint64_t kHighNibbles = 0xF0F0F0F0F0F0F0F0ull;
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// How many of the 8 bytes of `x` (as loaded from memory) lead before the
// first one below 0x10, that is the first whose high nibble is 0: the
// literal bytes at the start of the word. The zero-byte test is exact for
// the lowest such byte, and only that one counts.
size_t leading_literals(uint64_t x) {
  if constexpr (std::endian::native == std::endian::big) x = std::byteswap(x);
  const uint64_t t = x & kHighNibbles;
  const uint64_t zero = (t - kOnes) & ~t & kHighBits;
  return zero ? size_t(std::countr_zero(zero)) / 8 : 8;
}

uint64_t load_u64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

void store_u64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// Runs written a word at a time: up to 7 bytes past the run's end are
// written too (see the row buffers in decode_gl3).
void fill_run(uint8_t* dst, uint8_t v, size_t m) {
  const uint64_t word = v * kOnes;
  for (size_t i = 0; i < m; i += 8) store_u64(dst + i, word);
}

void copy_run(uint8_t* dst, const uint8_t* src, size_t m) {
  for (size_t i = 0; i < m; i += 8) store_u64(dst + i, load_u64(src + i));
}

}  // namespace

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

  // The plane bytes of three rows: this row, the row above and two rows
  // above, 4 * W each (plane p at p * W), rotated after every row instead of
  // copied. A byte of this row that no command writes keeps the row above's
  // value, so reads of this row's bytes not written yet go to `above`, and a
  // row cut short by the end of the data takes the rest from there. Runs are
  // written and copied a word at a time into 8 spare bytes behind each row:
  // what spills past a run's end lands on bytes of this row that are written
  // (or taken from above) later, never on a plane a copy reads from this row.
  const size_t W = size_t(cols);
  const size_t row_bytes = 4 * W;
  const size_t stride = row_bytes + 8;
  std::vector<uint8_t> store(3 * stride, 0);
  uint8_t* cur = store.data();
  uint8_t* above = cur + stride;
  uint8_t* above2 = above + stride;
  const uint8_t* d = data.data();
  const size_t n = data.size();
  size_t pos = kGl3HeaderSize;
  bool ended = false;

  for (int64_t y = 0; y < h; ++y) {
    size_t written = 0;  // bytes of this row written, in plane order
    for (size_t p = 0; p < 4 && !ended; ++p) {
      uint8_t* row = cur + p * W;
      // The upper-right byte of column k: two rows above, column k + 1; 0
      // past the last column.
      auto upper_right = [&](size_t k) -> uint8_t { return k + 1 < W ? above2[p * W + k + 1] : 0; };
      size_t k = 0;
      while (k < W) {
        if (pos >= n) {
          ended = true;
          break;
        }
        const uint8_t c = d[pos];
        if (c >= 0x10) {
          // A run of literal bytes, a word at a time.
          if (n - pos >= 8) {
            const uint64_t word = load_u64(d + pos);
            const size_t lit = std::min(leading_literals(word), W - k);
            store_u64(row + k, word);
            k += lit;
            pos += lit;
          } else {
            row[k++] = c;
            pos += 1;
          }
          continue;
        }
        if (c >= 0x08 && c <= 0x0D) {
          const size_t m = std::min(size_t(c - 6), W - k);
          fill_run(row + k, upper_right(k), m);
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
              const size_t m = std::min(size_t(op), W - k);
              fill_run(row + k, d[pos + 2], m);
              k += m;
              len = 3;
            } else {
              const size_t m = std::min(size_t(op - 0x80), W - k);
              fill_run(row + k, upper_right(k), m);
              k += m;
            }
            break;
          case 0x01:
            row[k++] = op;
            break;
          case 0x0E:
          case 0x0F: {
            const size_t src_plane = c == 0x0E ? 2 : op < 0x80 ? 0 : 1;
            const size_t count = c == 0x0F && op >= 0x80 ? size_t(op - 0x80) : size_t(op);
            const size_t m = std::min(count, W - k);
            // The current value of a plane this row has not reached yet (this
            // plane included) is the row above's.
            copy_run(row + k, (src_plane < p ? cur : above) + src_plane * W + k, m);
            k += m;
            break;
          }
          default: {  // 0x02 to 0x07
            const size_t m = std::min(size_t(c), W - k);
            fill_run(row + k, op, m);
            k += m;
            break;
          }
        }
        if (ended) break;
        pos += len;
      }
      written = p * W + k;
    }
    if (written < row_bytes) std::memcpy(cur + written, above + written, row_bytes - written);

    uint8_t* out = img.pixels.data() + size_t(y) * size_t(w);
    vsp_row_pixels(cur, W, 4, base, out);
    uint8_t* const oldest = above2;
    above2 = above;
    above = cur;
    cur = oldest;
  }
  return img;
}

}  // namespace tessel3
