// CRC-32 of the engine against its check values and against the fixtures'
// independent bit-by-bit implementation; the head checksum of game files.
#include <gtest/gtest.h>

#include <random>

#include "core/game_id.h"
#include "fixtures/crc_forge.h"
#include "fixtures/temp_dir.h"

namespace {

using tessel3::Bytes;

TEST(Crc32, StandardCheckValuesAndTable) {
  // "123456789" is the standard CRC-32 check input, and the empty input gives 0 because the
  // all-ones start value and the all-ones final XOR cancel when no byte is fed.
  EXPECT_EQ(tessel3::crc32_bytes(tessel3::as_bytes("123456789")), 0xCBF43926u);
  EXPECT_EQ(tessel3::crc32_bytes({}), 0u);
  EXPECT_EQ(tessel3::crc32_bytes(tessel3::as_bytes("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
  // Spot checks of the 256-entry lookup table; entry 128 equals the reflected polynomial of
  // standard CRC-32.
  auto t = tessel3::crc32_table();
  EXPECT_EQ(t[0], 0u);
  EXPECT_EQ(t[1], 0x77073096u);
  EXPECT_EQ(t[128], 0xEDB88320u);
  EXPECT_EQ(t[255], 0x2D02EF8Du);
  // A fixed seed gives the same buffers on every run, so a failing length is reproducible.
  std::mt19937 rng(7);
  for (int len : {1, 2, 255, 256, 1000}) {
    Bytes b(static_cast<size_t>(len));
    for (auto& x : b) x = uint8_t(rng());
    EXPECT_EQ(tessel3::crc32_bytes(b), fixtures::crc32_reference(b)) << len;
  }
}

TEST(Crc32, ForgedHeadsHaveTheChosenChecksum) {
  for (uint32_t want : {0u, 1u, 0xFFFFFFFFu, 0xAB4CDA48u, 0x6EA13F39u, 0x00D15A2Bu}) {
    for (uint32_t seed : {1u, 2u}) {
      // Each forged head is checked by both implementations, so a fault in the forge cannot hide
      // behind a matching fault in the engine.
      Bytes head = fixtures::head_with_crc(want, {}, seed);
      ASSERT_EQ(head.size(), 256u);
      EXPECT_EQ(tessel3::crc32_bytes(head), want);
      EXPECT_EQ(fixtures::crc32_reference(head), want);
    }
  }
  Bytes prefix = {'T', 'E', 'S', 'T'};
  Bytes head = fixtures::head_with_crc(0x12345678u, prefix);
  // The chosen prefix must come through unchanged, so the forge may only alter bytes after it.
  EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), head.begin()));
  EXPECT_EQ(tessel3::crc32_bytes(head), 0x12345678u);
}

TEST(Crc32, FileHeadCoversExactly256BytesPaddedWith0xFF) {
  fixtures::TempDir dir;
  Bytes long_file(1000);
  for (size_t i = 0; i < long_file.size(); ++i) long_file[i] = uint8_t(i * 31);
  dir.write("LONG.DAT", long_file);
  dir.write("Short.Dat", "short");
  dir.write("EMPTY.DAT", "");
  dir.mkdir("FOLDER.DAT");
  tessel3::GameFs fs(dir.path());

  // This is the rule under test: the first 256 bytes, with any shortfall filled by 0xFF.
  auto padded = [](Bytes b) {
    b.resize(256, 0xFF);
    return fixtures::crc32_reference(b);
  };
  // Name lookup ignores case: "long.dat" finds LONG.DAT and "SHORT.DAT" finds Short.Dat.
  EXPECT_EQ(tessel3::crc32_file_head(fs, "long.dat"), padded(Bytes(long_file.begin(), long_file.begin() + 256)));
  EXPECT_EQ(tessel3::crc32_file_head(fs, "SHORT.DAT"), padded({'s', 'h', 'o', 'r', 't'}));
  EXPECT_EQ(tessel3::crc32_file_head(fs, "EMPTY.DAT"), padded({}));
  // A missing file and a path leaving the folder both give 0, not the checksum of 256 bytes of
  // 0xFF.
  EXPECT_EQ(tessel3::crc32_file_head(fs, "MISSING.DAT"), 0u);
  EXPECT_EQ(tessel3::crc32_file_head(fs, "../LONG.DAT"), 0u);
  // A folder opens but cannot be read: all 256 bytes count as 0xFF.
  EXPECT_EQ(tessel3::crc32_file_head(fs, "FOLDER.DAT"), padded({}));

  fixtures::write_file_with_crc(dir, "FORGED.DAT", 0xC80F99B8u, long_file);
  EXPECT_EQ(tessel3::crc32_file_head(fs, "forged.dat"), 0xC80F99B8u);
}

}  // namespace
