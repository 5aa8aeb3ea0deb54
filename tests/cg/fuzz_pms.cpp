// Fuzz target: the 256-colour row decoder, on raw bytes and behind a valid
// header with a small size.
#include "cg_fuzz_common.h"
#include "core/graphics/pms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cgfuzz::Input in = cgfuzz::split(data, size);
  tessel3::Palette cg{}, pal{};
  tessel3::CgPalettes pals{cg, pal};
  cgfuzz::check(tessel3::decode_pms(in.data, in.params, pals));
  std::vector<uint8_t> h(800, 0);
  h[4] = cgfuzz::at(in.data, 0) % 64;
  h[6] = cgfuzz::at(in.data, 1) % 32;
  h[8] = 1;
  h[10] = cgfuzz::at(in.data, 2);
  h[11] = cgfuzz::at(in.data, 3);
  cgfuzz::check(tessel3::decode_pms(cgfuzz::framed(h, cgfuzz::rest(in.data, 4)), in.params, pals));
  return 0;
}
