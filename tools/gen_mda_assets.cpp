// Writes the engine's 43 built-in music archives as a C++ source file that
// the library compiles in. Each archive is a one-file sector archive of
// instrument-map pages, one page per music track, for the MIDI-mode player:
//
//   page offset 0..6    tag "TSLIMAP"
//   7                   tempo bias (64 = none)
//   8, 9, 10            game number of the group, track number, disk
//   24                  record size R (7: bank, program, volume, reverb,
//                       chorus, key offset, pan)
//   25                  number of voice records N
//   26                  drum flag (1)
//   27                  three records for the SSG channels
//   27 + 3R             N voice records: voice number, then R bytes
//   then                drum entry count D, then D x (row, note, MIDI note)
//
// The voices are our own General MIDI arrangement, chosen per archive and
// track from small pools by a fixed pseudo-random sequence, so the output is
// the same on every build.
//
// Usage: gen_mda_assets OUTPUT.cpp [DUMP_DIR]
//   DUMP_DIR, when given, also receives every archive as a file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/assets_mda_layout.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kSector = 256;

struct Rng {
  uint32_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

uint32_t hash_name(const std::string& s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h ? h : 1;
}

// Melodic programs that suit the games' FM voices; 0-based GM numbers.
constexpr uint8_t kLeadPrograms[] = {0, 4, 11, 16, 19, 24, 40, 46, 56, 60, 65, 68, 71, 73, 80, 81};
constexpr uint8_t kPadPrograms[] = {48, 49, 50, 52, 88, 89, 91, 94};
constexpr uint8_t kBassPrograms[] = {32, 33, 34, 35, 38, 39};
constexpr uint8_t kSsgPrograms[] = {80, 81, 79, 72, 83};

// Stream drum notes -> GM percussion (row 0).
constexpr uint8_t kDrums[][2] = {{24, 36}, {26, 38}, {28, 40}, {29, 41}, {30, 42},
                                 {33, 45}, {34, 46}, {36, 48}, {37, 49}, {39, 51}};

Bytes make_page(int game, int track, int disk, Rng& rng) {
  Bytes p(27, 0);
  const char tag[] = "TSLIMAP";
  for (int i = 0; i < 7; ++i) p[size_t(i)] = uint8_t(tag[i]);
  p[7] = 64;  // tempo bias: none
  p[8] = uint8_t(game);
  p[9] = uint8_t(track);
  p[10] = uint8_t(disk);
  const uint8_t r = 7;
  p[24] = r;
  auto record = [&](uint8_t bank, uint8_t program, uint8_t volume, uint8_t reverb, uint8_t chorus,
                    uint8_t key, uint8_t pan) {
    for (uint8_t b : {bank, program, volume, reverb, chorus, key, pan}) p.push_back(b);
  };
  // The draws below are taken one statement at a time: as arguments of one
  // call their order would be the compiler's choice, and the archives would
  // differ from one processor to another. The order kept is the one every
  // archive was first generated with: the last value of a record first.
  //
  // SSG channels 3, 4, 5: square leads, the third one an octave lower.
  for (int s = 0; s < 3; ++s) {
    const uint8_t volume = uint8_t(80 + rng.below(20));
    const uint8_t program = kSsgPrograms[rng.below(sizeof kSsgPrograms)];
    record(0, program, volume, 30, 10, s == 2 ? 52 : 64, uint8_t(40 + 24 * s));
  }
  // Voice records: leads, pads and basses, plus one drum voice.
  const int voices = 8 + int(rng.below(9));
  for (int v = 0; v < voices; ++v) {
    p.push_back(uint8_t(v));
    if (v == voices - 1) {
      record(255, 0, 110, 40, 0, 64, 64);  // drum kit, row 0
      continue;
    }
    uint8_t program;
    uint8_t key = 64;
    switch (v % 3) {
      case 0: program = kLeadPrograms[rng.below(sizeof kLeadPrograms)]; break;
      case 1: program = kPadPrograms[rng.below(sizeof kPadPrograms)]; break;
      default:
        program = kBassPrograms[rng.below(sizeof kBassPrograms)];
        key = 52;  // basses one octave down
        break;
    }
    const uint8_t pan = uint8_t(32 + rng.below(64));
    const uint8_t chorus = uint8_t(rng.below(40));
    const uint8_t reverb = uint8_t(20 + rng.below(50));
    const uint8_t volume = uint8_t(84 + rng.below(30));
    record(0, program, volume, reverb, chorus, key, pan);
  }
  p[25] = uint8_t(voices);
  p[26] = 1;
  p.push_back(uint8_t(sizeof kDrums / sizeof kDrums[0]));
  for (const auto& d : kDrums) {
    p.push_back(0);
    p.push_back(d[0]);
    p.push_back(d[1]);
  }
  return p;
}

// One-file sector archive: pointer table in sector 1, one link-map sector,
// then the pages. `links` maps entry numbers to (disk, index); `pages` holds
// the data of indices 1.. in order.
Bytes make_archive(const std::map<int, std::pair<uint8_t, uint8_t>>& links, const std::vector<Bytes>& pages) {
  const size_t count = pages.size();
  if ((count + 2) * 2 > kSector) {
    std::fprintf(stderr, "gen_mda_assets: too many pages\n");
    std::exit(1);
  }
  size_t total = 2;
  for (const Bytes& pg : pages) total += (pg.size() + kSector - 1) / kSector;
  Bytes a(total * kSector, 0);
  auto put16 = [&](size_t off, size_t v) {
    a[off] = uint8_t(v);
    a[off + 1] = uint8_t(v >> 8);
  };
  put16(0, 2);  // link map in sector 2
  size_t sector = 3;
  put16(2, sector);
  for (size_t i = 0; i < count; ++i) {
    size_t off = (sector - 1) * kSector;
    std::copy(pages[i].begin(), pages[i].end(), a.begin() + long(off));
    sector += (pages[i].size() + kSector - 1) / kSector;
    put16(2 * (i + 2), sector);
  }
  for (const auto& [n, l] : links) {
    size_t p = kSector + size_t(n - 1) * 2;
    if (n < 1 || p + 1 >= 2 * kSector - 2) {  // keep the last map pair unused
      std::fprintf(stderr, "gen_mda_assets: track number out of range\n");
      std::exit(1);
    }
    a[p] = l.first;
    a[p + 1] = l.second;
  }
  return a;
}

struct Group {
  std::string first;
  std::vector<int> games;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gen_mda_assets OUTPUT.cpp [DUMP_DIR]\n");
    return 2;
  }
  // Collect the groups from the shared layout table.
  std::map<std::string, Group> groups;
  for (int g = 1; g <= 255; ++g) {
    tessel3::MdaChoice c = tessel3::mda_choice(g);
    if (c.first.empty()) continue;
    Group& gr = groups[std::string(c.first)];
    gr.first = std::string(c.first);
    gr.games.push_back(g);
  }

