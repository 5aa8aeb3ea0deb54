// Game inspection through the C entry point: what is and is not a game
// folder, the failures and their messages, the document's values (title
// rules, frame sizes, music probes, checksums), the buffer rules, Python's
// json module as the oracle, and a game folder left exactly as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <qvtessel3.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "fixtures/crc_forge.h"
#include "fixtures/dri_writer.h"
#include "fixtures/game_folder.h"
#include "fixtures/temp_dir.h"
#include "runtime_io/json_oracle.h"

using fixtures::GameFolder;

namespace {

// Result of one call through the C entry point: 1 for a document, 0 for a folder that is not a
// game, -1 for a failure and -2 for a buffer too small. The document is kept only on 1. The error
// text is read after every call, success included, so a test can see whether the call changed it.
struct GameInspected {
  int32_t result = 0;
  std::string doc;
  std::string error;  // the thread's last error after the call
};

// The 16 KiB output buffer is filled with 0x7f rather than zeros, so the document read back ends
// only at the terminator the call itself writes. A null game id or encoding is passed through as
// is.
GameInspected inspect(const std::string& root, const char* game_id = nullptr, const char* encoding = nullptr) {
  std::vector<char> out(16384, '\x7f');
  GameInspected r;
  r.result = qvtessel3_inspect_game(root.c_str(), game_id, encoding, out.data(), out.size());
  if (r.result == 1) r.doc = out.data();
  r.error = qvtessel3_last_error(nullptr);
  return r;
}

// Records a non-fatal failure carrying the error text when no document came back. In that case it
// returns an empty object instead of parsing the empty string, which would throw.
nlohmann::json parsed(const GameInspected& r) {
  EXPECT_EQ(r.result, 1) << r.error;
  return r.result == 1 ? nlohmann::json::parse(r.doc) : nlohmann::json::object();
}

// A one-file scenario archive whose page 0 exists: pointer words, the link
// map in sector 2 (entry 1 on the disk the file's own first letter names, so
// "GDISK.DAT" holds its page itself) and the page in sector 3. A marker
// text in the first sector keeps its checksum off every row of the game
// table.
std::vector<uint8_t> scenario_bytes(std::string_view name) {
  // Sectors are 256 bytes and numbered from 1, so sector n starts at byte (n-1)*256. The link map
  // (sector 2) sits at byte 256 and the page (sector 3) at byte 512. Index 1 ends at sector 4, so
  // it runs to byte 768, the end of the file.
  std::vector<uint8_t> b(3 * 256, 0);
  b[0] = 2;  // link map: sector 2
  b[2] = 3;  // index 1: sector 3
  b[4] = 4;  // end of index 1
  const std::string_view marker = "inspection test archive";
  // The head checksum covers only the first 256 bytes, so the marker must lie inside sector 1 to
  // change it.
  std::copy(marker.begin(), marker.end(), b.begin() + 64);
  // Disk number from the file name's first letter: 'A' (0x41) gives 1 and 'G' (0x47) gives 7.
  // Whatever name the archive is written under, its link map points index 1 back at itself.
  b[256] = uint8_t(name.at(0) - 0x40);
  b[257] = 1;
  const std::string_view page = "page zero";
  std::copy(page.begin(), page.end(), b.begin() + 512);
  return b;
}

// Because the name also sets the disk byte, every name passed here gives a folder whose page 0
// loads from that one file.
GameFolder& with_scenario(GameFolder& g, std::string_view name = "ADISK.DAT") {
  return g.file(name, scenario_bytes(name));
}

// Sets the calling thread's last error to a known text.
void mark_last_error() {
  // The assertion returns only from this helper, but it still fails the test, so a later check
  // that the error was left untouched is never trusted when the marking went wrong.
  qvtessel3_start(nullptr);
  ASSERT_STREQ(qvtessel3_last_error(nullptr), "runtime is NULL");
}

// A longer file is cut at 256 bytes and a shorter one is padded with 0xFF. A one-byte file
// therefore gets 255 bytes of padding, and the 512-byte BDISK.DAT below counts only its first 256
// bytes of 0x42.
uint32_t head_crc(const std::string& path) {
  std::vector<uint8_t> head = fixtures::read_file(path);
  head.resize(256, 0xFF);
  return fixtures::crc32_reference(head);
}

// Zero-padded lower-case hex, e.g. 0x1a2b gives "00001a2b", the form the document uses for
// checksums.
std::string hex8(uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

}  // namespace

// One whole document, written out by hand: a known game named by the
// configuration file, a safe playlist without track files, an unsafe font
// path, a word list and a program file.
TEST(InspectGame, WholeDocument) {
  // Compared as one string, so key order, the absence of spaces and the unescaped apostrophe are
  // all fixed. The playlist alone sets has_cd_tracks, though no track file exists. The font
  // warning appears in both lists. identity_paths omits music.txt and the configuration file.
  GameFolder g;
  with_scenario(g)
      .word_list({"look"}, {"door"})
      .ini("[config]\r\ngame=tarlow\r\nplaylist=music.txt\r\nfontfile=/abs/font.ttf\r\n")
      .file("music.txt", "track02.ogg\n");
  // Taken before the call, so the last check shows the inspection created, changed and removed
  // nothing.
  const auto before = g.snapshot();
  const GameInspected r = inspect(g.root());
  ASSERT_EQ(r.result, 1) << r.error;
  EXPECT_EQ(r.doc,
            "{\"title\":\"Tarlow's Errand\",\"title_from_metadata\":true,\"game_id\":\"tarlow\",\"tes_ver\":1,"
            "\"scenario_file\":\"ADISK.DAT\",\"encoding\":\"Shift_JIS\",\"language\":\"ja\",\"width\":512,"
            "\"height\":424,\"logical_width\":582,\"logical_height\":424,\"window_width\":582,\"window_height\":424,"
            "\"save_slot_bytes\":9510,\"supports_global_save\":false,\"has_cd_tracks\":true,"
            "\"has_playlist_in_ini\":true,\"has_midi_mda\":false,\"music_format\":\"none\",\"has_tarlow_com\":false,"
            "\"unknown_crc_a\":null,\"unknown_crc_b\":null,\"unknown_crc_warning\":null,"
            "\"ini_warnings\":[\"Ignored unsafe fontfile path in tessel3.ini: /abs/font.ttf\"],"
            "\"warnings\":[\"Ignored unsafe fontfile path in tessel3.ini: /abs/font.ttf\"],"
            "\"identity_paths\":[\"ADISK.DAT\",\"AG00.DAT\"]}");
  EXPECT_EQ(g.snapshot(), before);
}

// Each folder here must give 0 rather than -1: it is simply not a game, and that answer leaves the
// thread's last error exactly as it was.
TEST(InspectGame, NotAGameFolder) {
  fixtures::TempDir outside;
  const std::string file = outside.write("plain.txt", std::string_view("x"));
  outside.mkdir("real");
  outside.symlink("link", outside.join("real"));

  GameFolder odd_length;
  // 700 is not a whole number of 256-byte sectors (512 and 768 are), so the file is refused
  // although its first words look valid.
  odd_length.file("ADISK.DAT", [] {  // plausible words, 700 bytes
    std::vector<uint8_t> b(700, 0);
    b[0] = 1;
    b[2] = 2;
    return b;
  }());
  GameFolder empty_disk;
  // Alone this gives no game, while the Failures test shows the same file beside a word list gives
  // -1.
  empty_disk.file("adisk.dat", std::string_view());
  GameFolder linked_disk;
  fixtures::TempDir elsewhere;
  elsewhere.write("ADISK.DAT", scenario_bytes("ADISK.DAT"));
  // The link leads to a complete archive, yet a disk file that is a link still gives no game.
  linked_disk.link("ADISK.DAT", elsewhere.join("ADISK.DAT"));

  struct Case {
    const char* what;
    std::string root;
  } cases[] = {
      {"missing folder", outside.join("nothing")},
      {"a file", file},
      {"a link to a folder", outside.join("link")},
      {"an empty folder", GameFolder().root()},
      {"disk file length not whole sectors", odd_length.root()},
      {"zero-length disk file in lower case", empty_disk.root()},
      {"disk file that is a link", linked_disk.root()},
  };
  for (const auto& c : cases) {
    mark_last_error();
    const GameInspected r = inspect(c.root);
    EXPECT_EQ(r.result, 0) << c.what;
    EXPECT_EQ(r.error, "runtime is NULL") << c.what;  // untouched
  }
}

// Folders that look like games but cannot be inspected: each case must give -1 with a message
// naming the cause.
TEST(InspectGame, Failures) {
  GameFolder corrupt;  // a zero-length disk file beside a word list
  corrupt.file("adisk.dat", std::string_view()).word_list({}, {});
  GameFolder unknown_id;
  with_scenario(unknown_id);
  GameFolder no_page0;
  {
    // Entry 1 is marked missing and only entry 2 holds text, so page 0 cannot load while the
    // archive is otherwise well formed.
    fixtures::DriWriter w("ADISK.DAT");
    w.set_missing(1);
    w.set(2, "page one");
    no_page0.archive(w);
  }
  GameFolder bad_ini;
  // A non-integer where an integer is expected fails the whole inspection instead of adding a
  // warning.
  with_scenario(bad_ini).ini("[config]\nmididevice=lots\n");

  struct Case {
    const char* what;
    std::string root;
    const char* game_id;
    std::string error;  // the message, or a part of the parser's
  } cases[] = {
      {"bad header with a companion file", corrupt.root(), nullptr,
       "Corrupt or truncated DRI scenario archive: ADISK.DAT"},
      {"unknown game id", unknown_id.root(), "no_such_game", "Unknown game ID: no_such_game"},
      {"id with a leading space", unknown_id.root(), " automatic", "Unknown game ID:  automatic"},
      {"no page 0", no_page0.root(), nullptr, "Scenario page 0 could not be loaded from ADISK.DAT"},
      {"game 18 reads GDISK.DAT first", no_page0.root(), "brisk2_hint",
       "Scenario page 0 could not be loaded from GDISK.DAT"},
      {"configuration file rejected", bad_ini.root(), nullptr, "Invalid integer value"},
  };
  // The id is echoed as given, so the leading-space case shows two spaces after the colon: the
  // space is not trimmed before the lookup.
  for (const auto& c : cases) {
    const GameInspected r = inspect(c.root, c.game_id);
    EXPECT_EQ(r.result, -1) << c.what;
    EXPECT_NE(r.error.find(c.error), std::string::npos) << c.what << ": " << r.error;
  }

  // A null root is refused before the null buffer matters, and the message names game_root.
  EXPECT_EQ(qvtessel3_inspect_game(nullptr, nullptr, nullptr, nullptr, 0), -1);
  EXPECT_STREQ(qvtessel3_last_error(nullptr), "game_root is NULL");
  mark_last_error();
  char out[16];
  // An empty root gets the same message as a null one, replacing the marked text.
  EXPECT_EQ(qvtessel3_inspect_game("", nullptr, nullptr, out, sizeof out), -1);
  EXPECT_STREQ(qvtessel3_last_error(nullptr), "game_root is NULL");

  // The message goes to the calling thread's last error only.
  mark_last_error();
  // The failure sets only this thread's last error, read inside it; the main thread's marked text
  // must survive the join.
  std::thread other([&] {
    EXPECT_EQ(inspect(unknown_id.root(), "no_such_game").error, "Unknown game ID: no_such_game");
  });
  other.join();
  EXPECT_STREQ(qvtessel3_last_error(nullptr), "runtime is NULL");
}

// Per the cases, the first four comma-separated fields must each be an unsigned decimal fitting 64
// bits (18446744073709551615 at most), and spaces, tabs and a leading plus are allowed around
// each. Letters after the fourth number and extra fields pass. A missing or empty field, a lone
// sign, a minus, letters in the first three fields, 2^64 or bytes that are not UTF-8 are refused.
TEST(InspectGame, WordListHeader) {
  struct Case {
    std::string line;
    bool ok;
  } cases[] = {
      {"1,2,3,4", true},
      {" +1 , 2 ,\t3 , 4", true},
      {"1,2,3,4abc", true},
      {"1,2,3, 7,extra,fields", true},
      {"18446744073709551615,0,0,0", true},
      {"1,2,3", false},
      {"1,2,3,", false},
      {"1,2,3,x4", false},
      {"-1,2,3,4", false},
      {"+,2,3,4", false},
      {"1,,3,4", false},
      {"1,2a,3,4", false},
      {"18446744073709551616,0,0,0", false},
      {"1,2,3,18446744073709551616", false},
      {"1,2,3,4\xff", false},  // not UTF-8
  };
  for (const auto& c : cases) {
    // The word list's name follows the archive's first letter, so each header is tried as AG00.DAT
    // beside ADISK.DAT and as GG00.DAT beside GDISK.DAT.
    for (const bool gdisk : {false, true}) {
      GameFolder g;
      with_scenario(g, gdisk ? "GDISK.DAT" : "ADISK.DAT");
      const std::string list = gdisk ? "GG00.DAT" : "AG00.DAT";
      g.file(list, c.line + "\r\nlook\r\n");
      const GameInspected r = inspect(g.root());
      if (c.ok) {
        EXPECT_EQ(r.result, 1) << c.line << " " << r.error;
      } else {
        EXPECT_EQ(r.result, -1) << c.line;
        EXPECT_EQ(r.error, list + ": invalid header") << c.line;
      }
    }
  }

  // A word list far larger than any real one is judged by its size alone,
  // as the game's start judges it: a sparse 4 GiB file is never read.
  GameFolder g;
  with_scenario(g);
  g.file("AG00.DAT", "1,0,0,0\r\n");
  // truncate grows the file to 4 << 30 = 4294967296 bytes without writing data; the limit in the
  // message is 1048576 bytes, 1 MiB.
  ASSERT_EQ(::truncate(g.path("AG00.DAT").c_str(), off_t(4) << 30), 0);
  const GameInspected r = inspect(g.root());
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.error, "AG00.DAT: word list of 4294967296 bytes is larger than the limit of 1048576 bytes");
}

