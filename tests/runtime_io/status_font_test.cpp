// The status record's layout and values, and the run-time font change.
#include <gtest/gtest.h>

#include <qvtessel3.h>

#include <cstring>
#include <functional>
#include <thread>

#include "fixtures/demo_game.h"
#include "fixtures/temp_dir.h"
#include "io_test_util.h"

using namespace tessel3;
using fixtures::FakeRecord;
using fixtures::FakeStep;
using io_test::locked;

namespace {

using fixtures::idle_script;

// Reads a field as raw bytes: the record is copied out and size bytes at offset fill the low end
// of a uint64, so 4-byte and 8-byte fields compare directly with the expected value.
uint64_t field_at(const QVTessel3Status& st, size_t offset, size_t size) {
  uint8_t bytes[sizeof st];
  std::memcpy(bytes, &st, sizeof st);
  uint64_t v = 0;
  std::memcpy(&v, bytes + offset, size);  // little-endian host
  return v;
}

}  // namespace

TEST(RuntimeStatus, EveryFieldAtItsOffset) {
  // One status field: where it sits, how wide it is, the value it must show, and a setter that
  // produces that value in a fresh runtime.
  struct Row {
    size_t offset;
    size_t size;
    uint64_t value;
    std::function<void(QVTessel3Runtime&, SharedState&)> set;
  };
  // Each value differs from what an untouched runtime reports, so a row can only pass if its own
  // setter moved its own offset.
  const std::vector<Row> rows = {
      {0, 4, 1001, [](auto&, SharedState& s) { s.frame_width = 1001; }},
      {4, 4, 1002, [](auto&, SharedState& s) { s.frame_height = 1002; }},
      {8, 4, 1003, [](auto&, SharedState& s) { s.logical_width = 1003; }},
      {12, 4, 1004, [](auto&, SharedState& s) { s.logical_height = 1004; }},
      {16, 4, 22050, [](QVTessel3Runtime& rt, SharedState&) { rt.config.sample_rate = 22050; }},
      {20, 4, 2, [](auto&, SharedState& s) { s.generation = 2; }},
      {24, 4, 0, [](auto&, SharedState& s) { s.exited = true; }},
      {28, 4, 1, [](auto&, SharedState& s) { s.halted = true; }},
      {32, 4, 1, [](QVTessel3Runtime& rt, SharedState&) { rt.shared->suspended = true; }},
      {36, 4, 0, [](auto&, SharedState& s) { s.message_read = false; }},
      {40, 4, 1, [](auto&, SharedState& s) { s.skip_active = true; }},
      {44, 4, 1, [](auto&, SharedState& s) { s.read_tracking = true; }},
      {48, 4, 1, [](auto&, SharedState& s) { s.scanline = true; }},
      {52, 4, 0, [](auto&, SharedState& s) { s.antialias = false; }},
      {56, 4, 2, [](auto&, SharedState& s) { s.bgm_device = 2; }},
      {60, 4, 1, [](auto&, SharedState& s) { s.playlist_available = true; }},
      {64, 4, 0, [](auto&, SharedState& s) { s.pointer_warp = false; }},
      {68, 4, 1, [](auto&, SharedState& s) { s.text_wait = true; }},
      {72, 4, 2, [](auto&, SharedState& s) { s.auto_copy_mode = 2; }},
      {76, 4, 1005, [](auto&, SharedState& s) { s.pointer_x = 1005; }},
      {80, 4, 1006, [](auto&, SharedState& s) { s.pointer_y = 1006; }},
      {84, 4, 207, [](auto&, SharedState& s) { s.wait_state = 207; }},
      {88, 4, 1, [](auto&, SharedState& s) { s.cursor = RuntimeCursor{}; }},
      {92, 4, 1007,
       [](auto&, SharedState& s) {
         // Setting the cursor also sets cursor_present at offset 88, so the hotspot rows move that
         // field too.
         s.cursor = RuntimeCursor{};
         s.cursor->hotspot_x = 1007;
       }},
      {96, 4, 1008,
       [](auto&, SharedState& s) {
         s.cursor = RuntimeCursor{};
         s.cursor->hotspot_y = 1008;
       }},
      {100, 4, 1, [](auto&, SharedState& s) { s.request = HostRequest{}; }},
      {104, 8, 0x1000000001ull, [](auto&, SharedState& s) { s.frames_presented = 0x1000000001ull; }},
      {112, 8, 0x1000000002ull, [](auto&, SharedState& s) { s.engine_steps = 0x1000000002ull; }},
      {120, 8, 0x1000000003ull, [](auto&, SharedState& s) { s.frame_generation = 0x1000000003ull; }},
      {128, 8, 0x1000000004ull, [](auto&, SharedState& s) { s.cursor_generation = 0x1000000004ull; }},
      {136, 8, 0x1000000005ull, [](auto&, SharedState& s) { s.warp_generation = 0x1000000005ull; }},
      {144, 8, 0x1000000006ull, [](auto&, SharedState& s) { s.saves_written = 0x1000000006ull; }},
      {152, 8, 2, [](QVTessel3Runtime& rt, SharedState&) { rt.shared->log->log(2, "w"), rt.shared->log->log(2, "w"); }},
      {160, 8, 3,
       [](QVTessel3Runtime& rt, SharedState&) {
         // Three level-3 log lines must show as 3 at offset 160, as two level-2 lines show 2 at
         // offset 152.
         for (int i = 0; i < 3; ++i) rt.shared->log->log(3, "e");
       }},
      {168, 4, 7, [](auto&, SharedState& s) { s.bgm_devices = 7; }},
      {172, 4, 3, [](auto&, SharedState& s) { s.music_format = 3; }},
  };
  auto record = std::make_shared<FakeRecord>();
  QVTessel3Status base;
  // base is filled with 0xAB and each later record with 0xCD, so a field get_status never writes
  // would differ between them and fail the comparisons.
  std::memset(&base, 0xAB, sizeof base);
  {
    auto rt = fixtures::fake_runtime(record, idle_script);
    qvtessel3_get_status(rt.get(), &base);
  }
  for (const Row& row : rows) {
    // A fresh runtime per row keeps one row's setter from affecting another row's check.
    auto rt = fixtures::fake_runtime(record, idle_script);
    locked(rt.get(), [&](SharedState& s) {
      row.set(*rt, s);
      return 0;
    });
    QVTessel3Status st;
    std::memset(&st, 0xCD, sizeof st);
    qvtessel3_get_status(rt.get(), &st);
    EXPECT_EQ(field_at(st, row.offset, row.size), row.value) << "offset " << row.offset;
    EXPECT_NE(field_at(base, row.offset, row.size), row.value) << "offset " << row.offset;
    // Every other field keeps the value of an untouched record.
    for (const Row& other : rows) {
      if (other.offset == row.offset) continue;
      // The cursor rows all set the cursor, which can change offsets 88, 92 and 96 together, so
      // those three are left out of each other's checks.
      if (row.offset == 88 || row.offset == 92 || row.offset == 96) {
        if (other.offset == 88 || other.offset == 92 || other.offset == 96) continue;
      }
      EXPECT_EQ(field_at(st, other.offset, other.size), field_at(base, other.offset, other.size))
          << "setting offset " << row.offset << " changed offset " << other.offset;
    }
  }
}

