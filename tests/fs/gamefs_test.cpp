#include "core/gamefs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fixtures/temp_dir.h"

using namespace tessel3;

namespace {

struct GameFsTest : ::testing::Test {
  fixtures::TempDir game;
  fixtures::TempDir outside;
};

TEST_F(GameFsTest, ResolvesNamesCaseInsensitivelyAndRefusesEscapes) {
  game.write("ACG.DAT", "cg");
  game.write("Sub/File.Dat", "f");
  game.write("\x83\x41.dat", "sjis");  // a name that is not valid UTF-8
  GameFs fs(game.path());
  struct Case {
    std::string name;
    std::string expected;  // relative to the game root; "" = nothing
  } cases[] = {
      {"acg.dat", "ACG.DAT"},
      {"ACG.DAT", "ACG.DAT"},
      {"Acg.Dat", "ACG.DAT"},
      {"./ACG.DAT", "ACG.DAT"},
      {"sub\\file.dat", "Sub/File.Dat"},
      {"SUB/FILE.DAT", "Sub/File.Dat"},
      {"sub//./file.dat", "Sub/File.Dat"},
      {"missing.dat", "missing.dat"},  // may be created later
      {"sub/new.dat", "Sub/new.dat"},
      {"\x83\x41.dat", "\x83\x41.dat"},  // exact bytes only
      {"\x83\x41.DAT", "\x83\x41.DAT"},  // no case folding through a malformed name
      {"../x", ""},
      {"sub/../../x", ""},
      {"", ""},
      {".", ""},
      {std::string("a\0b", 3), ""},
  };
  for (const auto& c : cases) {
    std::string got = gamefs_resolve(fs.game_root, fs.game_cache, c.name, false);
    std::string want = c.expected.empty() ? "" : game.join(c.expected);
    EXPECT_EQ(got, want) << "name: " << c.name;
  }
  // An absolute name is accepted only by the in-root resolver, and only inside the root.
  EXPECT_EQ(gamefs_resolve(fs.game_root, fs.game_cache, game.join("ACG.DAT"), false), "");
  EXPECT_EQ(gamefs_resolve_in_root(fs, game.join("acg.dat")), game.join("ACG.DAT"));
  EXPECT_EQ(gamefs_resolve_in_root(fs, outside.write("x", "x")), "");
  EXPECT_EQ(gamefs_resolve_in_root(fs, "/tmp/x"), "");
}

TEST_F(GameFsTest, MalformedNameNeverMatchesReplacementCharacterEntry) {
  game.write("\xEF\xBF\xBD.dat", "real U+FFFD");  // a genuine U+FFFD in the file name
  GameFs fs(game.path());
  std::string malformed = "\xFF.dat";
  EXPECT_EQ(gamefs_resolve(fs.game_root, fs.game_cache, malformed, false), game.join(malformed));
  EXPECT_EQ(gamefs_open(fs, malformed, false), -1);
  EXPECT_EQ(gamefs_resolve(fs.game_root, fs.game_cache, "sub/\xFF.dat", false), game.join("sub/\xFF.dat"));
}

TEST_F(GameFsTest, LinksOutOfTheRootAreNeitherCachedNorReturned) {
  std::string target = outside.write("secret.dat", "s");
  game.symlink("LINK.DAT", target);
  game.write("inside.dat", "i");
  game.symlink("INLINK.DAT", game.join("inside.dat"));
  game.mkdir("sub");
  game.symlink("sub/out.dat", target);
  GameFs fs(game.path());
  {
    std::shared_lock lock(fs.game_cache.lock);
    EXPECT_EQ(fs.game_cache.entries.count("link.dat"), 0u);
    EXPECT_EQ(fs.game_cache.entries.count("inlink.dat"), 1u);
  }
  EXPECT_EQ(gamefs_resolve(fs.game_root, fs.game_cache, "LINK.DAT", false), "");
  EXPECT_EQ(gamefs_resolve(fs.game_root, fs.game_cache, "sub/out.dat", false), "");
  // Another spelling misses the cache and names a file still to be created,
  // which does not exist: the link is never opened.
  EXPECT_EQ(gamefs_resolve(fs.game_root, fs.game_cache, "inlink.dat", false), game.join("INLINK.DAT"));
  // With links refused even one that stays inside is not returned.
  EXPECT_EQ(gamefs_resolve(fs.game_root, fs.game_cache, "inlink.dat", true), "");
  EXPECT_EQ(gamefs_open(fs, "link.dat", false), -1);
}

TEST_F(GameFsTest, CacheFollowsFilesAddedAndRemovedBehindItsBack) {
  GameFs fs(game.path());
  game.write("LATE.DAT", "late");  // not in the cache yet: the miss re-reads the folder
  EXPECT_EQ(gamefs_resolve(fs.game_root, fs.game_cache, "late.dat", false), game.join("LATE.DAT"));
  ::unlink(game.join("LATE.DAT").c_str());
  game.write("late.DAT", "renamed");  // stored path gone: refreshed
  EXPECT_EQ(gamefs_resolve(fs.game_root, fs.game_cache, "LATE.dat", false), game.join("late.DAT"));
  auto data = gamefs_read_file(fs, "late.dat", false, 64);
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(std::string(data->begin(), data->end()), "renamed");
  EXPECT_FALSE(gamefs_read_file(fs, "nothing.dat", false, 64).has_value());
}

TEST_F(GameFsTest, OutputPathsGoToTheSaveFolderOnly) {
  fixtures::TempDir saves;
  GameFs fs(game.path());
  // The save root still equals the game root: nothing may be written.
  EXPECT_FALSE(resolve_output_path(fs, "ASLEEP_A.DAT", true).has_value());
  set_save_dir(fs, "inner", std::nullopt);  // a relative save folder lies inside the game
  EXPECT_FALSE(resolve_output_path(fs, "ASLEEP_A.DAT", true).has_value());
  EXPECT_FALSE(fixtures::file_exists(game.join("inner")));

  set_save_dir(fs, saves.join("deep/er"), std::nullopt);
  EXPECT_FALSE(resolve_output_path(fs, "x.dat", false).has_value());  // game folder refused
  auto out = resolve_output_path(fs, "Slot.Dat", true);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->path, saves.join("deep/er/Slot.Dat"));  // save root created on the way
  EXPECT_TRUE(out->data.empty());
  EXPECT_FALSE(out->written);
  ASSERT_TRUE(write_file_atomic(*out));
  // Found again in another case without re-reading the folder.
  {
    std::shared_lock lock(fs.save_cache.lock);
    EXPECT_EQ(fs.save_cache.entries.at("slot.dat"), saves.join("deep/er/Slot.Dat"));
  }
  EXPECT_GE(gamefs_open(fs, "SLOT.DAT", true), 0);

