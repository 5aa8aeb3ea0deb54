// Built-in font and the asset lookup: precedence of the asset folder, letter
// case of built-in names, and names that must never leave the asset folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/assets.h"
#include "fixtures/temp_dir.h"

namespace {

using tessel3::Bytes;

// Checks the embedded font by its size and its first four bytes, the TrueType version tag
// 0x00010000. When the same font is also installed on the system, the bytes must match that file
// exactly; otherwise only the header checks run.
TEST(BuiltinFont, IsTheInstalledTrueTypeFile) {
  tessel3::ByteSpan font = tessel3::builtin_font();
  ASSERT_EQ(font.size(), 1924864u);
  EXPECT_EQ(font[0], 0x00);
  EXPECT_EQ(font[1], 0x01);
  EXPECT_EQ(font[2], 0x00);
  EXPECT_EQ(font[3], 0x00);
  const char* installed = "/usr/share/fonts/truetype/motoya-l-cedar/MTLc3m.ttf";
  if (std::filesystem::exists(installed)) {
    Bytes file = fixtures::read_file(installed);
    EXPECT_TRUE(std::equal(font.begin(), font.end(), file.begin(), file.end()));
  }
}

TEST(EmbeddedAsset, BuiltinLookupIgnoresNameCaseButNotSubdir) {
  // With no asset folder given, the lookup goes straight to built-in data, and a name that differs
  // from the built-in one only in letter case still matches.
  auto font = tessel3::open_embedded_asset(std::nullopt, "fonts", "mtlc3M.TTF");
  ASSERT_TRUE(font);
  EXPECT_FALSE(font->from_file());
  EXPECT_EQ(font->data(), tessel3::builtin_font().data());  // served in place, not copied
  EXPECT_EQ(font->size(), 1924864u);

  // Upper-casing only ASCII a–z turns the first built-in table name into a case variant, to show
  // that table lookups ignore case too.
  auto first = tessel3::builtin_mda_table().front();
  std::string upper(first.name);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = char(c - 0x20);
  auto mda = tessel3::open_embedded_asset(std::nullopt, "mda", upper);
  ASSERT_TRUE(mda);
  EXPECT_EQ(mda->data(), first.bytes.data());
  EXPECT_EQ(mda->size(), first.bytes.size());

  // The subfolder name must match exactly, unlike the file name. Each built-in name is found only
  // under its own subfolder, and an unknown name gives nothing.
  EXPECT_FALSE(tessel3::open_embedded_asset(std::nullopt, "MDA", first.name));
  EXPECT_FALSE(tessel3::open_embedded_asset(std::nullopt, "Fonts", "MTLc3m.ttf"));
  EXPECT_FALSE(tessel3::open_embedded_asset(std::nullopt, "mda", "MTLc3m.ttf"));
  EXPECT_FALSE(tessel3::open_embedded_asset(std::nullopt, "fonts", first.name));
  EXPECT_FALSE(tessel3::open_embedded_asset(std::nullopt, "mda", "nosuch.mda"));
}

// A readable file in the asset folder wins over built-in data of the same name.
TEST(EmbeddedAsset, FileInAssetFolderTakesPrecedence) {
  fixtures::TempDir dir;
  dir.write("fonts/MTLc3m.ttf", "not really a font");
  auto got = tessel3::open_embedded_asset(dir.path(), "fonts", "MTLc3m.ttf");
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->from_file());
  EXPECT_EQ(Bytes(got->bytes().begin(), got->bytes().end()), fixtures::read_file(dir.join("fonts/MTLc3m.ttf")));
  // The file name is used as written: another case falls back to built-in.
  auto other = tessel3::open_embedded_asset(dir.path(), "fonts", "mtlc3m.ttf");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->from_file());
  // A folder of that name cannot be read as a file: built-in data.
  dir.mkdir("mda/" + std::string(tessel3::builtin_mda_table()[0].name));
  auto mda = tessel3::open_embedded_asset(dir.path(), "mda", tessel3::builtin_mda_table()[0].name);
  ASSERT_TRUE(mda);
  EXPECT_FALSE(mda->from_file());
  // Copies share the file bytes.
  auto copy = *got;
  EXPECT_EQ(copy.data(), got->data());
}

// Each name climbs out, names the folder itself, is empty, reaches a nested path with either
// separator, is absolute, or holds an embedded NUL (the explicit lengths 12 and 3 keep the NUL and
// the bytes after it). All are refused by both the name check and the lookup, even where a
// matching file exists.
TEST(EmbeddedAsset, NamesThatCouldLeaveTheFolderAreRefused) {
  fixtures::TempDir dir;
  dir.write("secret.txt", "outside the subfolder");
  dir.write("fonts/inner/x.ttf", "nested");
  dir.write("fonts/..x", "dots inside a name are fine");
  const std::string cases[] = {
      "../secret.txt", "..", ".", "", "inner/x.ttf", "inner\\x.ttf", dir.join("secret.txt"),
      std::string("MTLc3m.ttf\0x", 12), std::string("..\0", 3),
  };
  for (const std::string& name : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(tessel3::is_plain_asset_name(name));
    EXPECT_FALSE(tessel3::open_embedded_asset(dir.path(), "fonts", name));
  }
  // Dots inside a name are allowed. The subfolder argument is checked as well, so ".." or a nested
  // path there is refused.
  EXPECT_TRUE(tessel3::open_embedded_asset(dir.path(), "fonts", "..x"));
  EXPECT_FALSE(tessel3::open_embedded_asset(dir.path(), "..", "secret.txt"));
  EXPECT_FALSE(tessel3::open_embedded_asset(dir.path(), "fonts/inner", "x.ttf"));
}

}  // namespace
