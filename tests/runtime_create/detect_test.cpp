// Identification with its fallbacks, and the folder probes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixtures/game_folder.h"
#include "host/runtime/create.h"

using namespace tessel3;
using fixtures::GameFolder;

namespace {

// Each case builds a fresh folder and runs detection with the table's configured game and
// encoding. Together the cases show the order of sources: a configured id beats everything, a game
// table row found from the disk files beats tes3c.cfg, and tes3c.cfg beats TARLOW.COM.
TEST(DetectGameFiles, FallbacksInOrder) {
  struct Case {
    const char* what;
    std::function<void(GameFolder&)> build;
    // Copied into options.game before detection; nullopt clears whatever config_default put there.
    std::optional<std::string> configured_game;
    std::optional<std::string> configured_encoding;
    // Compared with identity->id; the game number is expected to be nonzero exactly when this
    // holds a value.
    std::optional<std::string> id;                 // identified id (none: not identified)
    // Detection may write an encoding from tes3c.cfg back into the options, but only when none was
    // configured.
    std::optional<std::string> options_encoding;   // the options' encoding afterwards
    // Shift_JIS in every case where neither the options nor an accepted tes3c.cfg supply an
    // encoding.
    std::string identity_encoding;
  };
  // Capital key, spaces around key and value, a CRLF ending, a commented-out game line and an
  // empty encoding value; it must still read as fervane2 and give no encoding.
  const std::string cfg_fervane = "  GAME  =  fervane2  \r\n#game = brisk4\nencoding =\n";
  const Case cases[] = {
      {"table row wins over tes3c.cfg",
       [&](GameFolder& g) { g.game("kovent2").tes3c(cfg_fervane).tarlow_program(); }, std::nullopt, std::nullopt,
       "kovent2", std::nullopt, "Shift_JIS"},
      {"tes3c.cfg: capital key, spaces, comment line, empty encoding",
       [&](GameFolder& g) { g.disk_set(0x0BADF00D).tes3c(cfg_fervane); }, std::nullopt, std::nullopt, "fervane2",
       std::nullopt, "Shift_JIS"},
      {"tes3c.cfg found ignoring case, encoding taken",
       [](GameFolder& g) {
         // The second argument is the name on disk, so the lookup ignores case. A trailing "#
         // comment" is cut from the value, and the unrecognised "noise line" does not make
         // detection fail.
         g.disk_set(0x0BADF00D).tes3c("encoding = UTF-8 # trailing comment\ngame=brisk4\nnoise line\n", "TES3C.CFG");
       },
       std::nullopt, std::nullopt, "brisk4", "UTF-8", "UTF-8"},
      {"tes3c.cfg encoding does not replace a configured one",
       [](GameFolder& g) { g.disk_set(0x0BADF00D).tes3c("game = brisk4\nencoding = UTF-8\n"); }, std::nullopt,
       "CP949", "brisk4", "CP949", "CP949"},
      {"later line overrides",
       [](GameFolder& g) { g.disk_set(0x0BADF00D).tes3c("game = brisk4\ngame = fervane2\n"); }, std::nullopt,
       std::nullopt, "fervane2", std::nullopt, "Shift_JIS"},
      {"tes3c.cfg naming an unknown game leaves the first identity and the encoding",
       [](GameFolder& g) { g.disk_set(0x0BADF00D).tes3c("game = no_such_game\nencoding = UTF-8\n").tarlow_program(); },
       std::nullopt, std::nullopt, std::nullopt, std::nullopt, "Shift_JIS"},
      {"TARLOW.COM", [](GameFolder& g) { g.tarlow_program("tarlow.com"); }, std::nullopt, std::nullopt,
       "tarlow_vesk", std::nullopt, "Shift_JIS"},
      {"TARLOW.COM as a link does not count",
       [](GameFolder& g) {
         // TARLOW.COM is a symbolic link to a regular file; a link is not taken as the program, so
         // nothing is identified.
         g.file("prog.bin", "x");
         g.link("TARLOW.COM", "prog.bin");
       },
       std::nullopt, std::nullopt, std::nullopt, std::nullopt, "Shift_JIS"},
      {"configured id: TARLOW.COM and tes3c.cfg ignored",
       [](GameFolder& g) { g.tes3c("game = fervane2\n").tarlow_program(); }, "brisk4", std::nullopt, "brisk4",
       std::nullopt, "Shift_JIS"},
      {"oversized tes3c.cfg is absent",
       [](GameFolder& g) { g.tes3c("game = fervane2\n" + std::string(kTes3cCfgLimit, '#')); }, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt, "Shift_JIS"},
  };
  // Every case expects detection itself to succeed, even when nothing is identified.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameFolder g;
    c.build(g);
    // Options start from config_default, then game and encoding are overwritten, so each case
    // fully sets both.
    GameConfig options = config_default();
    options.game = c.configured_game;
    options.encoding = c.configured_encoding;
    auto fs = gamefs_new(g.root());
    auto identity = detect_game_files(options, *fs, g.root());
    ASSERT_TRUE(identity) << identity.error();
    EXPECT_EQ(identity->id, c.id);
    EXPECT_EQ(identity->game != 0, c.id.has_value());
    // Shows whether detection changed the caller's options, and not only the returned identity.
    EXPECT_EQ(options.encoding, c.options_encoding);
    EXPECT_EQ(identity->encoding, c.identity_encoding);
  }
}

