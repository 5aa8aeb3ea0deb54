// Fuzz target: the 8-colour double-line decoder, on raw bytes and behind a
// valid header with a small size.
#include "cg_fuzz_common.h"
#include "core/graphics/vsp2l.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cgfuzz::Input in = cgfuzz::split(data, size);
  tessel3::Palette cg{}, pal{};
  tessel3::CgPalettes pals{cg, pal};
  cgfuzz::check(tessel3::decode_vsp2l(in.data, in.params, pals));
  uint8_t h[26] = {};
  h[4] = uint8_t(1 + cgfuzz::at(in.data, 0) % 8);
  h[6] = uint8_t(1 + cgfuzz::at(in.data, 1) % 30);
  cgfuzz::check(tessel3::decode_vsp2l(cgfuzz::framed(h, cgfuzz::rest(in.data, 2)), in.params, pals));
  return 0;
}
