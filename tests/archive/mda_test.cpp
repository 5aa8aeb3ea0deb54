// Built-in music archives: the generated table, the choice of archive by game
// number, the second-archive rules, and the asset folder taking precedence.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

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
