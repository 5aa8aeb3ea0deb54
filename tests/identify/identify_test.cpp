// Identification of game folders built with forged disk-file checksums, so a
// folder can stand in for any row of the table.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "core/game_id.h"
#include "fixtures/crc_forge.h"
#include "fixtures/temp_dir.h"

namespace {

using tessel3::GameEntry;
using tessel3::GameIdentity;
using tessel3::IdentifyOptions;

const GameEntry& row(size_t i) { return tessel3::game_table()[i]; }

// A game folder whose main disk file and (optionally) BDISK.DAT have the
// given head checksums.
struct Folder {
  fixtures::TempDir dir;
  std::optional<tessel3::GameFs> fs;
  explicit Folder(uint32_t crc_a = 0, uint32_t crc_b = 0, const char* main = "ADISK.DAT") {
    if (crc_a) fixtures::write_file_with_crc(dir, main, crc_a, {}, 11);
    if (crc_b) fixtures::write_file_with_crc(dir, "BDISK.DAT", crc_b, {}, 12);
    fs.emplace(dir.path());
  }
  static Folder for_row(size_t i) { return Folder(row(i).crc_a, row(i).crc_b); }
  GameIdentity identify(IdentifyOptions o = {}) {
    auto r = tessel3::identify_game(o, *fs);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r.value_or(GameIdentity{});
  }
};

IdentifyOptions with_id(std::string id, uint8_t language = tessel3::kLanguageUnset) {
  IdentifyOptions o;
  o.game = std::move(id);
  o.language = language;
  return o;
}

IdentifyOptions with_language(uint8_t language) {
  IdentifyOptions o;
  o.language = language;
  return o;
}

TEST(GameTable, ShapeAndSpecialRows) {
  auto t = tessel3::game_table();
  ASSERT_EQ(t.size(), 86u);
  std::set<size_t> no_crc;
  for (size_t i = 0; i < t.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(t[i].generation, 1);
    EXPECT_LE(t[i].generation, 3);
    EXPECT_GE(t[i].game, 1);
    EXPECT_LE(t[i].game, 68);
    EXPECT_LE(t[i].language, 1);
    EXPECT_FALSE(t[i].title.empty());
    if (t[i].crc_a == 0) no_crc.insert(i);
    if (i) {
      EXPECT_GE(t[i].game, t[i - 1].game);  // grouped by game number
    }
  }
  EXPECT_EQ(no_crc, (std::set<size_t>{0, 30, 45, 51}));
  EXPECT_EQ(t[0].id, "tessel1_generic");
  EXPECT_EQ(t[30].id, "tessel2_generic");
  EXPECT_EQ(t[51].id, "tessel3_generic");
  EXPECT_EQ(t[45].id, "brisk4_demo");
  EXPECT_EQ(t[45].generation, 3);
  EXPECT_EQ(t[85].id, "tarlow_vesk");
  EXPECT_EQ(t[85].game, 68);
}

// Every row with a checksum is what its own disk files identify as.
TEST(Identify, EveryChecksumRowIsReachedByItsDiskFiles) {
  for (size_t i = 0; i < tessel3::game_table().size(); ++i) {
    if (row(i).crc_a == 0) continue;
    SCOPED_TRACE(std::string(row(i).id) + " row " + std::to_string(i));
    auto chosen = tessel3::choose_game_row({}, row(i).crc_a, row(i).crc_b);
    ASSERT_TRUE(chosen && *chosen);
    EXPECT_EQ(**chosen, i);
  }
  // And through real files, for a spread of rows.
  for (size_t i : {1u, 6u, 13u, 29u, 47u, 64u, 69u, 85u}) {
    SCOPED_TRACE(i);
    Folder f = Folder::for_row(i);
    GameIdentity g = f.identify();
    EXPECT_EQ(g.id, std::string(row(i).id));
    EXPECT_EQ(g.game, row(i).game);
    EXPECT_EQ(g.generation, row(i).generation);
    EXPECT_EQ(g.language, row(i).language);
    EXPECT_EQ(g.title, std::string(row(i).title));
    EXPECT_EQ(g.crc_a, row(i).crc_a);
    EXPECT_EQ(g.unknown_crc, 0u);
    EXPECT_EQ(g.encoding, "Shift_JIS");
  }
}

TEST(Identify, MainDiskIsTheFirstNonZeroOfFourNames) {
  struct Case {
    std::vector<std::pair<const char*, uint32_t>> files;
    uint32_t want;
  } cases[] = {
      {{{"AGAME.DAT", 0xC80F99B8}}, 0xC80F99B8},
      {{{"ADISK.PAT", 0x42351F2C}}, 0x42351F2C},
      {{{"GDISK.DAT", 0x69EA4865}, {"AGAME.DAT", 0xC80F99B8}}, 0x69EA4865},
      {{{"ADISK.DAT", 0x026DE326}, {"GDISK.DAT", 0x69EA4865}}, 0x026DE326},
      {{{"adisk.dat", 0x026DE326}}, 0x026DE326},
  };
  for (const Case& c : cases) {
    Folder f;
    for (auto [name, crc] : c.files) fixtures::write_file_with_crc(f.dir, name, crc);
    f.fs.emplace(f.dir.path());
    GameIdentity g = f.identify();
    EXPECT_EQ(g.crc_a, c.want);
    EXPECT_EQ(g.crc_b, 0u);
  }
}

TEST(Identify, ShortDiskFileIsPaddedWith0xFF) {
  Folder f;
  f.dir.write("ADISK.DAT", "abc");
  f.fs.emplace(f.dir.path());
  GameIdentity g = f.identify();
  std::vector<uint8_t> padded = {'a', 'b', 'c'};
  padded.resize(256, 0xFF);
  EXPECT_EQ(g.crc_a, fixtures::crc32_reference(padded));
  EXPECT_EQ(g.unknown_crc, 1u);
  EXPECT_FALSE(g.id);
}

TEST(Identify, SecondDiskDecidesAmongSharedMainDisks) {
  Folder with_b(0xAB4CDA48, 0x23E67D18);
  GameIdentity g = with_b.identify();
  EXPECT_EQ(g.id, "qex_lo_sarnu");
  EXPECT_EQ(g.game, 6);
  EXPECT_EQ(g.crc_b, 0x23E67D18u);

  Folder without_b(0xAB4CDA48);
  g = without_b.identify();
  EXPECT_FALSE(g.id);
  EXPECT_EQ(g.game, 0);
  EXPECT_EQ(g.generation, 3);
  EXPECT_EQ(g.unknown_crc, 1u);
  EXPECT_EQ(g.crc_a, 0xAB4CDA48u);
  EXPECT_EQ(g.crc_b, 0u);
  EXPECT_FALSE(g.title);

  Folder wrong_b(0xC7A20CDF, 0x23E67D18);  // a second disk of another game
  EXPECT_EQ(wrong_b.identify().unknown_crc, 1u);
}

TEST(Identify, EmptyFolder) {
  Folder f;
  GameIdentity g = f.identify();
  EXPECT_FALSE(g.id);
  EXPECT_FALSE(g.title);
  EXPECT_EQ(g.game, 0);
  EXPECT_EQ(g.generation, 3);
  EXPECT_EQ(g.unknown_crc, 0u);
  EXPECT_EQ(g.language, 0);
  EXPECT_EQ(g.crc_a, 0u);
  EXPECT_EQ(g.crc_b, 0u);
  EXPECT_EQ(f.identify(with_language(1)).language, 1);
  EXPECT_EQ(f.identify(with_language(0)).language, 0);
}

TEST(Identify, ConfiguredIdPrefersTheMatchingRowOfThatId) {
  // pokril: rows 19, 20, 21; the disk files of row 21 choose row 21.
  auto r = tessel3::choose_game_row(with_id("pokril"), row(21).crc_a, 0);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, 21u);
  // Disk files of another game: the id's first row.
  r = tessel3::choose_game_row(with_id("pokril"), row(1).crc_a, 0);
  EXPECT_EQ(**r, 19u);

