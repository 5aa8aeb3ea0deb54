// Fuzz target: the 16-colour row-plane decoder, on raw bytes and behind a
// valid header with a small size.
#include "cg_fuzz_common.h"
#include "core/graphics/gl3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cgfuzz::Input in = cgfuzz::split(data, size);
  tessel3::Palette cg{}, pal{};
  tessel3::CgPalettes pals{cg, pal};
  cgfuzz::check(tessel3::decode_gl3(in.data, in.params, pals));
  uint8_t h[54] = {};
  h[48] = cgfuzz::at(in.data, 0);
  h[49] = cgfuzz::at(in.data, 1);
  h[50] = uint8_t(1 + cgfuzz::at(in.data, 2) % 12);
  h[52] = uint8_t(1 + cgfuzz::at(in.data, 3) % 40);
  cgfuzz::check(tessel3::decode_gl3(cgfuzz::framed(h, cgfuzz::rest(in.data, 4)), in.params, pals));
  return 0;
}
