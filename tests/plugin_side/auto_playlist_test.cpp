// The automatic music playlist on real folders: track-number rule, the
// configuration-file check, folder priorities, the file's bytes, where it may
// be written, and concurrent creations.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/temp_dir.h"
#include "host/android_plugin/playlist.h"
#include "plugin_side/folder_snapshot.h"

namespace {

using fixtures::folder_snapshot;
using fixtures::list_dir;
using fixtures::TempDir;
using tessel3::prepare_auto_playlist;

// Reads a whole file's bytes as a string.
std::string read_text(const std::string& path) {
  auto bytes = fixtures::read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// The cases fix the rule. A name starts with "track" in any case, then at most one '-', '_' or
// space, then one to three digits with a value from 1 to 99, then .ogg, .mp3, .flac or .wav in any
// case; a leading folder is allowed. For example, "track-0001.ogg" has four digits and gives
// nothing, while "TRACK_099.flac" gives 99.
TEST(AutoPlaylist, TrackNumberOfFileNames) {
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"Track02.ogg", 2},       {"track-5.MP3", 5},        {"TRACK_099.flac", 99},
      {"track 7.wav", 7},       {"track001.ogg", 1},       {"track1.OgG", 1},
      {"BGM/track03.wav", 3},   {"track100.ogg", {}},      {"track00.ogg", {}},
      {"track.ogg", {}},        {"track2a.ogg", {}},       {"mytrack01.ogg", {}},
      {"track01.aac", {}},      {"track-0001.ogg", {}},    {"track_.ogg", {}},
      {"track  1.ogg", {}},     {"track01.", {}},          {".ogg", {}},
      {"..", {}},               {"track01.ogg.bak", {}},   {"track\xff" "1.ogg", {}},
      {"track01.\xff", {}},     {"track01", {}},           {"tracks1.ogg", {}},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(tessel3::music_track_number(name), expected) << name;
}

// A playlist key in any case, with spaces around key and value trimmed, counts when its value is
// non-empty, relative and free of "..". Lines under a [string] header, matched without regard to
// case or spaces, do not count until another section header appears; "x[string]" is not a header.
// Lines starting with # or ; are comments, and a rejected value does not stop a later line from
// counting.
TEST(AutoPlaylist, ConfigurationTextNamingAPlaylist) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"playlist=music/list.txt\n", true},
      {"[config]\nplaylist = music/list.txt\n", true},
      {"  PlayList\t=  music/list.txt  \r\n", true},
      {"playlist=a=b\n", true},
      {"[string]\nplaylist=music/list.txt\n", false},
      {"[ String ]\nplaylist=music/list.txt\n", false},
      {"[string]\nplaylist=x\n[config]\nplaylist=music/list.txt", true},
      {"playlist=music/../list.txt\n", false},
      {"playlist=/music/list.txt\n", false},
      {"playlist=\\music\\list.txt\n", false},
      {"playlist=\n", false},
      {"playlist=   \n", false},
      {"# playlist=music/list.txt\n", false},
      {"; playlist=music/list.txt\n", false},
      {"playlist\n", false},
      {"playlists=music/list.txt\n", false},
      {"x[string]\nplaylist=music/list.txt\n", true},
      {"playlist=..\nplaylist=ok.txt\n", true},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(tessel3::ini_text_names_playlist(text), expected) << text;
}

// Pads a playlist line with '#' to exactly size bytes and ends it with a newline; for example,
// 262144 bytes for the case at the limit.
std::string ini_of_size(size_t size) {
  std::string text = "playlist=music/list.txt\n";
  text.resize(size, '#');
  text.back() = '\n';
  return text;
}

struct FolderCase {
  const char* what;
  std::function<void(TempDir&)> prepare;  // builds "game" (and anything else)
  std::optional<std::string> expected;     // the file's bytes; none: no playlist
};

