// Sector-archive reader against archives built by the fixture writer. The
// oracle for every entry is twofold: the data the writer stored (padded to
// whole sectors), and the sectors cut out of the written byte images by plain
// offset arithmetic.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/dri.h"
#include "fixtures/dri_writer.h"
#include "fixtures/temp_dir.h"

namespace {

using tessel3::Bytes;
using tessel3::DriArchive;
using tessel3::GameFs;

uint16_t word_at(const Bytes& b, size_t off) {
  if (off + 1 >= b.size()) return 0xFFFF;  // what the reader sees past the end
  return uint16_t(b[off] | (b[off + 1] << 8));
}

// Entry n cut out of the byte images, keyed by upper-case disk name.
Bytes cut_entry(const std::map<std::string, Bytes>& files, const std::string& name, int n) {
  const Bytes& disk1 = files.at(name);
  uint16_t w0 = word_at(disk1, 0), w1 = word_at(disk1, 2);
  if (w0 == 0 || w0 >= w1 || size_t(w1 - 1) * 256 > disk1.size()) return {};
  Bytes map(disk1.begin() + (w0 - 1) * 256, disk1.begin() + (w1 - 1) * 256);
  if (n < 1 || size_t(n) >= map.size() / 2) return {};
  uint8_t disk = map[size_t(2 * n - 2)], index = map[size_t(2 * n - 1)];
  if (disk == 0 || disk >= 0x1A) return {};
  auto it = files.find(fixtures::dri_disk_name(name, disk));
  if (it == files.end()) return {};
  const Bytes& d = it->second;
  uint16_t start = word_at(d, index * 2u), next = word_at(d, index * 2u + 2);
  if (start == 0 || start >= next || size_t(next - 1) * 256 > d.size()) return {};
  return Bytes(d.begin() + (start - 1) * 256, d.begin() + (next - 1) * 256);
}

Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7);
  return b;
}

TEST(DriArchive, MultiDiskSetMatchesWriterAndOffsetArithmetic) {
  fixtures::TempDir dir;
  fixtures::DriWriter w("ACG.DAT");
  w.add(pattern(10, 1));            // 1: disk 1, one sector
  w.add(pattern(700, 2), 2);        // 2: disk 2, three sectors
  w.add("", 1);                     // 3: start = next
  w.set_missing(4, 0);              // 4: missing (disk 0)
  w.set_missing(5, 0x1A);           // 5: missing (disk 0x1A)
  w.add(pattern(256, 3), 3);        // 6: disk 3, exactly one sector
  w.set(9, pattern(513, 4), 2);     // 7, 8 gaps; 9: disk 2
  w.set_link(10, 2, 1);             // 10: same data as entry 2
  w.set_link(11, 1, 2);             // 11: index 2 of disk 1 = entry 3 (empty)
  w.set_pad_byte(0xE5);
  auto files = w.build();
  ASSERT_EQ(files.size(), 3u);
  // Disks 2 and 3 are written in lower case: found case-insensitively.
  fixtures::DriWriter::write_files(dir, {{"ACG.DAT", files["ACG.DAT"]},
                                         {"bcg.dat", files["BCG.DAT"]},
                                         {"Ccg.Dat", files["CCG.DAT"]}});
  GameFs fs(dir.path());
  DriArchive a;
  tessel3::dri_open(a, fs, "acg.dat");
  EXPECT_EQ(a.name, "acg.dat");
  ASSERT_FALSE(a.link_map.empty());
  for (int n = 0; n <= int(a.link_map.size() / 2) + 2; ++n) {
    SCOPED_TRACE(n);
    Bytes got = tessel3::dri_get(a, fs, n);
    EXPECT_EQ(got, w.expected_entry(n));
    EXPECT_EQ(got, cut_entry(files, "ACG.DAT", n));
  }
  EXPECT_EQ(tessel3::dri_get(a, fs, 2).size(), 768u);
  EXPECT_EQ(tessel3::dri_get(a, fs, 2)[699], pattern(700, 2)[699]);
  EXPECT_EQ(tessel3::dri_get(a, fs, 2)[700], 0xE5);  // padding is part of the entry
  EXPECT_EQ(tessel3::dri_get(a, fs, 10), tessel3::dri_get(a, fs, 2));
  for (int n : {3, 4, 5, 7, 8, 11}) EXPECT_TRUE(tessel3::dri_get(a, fs, n).empty()) << n;
  EXPECT_TRUE(tessel3::dri_get(a, fs, -1).empty());
}

