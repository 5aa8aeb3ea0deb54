// The runtime info record through its C export: texts cut on character
// boundaries into zero-filled fields, the log tail, counters and positions,
// and the NULL cases.
#include <gtest/gtest.h>

#include <qvtessel3.h>

#include <cstring>

#include "runtime_state/state_helpers.h"

using namespace tessel3;
using fixtures::FakeRecord;

namespace {

// Reads a fixed-size char field as text, stopping at the first NUL or after N bytes, so a field
// filled to its last byte with no terminator still reads without running past the array.
template <size_t N>
std::string field(const char (&f)[N]) {
  return std::string(f, strnlen(f, N));
}

// Every byte from the text's NUL to the end of the field is zero.
template <size_t N>
bool zero_after_text(const char (&f)[N]) {
  // Checking starts at the text's NUL, so a field with no NUL has nothing left to check and
  // passes.
  for (size_t i = strnlen(f, N); i < N; ++i) {
    if (f[i] != 0) return false;
  }
  return true;
}

QVTessel3Info info_of(QVTessel3Runtime* rt) {
  QVTessel3Info info;
  // Filling with 0x5A means any zero byte the tests see was written by qvtessel3_get_info and is
  // not left over from the stack.
  std::memset(&info, 0x5A, sizeof info);
  qvtessel3_get_info(rt, &info);
  return info;
}

tessel3::RuntimeHandle runtime_with(RuntimeConfig config) {
  // Each runtime gets its own FakeRecord, so the cases of a loop share no engine state.
  auto record = std::make_shared<FakeRecord>();
  RuntimeDeps deps{fixtures::fake_engine_factory(record, state_test::idle_script), {}};
  return runtime_new(std::move(config), nullptr, nullptr, std::move(deps));
}

}  // namespace

TEST(InfoRecord, TextsAreCutOnCharacterBoundaries) {
  const std::string kana = "\xE3\x81\x82";  // one three-byte character
  struct Case {
    const char* name;
    std::string title;
    std::string want;
  } cases[] = {
      // Bytes 254..256 hold one character: it cannot end at byte 255.
      {"character across the cut", std::string(254, 't') + kana + std::string(43, 'u'), std::string(254, 't')},
      {"character ends at the cut", std::string(252, 't') + kana + "uu", std::string(252, 't') + kana},
      {"exactly 255 bytes", std::string(255, 'v'), std::string(255, 'v')},
      {"NUL bytes as spaces", std::string("a\0b", 3), "a b"},
      {"empty", "", ""},
  };
  // The title field holds at most 255 bytes of text and a NUL. In the first case, 254 bytes plus a
  // three-byte character would need bytes 254..256, so the whole character is dropped and 254
  // bytes remain. In the second, 252 + 3 = 255 fits exactly and only the trailing "uu" is cut. An
  // embedded NUL becomes a space rather than ending the text.
  for (const Case& c : cases) {
    RuntimeConfig config;
    config.title = c.title;
    auto rt = runtime_with(std::move(config));
    const QVTessel3Info info = info_of(rt.get());
    EXPECT_EQ(field(info.title), c.want) << c.name;
    EXPECT_TRUE(zero_after_text(info.title)) << c.name;
  }
}

TEST(InfoRecord, LogTailStartsOnACharacterBoundary) {
  const std::string kana = "\xE3\x81\x82";
  struct Case {
    const char* name;
    std::string log;
    std::string want;
  } cases[] = {
      {"exactly 4,095 bytes", std::string(4095, 'a'), std::string(4095, 'a')},
      {"10,000 bytes", std::string(5905, 'a') + std::string(4095, 'b'), std::string(4095, 'b')},
      // Byte 5,905 is the middle of a character: the tail starts after it.
      {"start inside a character", std::string(5904, 'a') + kana + std::string(4093, 'b'), std::string(4093, 'b')},
      {"start on a character", std::string(5905, 'a') + kana + std::string(4092, 'b'), kana + std::string(4092, 'b')},
      {"nothing logged", "", ""},
  };
  // The tail keeps at most the last 4,095 bytes, and every case but the last totals 10,000 bytes.
  // With 5,904 + 3 + 4,093, the last 4,095 bytes start at byte 5,905, the second byte of the
  // character, so the tail skips the rest of it and keeps 4,093 bytes. With 5,905 + 3 + 4,092,
  // that start falls on the character's first byte, so it is kept.
  for (const Case& c : cases) {
    auto rt = runtime_with(RuntimeConfig{});
    // Only non-empty texts are logged, so the last case reads a log that has no entries at all.
    if (!c.log.empty()) rt->shared->log->log(0, c.log);
    const QVTessel3Info info = info_of(rt.get());
    EXPECT_EQ(field(info.log_tail), c.want) << c.name;
    EXPECT_TRUE(zero_after_text(info.log_tail)) << c.name;
  }
}