TEST(RuntimeStatus, BeforeStartAfterFaultAndNull) {
  auto record = std::make_shared<FakeRecord>();
  // The script sleeps once and then fails, so the fault comes on the first step after start.
  auto rt = fixtures::fake_runtime(record, [](int, const GameIdentity&) {
    return std::vector<FakeStep>{fixtures::sleep_step(16), fixtures::fail_step("boom")};
  });
  QVTessel3Status st;
  // Filled with 0xCD so each checked field is known to be written by get_status.
  std::memset(&st, 0xCD, sizeof st);
  qvtessel3_get_status(rt.get(), &st);
  // Before start the record already shows running 1, halted 0, a 640 x 400 size, 44100 Hz and
  // generation 3.
  EXPECT_EQ(st.running, 1u);
  EXPECT_EQ(st.halted, 0u);
  EXPECT_EQ(st.message_read, 1u);
  EXPECT_EQ(st.wait_state, 1u);
  EXPECT_EQ(st.pointer_warp, 1u);
  EXPECT_EQ(st.frames_presented, 0u);
  EXPECT_EQ(st.sample_rate, 44100u);
  EXPECT_EQ(st.generation, 3u);
  EXPECT_EQ(st.cursor_present, 0u);
  EXPECT_EQ(st.request_pending, 0u);
  EXPECT_EQ(st.width, 640);
  EXPECT_EQ(st.height, 400);

  ASSERT_EQ(qvtessel3_start(rt.get()), 0);
  // The worker runs the sleep and then the failing step, so step returns -1, running drops to 0
  // and at least one error is counted.
  EXPECT_EQ(qvtessel3_step(rt.get(), 0.02), -1);
  qvtessel3_get_status(rt.get(), &st);
  EXPECT_EQ(st.running, 0u);
  EXPECT_GE(st.errors, 1u);

  QVTessel3Status untouched;
  std::memset(&untouched, 0x5A, sizeof untouched);
  // A copy of the 0x5A fill: a null runtime or a null output pointer must leave the record byte
  // for byte as it was.
  QVTessel3Status copy = untouched;
  qvtessel3_get_status(nullptr, &untouched);
  qvtessel3_get_status(rt.get(), nullptr);
  EXPECT_EQ(std::memcmp(&copy, &untouched, sizeof copy), 0);

  // A spawn that failed ends the instance: not running.
  auto rt2 = fixtures::fake_runtime(record, idle_script, 0, nullptr, nullptr, fixtures::failing_spawner("no"));
  // A spawner that fails makes start return -1 and leaves the status not running.
  EXPECT_EQ(qvtessel3_start(rt2.get()), -1);
  qvtessel3_get_status(rt2.get(), &st);
  EXPECT_EQ(st.running, 0u);
}

