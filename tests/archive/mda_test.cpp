// Built-in music archives: the generated table and its pinned bytes, the
// choice of archive by game number, the second-archive rules, and the asset
// folder taking precedence.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/assets.h"
#include "core/assets_mda_layout.h"
#include "core/dri.h"
#include "fixtures/dri_writer.h"
#include "fixtures/temp_dir.h"

namespace {

using tessel3::Bytes;

// Game numbers that have a built-in archive, and the group's lowest number.
const std::set<int> kGrouped = {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 19, 21, 22, 23,
                                26, 27, 28, 55, 56, 57, 31, 32, 33, 51, 35, 36, 39, 40, 41, 42, 44, 45,
                                46, 47, 48, 49, 50, 53, 54, 58, 59, 60, 62, 64, 66, 68};

int group_lowest(int g) {
  const std::set<int> groups[] = {{5, 6, 7, 8, 9, 10, 11, 12, 13}, {26, 27, 28, 55, 56, 57}, {33, 51},
                                  {39, 40, 41}, {44, 45}, {47, 48}, {49, 50}, {58, 59}};
  for (const auto& s : groups)
    if (s.count(g)) return *s.begin();
  return g;
}

// An instrument-map page is well formed when its records lie inside it.
void expect_valid_page(const Bytes& p) {
  ASSERT_GT(p.size(), 27u);
  const size_t r = p[24], n = p[25];
  ASSERT_GE(r, 7u);
  size_t end = 27 + 3 * r + n * (r + 1);
  ASSERT_LE(end, p.size());
  if (p[26]) {
    ASSERT_LT(end, p.size());
    ASSERT_LE(end + 1 + size_t(p[end]) * 3, p.size());
  }
}

TEST(BuiltinMda, TableHas43SortedValidArchives) {
  auto table = tessel3::builtin_mda_table();
  ASSERT_EQ(table.size(), 43u);
  size_t total = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    if (i) {
      EXPECT_LT(table[i - 1].name, table[i].name);
    }
    total += table[i].bytes.size();
    // Each one is a valid one-file archive: the archive reader sees every
    // entry of its map, on disk 1, as a well-formed page.
    fixtures::TempDir dir;
    // Disk 1 is read from the name with first byte "A", as for any archive.
    std::string name(table[i].name);
    name[0] = 'A';
    dir.write(name, Bytes(table[i].bytes.begin(), table[i].bytes.end()));
    tessel3::GameFs fs(dir.path());
    tessel3::DriArchive a;
    tessel3::dri_open(a, fs, name);
    ASSERT_FALSE(a.link_map.empty()) << table[i].name;
    int entries = 0;
    for (size_t n = 1; n < a.link_map.size() / 2; ++n) {
      if (a.link_map[2 * n - 2] != 1) continue;
      Bytes page = tessel3::dri_get(a, fs, int64_t(n));
      SCOPED_TRACE(std::string(table[i].name) + " entry " + std::to_string(n));
      expect_valid_page(page);
      ++entries;
    }
    EXPECT_GT(entries, 0) << table[i].name;
  }
  EXPECT_GT(total, 0u);
}

TEST(BuiltinMda, EveryGroupedGameHasPagesAndNoOtherGameHasAny) {
  for (int g = 0; g <= 255; ++g) {
    SCOPED_TRACE(g);
    Bytes first = tessel3::mda_load(g, std::nullopt, 1);
    if (!kGrouped.count(g)) {
      EXPECT_TRUE(first.empty());
      EXPECT_TRUE(tessel3::mda_choice(g).first.empty());
      continue;
    }
    ASSERT_FALSE(first.empty());
    expect_valid_page(first);
    EXPECT_EQ(first[8], group_lowest(g));  // the page names its group
    EXPECT_EQ(first.size() % 256, 0u);
    // Every track 1..16 has a page, also those on the second disk.
    for (int n = 1; n <= 16; ++n) {
      Bytes p = tessel3::mda_load(g, std::nullopt, n);
      ASSERT_FALSE(p.empty()) << "track " << n;
      expect_valid_page(p);
      EXPECT_EQ(p[9], n);
    }
    EXPECT_TRUE(tessel3::mda_load(g, std::nullopt, 0).empty());
    EXPECT_TRUE(tessel3::mda_load(g, std::nullopt, -3).empty());
    EXPECT_TRUE(tessel3::mda_load(g, std::nullopt, 127).empty());  // beyond the generated tracks
    EXPECT_TRUE(tessel3::mda_load(g, std::nullopt, 128).empty());  // beyond a one-sector map
  }
  tessel3::GameIdentity id;
  id.game = 21;
  EXPECT_EQ(tessel3::mda_load(id, std::nullopt, 2), tessel3::mda_load(21, std::nullopt, 2));
}