// An unknown configured id is an error with this exact message, even when a valid tes3c.cfg is
// present. An unknown name inside tes3c.cfg only leaves the game unidentified.
TEST(DetectGameFiles, UnknownConfiguredIdFails) {
  GameFolder g;
  g.tes3c("game = fervane2\n");
  GameConfig options = config_default();
  options.game = "no_such_game";
  auto fs = gamefs_new(g.root());
  auto identity = detect_game_files(options, *fs, g.root());
  ASSERT_FALSE(identity);
  EXPECT_EQ(identity.error(), "Unknown game ID: no_such_game");
}

// Candidate folders are cdda, bgm (any case) and the game folder itself. A track counts only as a
// regular file with an audio extension, found directly rather than through a link.
TEST(ScanBgmSources, TrackFilesInTheCandidateFolders) {
  struct Case {
    const char* what;
    std::function<void(GameFolder&)> build;
    bool found;
  } cases[] = {
      {"lower-case folder, upper-case track", [](GameFolder& g) { g.track("cdda/TRACK02.WAV"); }, true},
      {"BGM folder, flac", [](GameFolder& g) { g.track("Bgm/track1.flac"); }, true},
      {"game folder itself", [](GameFolder& g) { g.track("track03.wav"); }, true},
      {"text extension", [](GameFolder& g) { g.track("cdda/track02.txt"); }, false},
      {"no extension", [](GameFolder& g) { g.track("CDDA/track02"); }, false},
      {"another folder", [](GameFolder& g) { g.track("music/track02.ogg"); }, false},
      {"track file that is a folder", [](GameFolder& g) { g.file("track02.mp3/x", "x"); }, false},
      {"track file that is a link",
       [](GameFolder& g) {
         // The name track02.wav exists only as a link to a regular file, so it is not counted.
         g.track("data.bin");
         g.link("track02.wav", "data.bin");
       },
       false},
      {"candidate folder that is a link",
       [](GameFolder& g) {
         // The track is real, but the CDDA folder reaches it only through a link, which is not
         // followed.
         g.track("elsewhere/track02.wav");
         g.link("CDDA", "elsewhere");
       },
       false},
      {"nothing", [](GameFolder&) {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameFolder g;
    c.build(g);
    EXPECT_EQ(scan_bgm_sources(g.root()), c.found);
  }
  // A missing game folder yields false rather than an error.
  EXPECT_FALSE(scan_bgm_sources("/no/such/folder"));
}

TEST(ListIdentityFiles, NamesAsWrittenInByteOrder) {
  GameFolder g;
  g.disk("adisk.dat", 1).disk("BDISK.DAT", 2).word_list({"look"}, {"door"}, "ag00.dat");
  g.file("GDISK.DAT", "g").file("tarlow.com", "t").file("AADISK.DAT", "x").file("1DISK.DAT", "x");
  g.file("readme.txt", "x").file("ZDISK.DAT/inner", "a folder");
  g.link("CDISK.DAT", "adisk.dat");
  EXPECT_EQ(list_identity_files(g.root()),
            (std::vector<std::string>{"BDISK.DAT", "GDISK.DAT", "adisk.dat", "ag00.dat", "tarlow.com"}));
  // A missing folder gives an empty list rather than an error.
  EXPECT_TRUE(list_identity_files("/no/such/folder").empty());
}

// The names from n88_music_file_names are matched ignoring case. An invalid file under one name
// does not end the search, and a later valid one still counts.
TEST(HasN88Music, FirstValidFileOfTheNames) {
  struct Case {
    const char* what;
    std::function<void(GameFolder&)> build;
    bool found;
  } cases[] = {
      {"none", [](GameFolder&) {}, false},
      {"second name, other case", [](GameFolder& g) { g.n88_music("olva.mus"); }, true},
      {"invalid first, valid later",
       [](GameFolder& g) { g.file("N88MUS.DAT", std::string(600, '\0')).n88_music("QEX1.MUS"); }, true},
      {"invalid only", [](GameFolder& g) { g.file("BRISK.MUS", "not music"); }, false},
      {"valid but a link",
       [](GameFolder& g) {
         // Valid music data reached through a link named N88MUS.DAT is not accepted.
         g.n88_music("music.bin");
         g.link("N88MUS.DAT", "music.bin");
       },
       false},
      {"over 4 MiB",
       [](GameFolder& g) {
         // Valid music bytes padded to one byte over kN88FileLimit are refused by size alone.
         auto bytes = fixtures::n88_music_bytes();
         bytes.resize(kN88FileLimit + 1, 0);
         g.file("N88MUS.DAT", bytes);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameFolder g;
    c.build(g);
    EXPECT_EQ(has_n88_music(n88_music_file_names(), g.root()), c.found);
  }
}

}  // namespace
