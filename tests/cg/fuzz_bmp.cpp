// Fuzz target: the bitmap decoder, on raw bytes and behind a valid header
// with a small size, a random bit depth and a random pixel-data offset.
#include "cg_fuzz_common.h"
#include "core/bytes.h"
#include "core/graphics/bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cgfuzz::Input in = cgfuzz::split(data, size);
  tessel3::Palette cg{}, pal{};
  tessel3::CgPalettes pals{cg, pal};
  cgfuzz::check(tessel3::decode_bmp(in.data, in.params, pals));
  static const uint16_t depths[] = {8, 24, 32};
  tessel3::Bytes h = {'B', 'M'};
  tessel3::put_u32_le(h, 0);
  tessel3::put_u32_le(h, 0);
  tessel3::put_u32_le(h, 54u + cgfuzz::at(in.data, 0) * 4u);  // pixel data offset
  tessel3::put_u32_le(h, 40);
  tessel3::put_u32_le(h, 1u + cgfuzz::at(in.data, 1) % 40);
  int32_t height = 1 + cgfuzz::at(in.data, 2) % 30;
  tessel3::put_u32_le(h, uint32_t(cgfuzz::at(in.data, 3) & 1 ? -height : height));
  tessel3::put_u16_le(h, 1);
  tessel3::put_u16_le(h, depths[cgfuzz::at(in.data, 4) % 3]);
  for (int i = 0; i < 6; ++i) tessel3::put_u32_le(h, i == 4 ? cgfuzz::at(in.data, 5) : 0);
  cgfuzz::check(tessel3::decode_bmp(cgfuzz::framed(h, cgfuzz::rest(in.data, 6)), in.params, pals));
  return 0;
}