// Line k of the file names track k, so the first line is always empty and the file ends at the
// highest track found. A file in BGM beats one in MUSIC, and files in music folders beat loose
// ones. An upper-case folder name beats other spellings, and within one folder the byte-wise
// smallest name wins ("Track02.mp3" sorts before "track02.ogg").
TEST(AutoPlaylist, FoldersGiveTheFileByteForByte) {
  auto touch = [](TempDir& t, std::initializer_list<const char*> names) {
    for (const char* n : names) t.write(std::string("game/") + n, "audio");
  };
  const std::vector<FolderCase> cases = {
      {"only BGM/track05.ogg", [&](TempDir& t) { touch(t, {"BGM/track05.ogg"}); },
       "\n\n\n\n\nBGM/track05.ogg\n"},
      {"BGM before MUSIC", [&](TempDir& t) { touch(t, {"MUSIC/track01.ogg", "BGM/track01.ogg"}); },
       "\nBGM/track01.ogg\n"},
      {"CDDA before loose files",
       [&](TempDir& t) { touch(t, {"Track03.mp3", "CDDA/track03.wav"}); }, "\n\n\nCDDA/track03.wav\n"},
      {"byte-wise first name in a folder",
       [&](TempDir& t) { touch(t, {"Music/track02.ogg", "Music/Track02.mp3"}); },
       "\n\nMusic/Track02.mp3\n"},
      {"bgm and BGM: BGM",
       [&](TempDir& t) { touch(t, {"bgm/track01.ogg", "BGM/track01.wav"}); }, "\nBGM/track01.wav\n"},
      {"link named BGM is not used",
       [&](TempDir& t) {
         touch(t, {"music/track01.ogg"});
         t.write("elsewhere/track01.ogg", "audio");
         // A link named BGM is ignored, even though its target holds a numbered file.
         t.symlink("game/BGM", t.join("elsewhere"));
       },
       "\nmusic/track01.ogg\n"},
      {"music folders, then loose files, gaps empty",
       [&](TempDir& t) {
         touch(t, {"cdda/track 2.wav", "Bgm/track-4.ogg", "MUSIC/TRACK_004.mp3", "track1.flac",
                   "track04.ogg", "track10.ogg", "OTHER/track03.ogg", "bgm.txt"});
       },
       "\ntrack1.flac\ncdda/track 2.wav\n\nBgm/track-4.ogg\n\n\n\n\n\ntrack10.ogg\n"},
      {"links and folders inside a music folder are skipped",
       [&](TempDir& t) {
         t.mkdir("game/BGM/track01.ogg");
         t.write("outside.ogg", "audio");
         t.symlink("game/BGM/track02.ogg", t.join("outside.ogg"));
         touch(t, {"BGM/track03.ogg"});
       },
       "\n\n\nBGM/track03.ogg\n"},
      {"loose link is skipped",
       [&](TempDir& t) {
         t.write("outside.ogg", "audio");
         t.symlink("game/track01.ogg", t.join("outside.ogg"));
         touch(t, {"track02.ogg"});
       },
       "\n\ntrack02.ogg\n"},
      {"no numbered files", [&](TempDir& t) { touch(t, {"BGM/theme.ogg", "track01.txt"}); },
       std::nullopt},
      {"empty game folder", [&](TempDir& t) { t.mkdir("game"); }, std::nullopt},
      {"ini names a playlist",
       [&](TempDir& t) {
         touch(t, {"BGM/track01.ogg"});
         t.write("game/Tessel3.INI", "[config]\nplaylist = music/list.txt\n");
       },
       std::nullopt},
      {"ini names it only in the string section",
       [&](TempDir& t) {
         touch(t, {"BGM/track01.ogg"});
         t.write("game/tessel3.ini", "[string]\nplaylist=music/list.txt\n");
       },
       "\nBGM/track01.ogg\n"},
      {"ini at the size limit is read",
       [&](TempDir& t) {
         touch(t, {"BGM/track01.ogg"});
         // An INI of exactly 262144 bytes is still read, so its playlist line suppresses the
         // automatic playlist; at 262145 bytes the file is ignored.
         t.write("game/tessel3.ini", ini_of_size(262144));
       },
       std::nullopt},
      {"ini one byte over the limit is not read",
       [&](TempDir& t) {
         touch(t, {"BGM/track01.ogg"});
         t.write("game/tessel3.ini", ini_of_size(262145));
       },
       "\nBGM/track01.ogg\n"},
      {"ini as a link is not read",
       [&](TempDir& t) {
         touch(t, {"BGM/track01.ogg"});
         t.write("real.ini", "playlist=music/list.txt\n");
         t.symlink("game/tessel3.ini", t.join("real.ini"));
       },
       "\nBGM/track01.ogg\n"},
      {"ini as a FIFO is not read",
       [&](TempDir& t) {
         touch(t, {"BGM/track01.ogg"});
         // A FIFO at the INI's name is not read, so the call neither blocks on it nor uses it.
         ASSERT_EQ(::mkfifo(t.join("game/tessel3.ini").c_str(), 0644), 0);
       },
       "\nBGM/track01.ogg\n"},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    c.prepare(t);
    const std::string game = t.join("game");
    // The cache folder is nested two levels deep, so its missing parents must be created.
    // Afterwards it may hold only the playlist, with no other files left behind.
    const std::string cache = t.join("cache/nested");
    auto before = folder_snapshot(game);
    auto path = prepare_auto_playlist(game, cache);
    // The game folder is compared as a whole snapshot, showing that nothing in it was written,
    // moved or created.
    EXPECT_EQ(folder_snapshot(game), before);
    if (!c.expected) {
      EXPECT_EQ(path, std::nullopt);
      EXPECT_FALSE(fixtures::file_exists(cache + "/auto-playlist.txt"));
      continue;
    }
    ASSERT_EQ(path, cache + "/auto-playlist.txt");
    EXPECT_EQ(read_text(*path), *c.expected);
    EXPECT_EQ(list_dir(cache), std::vector<std::string>{"auto-playlist.txt"});
  }
}

