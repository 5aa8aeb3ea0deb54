// Small helpers shared by the graphics tests.
#pragma once

#include <memory>

#include "core/game_id.h"
#include "core/graphics/graphics.h"

namespace gfxtest {

inline std::unique_ptr<tessel3::Graphics> make_gfx(int game = 50, int generation = 3) {
  tessel3::GameIdentity id;
  id.game = uint8_t(game);
  id.generation = uint8_t(generation);
  return tessel3::graphics_new_blank(id);
}

// Fills a layer with a pattern that differs at every pixel position modulo 251.
inline void pattern_layer(tessel3::Graphics& g, uint8_t layer, unsigned seed = 1) {
  for (size_t i = 0; i < tessel3::kLayerSize; ++i) g.layers[layer][i] = uint8_t((i * 7 + seed) % 251);
}

inline uint8_t px(const tessel3::Graphics& g, uint8_t layer, int x, int y) {
  return g.layers[layer][size_t(y) * 640 + size_t(x)];
}

}  // namespace gfxtest