  // brisk41_eng: rows 63 and 64; only row 64 is an alternative-English release.
  Folder other = Folder::for_row(1);
  GameIdentity g = other.identify(with_id("brisk41_eng"));
  EXPECT_EQ(g.id, "brisk41_eng");
  EXPECT_EQ(g.alt_english, 0);
  EXPECT_EQ(g.language, 1);
  EXPECT_EQ(g.unknown_crc, 0u);
  EXPECT_EQ(g.crc_a, row(1).crc_a);
  EXPECT_EQ(**tessel3::choose_game_row(with_id("brisk41_eng"), row(1).crc_a, 0), 63u);

  Folder r64 = Folder::for_row(64);
  g = r64.identify(with_id("brisk41_eng"));
  EXPECT_EQ(g.alt_english, 1);
  EXPECT_EQ(g.game, 53);
  EXPECT_EQ(**tessel3::choose_game_row(with_id("brisk41_eng"), row(64).crc_a, 0), 64u);

  // Without an id the checksum decides alone; row 67 is the other
  // alternative-English release.
  EXPECT_EQ(Folder::for_row(67).identify().alt_english, 1);
  EXPECT_EQ(Folder::for_row(66).identify().alt_english, 0);

  // An id-only row, configured with unknown disk files: no unknown flag.
  Folder unknown(0x01020304);
  g = unknown.identify(with_id("brisk4_demo"));
  EXPECT_EQ(g.game, 38);
  EXPECT_EQ(g.generation, 3);
  EXPECT_EQ(g.unknown_crc, 0u);
  EXPECT_EQ(g.crc_a, 0x01020304u);
  EXPECT_EQ(unknown.identify(with_id("tessel2_generic")).generation, 2);
}

