// Bounded reads, folder checks, the configuration file and path safety.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/file_read.h"
#include "fixtures/game_folder.h"
#include "host/runtime/create.h"

using namespace tessel3;
using fixtures::GameFolder;

namespace {

// Copies raw bytes into a string so file contents can be compared as text.
std::string text_of(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// read_regular_file_bounded returns the bytes or an error string. By default it refuses links,
// folders, special files and anything over the limit.
TEST(BoundedRead, OnlyRegularFilesUpToTheLimit) {
  GameFolder g;
  g.file("ten.bin", std::string(10, 'x')).file("eleven.bin", std::string(11, 'y'));
  g.link("link.bin", g.path("ten.bin"));
  g.file("sub/inner", "z");
  // A FIFO with no writer would block an ordinary blocking read. The fifo case checks that it is
  // refused at once.
  ASSERT_EQ(::mkfifo(g.path("fifo").c_str(), 0600), 0);

  struct Case {
    const char* name;
    bool ok;
    size_t size;
  } cases[] = {
      {"ten.bin", true, 10},   // exactly the limit
      {"eleven.bin", false, 0},  // one byte over
      {"link.bin", false, 0},    // a link is not followed
      {"fifo", false, 0},        // no writer: refused at once, never waited on
      {"sub", false, 0},         // a folder
      {"missing", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No LastLink argument is given here, so a link in the last component is not followed.
    auto r = read_regular_file_bounded(g.path(c.name), 10);
    // The error text is streamed on failure so an unexpected refusal shows why.
    ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error());
    if (c.ok) {
      EXPECT_EQ(r->size(), c.size);
    }
  }
  // The message for a missing file is the system error text followed by "(os error N)".
  EXPECT_EQ(read_regular_file_bounded(g.path("missing"), 10).error(), "No such file or directory (os error 2)");
  // With a limit of 1, a one-byte file is read. Folders in the path before the last component are
  // fine; only the final component must be a regular file.
  EXPECT_EQ(text_of(*read_regular_file_bounded(g.path("sub/inner"), 0 + 1)), "z");

  // A file already above the limit is refused by its size, unread (a sparse
  // one of 4 GiB would otherwise be read whole); links are followed on request.
  g.file("huge.bin", "");
  // Extends the empty file to 4 GiB (4 << 30 = 4294967296 bytes) without writing data, giving a
  // sparse file far above the limit.
  ASSERT_EQ(::truncate(g.path("huge.bin").c_str(), off_t(4) << 30), 0);
  EXPECT_EQ(read_regular_file_bounded(g.path("huge.bin"), 10).error(),
            "file larger than 10 bytes: " + g.path("huge.bin"));
  // With LastLink::follow, the link to ten.bin resolves to a regular file of exactly 10 bytes.
  auto linked = read_regular_file_bounded(g.path("link.bin"), 10, LastLink::follow);
  ASSERT_TRUE(linked.has_value()) << linked.error();
  EXPECT_EQ(linked->size(), 10u);
  // Following links does not make a FIFO acceptable, and the message names the path.
  EXPECT_EQ(read_regular_file_bounded(g.path("fifo"), 10, LastLink::follow).error(),
            "not a regular file: " + g.path("fifo"));
}

// Every trailing '@' is removed, down to an empty string, while an '@' inside the path stays.
TEST(SaveRoot, TrailingAtSignsGo) {
  const std::pair<const char*, const char*> cases[] = {
      {"/s", "/s"}, {"/s@", "/s"}, {"/s@@", "/s"}, {"@", ""}, {"@@", ""}, {"/a@b", "/a@b"}, {"", ""}};
  for (auto [in, out] : cases) EXPECT_EQ(save_root_without_at(in), out) << in;
}

// check_roots_disjoint fails when the save root equals, lies inside, or contains the game root.
// Paths are compared after resolving links and "..", including through missing folders and
// dangling links.
TEST(RootsDisjoint, JudgedOnCanonicalPathsWithoutCreatingAnything) {
  GameFolder g;
  g.temp().mkdir("elsewhere");
  g.temp().symlink("to_game", g.root());
  // The link's target, not_yet, does not exist, so resolution must still see that it points inside
  // the game folder.
  g.temp().symlink("dangling_into_game", g.path("not_yet"));
  // A link inside the game folder that leads out, so a save root below it is disjoint.
  g.link("out", g.beside("elsewhere"));
  // A snapshot taken before the checks proves that no folder is created while paths are resolved.
  const auto before = g.snapshot();
  struct Case {
    std::string save;
    bool ok;
  } cases[] = {
      {g.root(), false},
      {g.root() + "/", false},
      {g.root() + "/saves", false},
      {g.root() + "/a/b/c", false},
      {g.beside("elsewhere/../game/x"), false},
      {g.beside("missing/../game"), false},  // a missing folder followed by ".."
      {g.beside("to_game/x"), false},        // through a link to the game folder
      {g.beside("dangling_into_game/s"), false},
      {g.beside(""), false},                 // contains the game folder
      {"/", false},
      {g.beside("game2"), true},             // a sibling whose name starts alike
      {g.beside("gam"), true},
      {g.beside("elsewhere/saves"), true},
      {g.root() + "/out/saves", true},       // a link in the game folder leading out
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.save);
    auto r = check_roots_disjoint(g.root(), c.save);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!r) {
      EXPECT_EQ(r.error(), "save_root must be disjoint from game_root");
    }
  }
  // The same with the game folder written differently.
  EXPECT_FALSE(check_roots_disjoint(g.beside("to_game"), g.root() + "/s"));
  EXPECT_FALSE(check_roots_disjoint(g.root() + "/", g.root() + "/s"));
  EXPECT_EQ(g.snapshot(), before);
  // The "missing/../game" case must not have created the missing folder.
  EXPECT_FALSE(fixtures::file_exists(g.beside("missing")));
}