  std::map<std::string, Bytes> archives;  // sorted by name
  for (const auto& [name, gr] : groups) {
    Rng rng{hash_name(name)};
    const int lowest = gr.games.front();
    const tessel3::MdaChoice c = tessel3::mda_choice(lowest);
    const int tracks = 16 + int(rng.below(17));
    // Tracks that live on the second disk: every third (every fourth in the
    // game with a third disk).
    auto on_second = [&](int t) {
      if (c.second.empty()) return false;
      return c.second_disk == 3 ? t % 4 == 0 : t % 3 == 0;
    };
    std::map<int, std::pair<uint8_t, uint8_t>> links;
    std::vector<Bytes> pages;
    int second_index = 0;
    for (int t = 1; t <= tracks; ++t) {
      if (on_second(t)) {
        links[t] = {c.second_disk, uint8_t(++second_index)};
      } else {
        pages.push_back(make_page(lowest, t, 1, rng));
        links[t] = {1, uint8_t(pages.size())};
      }
    }
    archives[name] = make_archive(links, pages);

    // Second archives: one per game number, holding that game's own pages
    // for the second-disk tracks, under the same entry numbers.
    if (!c.second.empty()) {
      for (int g : gr.games) {
        const tessel3::MdaChoice cg = tessel3::mda_choice(g);
        Rng r2{hash_name(std::string(cg.second))};
        std::map<int, std::pair<uint8_t, uint8_t>> l2;
        std::vector<Bytes> p2;
        for (int t = 1; t <= tracks; ++t) {
          if (!on_second(t)) continue;
          p2.push_back(make_page(g, t, cg.second_disk, r2));
          l2[t] = {1, uint8_t(p2.size())};
        }
        archives[std::string(cg.second)] = make_archive(l2, p2);
      }
    }
  }
  if (archives.size() != size_t(tessel3::kBuiltinMdaCount)) {
    std::fprintf(stderr, "gen_mda_assets: %zu archives, expected %d\n", archives.size(),
                 tessel3::kBuiltinMdaCount);
    return 1;
  }

  std::string out_path = argv[1];
  std::string tmp = out_path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) {
    std::perror(tmp.c_str());
    return 1;
  }
  size_t total = 0;
  for (const auto& [name, a] : archives) total += a.size();
  std::fprintf(f, "// Generated by tools/gen_mda_assets.cpp; do not edit.\n");
  std::fprintf(f, "// %zu built-in music archives, %zu bytes in all.\n", archives.size(), total);
  std::fprintf(f, "#include \"core/assets.h\"\n\nnamespace tessel3 {\nnamespace {\n");
  int k = 0;
  for (const auto& [name, a] : archives) {
    std::fprintf(f, "alignas(16) const uint8_t kMda%d[%zu] = {", k++, a.size());
    for (size_t i = 0; i < a.size(); ++i) std::fprintf(f, "%s%u,", i % 32 == 0 ? "\n" : "", a[i]);
    std::fprintf(f, "\n};\n");
  }
  std::fprintf(f, "const BuiltinAsset kMdaTable[%zu] = {\n", archives.size());
  k = 0;
  for (const auto& [name, a] : archives) std::fprintf(f, "    {\"%s\", ByteSpan(kMda%d)},\n", name.c_str(), k++);
  std::fprintf(f, "};\n}  // namespace\n\n");
  std::fprintf(f, "std::span<const BuiltinAsset> generated_mda_table() { return kMdaTable; }\n\n");
  std::fprintf(f, "}  // namespace tessel3\n");
  if (std::fclose(f) != 0 || std::rename(tmp.c_str(), out_path.c_str()) != 0) {
    std::perror(out_path.c_str());
    return 1;
  }

  if (argc >= 3) {
    for (const auto& [name, a] : archives) {
      std::string p = std::string(argv[2]) + "/" + name;
      FILE* d = std::fopen(p.c_str(), "wb");
      if (!d) {
        std::perror(p.c_str());
        return 1;
      }
      std::fwrite(a.data(), 1, a.size(), d);
      std::fclose(d);
    }
  }
  return 0;
}