// Games 5 to 13 share a first archive; their second-disk tracks come from
// one second archive per game.
TEST(BuiltinMda, SecondDiskTracksComeFromEachGamesOwnArchive) {
  for (int g : {5, 6, 7, 8, 9, 10, 11, 12, 13, 39, 40, 41, 21}) {
    SCOPED_TRACE(g);
    const int track = g == 21 ? 4 : 3;  // the first track on the second disk
    Bytes p = tessel3::mda_load(g, std::nullopt, track);
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p[8], g);                       // the game's own page
    EXPECT_EQ(p[10], g == 21 ? 3 : 2);        // on the second disk
    EXPECT_EQ(tessel3::mda_load(g, std::nullopt, 1)[10], 1);
  }
  EXPECT_NE(tessel3::mda_load(5, std::nullopt, 3), tessel3::mda_load(6, std::nullopt, 3));
  EXPECT_EQ(tessel3::mda_load(5, std::nullopt, 1), tessel3::mda_load(6, std::nullopt, 1));
}

// The archives are generated at build time, so a compiler or processor that
// evaluates the generator differently would ship other instruments than the
// ones every test heard. Each archive's size and FNV-1a 64 digest are pinned
// to the bytes first generated (and heard) on x86-64; the first SSG record of
// the first page is spelled out as well, so a failure shows what moved.
TEST(BuiltinMda, EveryArchiveHasItsPinnedBytes) {
  struct Pinned {
    const char* name;
    size_t size;
    uint64_t fnv1a64;
  };
  static constexpr Pinned kPinned[] = {
      {"bgm02.mda", 7424, 0x3baf25eba44cea7cu},
      {"bgm03.mda", 7424, 0x5e88b5a9494c2a06u},
      {"bgm04.mda", 6656, 0x0185d0d5abadf0dfu},
      {"bgm05.mda", 3328, 0x8ff2e8b98342061du},
      {"bgm05d2.mda", 1792, 0x31ec2bc7cce9ca56u},
      {"bgm06d2.mda", 1792, 0x5f14845857445a53u},
      {"bgm07d2.mda", 1792, 0xc17b8b5bf53a2142u},
      {"bgm08d2.mda", 1792, 0xb7faff035059c6cfu},
      {"bgm09d2.mda", 1792, 0xfe3a4189eb55a33bu},
      {"bgm10d2.mda", 1792, 0xc35e4223b0e0b91au},
      {"bgm11d2.mda", 1792, 0x154cb7c93dc7cb14u},
      {"bgm12d2.mda", 1792, 0x6c8aadf460ce115bu},
      {"bgm13d2.mda", 1792, 0xc3f7103dc9608535u},
      {"bgm14.mda", 4864, 0xd400703105a50cb2u},
      {"bgm15.mda", 8704, 0xfdf97e01d0da2b7fu},
      {"bgm19.mda", 7680, 0x6ae86cb196878f08u},
      {"bgm21.mda", 4352, 0x78d215603b03cb98u},
      {"bgm21d3.mda", 1792, 0x299f562d90543825u},
      {"bgm22.mda", 5632, 0x5e49b01230a73b35u},
      {"bgm23.mda", 6400, 0xdf057524b63bb543u},
      {"bgm26.mda", 7936, 0xb34c96b829194a25u},
      {"bgm31.mda", 7168, 0xd656b2c1f47998a4u},
      {"bgm32.mda", 8192, 0xbd9bb269bee82d4au},
      {"bgm33.mda", 6912, 0x6b4015f25bc79c9fu},
      {"bgm35.mda", 6400, 0x89c3f96fc56c7e25u},
      {"bgm36.mda", 8192, 0xa0b3949d7aa89143u},
      {"bgm39.mda", 5376, 0xae700b3eb50fbb1bu},
      {"bgm39d2.mda", 2816, 0x0f19ff5ce4f4b982u},
      {"bgm40d2.mda", 2816, 0xe69a843787d777c5u},
      {"bgm41d2.mda", 2816, 0xb2e7dc51bb015864u},
      {"bgm42.mda", 5888, 0xf2dfa048c26f3887u},
      {"bgm44.mda", 7424, 0x8aa19733bbbf680fu},
      {"bgm46.mda", 6144, 0x644ab10967c364ccu},
      {"bgm47.mda", 5376, 0x7911311f1d3d6de6u},
      {"bgm49.mda", 6144, 0xaba9af8dcd05356fu},
      {"bgm53.mda", 6400, 0x70d5195fb4d0c33du},
      {"bgm54.mda", 8448, 0xf47f4dd2dee4472du},
      {"bgm58.mda", 5376, 0x8931dbca050cfa64u},
      {"bgm60.mda", 7680, 0x2e51b133c34bbfa3u},
      {"bgm62.mda", 7680, 0x11d63c54dc7bc022u},
      {"bgm64.mda", 5888, 0x9ad5f7dfa01fa4b9u},
      {"bgm66.mda", 7168, 0x0f07ad80a60eadbeu},
      {"bgm68.mda", 6400, 0x5a82af8448ee3192u},
  };
  auto fnv1a64 = [](std::span<const uint8_t> b) {
    uint64_t h = 0xcbf29ce484222325u;
    for (uint8_t c : b) h = (h ^ c) * 0x100000001b3u;
    return h;
  };
  auto table = tessel3::builtin_mda_table();
  ASSERT_EQ(table.size(), std::size(kPinned));
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(kPinned[i].name);
    EXPECT_EQ(table[i].name, kPinned[i].name);
    EXPECT_EQ(table[i].bytes.size(), kPinned[i].size);
    EXPECT_EQ(fnv1a64(table[i].bytes), kPinned[i].fnv1a64);
  }
  // bgm02.mda, first page (sector 3): bank 0, program 81, volume 88, reverb
  // 30, chorus 10, key 64, pan 40.
  ASSERT_EQ(table[0].name, "bgm02.mda");
  ASSERT_GE(table[0].bytes.size(), 512u + 34u);
  const std::vector<uint8_t> first_ssg(table[0].bytes.begin() + 512 + 27, table[0].bytes.begin() + 512 + 34);
  EXPECT_EQ(first_ssg, (std::vector<uint8_t>{0, 81, 88, 30, 10, 64, 40}));
}

