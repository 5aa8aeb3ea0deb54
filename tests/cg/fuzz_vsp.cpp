// Fuzz target: the 16-colour column-plane decoder, on raw bytes and behind a
// valid header with a small size.
#include "cg_fuzz_common.h"
#include "core/graphics/vsp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cgfuzz::Input in = cgfuzz::split(data, size);
  tessel3::Palette cg{}, pal{};
  tessel3::CgPalettes pals{cg, pal};
  cgfuzz::check(tessel3::decode_vsp(in.data, in.params, pals));
  uint8_t h[58] = {};
  h[0] = cgfuzz::at(in.data, 0) % 4;
  h[4] = uint8_t(h[0] + 1 + cgfuzz::at(in.data, 1) % 8);
  h[6] = uint8_t(1 + cgfuzz::at(in.data, 2) % 40);
  h[9] = cgfuzz::at(in.data, 3);
  cgfuzz::check(tessel3::decode_vsp(cgfuzz::framed(h, cgfuzz::rest(in.data, 4)), in.params, pals));
  return 0;
}