  auto nested = resolve_output_path(fs, "a/b/c.dat", true);
  ASSERT_TRUE(nested.has_value());
  EXPECT_TRUE(fixtures::file_exists(saves.join("deep/er/a/b")));
  {
    std::shared_lock lock(fs.save_cache.lock);
    EXPECT_EQ(fs.save_cache.entries.count("c.dat"), 0u);  // not a root entry
  }

  // An existing link is refused as a target, even one pointing inside.
  saves.write("deep/er/real.dat", "r");
  saves.symlink("deep/er/link.dat", saves.join("deep/er/real.dat"));
  EXPECT_FALSE(resolve_output_path(fs, "link.dat", true).has_value());
  EXPECT_FALSE(resolve_output_path(fs, "../escape.dat", true).has_value());
}

// A save folder that contains the game folder must still never lead into it:
// save names come from game data and may have several components.
TEST_F(GameFsTest, SaveFolderAroundTheGameFolderNeverReachesIntoIt) {
  fixtures::TempDir top;
  top.write("Game/ADISK.DAT", "game data");
  GameFs fs(top.join("Game"));
  set_save_dir(fs, top.path(), std::nullopt);
  for (const char* name : {"game/ADISK.DAT", "GAME\\adisk.dat", "game/new.dat", "game/sub/new.dat", "game"}) {
    EXPECT_FALSE(resolve_output_path(fs, name, true).has_value()) << name;
  }
  EXPECT_EQ(fixtures::list_dir(top.join("Game")), std::vector<std::string>{"ADISK.DAT"});
  auto ok = resolve_output_path(fs, "ASLEEP_A.DAT", true);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->path, top.join("ASLEEP_A.DAT"));
  auto beside = resolve_output_path(fs, "GameX/a.dat", true);  // a sibling with a longer name
  ASSERT_TRUE(beside.has_value());
  EXPECT_EQ(beside->path, top.join("GameX/a.dat"));
}