TEST(InspectGame, UnknownGameAndOverrides) {
  GameFolder g;
  // The 512-byte second disk file gives the B checksum something to cover, and the unknown
  // encoding name adds a warning.
  with_scenario(g).file("BDISK.DAT", std::vector<uint8_t>(512, 0x42)).ini("[config]\nencoding=klingon\n");
  const uint32_t crc_a = head_crc(g.path("ADISK.DAT"));
  const uint32_t crc_b = head_crc(g.path("BDISK.DAT"));
  const GameInspected plain = inspect(g.root());
  // The encoding warning comes from the configuration file yet appears only in warnings, ahead of
  // the checksum warning. The encoding falls back to Shift_JIS.
  const nlohmann::json doc = parsed(plain);
  EXPECT_EQ(doc["game_id"], "unknown");
  EXPECT_EQ(doc["tes_ver"], 3);
  EXPECT_EQ(doc["title"], "game");
  EXPECT_EQ(doc["title_from_metadata"], false);
  EXPECT_EQ(doc["unknown_crc_a"], hex8(crc_a));
  EXPECT_EQ(doc["unknown_crc_b"], hex8(crc_b));
  const std::string detail = "ADISK.DAT=" + hex8(crc_a) + ", BDISK.DAT=" + hex8(crc_b);
  EXPECT_EQ(doc["unknown_crc_warning"], detail);
  EXPECT_EQ(doc["warnings"], nlohmann::json::array({"Unrecognized encoding: \"klingon\"",
                                                    "Unrecognized scenario CRC32 (" + detail + ")"}));
  EXPECT_EQ(doc["ini_warnings"], nlohmann::json::array());
  EXPECT_EQ(doc["encoding"], "Shift_JIS");

  // "automatic" in any case is no override; an encoding override wins over
  // the configuration file.
  for (const char* automatic : {"automatic", "AUTOMATIC", "Automatic", ""}) {
    // The same text is passed as game id and encoding, and the empty string acts like "automatic"
    // too. Each call must give the same bytes as the call that passed neither.
    EXPECT_EQ(inspect(g.root(), automatic, automatic).doc, plain.doc) << automatic;
  }
  const nlohmann::json utf8 = parsed(inspect(g.root(), nullptr, "utf-8"));
  EXPECT_EQ(utf8["encoding"], "UTF-8");
  // The override removes the encoding warning, leaving only the checksum warning.
  EXPECT_EQ(utf8["warnings"].size(), 1u);

  // A configured id: known game, no checksum fields, language of its row.
  const nlohmann::json eng = parsed(inspect(g.root(), "brisk41_eng"));
  EXPECT_EQ(eng["game_id"], "brisk41_eng");
  EXPECT_EQ(eng["language"], "en");
  EXPECT_EQ(eng["unknown_crc_a"], nullptr);
  EXPECT_EQ(eng["unknown_crc_warning"], nullptr);
  EXPECT_EQ(eng["supports_global_save"], true);

  // Without a second disk file its checksum reads as zeros and the detail
  // names only the first.
  GameFolder single;
  with_scenario(single);
  const nlohmann::json one = parsed(inspect(single.root()));
  EXPECT_EQ(one["unknown_crc_b"], "00000000");
  EXPECT_EQ(one["unknown_crc_warning"], "ADISK.DAT=" + hex8(head_crc(single.path("ADISK.DAT"))));
  EXPECT_EQ(one["warnings"].back(), "Unrecognized scenario CRC32 (" + one["unknown_crc_warning"].get<std::string>() + ")");
}

