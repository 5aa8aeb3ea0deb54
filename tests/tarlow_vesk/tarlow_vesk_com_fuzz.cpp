// Random bytes as the program file: the parse never reads outside the
// buffer and either takes a well-formed staff roll or leaves it untouched.
#include <cstdint>
#include <cstdlib>

#include "core/vorn/tarlow_vesk.h"
#include "fixtures/variant_tarlow_vesk.h"

using namespace tessel3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Bytes base = fixtures::tarlow_com();
  // Short inputs patch the staff-roll tail of a valid file, so the parser's
  // later stages are reached too; long ones are used as they are.
  Bytes com = base;
  if (size < 2000) {
    for (size_t i = 0; i < size && 18582 + i < com.size(); ++i) com[18582 + i] = data[i];
  } else {
    com.assign(data, data + size);
  }
  TarlowVeskState st;
  const bool taken = tarlow_vesk_parse_com(st, com);
  if (taken && st.staff_entries.size() != 99) std::abort();
  if (!taken && !st.staff_entries.empty()) std::abort();
  return 0;
}