TEST(DriArchive, TwoSectorMapReachesEntries1To255) {
  fixtures::TempDir dir;
  fixtures::DriWriter w("ADISK.DAT");
  w.set_map_sectors(2);
  w.set(1, "first");
  w.set(255, "last reachable");
  w.set_link(256, 1, 1);  // the final pair of the map is never read
  auto files = w.build();
  ASSERT_EQ(files["ADISK.DAT"][0], 2);  // header words 0x0002, 0x0004
  ASSERT_EQ(files["ADISK.DAT"][2], 4);
  fixtures::DriWriter::write_files(dir, files);
  GameFs fs(dir.path());
  DriArchive a;
  tessel3::dri_open(a, fs, "ADISK.DAT");
  EXPECT_EQ(a.link_map.size(), 512u);
  EXPECT_EQ(tessel3::dri_get(a, fs, 255), w.expected_entry(255));
  EXPECT_FALSE(tessel3::dri_get(a, fs, 255).empty());
  EXPECT_TRUE(tessel3::dri_get(a, fs, 256).empty());
  EXPECT_TRUE(tessel3::dri_get(a, fs, 0).empty());
}

// Disk bytes that name no disk: 0x1A even when a "Z" file exists; above 0x1A
// 0x40 + disk gives "[", lower-case letters that would match "ACG.DAT"
// case-insensitively, or wraps past 0xFF.
TEST(DriArchive, DiskBytesOutsideOneTo25AreMissing) {
  fixtures::TempDir dir;
  fixtures::DriWriter w("ACG.DAT");
  w.set(1, "on disk one");
  const uint8_t bad[] = {0x00, 0x1A, 0x1B, 0x21, 0x22, 0x3F, 0x80, 0xC0, 0xC1, 0xFF};
  int n = 2;
  for (uint8_t d : bad) w.set_link(n++, d, 1);
  auto files = w.build();
  fixtures::DriWriter::write_files(dir, files);
  // Files that a wrapped or unchecked disk name could reach.
  for (const char* name : {"ZCG.DAT", "[CG.DAT", "bCG.DAT", "\x7f" "CG.DAT", "aCG.DAT"})
    dir.write(name, files["ACG.DAT"]);
  GameFs fs(dir.path());
  DriArchive a;
  tessel3::dri_open(a, fs, "ACG.DAT");
  ASSERT_FALSE(tessel3::dri_get(a, fs, 1).empty());
  for (int k = 2; k < n; ++k) EXPECT_TRUE(tessel3::dri_get(a, fs, k).empty()) << "disk byte " << int(bad[k - 2]);

  struct Case {
    uint8_t disk;
    const char* want;
  } cases[] = {{0, nullptr}, {1, "ACG.DAT"}, {2, "BCG.DAT"}, {25, "YCG.DAT"},
               {0x1A, nullptr}, {0x1B, nullptr}, {0x21, nullptr}, {0xC1, nullptr}};
  for (const Case& c : cases) {
    auto got = tessel3::dri_disk_file_name("ACG.DAT", c.disk);
    if (c.want) EXPECT_EQ(got, std::optional<std::string>(c.want)) << int(c.disk);
    else EXPECT_FALSE(got) << int(c.disk);
  }
  EXPECT_FALSE(tessel3::dri_disk_file_name("", 1));
}

TEST(DriArchive, BadHeadersLeaveAnEmptyMap) {
  fixtures::DriWriter good("ADISK.DAT");
  good.add("x");
  Bytes img = good.build()["ADISK.DAT"];
  auto with_words = [&](uint16_t w0, uint16_t w1) {
    Bytes b = img;
    b[0] = uint8_t(w0), b[1] = uint8_t(w0 >> 8), b[2] = uint8_t(w1), b[3] = uint8_t(w1 >> 8);
    return b;
  };
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"empty file", {}},
      {"one byte", {0x02}},
      {"three bytes", {0x02, 0x00, 0x03}},  // word 1 reads as 0xFF03: map past the end
      {"word0 zero", with_words(0, 3)},
      {"word0 equals word1", with_words(2, 2)},
      {"word0 above word1", with_words(3, 2)},
      {"map past the end", with_words(2, 40)},
      {"huge map", with_words(1, 0xFFFF)},
      {"map cut short", Bytes(img.begin(), img.begin() + 300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::TempDir dir;
    dir.write("ADISK.DAT", c.bytes);
    GameFs fs(dir.path());
    DriArchive a;
    a.link_map = {1, 1, 1, 1};  // opening must reset an older map
    tessel3::dri_open(a, fs, "ADISK.DAT");
    EXPECT_TRUE(a.link_map.empty());
    for (int n = 0; n < 4; ++n) EXPECT_TRUE(tessel3::dri_get(a, fs, n).empty());
  }
}