// Per the cases, a known game takes its table title as metadata, and towns_drell appends the
// folder name after a space. A configured title wins for generic and unknown games; otherwise the
// folder name is used, without the metadata flag. A folder name that is not UTF-8 is never used:
// towns_drell keeps the bare table title and the others fall back to a fixed name of their kind.
TEST(InspectGame, TitleRules) {
  struct Case {
    const char* what;
    const char* folder;
    const char* ini;
    const char* game_id;
    std::string title;
    bool from_metadata;
  } cases[] = {
      {"table title", "game", "", "kovent2", "Kovent II", true},
      {"game 29 adds the folder name", "Disk B", "", "towns_drell", "Drell of the Towers Disk B", true},
      {"game 29, folder name not UTF-8", "bad\xff", "", "towns_drell", "Drell of the Towers", true},
      {"generic game: folder name", "My Game", "", "tessel3_generic", "My Game", false},
      {"generic game with a configured title", "My Game", "[config]\ntitle=Chosen\n", "tessel3_generic", "Chosen",
       true},
      {"unknown game: configured title", "game", "[config]\ntitle=Chosen\n", nullptr, "Chosen", true},
      {"unknown game: folder name", "folder", "", nullptr, "folder", false},
      {"unknown game, folder name not UTF-8", "x\xfe", "", nullptr, "KorlaDyne Tessel 3", false},
      {"generic game, folder name not UTF-8", "x\xfe", "", "tessel1_generic", "Generic first-generation game", false},
  };
  for (const auto& c : cases) {
    // The folder carries the case's name, the bytes 0xff and 0xfe included, so that name is what
    // the title rules see.
    GameFolder g(c.folder);
    with_scenario(g);
    // An empty text means no configuration file at all.
    if (*c.ini) g.ini(c.ini);
    const nlohmann::json doc = parsed(inspect(g.root(), c.game_id));
    EXPECT_EQ(doc["title"], c.title) << c.what;
    EXPECT_EQ(doc["title_from_metadata"], c.from_metadata) << c.what;
  }
}

