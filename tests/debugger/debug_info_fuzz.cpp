// Any bytes as a debug information file: a clean refusal or a table that
// keeps the loader's promises (ascending addresses, non-descending lines).
#include <cstdint>
#include <cstdlib>

#include "core/debugger/debug_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = tessel3::load_debug_info(std::span<const uint8_t>(data, size));
  if (!r) return 0;
  if (r->pages.size() > 65536 || r->variable_names.size() > 16384) std::abort();
  for (const auto& p : r->pages) {
    for (size_t i = 1; i < p.line_table.size(); ++i) {
      if (p.line_table[i].address <= p.line_table[i - 1].address) std::abort();
      if (p.line_table[i].line < p.line_table[i - 1].line) std::abort();
    }
  }
  return 0;
}
