// Which game runs after a run has ended: the mini-game started by exit code
// 2 of its two base games, the way back, and every way the mini-game's
// archive can be missing, over real folders. (The chained run through the
// plug-in is one of the end-to-end tests, tests/e2e.)
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/config.h"
#include "core/vorn/game_chain.h"
#include "core/vorn/vorn.h"
#include "fixtures/scenario_asm.h"
#include "fixtures/temp_dir.h"

using namespace tessel3;
using fixtures::Expr;
using fixtures::ExprGen;
using fixtures::PageAsm;
using Kind = ChainOutcome::Kind;

namespace {

// Games 58 and 59 are the base games and 67 is the mini-game. Every identity is generation 3.
GameIdentity identity_of(uint8_t game) {
  GameIdentity id;
  id.game = game;
  id.generation = 3;
  id.id = game == 58 ? "kovent3_cd" : game == 59 ? "kovent3_fd" : game == 67 ? "crumbet" : "other";
  return id;
}

// What the folder holds under the mini-game's archive name.
enum class Pat { None, UpperFile, LowerFile, Folder, LinkOutside, LinkInside, Dangling };

// "!V0 = v" then "Y 255,0": the game quits with exit code v.
Bytes quit_page(uint16_t v) {
  // Register 0 holds the exit code that the "Y 255,0" command quits with.
  PageAsm p(ExprGen::Tes3);
  p.assign(0, Expr::num(v));
  p.raw("Y").expr(Expr::num(255)).expr(Expr::num(0));
  return p.build();
}

// Each pattern puts something different under the mini-game's archive name ADISK.PAT. Only a
// regular file counts as the archive: in either letter case, or through a link to a file inside
// the folder. A link to a file in the other folder does not count.
void write_pat(const fixtures::TempDir& dir, const fixtures::TempDir& outside, Pat pat) {
  switch (pat) {
    case Pat::None:
      break;
    case Pat::UpperFile:
      fixtures::write_scenario(dir, {quit_page(0)}, "ADISK.PAT");
      break;
    case Pat::LowerFile:
      fixtures::write_scenario(dir, {quit_page(0)}, "adisk.pat");
      break;
    case Pat::Folder:
      dir.mkdir("ADISK.PAT");
      break;
    case Pat::LinkOutside:
      dir.symlink("ADISK.PAT", outside.write("ADISK.PAT", "outside"));
      break;
    case Pat::LinkInside:
      dir.write("minigame.bin", "inside");
      dir.symlink("ADISK.PAT", dir.join("minigame.bin"));
      break;
    case Pat::Dangling:
      dir.symlink("ADISK.PAT", dir.join("gone.bin"));
      break;
  }
}

GameConfig base_config_for(const fixtures::TempDir& dir) {
  GameConfig c = config_default();
  c.game_dir = dir.path();
  c.game = "kovent3_cd";
  c.fm = true;
  // The save folder path is never created by the test, so the check below can see that save data
  // is not written into the game folder.
  c.savedir = "/nonexistent-saves";
  return c;
}

}  // namespace

TEST(Chaining, Outcomes) {
  struct Case {
    const char* what;
    uint8_t base, current;
    int32_t exit_code;
    Pat pat;
    Kind want;
    uint8_t next_game;  // for Kind::NextGame
  } cases[] = {
      {"58 quits with 2, archive present", 58, 58, 2, Pat::UpperFile, Kind::NextGame, 67},
      {"59 quits with 2, archive in another letter case", 59, 59, 2, Pat::LowerFile, Kind::NextGame, 67},
      {"archive through a link inside the folder", 58, 58, 2, Pat::LinkInside, Kind::NextGame, 67},
      {"no archive", 58, 58, 2, Pat::None, Kind::MinigameMissing, 0},
      {"archive is a folder", 58, 58, 2, Pat::Folder, Kind::MinigameMissing, 0},
      {"archive links to a file outside the folder", 58, 58, 2, Pat::LinkOutside, Kind::MinigameMissing, 0},
      {"archive is a dangling link", 59, 59, 2, Pat::Dangling, Kind::MinigameMissing, 0},
      {"mini-game quits with 0: back to 58", 58, 67, 0, Pat::UpperFile, Kind::NextGame, 58},
      {"mini-game quits with 2: back to 59", 59, 67, 2, Pat::None, Kind::NextGame, 59},
      {"59 quits with 1", 59, 59, 1, Pat::UpperFile, Kind::None, 0},
      {"58 quits with -1", 58, 58, -1, Pat::UpperFile, Kind::None, 0},
      {"another game after a base game", 58, 20, 2, Pat::UpperFile, Kind::None, 0},
      {"mini-game started directly", 67, 67, 0, Pat::UpperFile, Kind::None, 0},
      {"mini-game started directly, exit 2", 67, 67, 2, Pat::UpperFile, Kind::None, 0},
      {"another started game", 20, 20, 2, Pat::UpperFile, Kind::None, 0},
      {"another started game running 67", 20, 67, 0, Pat::UpperFile, Kind::None, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::TempDir dir, outside;
    // Each folder first gets a base-game scenario whose page quits with 2, so the folder holds a
    // game whatever the pattern adds.
    fixtures::write_scenario(dir, {quit_page(2)});
    write_pat(dir, outside, c.pat);
    // The listing is taken before the call so the end of the loop can confirm that the call wrote
    // nothing.
    const auto listing = fixtures::list_dir(dir.path());
    const GameConfig base = base_config_for(dir);
    const GameIdentity base_id = identity_of(c.base);

    // The base identity is the game first started; the current one is the game whose run just
    // ended. Only exit code 2 from base 58 or 59 while that base game itself is running leads to
    // 67, and only when the archive is a usable file. When 67 was reached from a base game, any
    // exit code leads back to that base game.
    ChainOutcome r = next_game_after_exit(base, base_id, identity_of(c.current), c.exit_code);
    EXPECT_EQ(r.kind, c.want);
    if (r.kind == Kind::NextGame) {
      EXPECT_EQ(r.identity.game, c.next_game);
      // The folder, FM setting and save folder carry over in both directions. Only the game name
      // and identity change when going to 67.
      EXPECT_EQ(r.config.game_dir, base.game_dir);
      EXPECT_TRUE(r.config.fm);
      EXPECT_EQ(r.config.savedir, base.savedir);
      if (c.next_game == 67) {
        EXPECT_EQ(r.config.game, std::optional<std::string>("crumbet"));
        EXPECT_EQ(r.identity.id, std::optional<std::string>("crumbet"));
        EXPECT_EQ(r.identity.generation, 3);
      } else {
        EXPECT_EQ(r.config.game, base.game);
        EXPECT_EQ(r.identity.id, base_id.id);
      }
    }
    // Only read: nothing written into the game folder.
    EXPECT_EQ(fixtures::list_dir(dir.path()), listing);
  }
}
