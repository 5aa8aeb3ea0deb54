// Helpers shared by the tarlow_vesk command files.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/vorn/tarlow_vesk.h"
#include "core/vorn/vorn.h"

namespace tessel3::tarlow {

// A copy's transparent colour that no palette index matches: every pixel
// is copied.
inline constexpr uint32_t kOpaque = 0x100;

template <size_t N>
std::expected<std::array<uint16_t, N>, VmError> read_values(Interpreter& ctx) {
  return read_cali_values<N>(ctx);
}

// "B 1,2:" from a letter text and the values.
inline std::string command_text(std::string_view head, std::initializer_list<uint32_t> values) {
  std::string out(head);
  bool first = true;
  for (uint32_t v : values) {
    out += first ? ' ' : ',';
    out += std::to_string(v);
    first = false;
  }
  out += ':';
  return out;
}

inline void trace(Interpreter& ctx, EngineHost& host, std::string_view head, std::initializer_list<uint32_t> values) {
  if (ctx.trace()) log_line(ctx, host, command_text(head, values));
}

// The virtual clock as the variant keeps it: the low 32 bits.
inline uint32_t now32(EngineHost& host) { return uint32_t(host.now_ms()); }

// True while `due` lies ahead of `now`, comparing across the wrap of the
// 32-bit clock.
inline bool before(uint32_t now, uint32_t due) { return int32_t(now - due) < 0; }

// Waits for the key bits in mask to be released, 16 ms per poll.
void wait_release(Interpreter& ctx, EngineHost& host, uint32_t mask);
// One pump of 16 ms.
inline void pump(Interpreter& ctx, EngineHost& host) { pump_and_wait(ctx, host, 16); }
// Waits until now has passed `due` (signed difference), 16 ms per pump.
void wait_until(Interpreter& ctx, EngineHost& host, uint32_t due);

// CG n into layer 1: selector 1, no colour key, the CG flags, the selector
// back, palette notice.
void load_cg_into_layer1(Interpreter& ctx, int32_t n);
// CG n into the current destination layer, palette notice.
void load_cg_into_current(Interpreter& ctx, int32_t n);

// The minimap area of layer 0 cleared to colour 0.
void clear_minimap(Interpreter& ctx);

// The neighbour of cell index g in direction d (1 up, 2 down, 4 left,
// 8 right); none when the step leaves the grid.
std::optional<uint32_t> grid_neighbour(uint32_t g, uint32_t d);

}  // namespace tessel3::tarlow