// In every row the logical and window heights equal the height, and the window width equals the
// logical width. Only tarlow widens 512 to 582. When a game's first archive name is absent, the
// other candidates are tried in order, as the fallback rows show.
TEST(InspectGame, GameDependentValues) {
  struct Case {
    const char* game_id;
    const char* disk;  // the only scenario archive present
    std::string scenario_file;
    int width, height, logical_width;
    uint64_t slot_bytes;
    bool global;
    bool midi;  // a built-in instrument archive with entry 1
  } cases[] = {
      {"tarlow", "ADISK.DAT", "ADISK.DAT", 512, 424, 582, 9510, false, false},
      {"bexil_proto", "ADISK.DAT", "ADISK.DAT", 640, 480, 640, 9510, false, true},
      {"towns_drell", "ADISK.DAT", "ADISK.DAT", 640, 480, 640, 9510, false, false},
      {"kovent2", "ADISK.DAT", "ADISK.DAT", 640, 400, 640, 9510, false, true},
      {"tarlow_vesk", "ADISK.DAT", "ADISK.DAT", 640, 400, 640, 89005, false, true},
      {"saulven", "ADISK.DAT", "ADISK.DAT", 640, 400, 640, 9510, true, false},
      {"hulvo_omake", "AGAME.DAT", "AGAME.DAT", 640, 400, 640, 9510, true, false},
      {"hulvo_omake", "ADISK.DAT", "ADISK.DAT", 640, 400, 640, 9510, true, false},  // fallback
      {"crumbet", "ADISK.PAT", "ADISK.PAT", 640, 400, 640, 9510, true, false},
      {"brisk2_hint", "GDISK.DAT", "GDISK.DAT", 640, 400, 640, 9510, false, false},
      {"kovent2", "AGAME.DAT", "AGAME.DAT", 640, 400, 640, 9510, false, true},  // fallback in candidate order
  };
  for (const auto& c : cases) {
    GameFolder g;
    with_scenario(g, c.disk);
    const nlohmann::json doc = parsed(inspect(g.root(), c.game_id));
    const std::string what = std::string(c.game_id) + " " + c.disk;
    EXPECT_EQ(doc["scenario_file"], c.scenario_file) << what;
    EXPECT_EQ(doc["width"], c.width) << what;
    EXPECT_EQ(doc["height"], c.height) << what;
    EXPECT_EQ(doc["logical_width"], c.logical_width) << what;
    EXPECT_EQ(doc["logical_height"], c.height) << what;
    EXPECT_EQ(doc["window_width"], c.logical_width) << what;
    EXPECT_EQ(doc["window_height"], c.height) << what;
    EXPECT_EQ(doc["save_slot_bytes"], c.slot_bytes) << what;
    EXPECT_EQ(doc["supports_global_save"], c.global) << what;
    EXPECT_EQ(doc["has_midi_mda"], c.midi) << what;
  }
}