// Archives written into asset_dir/mda under the names of game 21 (and of
// games 5 and 22), with links to disks 1, 2 and 3.
class MdaRules : public ::testing::Test {
 protected:
  void write_first(const std::string& name) {
    fixtures::DriWriter w(name);
    w.set(1, "disk one page");
    w.set_link(2, 3, 1);     // disk 3, index 1 of the second archive
    w.set_link(3, 2, 1);     // disk 2, index 1 of the second archive
    w.set_link(4, 3, 9);     // disk 3, an index the second archive lacks
    w.set_link(5, 0x1A, 1);  // missing
    w.set_link(6, 4, 1);     // no such disk
    w.write(dir, "mda");
  }
  void write_second(const std::string& name, std::string_view page) {
    fixtures::DriWriter w(name);
    w.set(1, page);
    w.write(dir, "mda");
  }
  static Bytes padded(std::string_view s) {
    Bytes b(s.begin(), s.end());
    b.resize(256, 0);
    return b;
  }
  fixtures::TempDir dir;
};

TEST_F(MdaRules, DiskThreeOnlyInGame21AndDiskTwoOnlyInItsGames) {
  write_first(std::string(tessel3::mda_choice(21).first));
  write_second(std::string(tessel3::mda_choice(21).second), "game 21 disk 3");
  write_first(std::string(tessel3::mda_choice(5).first));
  write_second(std::string(tessel3::mda_choice(5).second), "game 5 disk 2");
  write_first(std::string(tessel3::mda_choice(22).first));
  const std::optional<std::string> assets = dir.path();

  struct Case {
    int game, n;
    const char* want;  // nullptr: empty
  } cases[] = {
      {21, 1, "disk one page"}, {21, 2, "game 21 disk 3"}, {21, 3, nullptr}, {21, 4, nullptr},
      {21, 5, nullptr},         {21, 6, nullptr},          {5, 1, "disk one page"}, {5, 2, nullptr},
      {5, 3, "game 5 disk 2"},  {22, 1, "disk one page"},  {22, 2, nullptr},  {22, 3, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.game) + "/" + std::to_string(c.n));
    Bytes got = tessel3::mda_load(c.game, assets, c.n);
    if (c.want) EXPECT_EQ(got, padded(c.want));
    else EXPECT_TRUE(got.empty());
  }
  // Game 6 shares game 5's first archive (now from the asset folder), but
  // its own second archive is still the built-in one.
  Bytes p = tessel3::mda_load(6, assets, 3);
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p[8], 6);
  EXPECT_EQ(tessel3::mda_load(6, assets, 1), padded("disk one page"));
}

TEST_F(MdaRules, BrokenAssetFileDoesNotFallBackToBuiltin) {
  const std::string name(tessel3::mda_choice(2).first);
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"three bytes", {2, 0, 3}},
      {"word0 zero", {0, 0, 3, 0, 1, 1}},
      {"word0 not below word1", {3, 0, 3, 0, 1, 1}},
      {"map beyond the data", {2, 0, 3, 0}},
      {"map overlaps the pointer table, data past the end", {1, 0, 2, 0, 1, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("mda/" + name, c.bytes);
    for (int n = 1; n < 8; ++n) EXPECT_TRUE(tessel3::mda_load(2, dir.path(), n).empty()) << n;
  }
  // Without the file the built-in archive answers again.
  std::filesystem::remove(dir.join("mda/" + name));
  EXPECT_FALSE(tessel3::mda_load(2, dir.path(), 1).empty());
}

TEST_F(MdaRules, AssetFolderTakesPrecedenceOverBuiltin) {
  fixtures::DriWriter w(std::string(tessel3::mda_choice(64).first));
  w.add("replacement page");
  w.write(dir, "mda");
  EXPECT_EQ(tessel3::mda_load(64, dir.path(), 1), padded("replacement page"));
  EXPECT_TRUE(tessel3::mda_load(64, dir.path(), 2).empty());
  EXPECT_NE(tessel3::mda_load(64, std::nullopt, 1), padded("replacement page"));
  // Another game's archive is untouched.
  EXPECT_EQ(tessel3::mda_load(66, dir.path(), 1), tessel3::mda_load(66, std::nullopt, 1));
}

}  // namespace