TEST(AutoPlaylist, RewrittenEachTimeAndKeptWhenNothingIsFound) {
  TempDir t;
  const std::string game = t.mkdir("game");
  // The trailing slash in this cache path does not appear in the returned path.
  const std::string cache = t.join("cache/");
  t.write("game/BGM/track02.ogg", "audio");
  ASSERT_EQ(prepare_auto_playlist(game, cache), t.join("cache/auto-playlist.txt"));
  EXPECT_EQ(read_text(t.join("cache/auto-playlist.txt")), "\n\nBGM/track02.ogg\n");

  t.write("game/BGM/track01.ogg", "audio");
  ASSERT_TRUE(prepare_auto_playlist(game, cache));
  EXPECT_EQ(read_text(t.join("cache/auto-playlist.txt")), "\nBGM/track01.ogg\nBGM/track02.ogg\n");

  // No numbered files any more: the older file stays as it was.
  std::filesystem::remove_all(t.join("game/BGM"));
  EXPECT_EQ(prepare_auto_playlist(game, cache), std::nullopt);
  EXPECT_EQ(read_text(t.join("cache/auto-playlist.txt")), "\nBGM/track01.ogg\nBGM/track02.ogg\n");
}

// Each of these gives nullopt, and none of them creates the cache folder: a cache equal to the
// game folder, inside it, or reached through a link or through "..", or a missing, null or empty
// root.
TEST(AutoPlaylist, NoPlaylistWithoutRootsOrInsideTheGameFolder) {
  TempDir t;
  const std::string game = t.mkdir("game");
  t.write("game/BGM/track01.ogg", "audio");
  // "into" is a link to the game folder, so into/cache names a place inside it.
  t.symlink("into", game);
  auto before = folder_snapshot(game);
  for (std::string cache : {game, game + "/", game + "/cache", t.join("into/cache"),
                            t.join("other/../game/cache")}) {
    SCOPED_TRACE(cache);
    EXPECT_EQ(prepare_auto_playlist(game, cache), std::nullopt);
    EXPECT_EQ(folder_snapshot(game), before);
  }
  EXPECT_EQ(prepare_auto_playlist(std::nullopt, t.join("cache")), std::nullopt);
  EXPECT_EQ(prepare_auto_playlist(game, std::nullopt), std::nullopt);
  EXPECT_EQ(prepare_auto_playlist("", t.join("cache")), std::nullopt);
  EXPECT_EQ(prepare_auto_playlist(game, ""), std::nullopt);
  EXPECT_EQ(prepare_auto_playlist(nullptr, t.join("cache").c_str()), std::nullopt);
  EXPECT_EQ(prepare_auto_playlist(game.c_str(), nullptr), std::nullopt);
  EXPECT_EQ(prepare_auto_playlist(t.join("missing"), t.join("cache")), std::nullopt);
  EXPECT_FALSE(fixtures::file_exists(t.join("cache")));
  // A sibling whose name merely begins with the game folder's is fine.
  EXPECT_EQ(prepare_auto_playlist(game.c_str(), (game + "2").c_str()), game + "2/auto-playlist.txt");
}

// A link already at the playlist's name is replaced by a regular file. lstat checks the entry
// itself, and the link's old target keeps its bytes.
TEST(AutoPlaylist, LinkOfThePlaylistNameIsReplacedNotFollowed) {
  TempDir t;
  const std::string game = t.mkdir("game");
  t.write("game/track01.ogg", "audio");
  const std::string victim = t.write("victim.txt", "keep me");
  t.symlink("cache/auto-playlist.txt", victim);
  auto path = prepare_auto_playlist(game, t.join("cache"));
  ASSERT_TRUE(path);
  struct stat st;
  ASSERT_EQ(::lstat(path->c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read_text(*path), "\ntrack01.ogg\n");
  EXPECT_EQ(read_text(victim), "keep me");
}

// Tracks 1 to 99 in BGM give a file of 100 lines. In each of five rounds, eight threads create it
// at once, and every call must return the path. The folder must end with just one complete file.
TEST(AutoPlaylist, ConcurrentCreationsLeaveOneWholeFile) {
  TempDir t;
  const std::string game = t.mkdir("game");
  std::string expected = "\n";
  // %02d gives names such as "BGM/track07.ogg".
  for (int n = 1; n <= 99; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "BGM/track%02d.ogg", n);
    t.write(std::string("game/") + name, "audio");
    expected += std::string(name) + "\n";
  }
  const std::string cache = t.join("cache");
  for (int round = 0; round < 5; ++round) {
    std::vector<std::thread> threads;
    std::vector<std::optional<std::string>> results(8);
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&, i] { results[size_t(i)] = prepare_auto_playlist(game, cache); });
    for (auto& th : threads) th.join();
    for (auto& r : results) EXPECT_EQ(r, cache + "/auto-playlist.txt");
    EXPECT_EQ(list_dir(cache), std::vector<std::string>{"auto-playlist.txt"});
    EXPECT_EQ(read_text(cache + "/auto-playlist.txt"), expected);
  }
}

}  // namespace