// find_file_ci returns the path with the name as spelled on disk. Only regular files match; links,
// folders and a missing parent give nullopt.
TEST(FindFileCi, RegularFilesOnlyIgnoringCase) {
  GameFolder g;
  g.file("TESSEL3.INI", "[config]\n").file("other.txt", "x").link("linked.ini", g.path("other.txt"));
  g.file("dir.ini/inner", "x");
  EXPECT_EQ(find_file_ci(g.root(), "tessel3.ini"), g.path("TESSEL3.INI"));
  EXPECT_EQ(find_file_ci(g.root(), "Other.TXT"), g.path("other.txt"));
  EXPECT_EQ(find_file_ci(g.root(), "linked.ini"), std::nullopt);
  EXPECT_EQ(find_file_ci(g.root(), "dir.ini"), std::nullopt);
  EXPECT_EQ(find_file_ci(g.root(), "absent"), std::nullopt);
  EXPECT_EQ(find_file_ci(g.beside("no_such_folder"), "x"), std::nullopt);
}

// Backslashes count as separators and an empty path is allowed. Absolute paths and any ".." part
// are refused. A missing tail is judged on its deepest existing part, and links must resolve
// inside the game folder, so dangling links are refused.
TEST(SafeGamePath, StaysInsideTheGameFolder) {
  GameFolder g;
  g.temp().write("outside/secret.txt", "s");
  g.file("music/a.ogg", "a").file("plain.txt", "p");
  g.link("in_link", "music");
  g.link("out_link", g.beside("outside"));
  g.link("out_file", g.beside("outside/secret.txt"));
  g.link("dangling", g.beside("outside/nothing_here"));
  g.link("dangling_in", "nothing_here");
  struct Case {
    const char* path;
    bool safe;
  } cases[] = {
      {"", true},
      {"plain.txt", true},
      {"./music/a.ogg", true},
      {"music\\a.ogg", true},
      {"missing/file.ogg", true},     // judged on the game folder, the deepest existing part
      {"missing/./deeper/.", true},
      {"in_link/a.ogg", true},
      {"music//a.ogg", true},
      {"/etc/passwd", false},
      {"\\etc\\passwd", false},
      {"..", false},
      {"music/../plain.txt", false},  // ".." is refused even when it stays inside
      {"..\\outside\\secret.txt", false},
      {"out_link", false},
      {"out_link/secret.txt", false},
      {"out_link/missing/tail", false},  // a missing tail below a link leading out
      {"out_file", false},
      {"dangling", false},
      {"dangling/below", false},
      {"dangling_in", false},
  };
  // The path is streamed so a failing case names itself.
  for (const Case& c : cases) EXPECT_EQ(is_safe_game_path(g.root(), c.path), c.safe) << c.path;
}

// Holds read_tessel3_ini's result together with the options it filled in.
struct IniRun {
  std::expected<bool, std::string> result;
  GameConfig options;
};