TEST(RuntimeFont, BeforeStartTheFirstBuildGetsThePath) {
  struct Case {
    const char* path;
    std::optional<std::string> built;
  } cases[] = {{"/a.ttf", "/a.ttf"}, {"", "/ini.ttf"}, {nullptr, "/ini.ttf"}, {"/b\xff.ttf", "/b\xef\xbf\xbd.ttf"}};
  for (const Case& c : cases) {
    auto record = std::make_shared<FakeRecord>();
    auto rt = fixtures::fake_runtime(record, idle_script);
    rt->config.ini_font_file = "/ini.ttf";
    rt->config.engine.fontfile = "/old.ttf";
    EXPECT_EQ(qvtessel3_set_font(rt.get(), c.path), 0);
    ASSERT_EQ(qvtessel3_start(rt.get()), 0);
    std::lock_guard lock(record->mutex);
    // Exactly one engine build, whose font file is what set_font left in the configuration.
    ASSERT_EQ(record->configs.size(), 1u);
    EXPECT_EQ(record->configs[0].fontfile, c.built) << (c.path ? c.path : "NULL");
  }
  // No configuration-file font: none.
  auto record = std::make_shared<FakeRecord>();
  auto rt = fixtures::fake_runtime(record, idle_script);
  rt->config.engine.fontfile = "/old.ttf";
  // With no configuration-file font, an empty path clears the engine's font file to none.
  EXPECT_EQ(qvtessel3_set_font(rt.get(), ""), 0);
  EXPECT_EQ(rt->config.engine.fontfile, std::nullopt);
  EXPECT_EQ(qvtessel3_set_font(nullptr, "/a.ttf"), -1);
}

