// Which built-in music archive each game number uses. Shared by the engine
// (mda_load) and by the generator that writes the archives at build time, so
// the two can never disagree on names.
//
// Each archive holds instrument-map pages (one per music track) for the
// MIDI-mode player. A game's first archive is a one-file sector archive; in
// games 5 to 13 and 39 to 41 some tracks sit on "disk 2", and in game 21 on
// "disk 3": those pages come from the game's second archive instead, whose
// own pointer table gives them by index.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessel3 {

struct MdaChoice {
  std::string_view first;   // first archive name; empty: the game has none
  std::string_view second;  // second archive name, or empty
  uint8_t second_disk = 0;  // disk number whose entries the second archive holds
};

// The first archive of a group of game numbers is named after the lowest
// number of the group; second archives after their game number and disk.
constexpr MdaChoice mda_choice(int game) {
  switch (game) {
    case 2: return {"bgm02.mda", {}, 0};
    case 3: return {"bgm03.mda", {}, 0};
    case 4: return {"bgm04.mda", {}, 0};
    case 5: return {"bgm05.mda", "bgm05d2.mda", 2};
    case 6: return {"bgm05.mda", "bgm06d2.mda", 2};
    case 7: return {"bgm05.mda", "bgm07d2.mda", 2};
    case 8: return {"bgm05.mda", "bgm08d2.mda", 2};
    case 9: return {"bgm05.mda", "bgm09d2.mda", 2};
    case 10: return {"bgm05.mda", "bgm10d2.mda", 2};
    case 11: return {"bgm05.mda", "bgm11d2.mda", 2};
    case 12: return {"bgm05.mda", "bgm12d2.mda", 2};
    case 13: return {"bgm05.mda", "bgm13d2.mda", 2};
    case 14: return {"bgm14.mda", {}, 0};
    case 15: return {"bgm15.mda", {}, 0};
    case 19: return {"bgm19.mda", {}, 0};
    case 21: return {"bgm21.mda", "bgm21d3.mda", 3};
    case 22: return {"bgm22.mda", {}, 0};
    case 23: return {"bgm23.mda", {}, 0};
    case 26: case 27: case 28: case 55: case 56: case 57: return {"bgm26.mda", {}, 0};
    case 31: return {"bgm31.mda", {}, 0};
    case 32: return {"bgm32.mda", {}, 0};
    case 33: case 51: return {"bgm33.mda", {}, 0};
    case 35: return {"bgm35.mda", {}, 0};
    case 36: return {"bgm36.mda", {}, 0};
    case 39: return {"bgm39.mda", "bgm39d2.mda", 2};
    case 40: return {"bgm39.mda", "bgm40d2.mda", 2};
    case 41: return {"bgm39.mda", "bgm41d2.mda", 2};
    case 42: return {"bgm42.mda", {}, 0};
    case 44: case 45: return {"bgm44.mda", {}, 0};
    case 46: return {"bgm46.mda", {}, 0};
    case 47: case 48: return {"bgm47.mda", {}, 0};
    case 49: case 50: return {"bgm49.mda", {}, 0};
    case 53: return {"bgm53.mda", {}, 0};
    case 54: return {"bgm54.mda", {}, 0};
    case 58: case 59: return {"bgm58.mda", {}, 0};
    case 60: return {"bgm60.mda", {}, 0};
    case 62: return {"bgm62.mda", {}, 0};
    case 64: return {"bgm64.mda", {}, 0};
    case 66: return {"bgm66.mda", {}, 0};
    case 68: return {"bgm68.mda", {}, 0};
    default: return {};
  }
}

inline constexpr int kBuiltinMdaCount = 43;

}  // namespace tessel3
