// Instance creation through the C export: checks in order, folders, the
// record's overrides on top of the configuration file, identification.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <qvtessel3.h>

#include "fixtures/game_folder.h"
#include "host/runtime/create.h"
#include "host/runtime/runtime.h"

using namespace tessel3;
using fixtures::GameFolder;

namespace {

// One call of the log callback. The defaulted == lets whole vectors of lines be compared in a
// single EXPECT_EQ.
struct LogLine {
  int32_t level;
  std::string text;
  bool operator==(const LogLine&) const = default;
};

// thread is the thread that called create. other_thread turns true as soon as any line arrives
// from a different thread.
struct Capture {
  std::vector<LogLine> lines;
  std::thread::id thread;
  bool other_thread = false;
};

// The text is copied into a std::string, so nothing keeps a pointer handed in by the call.
void capture_log(void* user, int32_t level, const char* text) {
  auto* c = static_cast<Capture*>(user);
  if (std::this_thread::get_id() != c->thread) c->other_thread = true;
  c->lines.push_back({level, text});
}

// Lets gtest print LogLine values in failure messages.
std::ostream& operator<<(std::ostream& os, const LogLine& l) { return os << l.level << ": " << l.text; }

using Handle = std::unique_ptr<QVTessel3Runtime, decltype(&qvtessel3_destroy)>;

// A path text that stands for a NULL pointer.
const std::string kNull = "<null>";

// A record with every tri-state at "keep the configuration file's value".
struct Record {
  // The strings own the path text, so the pointers get() hands out stay valid while the Record
  // lives. The value kNull becomes a NULL pointer.
  std::string game, save, cache;
  // Value-initialised, so every field not set below, such as trace and skip_unread, starts at 0
  // and every pointer at NULL.
  QVTessel3Config c{};
  explicit Record(const GameFolder& g) : game(g.root()), save(g.beside("save")), cache(g.beside("cache")) {
    c.scanline = -1;
    c.antialias = -1;
    c.bgm_device = -1;
    c.texthook_mode = 3;
  }
  // The pointers are re-taken on each call, so edits that a case makes to game, save or cache
  // after construction take effect.
  const QVTessel3Config* get() {
    c.game_root = game == kNull ? nullptr : game.c_str();
    c.save_root = save == kNull ? nullptr : save.c_str();
    c.cache_root = cache == kNull ? nullptr : cache.c_str();
    return &c;
  }
};

// The handle destroys the runtime when Created goes away; error is filled only when creation
// failed.
struct Created {
  Handle rt{nullptr, &qvtessel3_destroy};
  Capture log;
  std::string error;
};

// The creating thread is recorded before the call so capture_log can flag lines from other
// threads. The last error is copied at once, while it is still the error of this call.
Created create(Record& r) {
  Created out;
  out.log.thread = std::this_thread::get_id();
  out.rt.reset(qvtessel3_create(r.get(), capture_log, &out.log));
  if (!out.rt) out.error = qvtessel3_last_error(nullptr);
  return out;
}

// A linear search for a line with both the given level and the given text.
bool has_line(const Created& c, int32_t level, const std::string& text) {
  for (const LogLine& l : c.log.lines)
    if (l.level == level && l.text == text) return true;
  return false;
}

// A NULL record fails before any logging, so the callback is never called.
TEST(Create, NullRecordIsOnlyTheLastError) {
  Capture log;
  EXPECT_EQ(qvtessel3_create(nullptr, capture_log, &log), nullptr);
  EXPECT_STREQ(qvtessel3_last_error(nullptr), "QVTessel3Config pointer is NULL");
  EXPECT_TRUE(log.lines.empty());
}

// Some cases break two inputs to prove which check runs first. "no game_root" also clears
// save_root but expects the game_root message, and "no save_root" also clears cache_root but
// expects the save_root message.
TEST(Create, FailuresInCheckOrder) {
  struct Case {
    const char* what;
    std::function<void(GameFolder&, Record&)> setup;
    std::string message;  // "{game}" stands for the game folder's path
  } cases[] = {
      {"no game_root", [](GameFolder&, Record& r) { r.game = kNull, r.save = kNull; }, "game_root is required"},
      {"empty game_root", [](GameFolder&, Record& r) { r.game.clear(); }, "game_root is required"},
      {"no save_root", [](GameFolder&, Record& r) { r.save = kNull, r.cache = kNull; }, "save_root is required"},
      {"empty save_root", [](GameFolder&, Record& r) { r.save.clear(); }, "save_root is required"},
      {"save_root only @", [](GameFolder&, Record& r) { r.save.assign(1, '@'); }, "save_root is required"},
      {"save_root only @@", [](GameFolder&, Record& r) { r.save.assign(2, '@'); }, "save_root is required"},
      {"no cache_root", [](GameFolder&, Record& r) { r.cache = kNull; }, "cache_root is required"},
      {"empty cache_root", [](GameFolder&, Record& r) { r.cache.clear(); }, "cache_root is required"},
      {"missing game_root", [](GameFolder& g, Record& r) { r.game = g.beside("nothing"); },
       "Cannot access game_root: No such file or directory (os error 2)"},
      {"game_root a file",
       [](GameFolder& g, Record& r) { r.game = g.temp().write("plain", "x"); }, "game_root must be a real directory"},
      {"game_root a link to a folder",
       [](GameFolder& g, Record& r) { r.game = g.temp().symlink("game_link", g.root()); },
       "game_root must be a real directory"},
      {"save_root below a file",
       [](GameFolder& g, Record& r) { r.save = g.temp().write("plain", "x") + "/save"; },
       "Cannot create save_root: Not a directory (os error 20)"},
      {"cache_root below a file",
       [](GameFolder& g, Record& r) { r.cache = g.temp().write("plain", "x") + "/cache"; },
       "Cannot create cache_root: Not a directory (os error 20)"},
      {"save_root inside game_root", [](GameFolder& g, Record& r) { r.save = g.root() + "/saves/slot"; },
       "save_root must be disjoint from game_root"},
      {"save_root equal, trailing slash", [](GameFolder& g, Record& r) { r.save = g.root() + "/"; },
       "save_root must be disjoint from game_root"},
      {"save_root equal after ..", [](GameFolder& g, Record& r) { r.save = g.beside("x/../game"); },
       "save_root must be disjoint from game_root"},
      {"save_root through a link",
       [](GameFolder& g, Record& r) { r.save = g.temp().symlink("to_game", g.root()) + "/saves"; },
       "save_root must be disjoint from game_root"},
      {"save_root containing game_root", [](GameFolder& g, Record& r) { r.save = g.temp().path(); },
       "save_root must be disjoint from game_root"},
      {"save_root inside, with @", [](GameFolder& g, Record& r) { r.save = g.root() + "/s@"; },
       "save_root must be disjoint from game_root"},
      {"configuration file rejected", [](GameFolder& g, Record&) { g.ini("[config]\nfm = sometimes\n"); },
       "Line 2: Invalid boolean value \"sometimes\""},
      {"unknown game id", [](GameFolder&, Record& r) { r.c.game_id = " automatic"; },
       "Unknown game ID:  automatic"},
  };
  // Each case gets a fresh fervane2 folder. The snapshots taken before and after show that a
  // failed creation leaves every folder as it was.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameFolder g;
    g.game("fervane2");
    Record r(g);
    c.setup(g, r);
    const auto before = g.snapshot();
    Created out = create(r);
    EXPECT_FALSE(out.rt);
    std::string expected = c.message;
    // For the rejected file, the expected text is replaced by what config_parse_ini itself reports
    // for the same input.
    if (c.what == std::string("configuration file rejected")) {
      GameConfig probe = config_default();
      expected = config_parse_ini(probe, "[config]\nfm = sometimes\n").error();
    }
    EXPECT_EQ(out.error, expected);
    // Logged at level 3 as well, on the calling thread.
    ASSERT_FALSE(out.log.lines.empty());
    // The error is also the last log line at level 3.
    EXPECT_EQ(out.log.lines.back(), (LogLine{3, expected}));
    EXPECT_FALSE(out.log.other_thread);
    EXPECT_EQ(g.snapshot(), before);
  }
}