TEST(DriArchive, MissingArchiveGivesEmptyEntries) {
  fixtures::TempDir dir;
  dir.write("BDISK.DAT", "not the first disk");
  GameFs fs(dir.path());
  DriArchive a;
  tessel3::dri_open(a, fs, "ADISK.DAT");
  EXPECT_EQ(a.name, "ADISK.DAT");
  EXPECT_TRUE(a.link_map.empty());
  for (int n = 0; n < 300; ++n) EXPECT_TRUE(tessel3::dri_get(a, fs, n).empty());
}

TEST(DriArchive, TruncatedOrMissingDiskFilesGiveEmptyEntriesOnly) {
  fixtures::TempDir dir;
  fixtures::DriWriter w("AMUS.DAT");
  w.add(pattern(300, 9), 1);   // 1
  w.add(pattern(100, 8), 2);   // 2: disk 2, fits
  w.add(pattern(600, 7), 2);   // 3: disk 2, cut below
  w.add(pattern(50, 6), 3);    // 4: disk 3, file not written
  w.add(pattern(256, 5), 1);   // 5: last entry of disk 1, cut below
  auto files = w.build();
  files.erase("CMUS.DAT");
  files["BMUS.DAT"].resize(files["BMUS.DAT"].size() - 1);
  files["AMUS.DAT"].resize(files["AMUS.DAT"].size() - 200);
  fixtures::DriWriter::write_files(dir, files);
  GameFs fs(dir.path());
  DriArchive a;
  tessel3::dri_open(a, fs, "AMUS.DAT");
  EXPECT_EQ(tessel3::dri_get(a, fs, 1), w.expected_entry(1));
  EXPECT_EQ(tessel3::dri_get(a, fs, 2), w.expected_entry(2));
  EXPECT_TRUE(tessel3::dri_get(a, fs, 3).empty());
  EXPECT_TRUE(tessel3::dri_get(a, fs, 4).empty());
  EXPECT_TRUE(tessel3::dri_get(a, fs, 5).empty());
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(tessel3::dri_get(a, fs, n), cut_entry(files, "AMUS.DAT", n)) << n;
}

TEST(DriArchive, ReopeningReplacesTheArchive) {
  fixtures::TempDir dir;
  fixtures::DriWriter one("ACG.DAT"), two("AMUS.DAT");
  one.add("cg");
  two.add("music");
  two.add("more");
  one.write(dir);
  two.write(dir);
  GameFs fs(dir.path());
  DriArchive a;
  tessel3::dri_open(a, fs, "ACG.DAT");
  EXPECT_EQ(tessel3::dri_get(a, fs, 1), one.expected_entry(1));
  tessel3::dri_open(a, fs, "AMUS.DAT");
  EXPECT_EQ(tessel3::dri_get(a, fs, 1), two.expected_entry(1));
  EXPECT_EQ(tessel3::dri_get(a, fs, 2), two.expected_entry(2));
  tessel3::dri_open(a, fs, "NONE.DAT");
  EXPECT_TRUE(a.link_map.empty());
  EXPECT_TRUE(tessel3::dri_get(a, fs, 1).empty());
}

// A disk name that is not valid UTF-8 is never looked up.
TEST(DriArchive, DiskNameMustBeValidUtf8) {
  fixtures::TempDir dir;
  const std::string name = "A\x82\xA0.DAT";
  fixtures::DriWriter w(name);
  w.add("text");
  w.write(dir);
  GameFs fs(dir.path());
  DriArchive a;
  tessel3::dri_open(a, fs, name);
  EXPECT_FALSE(a.link_map.empty());  // opening goes by exact bytes
  EXPECT_TRUE(tessel3::dri_get(a, fs, 1).empty());
}

}  // namespace
