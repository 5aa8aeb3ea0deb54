// First-run save import on real folders: what is copied, what never is, the
// marker, and that the game folder is left exactly as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <dirent.h>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/vorn/save_slot.h"
#include "fixtures/temp_dir.h"
#include "host/android_plugin/import.h"
#include "plugin_side/folder_snapshot.h"
#include "qvtessel3.h"


namespace {

using fixtures::folder_snapshot;
using fixtures::list_dir;
using fixtures::TempDir;
using tessel3::import_first_run_saves;

const std::string kMarker(tessel3::kImportMarkerName);
const std::string kMarkerText(tessel3::kImportMarkerContent);

std::string str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Save images the runtime recognises, each made distinct by `tag`.
std::string slot_save(uint8_t generation, char tag = 'x') {
  std::string bytes(tessel3::kSaveSlotSize, '\0');
  auto header = tessel3::save_slot_header(generation);
  std::memcpy(bytes.data(), header.data(), header.size());
  bytes[200] = tag;
  return bytes;
}
std::string global_save(char tag = 'g') {
  std::string bytes(260, '\0');
  bytes[0] = tag;
  return bytes;
}
std::string varslp_save() { return std::string(126, 'v'); }
std::string msgskip_save() {
  std::string bytes(65540, '\0');
  bytes[2] = 0x08;  // 0x80000 little-endian
  bytes[100] = 0x7f;
  return bytes;
}

// Forwards to the runtime's recogniser and notes every name it was asked
// about, so tests can tell "not a candidate" from "not recognised".
std::mutex g_seen_lock;
std::vector<std::pair<std::string, size_t>> g_seen;
int32_t recording_inspector(const uint8_t* bytes, size_t length, const char* name,
                            const char* encoding, char* out, size_t capacity) {
  {
    std::lock_guard lock(g_seen_lock);
    g_seen.emplace_back(name ? name : "", length);
  }
  return qvtessel3_inspect_save(bytes, length, name, encoding, out, capacity);
}

class SaveImport : public ::testing::Test {
 protected:
  void SetUp() override {
    game = tmp.mkdir("game");
    saves = tmp.join("saves");
    g_seen.clear();
    tessel3::set_import_save_inspector(recording_inspector);
  }
  void TearDown() override {
    tessel3::set_import_save_inspector(nullptr);
    tessel3::set_import_write_hook(nullptr, nullptr);
  }
  std::string put(const std::string& rel, const std::string& bytes) {
    return tmp.write("game/" + rel, bytes);
  }
  std::string saved(const std::string& name) {
    return str(fixtures::read_file(saves + "/" + name));
  }
  std::set<std::string> inspected_names() {
    std::set<std::string> out;
    for (auto& [name, len] : g_seen) out.insert(name);
    return out;
  }
  // Runs the import and checks that the game folder was not touched.
  void run(const std::string& game_root, const std::string& save_root) {
    auto before = folder_snapshot(game);
    import_first_run_saves(game_root, save_root, nullptr);
    EXPECT_EQ(folder_snapshot(game), before);
  }
  void run() { run(game, saves); }

