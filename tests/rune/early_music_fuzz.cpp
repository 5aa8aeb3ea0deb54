// Arbitrary bytes as early music data: the format check and the conversion,
// with and without the fixed gate.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/rune/early_rune.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 17) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  if (size >= 2) {
    bytes[0] = 0x00;  // most inputs then pass the magic word
    bytes[1] = 0xA0;
  }
  tessel3::convert_early_rune(bytes, false);
  tessel3::convert_early_rune(bytes, true);
  return 0;
}