// "game2" and "gam" share a prefix with the game folder yet are accepted, so the disjoint check
// compares whole path components. "out/saves" goes through a link that points outside the game
// folder, and "new/deeper/s" needs missing parents created.
TEST(Create, SiblingAndLinkedOutSaveRootsAreAccepted) {
  GameFolder g;
  g.game("fervane2");
  g.temp().mkdir("elsewhere");
  g.link("out", g.beside("elsewhere"));
  const auto before = g.snapshot();
  for (std::string save : {g.beside("game2"), g.beside("gam"), g.root() + "/out/saves", g.beside("new/deeper/s")}) {
    SCOPED_TRACE(save);
    Record r(g);
    r.save = save;
    Created out = create(r);
    ASSERT_TRUE(out.rt) << out.error;
    struct stat st;
    EXPECT_EQ(::stat(save.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
  }
  // The link's target got the folder; the game folder's own listing is as before.
  EXPECT_TRUE(fixtures::file_exists(g.beside("elsewhere/saves")));
  EXPECT_EQ(g.snapshot(), before);
}

// Every folder created, intermediate parents included, gets 0777 minus the umask; for example, a
// mask of 022 gives 0755.
TEST(Create, FoldersAreMode0777BeforeTheMask) {
  for (mode_t mask : {mode_t(0), mode_t(022), mode_t(077)}) {
    GameFolder g;
    g.game("fervane2");
    Record r(g);
    r.save = g.beside("a/b/save");
    r.cache = g.beside("c/cache");
    // The process umask is restored right after the call so that a failing assertion cannot leave
    // it changed for later tests.
    const mode_t old = ::umask(mask);
    Created out = create(r);
    ::umask(old);
    ASSERT_TRUE(out.rt) << out.error;
    for (const std::string& dir : {g.beside("a"), g.beside("a/b"), r.save, g.beside("c"), r.cache}) {
      struct stat st;
      ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
      EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask) << dir;
    }
  }
}

// save_root keeps the given "save@@", while the engine's save folder drops the trailing @ signs.
// Only "save" is created on disk.
TEST(Create, SaveRootWithTrailingAtSigns) {
  GameFolder g;
  g.game("fervane2");
  Record r(g);
  r.save = g.beside("save@@");
  Created out = create(r);
  ASSERT_TRUE(out.rt) << out.error;
  EXPECT_EQ(out.rt->config.save_root, g.beside("save@@"));
  EXPECT_EQ(out.rt->config.engine.savedir, g.beside("save"));
  EXPECT_EQ(effective_save_dir(out.rt->config), g.beside("save"));
  EXPECT_TRUE(fixtures::file_exists(g.beside("save")));
  EXPECT_FALSE(fixtures::file_exists(g.beside("save@@")));
  EXPECT_FALSE(fixtures::file_exists(g.beside("save@")));
}

// The child is reaped by waitpid, so kill(pid, 0) failing with ESRCH confirms no process has that
// pid when the names are built.
TEST(Create, LeftoverTemporariesOfGoneRunsLeaveTheSaveFolder) {
  // A child that is gone stands for a run killed during a save.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  ASSERT_EQ(::kill(gone, 0), -1);
  ASSERT_EQ(errno, ESRCH);
  const std::string dead = ".qv-tes3-" + std::to_string(gone) + "-4.tmp";
  const std::string live = ".qv-tes3-" + std::to_string(::getpid()) + "-4.tmp";

  GameFolder g;
  // A file with the dead run's temporary name inside the game folder must survive; only the save
  // folder is cleaned.
  g.game("fervane2").file(dead, "game data is never touched");
  g.temp().write("save/" + dead, "half a save");
  g.temp().write("save/" + live, "being written");
  g.temp().write("save/SAVE01.DAT", "whole");
  const auto before = g.snapshot();
  Record r(g);
  r.save = g.beside("save");
  Created out = create(r);
  ASSERT_TRUE(out.rt) << out.error;
  // Only the temporary file with a dead pid is removed. The one carrying this process's pid and
  // the real save both remain.
  EXPECT_EQ(fixtures::list_dir(g.beside("save")), (std::vector<std::string>{live, "SAVE01.DAT"}));
  EXPECT_EQ(g.snapshot(), before);
}

// A rate of 0 or a negative rate becomes 44100. Values below 8000 are raised to 8000, values above
// 192000 are lowered to 192000, and values in between are kept.
TEST(Create, SampleRates) {
  const std::pair<int32_t, uint32_t> cases[] = {{0, 44100},      {-5, 44100},      {7000, 8000},
                                                {22050, 22050}, {500000, 192000}, {192000, 192000}};
  GameFolder g;
  g.game("fervane2");
  for (auto [given, used] : cases) {
    Record r(g);
    r.c.sample_rate = given;
    Created out = create(r);
    ASSERT_TRUE(out.rt) << out.error;
    EXPECT_EQ(out.rt->config.sample_rate, used) << given;
  }
}

// Each case writes an ini file, sets record fields, and then checks both the resolved
// configuration and the shared state.
TEST(Create, RecordOverridesOnTopOfTheConfigurationFile) {
  struct Case {
    const char* what;
    const char* ini;
    std::function<void(QVTessel3Config&)> set;
    std::function<void(const RuntimeConfig&, const SharedState&)> check;
  } cases[] = {
      {"tri-states keep the file's values", "[config]\nscanline = yes\nnoantialias = yes\nfm = yes\ntexthook = copy\ntrace = yes\n",
       [](QVTessel3Config&) {},
       [](const RuntimeConfig& c, const SharedState& s) {
         EXPECT_TRUE(c.engine.scanline);
         EXPECT_TRUE(c.engine.noantialias);
         EXPECT_TRUE(c.engine.fm);
         // texthook = copy shows up as 2 in both engine.texthook and auto_copy_mode; noantialias
         // in the file means the shared antialias flag is off.
         EXPECT_EQ(c.engine.texthook, 2);
         EXPECT_TRUE(c.engine.trace);
         EXPECT_TRUE(s.scanline);
         EXPECT_FALSE(s.antialias);
         EXPECT_EQ(s.auto_copy_mode, 2);
         EXPECT_EQ(c.bgm_device, -1);
       }},
      {"zero switches off", "[config]\nscanline = yes\nfm = yes\ntexthook = copy\ntrace = yes\n",
       [](QVTessel3Config& r) {
         // 0 turns scanline off despite the file, and antialias 0 turns noantialias on. A
         // bgm_device of 1 turns fm off and shows up as shared device 0.
         r.scanline = 0;
         r.antialias = 0;
         r.bgm_device = 1;
         r.texthook_mode = 0;
         r.trace = 0;
       },
       [](const RuntimeConfig& c, const SharedState& s) {
         EXPECT_FALSE(c.engine.scanline);
         EXPECT_TRUE(c.engine.noantialias);
         EXPECT_FALSE(c.engine.fm);
         EXPECT_EQ(c.engine.texthook, 0);
         EXPECT_TRUE(c.engine.trace);  // 0 keeps the file's value
         EXPECT_FALSE(s.antialias);
         EXPECT_EQ(s.bgm_device, 0);
       }},
      {"positive switches on", "[config]\nnoantialias = yes\n",
       [](QVTessel3Config& r) {
         // Any positive value switches a setting on, 5 included. A bgm_device of 0 turns fm on,
         // and skip_unread turns read tracking on.
         r.scanline = 5;
         r.antialias = 1;
         r.bgm_device = 0;
         r.texthook_mode = 1;
         r.trace = 1;
         r.skip_unread = 1;
       },
       [](const RuntimeConfig& c, const SharedState& s) {
         EXPECT_TRUE(c.engine.scanline);
         EXPECT_FALSE(c.engine.noantialias);
         EXPECT_TRUE(c.engine.fm);
         EXPECT_EQ(c.engine.texthook, 1);
         EXPECT_TRUE(c.engine.trace);
         EXPECT_TRUE(c.skip_unread);
         EXPECT_TRUE(s.read_tracking);
         EXPECT_TRUE(s.antialias);
       }},
      {"CD device", "[config]\nfm = yes\n", [](QVTessel3Config& r) { r.bgm_device = 2; },
       [](const RuntimeConfig& c, const SharedState& s) {
         EXPECT_TRUE(c.engine.fm);
         // Device 2 keeps the file's fm setting and passes through as 2 in both places.
         EXPECT_EQ(c.bgm_device, 2);
         EXPECT_EQ(s.bgm_device, 2);
       }},
      {"host paths replace the file's, unchecked",
       "[config]\nfontfile = font.ttf\nplaylist = list.txt\ncensor = censor.txt\ntexthook_suppress = a\n",
       [](QVTessel3Config& r) {
         // Host paths replace the file's paths without being checked, while ini_font_file keeps
         // the file's own value.
         r.font_file = "/fonts/host.ttf";
         r.playlist_path = "/music/host.txt";
         r.censor_path = "/lists/host.txt";
         r.texthook_suppressions = "x,y";
         r.soundfont_path = "/sf/host.sf2";
       },
       [](const RuntimeConfig& c, const SharedState& s) {
         EXPECT_EQ(c.ini_font_file, "font.ttf");
         EXPECT_EQ(c.engine.fontfile, "/fonts/host.ttf");
         EXPECT_EQ(c.engine.playlist, "/music/host.txt");
         EXPECT_EQ(c.engine.censor, "/lists/host.txt");
         EXPECT_EQ(c.engine.texthook_suppress, "x,y");
         EXPECT_EQ(c.soundfont_path, "/sf/host.sf2");
         EXPECT_TRUE(s.playlist_available);
       }},
      {"the file's unsafe font is dropped", "[config]\nfontfile = /fonts/abs.ttf\n", [](QVTessel3Config&) {},
       [](const RuntimeConfig& c, const SharedState& s) {
         // An absolute font path from the file is dropped entirely, not merely replaced.
         EXPECT_EQ(c.ini_font_file, std::nullopt);
         EXPECT_EQ(c.engine.fontfile, std::nullopt);
         EXPECT_EQ(c.soundfont_path, std::nullopt);
         EXPECT_FALSE(s.playlist_available);
       }},
      {"savedir and debugger of the file have no effect", "[config]\nsavedir = here\ndebugger = cli\n",
       [](QVTessel3Config&) {},
       [](const RuntimeConfig& c, const SharedState&) {
         EXPECT_EQ(c.engine.debugger, 0);
         EXPECT_NE(c.engine.savedir, "here");
       }},
      {"AUTOMATIC is no game id", "[config]\nlanguage = en\n",
       [](QVTessel3Config& r) {
         // "AUTOMATIC" counts as no game id, so detection still finds fervane2. By contrast, "
         // automatic" with a leading space fails creation as unknown.
         r.game_id = "AUTOMATIC";
         r.encoding = "Automatic";
       },
       [](const RuntimeConfig& c, const SharedState&) {
         EXPECT_EQ(c.game_id, "fervane2");
         EXPECT_EQ(c.engine.game, std::nullopt);
         EXPECT_EQ(c.engine.language, kLanguageEnglish);
         EXPECT_EQ(c.encoding_name, "Shift_JIS");
       }},
      {"game id and encoding given", "[config]\nlanguage = en\n",
       [](QVTessel3Config& r) {
         r.game_id = "brisk4";
         // "utf-8" is reported as "UTF-8". With an explicit game id, the engine language from the
         // file becomes unset and the row's own language applies.
         r.encoding = "utf-8";
       },
       [](const RuntimeConfig& c, const SharedState& s) {
         EXPECT_EQ(c.game_id, "brisk4");
         EXPECT_EQ(c.title, "Brisk IV");
         EXPECT_EQ(c.engine.language, kLanguageUnset);
         EXPECT_EQ(c.identity.language, kLanguageJapanese);  // the row's
         EXPECT_EQ(c.encoding_name, "UTF-8");
         EXPECT_EQ(s.generation, 2u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameFolder g;
    g.game("fervane2").ini(c.ini);
    Record r(g);
    c.set(r.c);
    Created out = create(r);
    ASSERT_TRUE(out.rt) << out.error;
    // The shared state is read only while its mutex is held.
    std::lock_guard lock(out.rt->shared->mutex);
    c.check(out.rt->config, out.rt->shared->inner);
  }
}

// The expected lines are, in order: the parser's warning, the dropped font path at level 1, and
// the unknown encoding at level 2, which falls back to Shift_JIS.
TEST(Create, WarningsAndNoticesAreLogged) {
  GameFolder g;
  g.game("fervane2").ini("[config]\nfontfile = ../f.ttf\nbogus = 1\n");
  Record r(g);
  r.c.encoding = "klingon";
  Created out = create(r);
  ASSERT_TRUE(out.rt) << out.error;
  EXPECT_FALSE(out.log.other_thread);
  GameConfig probe = config_default();
  (void)config_parse_ini(probe, "[config]\nfontfile = ../f.ttf\nbogus = 1\n");
  ASSERT_EQ(probe.warnings.size(), 1u);
  const std::vector<LogLine> expected{{1, probe.warnings[0]},
                                      {1, "Ignored unsafe fontfile path in tessel3.ini: ../f.ttf"},
                                      {2, "Unrecognized encoding: \"klingon\""}};
  EXPECT_EQ(out.log.lines, expected);
  EXPECT_EQ(out.rt->config.encoding_name, "Shift_JIS");
  // The lines belong to the instance's log too.
  EXPECT_EQ(out.rt->shared->log->warnings(), 1u);
  EXPECT_NE(out.rt->shared->log->text_log().find("Ignored unsafe fontfile path"), std::string::npos);
}

// Unrecognised checksums are logged as 8-digit zero-padded lower-case hex. The id becomes
// "unknown", the title comes from the folder name, and the frame is 640x400 at 44100 Hz.
TEST(Create, UnknownChecksumCreatesWithTheDefaultFrame) {
  GameFolder g("My Game");
  g.disk_set(0x0BADF00D, 0x00C0FFEE);
  Record r(g);
  Created out = create(r);
  ASSERT_TRUE(out.rt) << out.error;
  EXPECT_TRUE(has_line(out, 1, "Unrecognized game CRC32 (ADISK.DAT=0badf00d, BDISK.DAT=00c0ffee)"));
  EXPECT_EQ(out.rt->config.game_id, "unknown");
  EXPECT_EQ(out.rt->config.title, "My Game");
  QVTessel3Status st{};
  qvtessel3_get_status(out.rt.get(), &st);
  EXPECT_EQ(st.width, 640);
  EXPECT_EQ(st.height, 400);
  EXPECT_EQ(st.sample_rate, 44100u);
  int32_t w = 0, h = 0, stride = 0;
  // A frame buffer already exists right after creation, before any start.
  const uint8_t* px = qvtessel3_frame_pixels(out.rt.get(), &w, &h, &stride);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w * h, 640 * 400);
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[3], 0xFF);
}

// A trailing "/" or "/." still gives the folder's name. A name that is not UTF-8, or a path ending
// in "..", gives "Tessel 3".
TEST(Create, TitleFromTheFolderName) {
  struct Case {
    std::string folder;
    std::string suffix;
    std::string title;
  } cases[] = {
      {"Plain Name", "", "Plain Name"},
      {"Trailing", "/", "Trailing"},
      {std::string("bad\xff\xfe", 5), "", "Tessel 3"},
      {"dot", "/.", "dot"},
      {"up", "/sub/..", "Tessel 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    GameFolder g(c.folder);
    // The file creates "sub", so "/sub/.." names a real folder.
    g.file("sub/x", "x");
    Record r(g);
    r.game += c.suffix;
    Created out = create(r);
    ASSERT_TRUE(out.rt) << out.error;
    EXPECT_EQ(out.rt->config.title, c.title);
  }
}

// The physical and logical sizes can differ: tarlow is 512 wide but 582 wide logically.
TEST(Create, InitialFrameAndDiskByGame) {
  struct Case {
    const char* id;
    int32_t w, h, lw, lh;
    const char* disk;
    bool tarlow_vesk;
  } cases[] = {
      {"tarlow", 512, 424, 582, 424, "ADISK.DAT", false},
      {"bexil_proto", 640, 480, 640, 480, "ADISK.DAT", false},
      {"crumbet", 640, 400, 640, 400, "ADISK.PAT", false},
      {"hulvo_omake", 640, 400, 640, 400, "AGAME.DAT", false},
      {"tarlow_vesk", 640, 400, 640, 400, "ADISK.DAT", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    GameFolder g;
    g.game(c.id);
    Record r(g);
    Created out = create(r);
    ASSERT_TRUE(out.rt) << out.error;
    QVTessel3Status st{};
    qvtessel3_get_status(out.rt.get(), &st);
    EXPECT_EQ(st.width, c.w);
    EXPECT_EQ(st.height, c.h);
    EXPECT_EQ(st.logical_width, c.lw);
    EXPECT_EQ(st.logical_height, c.lh);
    std::lock_guard lock(out.rt->shared->mutex);
    EXPECT_EQ(out.rt->shared->inner.scenario_disk, c.disk);
    EXPECT_EQ(out.rt->shared->inner.tarlow_vesk_active, c.tarlow_vesk);
  }
}

// A cache root equal to or below the game folder is only warned about. The playlist that needs a
// cleaned copy is dropped, and the game folder stays unchanged.
TEST(Create, CacheRootInsideTheGameFolderIsNeitherCreatedNorWritten) {
  for (const char* where : {"", "/cache", "/sub/cache"}) {
    SCOPED_TRACE(where);
    GameFolder g;
    g.game("fervane2").file("list.txt", "../outside.ogg\n").ini("[config]\nplaylist = list.txt\n");
    const auto before = g.snapshot();
    Record r(g);
    r.cache = g.root() + where;
    Created out = create(r);
    ASSERT_TRUE(out.rt) << out.error;
    EXPECT_TRUE(has_line(out, 1, "cache_root lies inside game_root; no cache files are written"));
    EXPECT_EQ(out.rt->config.engine.playlist, std::nullopt);
    EXPECT_EQ(g.snapshot(), before);
  }
  // Outside the game folder the cleaned copy is written there.
  GameFolder g;
  g.game("fervane2").file("list.txt", "../outside.ogg\n").ini("[config]\nplaylist = list.txt\n");
  Record r(g);
  Created out = create(r);
  ASSERT_TRUE(out.rt) << out.error;
  EXPECT_EQ(out.rt->config.engine.playlist, g.beside("cache/sanitized-ini-playlist.txt"));
  EXPECT_TRUE(has_line(out, 1, "Ignored unsafe playlist track path outside game_root: ../outside.ogg"));
  // The unsafe entry is removed, but its line ending stays, so the copy is a single newline.
  EXPECT_EQ(fixtures::read_file(g.beside("cache/sanitized-ini-playlist.txt")), std::vector<uint8_t>{'\n'});
}

// Paths that are not UTF-8 are used byte for byte for the game, save and cache folders.
TEST(Create, NonUtf8FolderPathsAreUsedAsGiven) {
  GameFolder g(std::string("g\xe9m", 3));
  g.game("fervane2");
  Record r(g);
  r.save = g.beside(std::string("s\xe9ve", 4));
  r.cache = g.beside(std::string("c\xe1", 2));
  Created out = create(r);
  ASSERT_TRUE(out.rt) << out.error;
  EXPECT_EQ(out.rt->config.engine.game_dir, g.root());
  EXPECT_EQ(out.rt->config.save_root, r.save);
  EXPECT_TRUE(fixtures::file_exists(r.save));
  EXPECT_TRUE(fixtures::file_exists(r.cache));
  EXPECT_EQ(out.rt->config.game_id, "fervane2");
}

// Creation starts no worker; started stays false until a start call.
TEST(Create, NoThreadStartsAndStartStillWorks) {
  GameFolder g;
  g.game("fervane2");
  Record r(g);
  Created out = create(r);
  ASSERT_TRUE(out.rt) << out.error;
  EXPECT_FALSE(out.rt->started);
  EXPECT_FALSE(out.rt->worker.has_value());
}

}  // namespace

namespace {

// Four threads each create five times against the same cache. Every copy read must hold the
// resolved path of a.ogg followed by an empty line where ../b.ogg was dropped.
TEST(Create, ConcurrentCreationsShareTheCleanedPlaylist) {
  GameFolder g;
  g.game("fervane2").file("a.ogg", "a").file("list.txt", "a.ogg\n../b.ogg\n").ini("[config]\nplaylist = list.txt\n");
  char real_root[PATH_MAX];
  // realpath is needed because the copy holds the game folder's resolved path, not the path as
  // given.
  ASSERT_TRUE(::realpath(g.root().c_str(), real_root));
  const std::string expected = std::string(real_root) + "/a.ogg\n\n";
  constexpr int kThreads = 4;
  std::vector<std::string> errors(kThreads), seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        Record r(g);
        Created out = create(r);
        if (!out.rt) {
          errors[i] = out.error;
          return;
        }
        // Whatever moment it is read at, the copy is whole.
        const auto bytes = fixtures::read_file(*out.rt->config.engine.playlist);
        seen[i] = std::string(bytes.begin(), bytes.end());
        // A thread stops at the first mismatch, so seen keeps the text that was wrong.
        if (seen[i] != expected) return;
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(errors[i], "");
    EXPECT_EQ(seen[i], expected);
  }
  // Only the final file remains in the cache, with no temporaries left behind.
  EXPECT_EQ(fixtures::list_dir(g.beside("cache")), std::vector<std::string>{"sanitized-ini-playlist.txt"});
}

// A failure on another thread must not replace this thread's last error; a NULL log callback is
// accepted there.
TEST(Create, LastErrorIsPerThread) {
  GameFolder g;
  g.game("fervane2");
  Record bad(g);
  bad.save = g.root() + "/inside";
  Created failed = create(bad);
  ASSERT_FALSE(failed.rt);
  std::string other;
  std::thread([&] {
    EXPECT_EQ(qvtessel3_create(nullptr, nullptr, nullptr), nullptr);
    other = qvtessel3_last_error(nullptr);
  }).join();
  EXPECT_EQ(other, "QVTessel3Config pointer is NULL");
  EXPECT_STREQ(qvtessel3_last_error(nullptr), "save_root must be disjoint from game_root");
}

}  // namespace
