/*
 * Checks how the message-skip bitmap is loaded from and saved to the save directory, and how a
 * save slot's file time is turned into a SlotTime. The fixture makes temporary game and save
 * folders, and SetUp points the GameFs save root at the save folder. Every test calls
 * refresh_dir_cache after it creates files, so that the next lookup sees them.
 */
#include "core/msgskip.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "fixtures/temp_dir.h"

using namespace tessel3;

namespace {

// Writes h little-endian, so 0x00080000 gives the bytes 00 00 08 00; the save test checks the 0x08
// at file byte 2.
std::string header_bytes(uint32_t h) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char(h >> (8 * i));
  return s;
}

struct MsgSkipTest : ::testing::Test {
  fixtures::TempDir game;
  fixtures::TempDir saves;
  GameFs fs{game.path()};
  void SetUp() override { set_save_dir(fs, saves.path(), std::nullopt); }
};

TEST_F(MsgSkipTest, LoadTakesWhatTheFileHolds) {
  struct Case {
    const char* what;
    std::string content;
    size_t filled;  // leading bytes of the bitmap that become 0xAB
  } cases[] = {
      {"header only", header_bytes(0x00080000), 0},
      {"100-byte file", header_bytes(0x00080000) + std::string(96, '\xAB'), 96},
      {"wrong header", header_bytes(0x00080001) + std::string(96, '\xAB'), 0},
      {"full file plus tail", header_bytes(0x00080000) + std::string(65536, '\xAB') + "tail", 65536},
      {"short header", std::string("\x00\x00", 2), 0},
  };
  for (const auto& c : cases) {
    saves.write("msgskip.dat", c.content);  // any letter case is found
    refresh_dir_cache(fs.save_root, fs.save_cache);
    // The bitmap starts as 0x11, so any byte the load does not copy stays 0x11. A load copies only
    // what the file holds after a good 4-byte header: the 100-byte file gives 96 bytes, and a
    // wrong or short header gives none.
    std::vector<uint8_t> bitmap(kMsgSkipBytes, 0x11);
    msgskip_load(bitmap, fs);
    // Bytes 95 and 96 sit on each side of the 96-byte case's end, and byte 65535 is the last byte
    // a full file fills.
    for (size_t i : {size_t(0), size_t(95), size_t(96), size_t(65535)}) {
      uint8_t want = i < c.filled ? 0xAB : 0x11;
      EXPECT_EQ(bitmap[i], want) << c.what << " byte " << i;
    }
    ::unlink(saves.join("msgskip.dat").c_str());
  }
  std::vector<uint8_t> untouched(kMsgSkipBytes, 0x22);
  refresh_dir_cache(fs.save_root, fs.save_cache);
  msgskip_load(untouched, fs);  // no file at all
  EXPECT_EQ(untouched[0], 0x22);
}

TEST_F(MsgSkipTest, SaveWritesOnlyWhenDirtyAndRoundTrips) {
  MsgSkip m;
  EXPECT_FALSE(msgskip_save(m, fs));  // clean: nothing written
  EXPECT_TRUE(fixtures::list_dir(saves.path()).empty());

  m.bitmap[0] = 0x01;
  m.bitmap[65535] = 0x80;
  m.dirty = true;
  EXPECT_TRUE(msgskip_save(m, fs));
  // A save that writes clears dirty, so saving again without a change returns false.
  EXPECT_FALSE(m.dirty);
  EXPECT_FALSE(msgskip_save(m, fs));  // the second save writes nothing

  auto bytes = fixtures::read_file(saves.join("MSGSKIP.DAT"));
  // The file is a 4-byte header plus the 65536-byte bitmap, so bitmap[0] is file byte 4 and
  // bitmap[65535] is file byte 65539.
  ASSERT_EQ(bytes.size(), 65540u);
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[2], 0x08);
  EXPECT_EQ(bytes[4], 0x01);
  EXPECT_EQ(bytes[65539], 0x80);

  std::vector<uint8_t> back(kMsgSkipBytes, 0);
  msgskip_load(back, fs);
  EXPECT_EQ(back, m.bitmap);
}

TEST_F(MsgSkipTest, FailedSaveKeepsDirtyAndReportsTrue) {
  // Even when the write is refused, the save returns true, leaves dirty set, prints a warning and
  // creates no file.
  GameFs inside(game.path());  // save root = game root: writing is refused
  MsgSkip m;
  m.dirty = true;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(msgskip_save(m, inside));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(m.dirty);
  EXPECT_NE(err.find("WARNING: "), std::string::npos);
  EXPECT_TRUE(fixtures::list_dir(game.path()).empty());
}

TEST_F(MsgSkipTest, SlotTimeFromFileDate) {
  ::setenv("TZ", "Asia/Tokyo", 1);
  ::tzset();
  std::string a = saves.write("asleep_a.dat", "slot");
  // 2023-10-01 was a Sunday.
  ASSERT_TRUE(fixtures::set_mtime_local(a, 2023, 10, 1, 13, 45, 30));
  refresh_dir_cache(fs.save_root, fs.save_cache);
  SlotTime t = save_slot_time(fs, 1);
  EXPECT_EQ(t.present, 1);
  EXPECT_EQ(t.year, 2023);
  EXPECT_EQ(t.month, 10);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.hour, 13);
  EXPECT_EQ(t.minute, 45);
  EXPECT_EQ(t.second, 30);
  // Weekday counts from 1 for Sunday: the Sunday above gives 1 and the Thursday below gives 5.
  EXPECT_EQ(t.weekday, 1);

  std::string z = saves.write("ASLEEP_Z.DAT", "slot");
  ASSERT_TRUE(fixtures::set_mtime_local(z, 2024, 2, 29, 0, 0, 0));  // a Thursday
  refresh_dir_cache(fs.save_root, fs.save_cache);
  EXPECT_EQ(save_slot_time(fs, 26).weekday, 5);

  // Slot 1 finds asleep_a.dat and slot 26 finds ASLEEP_Z.DAT. Slots 0, 27 and -1 lie outside that
  // range, and slot 2 has no file, so all four report present 0.
  for (int slot : {0, 27, 2, -1}) EXPECT_EQ(save_slot_time(fs, slot).present, 0) << slot;
  ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