TEST(RuntimeFont, WhileRunningTheWorkerAppliesIt) {
  auto record = std::make_shared<FakeRecord>();
  // The sink captures the runtime's log lines so the failure message can be found.
  io_test::LogSink sink;
  auto rt = fixtures::fake_runtime(record, idle_script, 0, io_test::sink_log, &sink);
  rt->config.ini_font_file = "/ini.ttf";
  ASSERT_EQ(qvtessel3_start(rt.get()), 0);
  // Once running, set_font reaches the engine as a font change that the fake engine records.
  EXPECT_EQ(qvtessel3_set_font(rt.get(), "/c.ttf"), 0);
  EXPECT_TRUE(record->has("font /c.ttf"));
  EXPECT_EQ(qvtessel3_set_font(rt.get(), ""), 0);  // back to the configuration file's font
  EXPECT_TRUE(record->has("font /ini.ttf"));
  // With fail_font set the call still returns 0; the failure appears only as a level-1 log line
  // naming the path and the reason.
  record->fail_font = true;
  EXPECT_EQ(qvtessel3_set_font(rt.get(), "/no/such.ttf"), 0);
  bool logged = false;
  for (auto& [level, text] : sink.snapshot())
    logged = logged || (level == 1 && text == "qvtessel3_set_font failed (Some(\"/no/such.ttf\")): cannot open font");
  EXPECT_TRUE(logged);
  qvtessel3_stop(rt.get());
}

TEST(RuntimeFont, MissingFileKeepsTheDemoGamesFont) {
  fixtures::TempDir dir;
  ASSERT_TRUE(fixtures::write_demo_game(dir.path() + "/game"));
  fixtures::TempDir saves;
  // The demo game is written to a temporary directory and loaded through the real configuration,
  // identification and default dependencies.
  auto fs = gamefs_new(dir.path() + "/game");
  RuntimeConfig config;
  config.engine = config_default();
  (void)config_load_ini(config.engine, *fs);
  config.engine.game_dir = dir.path() + "/game";
  config.engine.savedir = saves.path();
  config.save_root = saves.path();
  auto id = identify_game(config.engine, *fs);
  ASSERT_TRUE(id) << id.error();
  config.identity = *id;
  io_test::LogSink sink;
  auto rt = runtime_new(std::move(config), io_test::sink_log, &sink, default_runtime_deps());
  // On failure the last error text is printed.
  ASSERT_EQ(qvtessel3_start(rt.get()), 0) << qvtessel3_last_error(nullptr);
  EXPECT_EQ(qvtessel3_set_font(rt.get(), "/no/such.ttf"), 0);
  const std::string prefix = "qvtessel3_set_font failed (Some(\"/no/such.ttf\")): ";
  bool logged = false;
  for (auto& [level, text] : sink.snapshot()) {
    // Only the prefix is fixed; the reason comes from the real font loader, so any non-empty text
    // after the prefix counts.
    if (level == 1 && text.starts_with(prefix) && text.size() > prefix.size()) logged = true;
  }
  EXPECT_TRUE(logged);
  // A failed change keeps the previous font, so the game still steps normally.
  EXPECT_EQ(qvtessel3_step(rt.get(), 0.05), 1);  // the old font keeps drawing
  qvtessel3_stop(rt.get());
}

// start and set_font race on two threads: either the first build already uses /race.ttf or the
// font arrives later as a change, and the test accepts either order; twenty rounds give both
// orders a chance.
TEST(RuntimeFont, ConcurrentStartEitherBuildsWithTheFontOrSendsIt) {
  for (int i = 0; i < 20; ++i) {
    auto record = std::make_shared<FakeRecord>();
    auto rt = fixtures::fake_runtime(record, idle_script);
    std::thread starter([&] { EXPECT_EQ(qvtessel3_start(rt.get()), 0); });
    EXPECT_EQ(qvtessel3_set_font(rt.get(), "/race.ttf"), 0);
    starter.join();
    const bool built = [&] {
      std::lock_guard lock(record->mutex);
      return !record->configs.empty() && record->configs[0].fontfile == std::optional<std::string>("/race.ttf");
    }();
    EXPECT_TRUE(built || record->has("font /race.ttf")) << i;
    qvtessel3_stop(rt.get());
  }
}