  TempDir tmp;
  std::string game;
  std::string saves;
};

TEST_F(SaveImport, CopiesRecognisedSavesUnderUpperCaseNamesAndMarksTheFolder) {
  put("asleep_b.dat", slot_save(2, 'b'));
  put("Asleep.dat", global_save());
  put("MSGSKIP.DAT", msgskip_save());
  put("varslp.DAT", varslp_save());
  std::string bad_header = slot_save(3);
  bad_header[5] ^= 1;
  put("ASLEEP_C.DAT", bad_header);  // right name and size, not a save
  put("README.TXT", "hello");
  saves = tmp.join("deep/er/saves");  // created with its parents

  run();

  EXPECT_EQ(list_dir(saves), (std::vector<std::string>{kMarker, "ASLEEP.DAT", "ASLEEP_B.DAT",
                                                       "MSGSKIP.DAT", "VARSLP.DAT"}));
  EXPECT_EQ(saved("ASLEEP_B.DAT"), slot_save(2, 'b'));
  EXPECT_EQ(saved("ASLEEP.DAT"), global_save());
  EXPECT_EQ(saved("MSGSKIP.DAT"), msgskip_save());
  EXPECT_EQ(saved("VARSLP.DAT"), varslp_save());
  EXPECT_EQ(saved(kMarker), kMarkerText);
  EXPECT_EQ(kMarkerText.size(), 31u);
  // Candidates go to the recogniser under their upper-case names, sorted.
  std::vector<std::string> order;
  for (auto& [name, len] : g_seen) order.push_back(name);
  EXPECT_EQ(order, (std::vector<std::string>{"ASLEEP.DAT", "ASLEEP_B.DAT", "ASLEEP_C.DAT",
                                             "MSGSKIP.DAT", "VARSLP.DAT"}));
  struct stat st;
  ASSERT_EQ(::stat((saves + "/ASLEEP_B.DAT").c_str(), &st), 0);
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// Which files are even looked at: name rules, sizes and entry kinds.
TEST_F(SaveImport, OnlyImportableRegularFilesOfUsableSizeAreConsidered) {
  struct Case {
    std::string name;
    size_t size;
    bool considered;
  };
  const std::vector<Case> cases = {
      {"ASLEEP_1.DAT", 260, false},   {"ASLEEP_AA.DAT", 260, false},
      {"ASLEEP.BAK", 260, false},     {"MSGSKIP.DA", 260, false},
      {"XASLEEP.DAT", 260, false},    {"ASLEEP_Z.DAT", 9510, true},
      {"asleep_q.dat", 0, false},     {"VARSLP.DAT", 1048577, false},
      {"MSGSKIP.DAT", 1048576, true}, {"ASLEEP.DAT", 1, true},
  };
  for (const Case& c : cases) put(c.name, std::string(c.size, 'z'));
  const std::string elsewhere = tmp.write("elsewhere/ASLEEP.DAT", global_save());
  tmp.symlink("game/ASLEEP_C.DAT", elsewhere);
  ASSERT_EQ(::mkfifo((game + "/ASLEEP_D.DAT").c_str(), 0644), 0);
  tmp.mkdir("game/ASLEEP_E.DAT");

  run();

  std::set<std::string> inspected = inspected_names();
  for (const Case& c : cases) {
    std::string upper = c.name;
    for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(inspected.count(upper), c.considered ? 1u : 0u) << c.name;
  }
  for (const char* never : {"ASLEEP_C.DAT", "ASLEEP_D.DAT", "ASLEEP_E.DAT"})
    EXPECT_EQ(inspected.count(never), 0u) << never;
  EXPECT_EQ(inspected.size(), 3u);
  // Nothing of that was a save; the folder is still marked as set up.
  EXPECT_EQ(list_dir(saves), std::vector<std::string>{kMarker});
}

// Every way the import is skipped as a whole: what the save folder holds
// afterwards (nullopt: it does not exist).
TEST_F(SaveImport, WholeImportSkipped) {
  struct Case {
    const char* what;
    std::function<void(TempDir&)> prepare;
    std::string game_root;  // relative to the temp folder
    std::string save_root;
    std::optional<std::vector<std::string>> expected;
  };
  auto no_prepare = [](TempDir&) {};
  const std::vector<Case> cases = {
      {"marker file", [](TempDir& t) { t.write("saves/" + kMarker, ""); }, "game", "saves",
       std::vector<std::string>{kMarker}},
      {"marker folder", [](TempDir& t) { t.mkdir("saves/" + kMarker); }, "game", "saves",
       std::vector<std::string>{kMarker}},
      {"marker dangling link", [](TempDir& t) { t.symlink("saves/" + kMarker, "/nonexistent"); },
       "game", "saves", std::vector<std::string>{kMarker}},
      {"game folder missing", no_prepare, "nogame", "saves", std::nullopt},
      {"game folder is a link", [](TempDir& t) { t.symlink("gamelink", t.join("game")); },
       "gamelink", "saves", std::nullopt},
      {"game folder is a file", [](TempDir& t) { t.write("gamefile", "x"); }, "gamefile", "saves",
       std::nullopt},
      {"save folder inside game folder", no_prepare, "game", "game/saves", std::nullopt},
      {"save folder inside game folder, spelled with ..", no_prepare, "game",
       "saves/../game/sub/saves", std::nullopt},
      {"save folder through a link into the game folder",
       [](TempDir& t) { t.symlink("into", t.join("game")); }, "game", "into/saves",
       std::nullopt},
      {"game folder inside save folder", [](TempDir& t) { t.mkdir("outer/game2"); },
       "outer/game2", "outer", std::vector<std::string>{"game2"}},
      {"only @", no_prepare, "game", "@", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    t.mkdir("game");
    t.write("game/ASLEEP.DAT", global_save());
    c.prepare(t);
    const std::string game_dir = t.join(c.game_root);
    const std::string before_game = t.join("game");
    auto before = folder_snapshot(before_game);
    auto before_outer = folder_snapshot(t.path());
    std::string save_root = c.save_root == "@" ? "@" : t.join(c.save_root);
    if (c.save_root == "@") {
      // A relative "@" would name the working folder; run from the temp one.
      ASSERT_EQ(::chdir(t.path().c_str()), 0);
    }
    import_first_run_saves(game_dir, save_root, nullptr);
    if (c.save_root == "@") {
      EXPECT_EQ(folder_snapshot(t.path()), before_outer);
      ASSERT_EQ(::chdir("/"), 0);
    }
    EXPECT_EQ(folder_snapshot(before_game), before);
    std::string save_dir = t.join(c.save_root);
    if (c.expected) {
      EXPECT_EQ(list_dir(save_dir), *c.expected);
    } else {
      struct stat st;
      EXPECT_NE(::lstat(save_dir.c_str(), &st), 0) << save_dir;
    }
  }
}

TEST_F(SaveImport, SaveFolderEqualToGameFolderGetsNothing) {
  put("ASLEEP.DAT", global_save());
  for (std::string same : {game, game + "/", game + "/.", game + "@@"}) {
    SCOPED_TRACE(same);
    run(game, same);
    EXPECT_EQ(list_dir(game), std::vector<std::string>{"ASLEEP.DAT"});
  }
}

TEST_F(SaveImport, TrailingAtSignsAreNotPartOfTheFolder) {
  put("ASLEEP.DAT", global_save());
  run(game, saves + "@@");
  EXPECT_EQ(list_dir(saves), (std::vector<std::string>{kMarker, "ASLEEP.DAT"}));
  struct stat st;
  EXPECT_NE(::lstat((saves + "@@").c_str(), &st), 0);
  EXPECT_NE(::lstat((saves + "@").c_str(), &st), 0);
}

TEST_F(SaveImport, ExistingSavesOfAnyCaseAreKept) {
  put("ASLEEP_A.DAT", slot_save(3, 'n'));
  put("ASLEEP_B.DAT", slot_save(3, 'b'));
  tmp.write("saves/Asleep_a.dat", "mine");
  run();
  EXPECT_EQ(list_dir(saves), (std::vector<std::string>{kMarker, "ASLEEP_B.DAT", "Asleep_a.dat"}));
  EXPECT_EQ(saved("Asleep_a.dat"), "mine");

  // Without the marker the import runs again and leaves what is there.
  ::unlink((saves + "/" + kMarker).c_str());
  tmp.write("saves/ASLEEP_B.DAT", "changed by the player");
  put("VARSLP.DAT", varslp_save());
  run();
  EXPECT_EQ(list_dir(saves), (std::vector<std::string>{kMarker, "ASLEEP_B.DAT", "Asleep_a.dat",
                                                       "VARSLP.DAT"}));
  EXPECT_EQ(saved("ASLEEP_B.DAT"), "changed by the player");
}

TEST_F(SaveImport, NamesDifferingOnlyInCaseTheFirstListedDecides) {
  // Which of the two comes first depends on the file system's listing order;
  // the rule is that the second is skipped even when the first was rejected.
  for (bool first_valid : {true, false}) {
    SCOPED_TRACE(first_valid);
    TempDir t;
    const std::string g = t.mkdir("game");
    t.write("game/asleep_a.dat", "placeholder");
    t.write("game/ASLEEP_A.DAT", "placeholder");
    std::vector<std::string> order;
    DIR* d = ::opendir(g.c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') order.emplace_back(e->d_name);
    ::closedir(d);
    ASSERT_EQ(order.size(), 2u);
    t.write("game/" + order[0], first_valid ? slot_save(1, '1') : std::string(9510, 'n'));
    t.write("game/" + order[1], first_valid ? std::string(9510, 'n') : slot_save(1, '2'));
    import_first_run_saves(g, t.join("saves"), nullptr);
    if (first_valid) {
      EXPECT_EQ(str(fixtures::read_file(t.join("saves/ASLEEP_A.DAT"))), slot_save(1, '1'));
    } else {
      EXPECT_EQ(list_dir(t.join("saves")), std::vector<std::string>{kMarker});
    }
  }
}

// A test hook plants a link where the import is about to write: the link is
// never followed and nothing outside the save folder is written.
struct Planted {
  std::string target_file;
  std::string target_missing;
  std::vector<std::string> destinations;
};
void plant_links(const std::string& destination, void* context) {
  auto* p = static_cast<Planted*>(context);
  p->destinations.push_back(destination);
  if (destination.ends_with("/ASLEEP_A.DAT")) {
    ::symlink(p->target_file.c_str(), destination.c_str());
  } else if (destination.ends_with("/VARSLP.DAT")) {
    // The last candidate: also plant one at the marker's place.
    ::symlink(p->target_missing.c_str(), destination.c_str());
    std::string marker = destination.substr(0, destination.rfind('/') + 1) + kMarker;
    ::symlink(p->target_missing.c_str(), marker.c_str());
  }
}

TEST_F(SaveImport, LinkPlantedBeforeTheWriteIsNeverFollowed) {
  put("ASLEEP_A.DAT", slot_save(3, 'a'));
  put("ASLEEP.DAT", global_save());
  put("VARSLP.DAT", varslp_save());
  Planted planted{tmp.write("victim.dat", "victim"), tmp.join("created-through-link"), {}};
  tessel3::set_import_write_hook(plant_links, &planted);
  run();
  EXPECT_EQ(planted.destinations,
            (std::vector<std::string>{saves + "/ASLEEP.DAT", saves + "/ASLEEP_A.DAT",
                                      saves + "/VARSLP.DAT"}));
  EXPECT_EQ(str(fixtures::read_file(planted.target_file)), "victim");
  EXPECT_FALSE(fixtures::file_exists(planted.target_missing));
  EXPECT_EQ(saved("ASLEEP.DAT"), global_save());
  char buf[256];
  ssize_t n = ::readlink((saves + "/ASLEEP_A.DAT").c_str(), buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, size_t(n)), planted.target_file);
}

// Game-folder entries replaced after the listing: a link is not followed, and
// a FIFO neither blocks the import nor is read.
struct Swapped {
  std::string game;
  std::string valid_save_elsewhere;
};
void swap_entries(const std::string& destination, void* context) {
  auto* s = static_cast<Swapped*>(context);
  if (!destination.ends_with("/ASLEEP.DAT")) return;
  std::string link = s->game + "/ASLEEP_A.DAT";
  std::string fifo = s->game + "/ASLEEP_B.DAT";
  ::unlink(link.c_str());
  ::symlink(s->valid_save_elsewhere.c_str(), link.c_str());
  ::unlink(fifo.c_str());
  ::mkfifo(fifo.c_str(), 0644);
}

TEST_F(SaveImport, EntriesSwappedAfterTheListingAreNotFollowedOrWaitedOn) {
  put("ASLEEP.DAT", global_save());
  put("ASLEEP_A.DAT", slot_save(3, 'a'));
  put("ASLEEP_B.DAT", slot_save(3, 'b'));
  put("VARSLP.DAT", varslp_save());
  Swapped swapped{game, tmp.write("elsewhere/ASLEEP_A.DAT", slot_save(3, 'e'))};
  tessel3::set_import_write_hook(swap_entries, &swapped);
  auto done = std::async(std::launch::async,
                         [&] { import_first_run_saves(game, saves, nullptr); });
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Unblock a reader stuck on the FIFO so the test can end.
    int fd = ::open((game + "/ASLEEP_B.DAT").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    done.wait();
    FAIL() << "the import waited on a FIFO";
  }
  EXPECT_EQ(list_dir(saves), (std::vector<std::string>{kMarker, "ASLEEP.DAT", "VARSLP.DAT"}));
}

// A write that fails part-way (here: the file-size limit) leaves no file
// behind, so a later import or the engine never meets a truncated save.
TEST_F(SaveImport, FailedWriteLeavesNoFile) {
  put("ASLEEP.DAT", global_save());
  put("ASLEEP_A.DAT", slot_save(3, 'a'));
  put("MSGSKIP.DAT", msgskip_save());
  const std::string before_game = game;
  auto before = folder_snapshot(game);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    import_first_run_saves(game, saves, nullptr);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(list_dir(saves), (std::vector<std::string>{kMarker, "ASLEEP.DAT"}));
  EXPECT_EQ(folder_snapshot(game), before);

  // The next creation without the marker completes the import.
  ::unlink((saves + "/" + kMarker).c_str());
  run();
  EXPECT_EQ(list_dir(saves),
            (std::vector<std::string>{kMarker, "ASLEEP.DAT", "ASLEEP_A.DAT", "MSGSKIP.DAT"}));
  EXPECT_EQ(saved("ASLEEP_A.DAT"), slot_save(3, 'a'));
}

TEST_F(SaveImport, MissingOrEmptyRootsDoNothing) {
  put("ASLEEP.DAT", global_save());
  ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
  import_first_run_saves(std::nullopt, saves, nullptr);
  import_first_run_saves(game, std::nullopt, nullptr);
  import_first_run_saves("", saves, nullptr);
  import_first_run_saves(game, "", nullptr);
  import_first_run_saves(nullptr, saves.c_str(), nullptr);
  import_first_run_saves(game.c_str(), nullptr, nullptr);
  ASSERT_EQ(::chdir("/"), 0);
  EXPECT_EQ(list_dir(tmp.path()), std::vector<std::string>{"game"});
  EXPECT_TRUE(g_seen.empty());
}

}  // namespace