IniRun run_ini(const GameFolder& g, const std::optional<std::string>& cache) {
  // The result starts as a "not run" error and is then replaced. The options start from
  // config_default, so a test sees only what the ini changed.
  IniRun r{std::unexpected(std::string("not run")), config_default()};
  // In the cases below, the returned flag is true exactly when a playlist stays set. The cache
  // argument is where a cleaned playlist may be written.
  r.result = read_tessel3_ini(g.root(), cache, r.options);
  return r;
}

// savedir and debugger are reset even when the ini sets them. scanline is applied, which shows the
// file was found under the name Tessel3.Ini. game_dir is set to the game root.
TEST(Tessel3Ini, HostOnlyOptionsAreReset) {
  GameFolder g;
  g.ini("[config]\nsavedir = saves\ndebugger = dap\nscanline = yes\n", "Tessel3.Ini");
  const IniRun r = run_ini(g, std::nullopt);
  ASSERT_TRUE(r.result);
  EXPECT_FALSE(*r.result);
  EXPECT_FALSE(r.options.savedir);
  EXPECT_EQ(r.options.debugger, 0);
  EXPECT_TRUE(r.options.scanline);  // read at all: found under another case
  EXPECT_EQ(r.options.game_dir, g.root());
}

// A link named tessel3.ini and a file over kIniFileLimit are both skipped without error, leaving
// scanline at its default.
TEST(Tessel3Ini, LinksAndOversizedFilesAreNotRead) {
  {
    GameFolder g;
    g.temp().write("real.ini", "[config]\nscanline = yes\n");
    g.link("tessel3.ini", g.beside("real.ini"));
    const IniRun r = run_ini(g, std::nullopt);
    ASSERT_TRUE(r.result);
    EXPECT_FALSE(r.options.scanline);
  }
  {
    GameFolder g;
    g.ini("[config]\nscanline = yes\n" + std::string(kIniFileLimit, ';'));
    const IniRun r = run_ini(g, std::nullopt);
    ASSERT_TRUE(r.result);
    EXPECT_FALSE(r.options.scanline);
  }
}

// A value the parser rejects makes reading fail with exactly config_parse_ini's own error message.
TEST(Tessel3Ini, ParserErrorIsPassedOn) {
  GameFolder g;
  g.ini("[config]\nscanline = maybe\n");
  const IniRun r = run_ini(g, std::nullopt);
  ASSERT_FALSE(r.result);
  GameConfig direct = config_default();
  EXPECT_EQ(r.result.error(), config_parse_ini(direct, "[config]\nscanline = maybe\n").error());
}

// fontfile and censor are dropped, with a warning, when the path is absolute or escapes through a
// link. The warning shows backslashes turned into slashes. A missing but safe file is kept as
// written.
TEST(Tessel3Ini, UnsafeFontAndCensorPathsAreDropped) {
  GameFolder g;
  g.temp().write("outside/f.ttf", "f");
  // A link named fonts leads out of the game folder, so fonts\f.ttf escapes it.
  g.link("fonts", g.beside("outside"));
  g.ini("[config]\nfontfile = /usr/share/fonts/x.ttf\ncensor = fonts\\f.ttf\n");
  IniRun r = run_ini(g, std::nullopt);
  ASSERT_TRUE(r.result);
  EXPECT_FALSE(r.options.fontfile);
  EXPECT_FALSE(r.options.censor);
  EXPECT_EQ(r.options.warnings, (std::vector<std::string>{
                                    "Ignored unsafe fontfile path in tessel3.ini: /usr/share/fonts/x.ttf",
                                    "Ignored unsafe censor path in tessel3.ini: fonts/f.ttf"}));

  GameFolder safe;
  safe.file("f.ttf", "f").ini("[config]\nfontfile = f.ttf\ncensor = missing.txt\n");
  r = run_ini(safe, std::nullopt);
  EXPECT_EQ(r.options.fontfile, "f.ttf");
  EXPECT_EQ(r.options.censor, "missing.txt");
  EXPECT_TRUE(r.options.warnings.empty());
}

