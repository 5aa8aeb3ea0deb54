/*
 * Fills a CommandCache slot: decode parses one assignment or block header and records the 16 page
 * bytes around it, which find later compares. The slot is emptied first, so a failed decode leaves
 * no stale entry.
 */
#include "core/vorn/command_cache.h"

#include <algorithm>

namespace tessel3 {

namespace {

// The operands of `op` from data[a] on, as the step reads them; false for
// any form decode does not keep.
template <bool kFirstGeneration>
bool decode_operands(DecodedCommand& d, const uint8_t* data, uint64_t len, uint64_t& a) {
  // '!' reads its target before its value chain; '{' reads its condition chain, then a two-byte
  // little-endian stored end.
  if (d.op == '!') {
    PageCursor c(data, len, a);
    d.operand = read_assign_target(c);
    if (c.addr > len) return false;  // the target runs past the end
    a = c.addr;
    return decode_chain<kFirstGeneration>(data, len, a, d.expr);
  }
  if (!decode_chain<kFirstGeneration>(data, len, a, d.expr) || len - a < 2) return false;
  d.operand = uint16_t(data[a] | (data[a + 1] << 8));
  a += 2;
  return true;
}

}  // namespace

const DecodedCommand* CommandCache::decode(uint64_t addr, const uint8_t* data, uint64_t len, uint8_t generation) {
  DecodedCommand& e = entries_[addr % kEntries];
  e = DecodedCommand{};
  constexpr uint64_t kWindow = DecodedCommand::kWindow;
  if (len < kWindow || addr >= len) return nullptr;
  DecodedCommand d;
  d.op = data[addr];
  if (d.op != '!' && (d.op != '{' || !stores_block_end(generation))) return nullptr;
  uint64_t a = addr + 1;
  const bool ok = generation == 1 ? decode_operands<true>(d, data, len, a) : decode_operands<false>(d, data, len, a);
  if (!ok) return nullptr;
  // The window starts at the command unless that would run past the page's end; then it is the
  // last 16 bytes. With len 100 and addr 90, start is 84 and back is 6.
  const uint64_t start = addr + kWindow <= len ? addr : len - kWindow;
  d.addr = addr;
  d.back = uint8_t(addr - start);
  d.length = uint8_t(a - addr);
  d.generation = generation;
  d.max_index = d.op == '!' ? std::max(d.expr.max_var, d.operand) : d.expr.max_var;
  DecodedCommand::read_window(data + start, d.window);
  e = d;
  return &e;
}

}  // namespace tessel3