TEST_F(GameFsTest, SaveDirArithmetic) {
  fixtures::TempDir saves;
  struct Case {
    std::string savedir;
    std::optional<std::string> id;
    std::string expected;
    bool created;
  } cases[] = {
      {"saves/@", "brisk4", game.join("saves/brisk4"), false},
      {"@", std::nullopt, game.path() + "/", true},  // the game root itself
      {"saves///", std::nullopt, game.join("saves"), false},
      {saves.join("x") + "/@", "kovent2", saves.join("x/kovent2"), true},
      {saves.join("y/"), std::nullopt, saves.join("y"), false},
  };
  for (const auto& c : cases) {
    GameFs fs(game.path());
    set_save_dir(fs, c.savedir, c.id ? std::optional<std::string_view>(*c.id) : std::nullopt);
    EXPECT_EQ(fs.save_root, c.expected) << c.savedir;
    EXPECT_EQ(fixtures::file_exists(c.expected), c.created) << c.savedir;
  }
  // Nothing is ever created under the game root.
  EXPECT_EQ(fixtures::list_dir(game.path()), std::vector<std::string>{});
  GameFs fs(game.path());
  set_save_dir(fs, "", "id");
  EXPECT_EQ(fs.save_root, game.path());

  // A relative save folder is joined to the game root as a path: with an
  // empty game root it stays relative and never becomes a folder under "/".
  struct Joined {
    std::string game_root, savedir, expected;
  } joined[] = {
      {"", "saves", "saves"},
      {"", "a/b/", "a/b"},
      {"", "@", ""},
      {"/g/", "saves", "/g/saves"},
      {"/g", "@", "/g/"},
  };
  for (const auto& j : joined) {
    GameFs g;
    g.game_root = j.game_root;
    g.save_root = j.game_root;
    set_save_dir(g, j.savedir, std::nullopt);
    EXPECT_EQ(g.save_root, j.expected) << "root '" << j.game_root << "' savedir '" << j.savedir << "'";
  }
}

TEST_F(GameFsTest, ContainmentAndPartialCanonicalisation) {
  game.mkdir("dir");
  EXPECT_EQ(canonicalize_partial_path(game.join("dir/not/yet")), game.join("dir/not/yet"));
  EXPECT_EQ(canonicalize_partial_path(game.join("dir/../dir/x")), game.join("dir/x"));
  game.symlink("dangling", game.join("nowhere"));
  EXPECT_FALSE(canonicalize_partial_path(game.join("dangling")).has_value());
  EXPECT_TRUE(path_within_root(game.join("dir/x"), game.path(), false));
  EXPECT_FALSE(path_within_root(game.path() + "x/file", game.path(), false));  // "/gamex"
  EXPECT_FALSE(path_within_root(game.join("dir/../../x"), game.path(), false));
}

std::string bytes_file(fixtures::TempDir& d, std::string_view content) { return d.write("f.bin", content); }

