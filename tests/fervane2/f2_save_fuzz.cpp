// Any bytes as a "PSLEEP.DAT" image: the reader refuses short input and
// never reads or writes outside the image, the state or the variables.
#include <cstdint>
#include <vector>

#include "core/vorn/fervane2.h"

using namespace tessel3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fervane2State st;
  static std::vector<uint16_t> vars(16384, 0);
  // Short inputs are refused; stretch the rest to a whole image so that the
  // reader's field parsing sees the fuzzed bytes.
  std::vector<uint8_t> bytes(data, data + size);
  if (size > 0 && (data[0] & 1)) {
    for (size_t i = size; i < kF2SaveSize; ++i) bytes.push_back(uint8_t(data[i % size] ^ i));
  }
  auto loaded = fervane2_read_save(st, bytes, vars);
  if (loaded && loaded->stack.size() > 48) __builtin_trap();
  return 0;
}
