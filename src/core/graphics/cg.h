// Pictures by number: finding a CG in the CG archives or, in BMP-file mode,
// as a numbered bitmap file; choosing the decoder by generation, game number
// and the entry's first bytes; palettes, pixelation of censored pictures,
// drawing; switching the CG source; the censored-CG list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "core/game_id.h"
#include "core/graphics/cg_decode.h"
#include "core/graphics/image.h"

namespace tessel3 {

struct Graphics;
struct GameFs;

enum class CgDecoder : uint8_t { Vsp, Pms, Gl3, Vsp2l };

struct CgDecoderChoice {
  CgDecoder decoder = CgDecoder::Vsp;
  bool apply = false;  // the apply-palette decision after the per-game adjustments
};

// The decoder for an archive entry. `apply` is flag bit 1 with the skip list
// already taken into account; `skipped` says whether the CG is on the skip list.
CgDecoderChoice choose_cg_decoder(const GameIdentity& identity, std::span<const uint8_t> entry, bool apply,
                                  bool skipped);

// flags: kCgFlagDraw / kCgFlagApplyPalette / kCgFlagReadPalette. transparent:
// 0..255 colour key, -1 (or anything above 255) opaque.
std::optional<Image> load_cg(Graphics& gfx, GameFs& fs, int32_t n, int32_t transparent, uint8_t flags);
void load_and_draw_cg(Graphics& gfx, GameFs& fs, int32_t n, int32_t transparent, uint8_t flags);

// "cga000.bmp"-style names enter BMP-file mode in generation 3; any other name
// opens that archive as the CG source.
void set_cg_archive(Graphics& gfx, GameFs& fs, std::string_view name);

// Largest numbered bitmap file read in BMP-file mode: the largest picture
// the decoder accepts (16 Mi pixels at 32 bits) with room for its headers.
inline constexpr size_t kBmpFileLimit = size_t(kMaxImagePixels) * 4 + (size_t(1) << 20);
// Largest CG-number list read: a list of numbers, for a few thousand
// pictures at most.
inline constexpr size_t kCensorListLimit = size_t(1) << 20;

// Replaces `censored_cgs` with the numbers of a list file (game folder first,
// then the name as a plain path); a missing file leaves the set empty. A file
// that exists but is not a regular file of at most kCensorListLimit bytes (or
// cannot be read) leaves it empty too, and the answer is a warning for the
// log; otherwise the answer is none.
std::optional<std::string> load_cg_number_list(Graphics& gfx, GameFs& fs, const std::string& name);
// Lines, '#' comments, white-space separated signed 32-bit decimal numbers;
// anything else is skipped.
void parse_number_list(std::set<int32_t>& set, std::string_view text);

// Pixelates in place: about 16 x 16 blocks, each showing one sampled pixel.
void mosaic(Image& image);

}  // namespace tessel3