// Every case runs under the saulven id, so identification does not depend on the files added. A
// WAV under a CD folder counts as a track, while a .txt file does not. A safe playlist sets both
// flags without any track, and one line climbing out of the folder drops the playlist entirely.
TEST(InspectGame, MusicAndFileProbes) {
  struct Case {
    const char* what;
    std::function<void(GameFolder&)> build;
    std::string music_format;
    bool cd_tracks;
    bool playlist;
  } cases[] = {
      {"nothing", [](GameFolder&) {}, "none", false, false},
      {"music archive", [](GameFolder& g) { g.music_archive(false); }, "AMUS.DAT (RUNE)", false, false},
      {"early music archive", [](GameFolder& g) { g.music_archive(true); }, "AMUS.DAT (early RUNE, 1990-91)", false,
       false},
      {"N88 music", [](GameFolder& g) { g.n88_music(); }, "N88-BASIC PLAY (.MUS)", false, false},
      {"track in a CD folder", [](GameFolder& g) { g.track("cdda/TRACK02.WAV"); }, "none", true, false},
      {"track file with a text extension", [](GameFolder& g) { g.track("BGM/track02.txt"); }, "none", false, false},
      {"safe playlist, no tracks", [](GameFolder& g) { g.ini("[config]\nplaylist=list.txt\n"); }, "none", true,
       true},
      {"playlist with an unsafe line", [](GameFolder& g) {
         g.ini("[config]\nplaylist=list.txt\n").file("list.txt", "track02.wav\n..\\..\\etc\\x.wav\n");
       }, "none", false, false},
  };
  std::vector<std::string> docs;
  for (const auto& c : cases) {
    GameFolder g;
    with_scenario(g);
    c.build(g);
    const auto before = g.snapshot();
    const GameInspected r = inspect(g.root(), "saulven");
    const nlohmann::json doc = parsed(r);
    EXPECT_EQ(doc["music_format"], c.music_format) << c.what;
    EXPECT_EQ(doc["has_cd_tracks"], c.cd_tracks) << c.what;
    EXPECT_EQ(doc["has_playlist_in_ini"], c.playlist) << c.what;
    EXPECT_EQ(g.snapshot(), before) << c.what;
    docs.push_back(r.doc);
  }

  // Program file, instrument archive and the identification listing.
  GameFolder g;
  // Lower-case names are found too. Without an id, the program file identifies the game, and
  // amus.mda sets the instrument flag.
  with_scenario(g).tarlow_program("tarlow.com").file("amus.mda", "x").file("ag00.dat", "1,0,0,0\r\n");
  g.file("bdisk.dat", std::string_view("b")).file("notes.txt", "x").file("ZDISK.DAT", "z");
  const GameInspected r = inspect(g.root());
  const nlohmann::json doc = parsed(r);
  EXPECT_EQ(doc["game_id"], "tarlow_vesk");  // identified through the program file
  EXPECT_EQ(doc["has_tarlow_com"], true);
  EXPECT_EQ(doc["has_midi_mda"], true);
  // Listed in byte order, upper-case names first; notes.txt and amus.mda are left out.
  EXPECT_EQ(doc["identity_paths"],
            nlohmann::json::array({"ADISK.DAT", "ZDISK.DAT", "ag00.dat", "bdisk.dat", "tarlow.com"}));
  docs.push_back(r.doc);

  // Without python3 the test is skipped. With it, every document collected above, the program-file
  // one included, must come back byte for byte from Python's json module.
  if (!tessel3::json_oracle::have_python3()) GTEST_SKIP() << "python3 is not installed; oracle comparison skipped";
  const auto redumped = tessel3::json_oracle::python_redump(docs);
  ASSERT_EQ(redumped.size(), docs.size());
  for (size_t i = 0; i < docs.size(); ++i) EXPECT_EQ(redumped[i], docs[i]) << i;
}

// A null buffer of any claimed size and a buffer exactly the document's length both give -2, the
// second because the terminator needs one more byte. Nothing is written and the last error is left
// alone; one byte more succeeds.
TEST(InspectGame, BufferRules) {
  GameFolder g;
  with_scenario(g);
  const std::string doc = inspect(g.root()).doc;
  ASSERT_FALSE(doc.empty());
  std::vector<char> out(doc.size() + 1, '#');
  mark_last_error();
  EXPECT_EQ(qvtessel3_inspect_game(g.root().c_str(), nullptr, nullptr, nullptr, 1 << 20), -2);
  EXPECT_EQ(qvtessel3_inspect_game(g.root().c_str(), nullptr, nullptr, out.data(), doc.size()), -2);
  EXPECT_EQ(out[0], '#');
  EXPECT_STREQ(qvtessel3_last_error(nullptr), "runtime is NULL");
  EXPECT_EQ(qvtessel3_inspect_game(g.root().c_str(), nullptr, nullptr, out.data(), out.size()), 1);
  EXPECT_EQ(std::string(out.data()), doc);
}
