// Which game runs after a run has ended: the mini-game started by exit code
// 2 of its two base games, the way back, and every way the mini-game's
// archive can be missing, over real folders. End to end, qtessel3 chains the
// games on one virtual clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/vorn/game_chain.h"
#include "core/vorn/vorn.h"
#include "fixtures/fake_host.h"
#include "fixtures/scenario_asm.h"
#include "fixtures/temp_dir.h"

using namespace tessel3;
using fixtures::Expr;
using fixtures::ExprGen;
using fixtures::PageAsm;
using Kind = ChainOutcome::Kind;

namespace {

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
  PageAsm p(ExprGen::Tes3);
  p.assign(0, Expr::num(v));
  p.raw("Y").expr(Expr::num(255)).expr(Expr::num(0));
  return p.build();
}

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
    fixtures::write_scenario(dir, {quit_page(2)});
    write_pat(dir, outside, c.pat);
    const auto listing = fixtures::list_dir(dir.path());
    const GameConfig base = base_config_for(dir);
    const GameIdentity base_id = identity_of(c.base);

    ChainOutcome r = next_game_after_exit(base, base_id, identity_of(c.current), c.exit_code);
    EXPECT_EQ(r.kind, c.want);
    if (r.kind == Kind::NextGame) {
      EXPECT_EQ(r.identity.game, c.next_game);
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

namespace {

// True when the engine's Y 255 ends the game with variable 0's value.
bool quit_subcommand_available() {
  fixtures::TempDir dir;
  fixtures::write_scenario(dir, {quit_page(2)});
  GameIdentity id = identity_of(43);
  auto built = interpreter_build(config_default(), id, gamefs_new(dir.path()), 1);
  if (!built) return false;
  fixtures::FakeHost host;
  for (int i = 0; i < 4 && !(*built)->quit; ++i) {
    if (!interpreter_step(**built, host)) return false;
  }
  return (*built)->quit && (*built)->exit_code == 2;
}

std::string run_qtessel3(const fixtures::TempDir& game, const fixtures::TempDir& out, const std::string& extra) {
  std::string cmd = std::string(QTESSEL3_PATH) + " --out '" + out.join("out") + "' --ms 400 " + extra + " '" +
                    game.path() + "' 2>&1";
  std::string text;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    pclose(p);
  }
  return text;
}

// The lines that name the game being run and the mini-game notice, in order.
// A host of the plug-in sees no exit code and no chaining of its own; which
// game follows shows in the games' printed text (the end-to-end tests).
std::vector<std::string> game_lines(const std::string& output) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < output.size()) {
    size_t end = output.find('\n', pos);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(pos, end - pos);
    if (line.rfind("game: ", 0) == 0) line = line.substr(0, line.find(','));  // "game: id (generation N"
    if (line.rfind("event: warning ", 0) == 0 && line.find(kMinigameMissingNotice) != std::string::npos)
      line = kMinigameMissingNotice;
    if (line.rfind("game: ", 0) == 0 || line == kMinigameMissingNotice) {
      lines.push_back(line);
    }
    pos = end + 1;
  }
  return lines;
}

}  // namespace

TEST(Chaining, Qtessel3ChainsToTheMiniGameAndBack) {
  if (!quit_subcommand_available()) GTEST_SKIP() << "the engine's Y 255 (end the game) is not built yet";
  struct Case {
    const char* what;
    bool with_pat;
    std::vector<std::string> want;  // the first lines naming games
  } cases[] = {
      {"mini-game present", true, {"game: kovent3_cd (generation 3"}},
      {"mini-game missing", false, {"game: kovent3_cd (generation 3", kMinigameMissingNotice}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::TempDir game, out;
    game.write("tessel3.ini", "[config]\ngame=kovent3_cd\n");
    fixtures::write_scenario(game, {quit_page(2)});
    if (c.with_pat) fixtures::write_scenario(game, {quit_page(0)}, "ADISK.PAT");
    // Keys 0x10, 0x20 and 0x40 held together end the mini-game's Y 255,0
    // once its own command set runs.
    const std::string output = run_qtessel3(game, out, "--press 0:return --press 0:space --press 0:escape");
    auto lines = game_lines(output);
    EXPECT_EQ(lines, c.want) << output;
    // The time limit ends the endless back and forth.
    EXPECT_NE(output.find("\nstopped at 400 ms\n"), std::string::npos) << output;
  }
}