TEST(Tessel3Ini, PlaylistPathItself) {
  struct Case {
    const char* what;
    std::string ini;
    std::optional<std::string> playlist;
    bool flag;
    std::vector<std::string> warnings;
  } cases[] = {
      {"absolute", "[config]\nplaylist = /tmp/list.txt\n", std::nullopt, false,
       {"Ignored unsafe playlist path in tessel3.ini: /tmp/list.txt"}},
      {"climbing", "[config]\nplaylist = ..\\list.txt\n", std::nullopt, false,
       {"Ignored unsafe playlist path in tessel3.ini: ../list.txt"}},
      {"unreadable stays as written", "[config]\nplaylist = none.txt\n", "none.txt", true, {}},
      {"clean list stays as written", "[config]\nplaylist = Music.TXT\n", "Music.TXT", true, {}},
      {"no playlist", "[config]\n", std::nullopt, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameFolder g;
    // Every entry in music.txt is a safe relative path, so the "clean list" case needs no
    // rewriting.
    g.file("music.txt", "track02.ogg\r\n\r\nsub/track03.ogg\n").ini(c.ini);
    const auto before = g.snapshot();
    // The cache folder beside the game is never created in these cases.
    const IniRun r = run_ini(g, g.beside("cache"));
    ASSERT_TRUE(r.result);
    EXPECT_EQ(*r.result, c.flag);
    EXPECT_EQ(r.options.playlist, c.playlist);
    EXPECT_EQ(r.options.warnings, c.warnings);
    EXPECT_FALSE(fixtures::file_exists(g.beside("cache/sanitized-ini-playlist.txt")));
    EXPECT_EQ(g.snapshot(), before);
  }
}

// Each line becomes an absolute path under the resolved root, spelled as on disk. A missing file
// keeps its relative tail. Blank and unsafe lines become empty lines, so line positions stay the
// same, and the last line gains "\n".
TEST(Tessel3Ini, CleanedPlaylistByteForByte) {
  GameFolder g;
  g.temp().write("outside/evil.ogg", "e");
  g.file("BGM/Track02.OGG", "a").file("track03.ogg", "b");
  g.link("escape.ogg", g.beside("outside/evil.ogg"));
  g.file("list.txt",
         "bgm/track02.ogg\r\r\n"
         "\n"
         "..\\outside\\evil.ogg\r\n"
         "escape.ogg\n"
         "missing/track09.ogg\n"
         "bgm\\TRACK02.ogg\n"
         "/etc/passwd\n"
         "track03.ogg");  // last line without "\n"
  // LIST.txt is matched to list.txt ignoring case, so the playlist is found and cleaned.
  g.ini("[config]\nplaylist = LIST.txt\n");
  g.temp().mkdir("cache");
  const auto before = g.snapshot();
  const IniRun r = run_ini(g, g.beside("cache"));
  ASSERT_TRUE(r.result);
  EXPECT_TRUE(*r.result);
  const std::string cleaned = g.beside("cache/sanitized-ini-playlist.txt");
  EXPECT_EQ(r.options.playlist, cleaned);
  // The expected paths use the root with its links resolved, which can differ from the root as
  // written.
  char real_root[PATH_MAX];
  ASSERT_TRUE(::realpath(g.root().c_str(), real_root));
  const std::string root = real_root;
  EXPECT_EQ(text_of(fixtures::read_file(cleaned)),
            root + "/BGM/Track02.OGG\n"
                   "\n"
                   "\n"
                   "\n" +
                root + "/missing/track09.ogg\n" + root + "/BGM/Track02.OGG\n" + "\n" + root + "/track03.ogg\n");
  EXPECT_EQ(r.options.warnings,
            (std::vector<std::string>{"Ignored unsafe playlist track path outside game_root: ../outside/evil.ogg",
                                      "Ignored unsafe playlist track path outside game_root: escape.ogg",
                                      "Ignored unsafe playlist track path outside game_root: /etc/passwd"}));
  // The game folder is unchanged; the only write goes to the cache folder.
  EXPECT_EQ(g.snapshot(), before);
  // Only the finished file is in the cache folder: it was written under
  // another name and renamed.
  EXPECT_EQ(fixtures::list_dir(g.beside("cache")), std::vector<std::string>{"sanitized-ini-playlist.txt"});

  // Without a cache folder (inspection) the playlist is dropped.
  const IniRun no_cache = run_ini(g, std::nullopt);
  // Without a cache folder the playlist is dropped and the flag is false, yet the same three track
  // warnings are still collected.
  ASSERT_TRUE(no_cache.result);
  EXPECT_FALSE(*no_cache.result);
  EXPECT_FALSE(no_cache.options.playlist);
  EXPECT_EQ(no_cache.options.warnings.size(), 3u);
}

}  // namespace