TEST(InfoRecord, FieldsFromConfigurationSharedStateAndLog) {
  RuntimeConfig config;
  config.game_id = "tarlow_vesk";
  config.title = "Title";
  config.encoding_name = "CP949";
  config.identity.game = 68;
  config.identity.generation = 3;
  auto rt = runtime_with(std::move(config));
  QVTessel3Info info = info_of(rt.get());
  EXPECT_EQ(field(info.game_id), "tarlow_vesk");
  EXPECT_EQ(field(info.encoding), "CP949");
  EXPECT_EQ(field(info.scenario_disk), "ADISK.DAT");
  EXPECT_EQ(field(info.recent_text), "");
  EXPECT_EQ(field(info.last_error), "");
  EXPECT_EQ(field(info.music_format_name), "none");
  // Nothing in the shared state is set before this read, so the 1 here comes from this
  // configuration alone.
  EXPECT_EQ(info.tarlow_vesk_active, 1u);
  EXPECT_EQ(info.generation, 3u);
  EXPECT_EQ(info.page, 0u);
  EXPECT_EQ(info.command_address, 2u);
  EXPECT_EQ(info.reserved, 0u);
  EXPECT_EQ(info.playing_device, -1);
  // These fields decay to plain pointers here and lose their sizes, so only the byte right after
  // the terminator can be checked, not the whole rest of the field.
  for (auto* f : {info.game_id, info.encoding, info.scenario_disk, info.music_format_name}) {
    EXPECT_EQ(f[strlen(f) + 1], 0);
  }
  EXPECT_TRUE(zero_after_text(info.recent_text));
  EXPECT_TRUE(zero_after_text(info.last_error));

  // Formats 1..3 have names, and format 4, past the named ones, reads "none" just like format 0.
  const char* names[] = {"none", "AMUS.DAT (RUNE)", "N88-BASIC PLAY (.MUS)", "AMUS.DAT (early RUNE, 1990-91)", "none"};
  for (int32_t format = 0; format <= 4; ++format) {
    {
      // Shared state is written under its mutex; the fields set here are the ones read back after
      // the loop.
      std::lock_guard lock(rt->shared->mutex);
      SharedState& s = rt->shared->inner;
      s.music_format = format;
      s.scenario_disk = "GDISK.DAT";
      s.recent_text = "recent";
      s.generation = 2;
      s.page = 5;
      s.command_address = 0x1234;
      s.current_music = 7;
      s.tarlow_vesk_active = false;
      s.frames_presented = 11;
      s.engine_steps = 22;
      s.saves_written = 3;
      s.bgm_devices = 5;
      s.playing_device = 0;
    }
    info = info_of(rt.get());
    EXPECT_EQ(field(info.music_format_name), names[format]) << format;
  }
  EXPECT_EQ(field(info.scenario_disk), "GDISK.DAT");
  EXPECT_EQ(field(info.recent_text), "recent");
  EXPECT_EQ(info.generation, 2u);
  EXPECT_EQ(info.page, 5u);
  EXPECT_EQ(info.command_address, 0x1234u);
  EXPECT_EQ(info.current_music, 7u);
  EXPECT_EQ(info.tarlow_vesk_active, 0u);
  EXPECT_EQ(info.frames_presented, 11u);
  EXPECT_EQ(info.engine_steps, 22u);
  EXPECT_EQ(info.saves_written, 3u);
  EXPECT_EQ(info.bgm_devices, 5);
  EXPECT_EQ(info.playing_device, 0);

  // Level 2 counts as a warning and level 3 as an error. The 600-byte error comes back cut to 511
  // bytes in last_error, but whole in the log tail, where entries are joined with newlines.
  rt->shared->log->log(2, "w");
  rt->shared->log->log(3, std::string(600, 'e'));
  // audio_frames sits on the shared object itself, outside the mutex-guarded inner state.
  rt->shared->audio_frames = 4410;
  info = info_of(rt.get());
  EXPECT_EQ(field(info.last_error), std::string(511, 'e'));
  EXPECT_EQ(info.warnings, 1u);
  EXPECT_EQ(info.errors, 1u);
  EXPECT_EQ(info.audio_frames, 4410u);
  EXPECT_EQ(field(info.log_tail), "w\n" + std::string(600, 'e'));
}

TEST(InfoRecord, NullHandleOrRecordWritesNothing) {
  auto rt = runtime_with(RuntimeConfig{});
  QVTessel3Info info;
  std::memset(&info, 0x5A, sizeof info);
  qvtessel3_get_info(nullptr, &info);
  // A null runtime must leave every byte of the record at its fill pattern; the two calls after it
  // only have to return without writing through the null record.
  for (size_t i = 0; i < sizeof info; ++i) ASSERT_EQ(reinterpret_cast<const uint8_t*>(&info)[i], 0x5A) << i;
  qvtessel3_get_info(rt.get(), nullptr);
  qvtessel3_get_info(nullptr, nullptr);
}
