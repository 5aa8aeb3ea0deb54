// Decoded assignments and conditional blocks. A busy loop runs the same few
// commands again and again; each is decoded once into its target (or its
// stored end) and its chain of terms, kept here by address, and run from
// there while the page bytes it came from are unchanged. Every use compares
// a 16-byte window of the page around the command with the bytes it was
// decoded from, so a breakpoint written into the command, a page loaded
// again or a page that changes itself is decoded afresh.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "core/scenario_expr.h"

namespace tessel3 {

// Whether '{' of `generation` stores its block's end behind the condition;
// the first two generations walk a false block to its end instead.
constexpr bool stores_block_end(uint8_t generation) { return generation != 1 && generation != 2; }

// What a command decodes to depends only on its bytes (and the generation),
// not on the page it stands in: an entry whose window matches serves any
// page.
struct alignas(64) DecodedCommand {
  static constexpr uint64_t kWindow = 16;
  // The longest command decode keeps: the command byte, a two-byte target
  // or stored end, and a chain. The window covers all of it.
  static constexpr uint64_t kLongestCommand = 1 + 2 + kLongestChain;
  static_assert(kLongestCommand <= kWindow);
  uint64_t addr = UINT64_MAX;  // the command byte's address; UINT64_MAX when empty
  std::array<uint64_t, 2> window{};  // the page's bytes from addr - back on
  uint8_t back = 0;
  uint8_t length = 0;  // from the command byte to behind its operands
  uint8_t generation = 0;
  uint8_t op = 0;        // '!' or '{'
  uint16_t operand = 0;  // '!': the target variable; '{': the stored end address
  uint16_t max_index = 0;  // the largest variable index the command reads or writes
  ExprChain expr;

  // The window's bytes at data + start.
  static void read_window(const uint8_t* data, std::array<uint64_t, 2>& out) {
    std::memcpy(out.data(), data, kWindow);
  }
};

class CommandCache {
 public:
  static constexpr size_t kEntries = 128;  // a power of two: the slot is the address's low bits

  // The decoded command at `addr` of the page data[0, len), or nullptr when
  // the slot holds another address or the bytes around it differ.
  [[gnu::always_inline]] const DecodedCommand* find(uint64_t addr, const uint8_t* data, uint64_t len,
                                                    uint8_t generation) const {
    const DecodedCommand& e = entries_[addr % kEntries];
    if (e.addr != addr || e.generation != generation) return nullptr;
    const uint64_t start = addr - e.back;  // e.back <= addr when the entry was made
    if (start + DecodedCommand::kWindow > len) return nullptr;
    std::array<uint64_t, 2> w;
    DecodedCommand::read_window(data + start, w);
    if (((w[0] ^ e.window[0]) | (w[1] ^ e.window[1])) != 0) return nullptr;
    return &e;
  }

  // Decodes the command whose byte `op` stands at `addr`, as the step of
  // `generation` reads it: '!' with its target and value, or (not in the
  // first two generations) '{' with its condition and stored end. nullptr,
  // with the slot emptied, for any other command, a value that is no chain
  // of at most kChainTerms terms, a command reaching the page's end, and a
  // page shorter than the window.
  const DecodedCommand* decode(uint64_t addr, const uint8_t* data, uint64_t len, uint8_t generation);

  void clear() { entries_.fill(DecodedCommand{}); }

 private:
  std::array<DecodedCommand, kEntries> entries_{};
};

}  // namespace tessel3