TEST(Identify, UnknownIdIsAnErrorAndCaseSensitive) {
  Folder f = Folder::for_row(43);
  for (const char* id : {"Brisk4", "BRISK4", "brisk4 ", "nosuchgame"}) {
    auto r = tessel3::identify_game(with_id(id), *f.fs);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("Unknown game ID: ") + id);
  }
  EXPECT_EQ(f.identify(with_id("brisk4")).game, 36);
  // An empty id counts as none.
  EXPECT_EQ(f.identify(with_id("")).game, 36);
}

TEST(Identify, ConfiguredLanguageSwitchesToTheSameGamesRow) {
  struct Case {
    size_t files_row;
    uint8_t language;
    const char* want_id;
    uint8_t want_language;
  } cases[] = {
      {27, 1, "tarlow_eng", 1},   // Japanese release, English wanted
      {28, 1, "tarlow_eng", 1},
      {29, 0, "tarlow", 0},       // English release, Japanese wanted: first row of game 24
      {1, 1, "duvrin", 1},        // no English row: keep, but report English
      {24, 2, "ostrel", 0},       // unset: the row's language
      {25, 2, "ostrel_eng", 1},
      {63, 0, "brisk41", 0},
      {62, 1, "brisk41_eng", 1},  // the first English row of game 53 (row 63)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files_row);
    Folder f = Folder::for_row(c.files_row);
    GameIdentity g = f.identify(with_language(c.language));
    EXPECT_EQ(g.id, std::string(c.want_id));
    EXPECT_EQ(g.language, c.want_language);
    EXPECT_EQ(g.crc_a, row(c.files_row).crc_a);  // the checksums stay those of the files
  }
  // The switch also follows a configured id.
  Folder f = Folder::for_row(1);
  GameIdentity g = f.identify(with_id("tarlow", 1));
  EXPECT_EQ(g.id, "tarlow_eng");
  EXPECT_EQ(g.alt_english, 0);
  // Switching to row 64's language from row 62 lands on row 63, not 64.
  EXPECT_EQ(**tessel3::choose_game_row(with_language(1), row(62).crc_a, 0), 63u);
}

TEST(Identify, ConfiguredTitleAndEncodingOverride) {
  Folder f = Folder::for_row(14);
  IdentifyOptions o;
  o.title = "My Title";
  o.encoding = "cp949";
  GameIdentity g = f.identify(o);
  EXPECT_EQ(g.title, "My Title");
  EXPECT_EQ(g.encoding, "cp949");
  o.title = "";
  o.encoding = "";
  g = f.identify(o);
  EXPECT_EQ(g.title, std::string(row(14).title));
  EXPECT_EQ(g.encoding, "Shift_JIS");
  // A title is given even when no row is chosen.
  Folder empty;
  o.title = "Untitled";
  EXPECT_EQ(empty.identify(o).title, "Untitled");
}

// Any configuration record with the four fields can be passed directly.
TEST(Identify, AcceptsAConfigurationRecord) {
  enum class Lang : uint8_t { japanese, english, unset };
  struct Config {
    std::optional<std::string> game;
    Lang language = Lang::english;
    std::optional<std::string> title;
    std::optional<std::string> encoding;
  } config;
  Folder f = Folder::for_row(27);
  auto g = tessel3::identify_game(config, *f.fs);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->id, "tarlow_eng");
  config.game = "Brisk4";
  EXPECT_EQ(tessel3::identify_game(config, *f.fs).error(), "Unknown game ID: Brisk4");
}

}  // namespace

#if __has_include("core/config.h")
#include "core/config.h"

namespace {

TEST(Identify, AcceptsTheEngineConfiguration) {
  tessel3::GameConfig config;
  config.language = tessel3::kLanguageEnglish;
  config.title = "Configured";
  Folder f = Folder::for_row(27);
  auto g = tessel3::identify_game(config, *f.fs);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->id, "tarlow_eng");
  EXPECT_EQ(g->title, "Configured");
}

}  // namespace
#endif