TEST_F(GameFsTest, ByteReaders) {
  {
    int fd = ::open(bytes_file(game, "\x12").c_str(), O_RDONLY);
    FdGuard g(fd);
    EXPECT_EQ(read_u16_le(fd), 0xFF12);
    EXPECT_EQ(read_u32_le(fd), 0xFFFFFFFFu);
  }
  {
    int fd = ::open(bytes_file(game, std::string("\x78\x56\x34\x12\x01\x02", 6)).c_str(), O_RDONLY);
    FdGuard g(fd);
    EXPECT_EQ(read_u32_le(fd), 0x12345678u);
    EXPECT_EQ(read_u16_le(fd), 0x0201);
    EXPECT_TRUE(seek_fd(fd, 1));
    uint8_t buf[3];
    EXPECT_TRUE(read_exact(fd, buf, 3));
    EXPECT_EQ(buf[0], 0x56);
    EXPECT_FALSE(read_exact(fd, buf, 3));  // only 2 bytes left
    EXPECT_FALSE(seek_fd(fd, -1));
  }
  {
    int fd = ::open(bytes_file(game, std::string("ABC\0DEFG", 8)).c_str(), O_RDONLY);
    FdGuard g(fd);
    EXPECT_EQ(read_bytes(fd, 8), "ABC");
  }
  {
    int fd = ::open(bytes_file(game, "ABCDE").c_str(), O_RDONLY);
    FdGuard g(fd);
    EXPECT_EQ(read_bytes(fd, 8), "");
  }
}

TEST(Utf8Validity, Table) {
  struct Case {
    std::string s;
    bool valid;
  } cases[] = {
      {"plain", true},       {"\xE3\x81\x82", true},     {"\xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false},   {"\xED\xA0\x80", false},    {"\xF4\x90\x80\x80", false},
      {"\xE3\x81", false},   {"\x83\x41", false},        {"\xEF\xBF\xBD", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.s), c.valid) << c.s;
}

}  // namespace

namespace {

TEST(GameFsSpecialFiles, PipesAreNotOpenedAndFoldersDoNotRead) {
  fixtures::TempDir game;
  ASSERT_EQ(::mkfifo(game.join("PIPE.DAT").c_str(), 0600), 0);
  game.mkdir("FOLDER.DAT");
  GameFs fs(game.path());
  // Neither call may block on a pipe or hand out a descriptor for it.
  EXPECT_EQ(gamefs_open(fs, "pipe.dat", false), -1);
  EXPECT_FALSE(gamefs_read_file(fs, "PIPE.DAT", false, 64).has_value());
  // A folder opens, but reading it is an error.
  int fd = gamefs_open(fs, "folder.dat", false);
  EXPECT_GE(fd, 0);
  FdGuard guard(fd);
  EXPECT_FALSE(gamefs_read_file(fs, "folder.dat", false, 64).has_value());
}

TEST(GameFsSpecialFiles, WholeFileReadsStopAtTheirLimit) {
  fixtures::TempDir game;
  game.write("AT.DAT", std::string(64, 'a'));
  game.write("OVER.DAT", std::string(65, 'b'));
  const std::string huge = game.write("HUGE.DAT", std::string_view());
  ASSERT_EQ(::truncate(huge.c_str(), off_t(4) << 30), 0);  // sparse: nothing on disk
  GameFs fs(game.path());
  auto at = gamefs_read_file(fs, "at.dat", false, 64);
  ASSERT_TRUE(at.has_value()) << at.error();
  EXPECT_EQ(at->size(), 64u);
  EXPECT_EQ(gamefs_read_file(fs, "over.dat", false, 64).error(), "file larger than 64 bytes: over.dat");
  EXPECT_EQ(gamefs_read_file(fs, "huge.dat", false, 64).error(), "file larger than 64 bytes: huge.dat");
}

}  // namespace
