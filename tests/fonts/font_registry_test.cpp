// The host's fallback-font registry and the fallback list built from it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "core/graphics/font.h"
#include "core/graphics/font_registry.h"
#include "fixtures/temp_dir.h"
#include "fonts_test_util.h"

using namespace tessel3;

using fonts_test::font_bytes;

namespace {

// The table shows how paths are compared component by component. Repeated separators, "."
// components and a trailing slash make no difference. A ".." is not resolved, so "/a/../b" differs
// from "/b". Case matters. A relative path never equals an absolute one, so "./a" differs from "a"
// as well as from "/a".
TEST(PathsEqual, ComponentComparison) {
  // One row: two paths and whether paths_equal must report them as the same.
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"/a/b.ttf", "/a/b.ttf", true},     {"/a/b.ttf", "/a//b.ttf", true},
      {"/a/b.ttf", "/a/./b.ttf", true},   {"/a/b/", "/a/b", true},
      {"//a/b", "/a/b", true},            {"a/b", "/a/b", false},
      {"./a", "a", false},                {"a/./b", "a/b", true},
      {"/a/../b", "/b", false},           {"/a/B.ttf", "/a/b.ttf", false},
      {"", "", true},                     {"/", "//", true},
  };
  // The streamed pair names the failing row in the failure message.
  for (const Case& c : cases) EXPECT_EQ(paths_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

// Only existing regular files are kept, in the order they were first registered. A link to a
// regular file counts as a file. Folders, links to folders, dangling links, missing files and the
// empty string are all rejected.
TEST(FallbackFontRegistry, KeepsExistingRegularFilesOnceInOrder) {
  // TempDir returns full paths from write, mkdir and symlink, so the expected values can be
  // compared directly with what the registry stores.
  fixtures::TempDir d;
  std::string a = d.write("a/one.ttf", "x");
  std::string b = d.write("b/two.ttf", "y");
  std::string dir = d.mkdir("folder");
  std::string link = d.symlink("link.ttf", a);
  std::string dir_link = d.symlink("dirlink", dir);
  // The link target is never created, so this link dangles.
  std::string dangling = d.symlink("dangling.ttf", d.join("nowhere.ttf"));

  FallbackFontRegistry r;
  // After a and b come three other spellings of a and a trailing-slash form of a. Then come five
  // paths that are not files, the link, and b again. Only a, b and the link survive, in that
  // order.
  for (std::string p : {a, b, d.path() + "/a//one.ttf", d.path() + "/./a/one.ttf", a + "/", dir,
                        dir_link, dangling, d.join("missing.ttf"), std::string(), link, b}) {
    r.register_font(p);
  }
  // A link is a different path: it is listed; the font list built from the
  // registry loads the file once (canonical paths, below).
  EXPECT_EQ(r.paths(), (std::vector<std::string>{a, b, link}));
}

// Eight threads register the same six files. Exactly six entries must result, so the duplicate
// check and the insert have to happen as one step under concurrency.
TEST(FallbackFontRegistry, ConcurrentRegistrationsStayUnique) {
  fixtures::TempDir d;
  std::vector<std::string> files;
  // The letters 'a' to 'f' give six distinct files.
  for (char c = 'a'; c < 'g'; ++c) files.push_back(d.write(std::string(1, c) + ".ttf", "x"));
  FallbackFontRegistry r;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each thread starts at a different file, (i + t) % 6, so collisions on one path happen at
      // different times in different threads.
      for (int i = 0; i < 6; ++i) r.register_font(files[(i + t) % 6]);
    });
  }
  for (auto& t : threads) t.join();
  // Only the count is checked, because the order depends on thread scheduling.
  EXPECT_EQ(r.paths().size(), 6u);
}

// For one candidate name, folders are tried in this order: the font folder itself, translation/
// beside it, engine/ beside it, then the font folder's own translation/ subfolder. The names are
// taken in order (CJK, then Korean CJK, then NotoSans), and within each name the folders follow
// that order. Only the first six results are compared.
TEST(FallbackFontCandidates, HostFolderOrder) {
  fixtures::TempDir d;
  std::string font_dir = d.mkdir("files/fonts");
  const char* cjk = "NotoSansCJK-Regular.ttc";
  const char* kr = "NotoSansCJKkr-Regular.otf";
  const char* sans = "NotoSans-Regular.ttf";
  std::vector<std::string> expect = {
      d.write(std::string("files/fonts/") + cjk, "x"),
      d.write(std::string("files/translation/") + cjk, "x"),
      d.write(std::string("files/engine/") + cjk, "x"),
      d.write(std::string("files/fonts/translation/") + cjk, "x"),
      d.write(std::string("files/engine/") + kr, "x"),
      d.write(std::string("files/fonts/") + sans, "x"),
  };
  // A folder that carries a candidate's name is not a candidate, so it does not appear in the
  // expected list.
  d.mkdir(std::string("files/translation/") + sans);  // a folder: skipped
  // A file whose name is not a candidate name must not show up among the first six results.
  d.write("files/fonts/Unlisted.ttf", "x");
  std::vector<std::string> got = fallback_font_candidates(font_dir);
  ASSERT_GE(got.size(), expect.size());
  got.resize(expect.size());
  EXPECT_EQ(got, expect);
}

// For the relative folder "fonts" the parent is empty. The sibling folders therefore come out as
// "translation/..." and "engine/..." with no leading separator.
TEST(FallbackFontCandidates, RelativeFolderHasEmptyParent) {
  fixtures::TempDir d;
  d.write("fonts/NotoSans-Regular.ttf", "x");
  d.write("translation/NotoSans-Regular.ttf", "x");
  d.write("engine/NotoSans-Regular.ttf", "x");
  d.write("fonts/translation/NotoSans-Regular.ttf", "x");
  // The working directory is saved and changed, so the relative results resolve inside the temp
  // folder.
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(d.path().c_str()), 0);
  std::vector<std::string> got = fallback_font_candidates(std::string("fonts"));
  // The old directory is restored before any expectation that could fail, so a failure does not
  // leave the process in the temp folder.
  ASSERT_EQ(chdir(old), 0);
  // Taking the minimum keeps a shorter result from being padded with empty strings before the
  // comparison.
  got.resize(std::min<size_t>(got.size(), 4));
  EXPECT_EQ(got, (std::vector<std::string>{"fonts/NotoSans-Regular.ttf", "translation/NotoSans-Regular.ttf",
                                           "engine/NotoSans-Regular.ttf",
                                           "fonts/translation/NotoSans-Regular.ttf"}));
}

// Each test font is built with its own units-per-em, so this list of values shows which file each
// handle came from. A font with no value reads as 0.
std::vector<int> upems(const std::vector<FontHandle>& fonts) {
  std::vector<int> out;
  for (const FontHandle& f : fonts) out.push_back(f->units_per_em().value_or(0));
  return out;
}

// Fonts come first from registrations, then from the asset folder, then from the fixed paths. A
// file already loaded under any spelling or through a link is not loaded again.
TEST(BuildFallbackFonts, OrderAndCanonicalDeduplication) {
  fixtures::TempDir d;
  // Registered: one font under three spellings (a link, a doubled separator),
  // a directory and a file that is not a font.
  std::string reg = d.write("host/reg.ttf", font_bytes(1100));
  std::string reg_link = d.symlink("host/alias.ttf", reg);
  std::string not_font = d.write("host/broken.ttf", "nope");
  // register_fallback_font takes no registry argument, and its registrations outlive this test. So
  // the current count is measured first, and the new font is expected right after it.
  const std::vector<FontHandle> before = build_fallback_fonts_from(std::nullopt, {});
  // There are five registrations: reg under three spellings, a folder and a file that does not
  // parse. Together they add exactly one font (upem 1100).
  for (std::string p : {reg, reg_link, d.path() + "/host//reg.ttf", d.mkdir("host/dir.ttf"), not_font}) {
    register_fallback_font(p);
  }
  // The index just past the registered fonts, where the asset fonts begin.
  const size_t registered = before.size() + 1;

  // The asset folder holds NotoSans (1000), CJK inside fonts/ (2000), CJK directly in the folder
  // (3000) and Naskh Arabic (1500).
  std::string extra = d.mkdir("assets");
  d.write("assets/NotoSans-Regular.ttf", font_bytes(1000));
  d.write("assets/fonts/NotoSansCJK-Regular.ttc", font_bytes(2000));
  d.write("assets/NotoSansCJK-Regular.ttc", font_bytes(3000));
  d.write("assets/NotoNaskhArabic-Regular.ttf", font_bytes(1500));
  // Fixed paths: an already-loaded file through a link, a folder, a font.
  std::string again = d.symlink("again.ttf", d.join("assets/NotoSans-Regular.ttf"));
  std::string fixed_font = d.write("fixed.ttf", font_bytes(4000));
  // Of the fixed paths, "again" duplicates NotoSans through a link, "extra" is a folder and "reg"
  // is already loaded. Only fixed_font (4000) adds a font.
  const char* fixed[] = {again.c_str(), extra.c_str(), fixed_font.c_str(), reg.c_str()};

  std::vector<FontHandle> fonts = build_fallback_fonts_from(extra, fixed);
  // Five new fonts: four from the asset folder and one from the fixed paths.
  ASSERT_EQ(fonts.size(), registered + 5);
  std::vector<int> got = upems(fonts);
  EXPECT_EQ(got[registered - 1], 1100);
  // The asset fonts load in the order 2000, 3000, 1500, 1000: CJK inside fonts/ before CJK at the
  // top level, then Arabic, then NotoSans.
  EXPECT_EQ(std::vector<int>(got.begin() + long(registered), got.end()),
            (std::vector<int>{2000, 3000, 1500, 1000, 4000}));

  // Without an extra folder only registrations and fixed paths count.
  EXPECT_EQ(upems(build_fallback_fonts_from(std::nullopt, fixed)).back(), 4000);
}

// An empty folder string differs from std::nullopt: it makes every candidate a relative path,
// looked up in the working directory.
TEST(BuildFallbackFonts, EmptyAssetFolderNamesTheCurrentFolder) {
  // An empty folder joined with a name is the name itself (a relative path),
  // never a path at the file-system root.
  fixtures::TempDir d;
  d.write("fonts/NotoSans-Regular.ttf", font_bytes(1000));
  d.write("NotoSansArabic-Regular.ttf", font_bytes(1500));
  // Baseline: the fonts present with no asset folder and no fixed paths.
  const size_t registered = build_fallback_fonts_from(std::nullopt, {}).size();
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(d.path().c_str()), 0);
  // An empty string, not std::nullopt. After the chdir, the Arabic file (1500) and fonts/NotoSans
  // (1000) are found, in that order.
  std::vector<FontHandle> fonts = build_fallback_fonts_from(std::string(), {});
  ASSERT_EQ(chdir(old), 0);
  ASSERT_EQ(fonts.size(), registered + 2);
  std::vector<int> got = upems(fonts);
  EXPECT_EQ(std::vector<int>(got.begin() + long(registered), got.end()), (std::vector<int>{1500, 1000}));
}

// The fixed list has 18 entries. It starts with a macOS system font and ends with the DejaVu Sans
// path.
TEST(BuildFallbackFonts, FixedPathListIsTheDeviceFonts) {
  auto paths = fixed_fallback_font_paths();
  ASSERT_EQ(paths.size(), 18u);
  EXPECT_STREQ(paths.front(), "/System/Library/Fonts/AppleSDGothicNeo.ttc");
  EXPECT_STREQ(paths.back(), fonts_test::kDejaVuSans);
  // On this machine DejaVu Sans is installed, so the real list ends with it.
  std::vector<FontHandle> fonts = build_fallback_fonts(std::nullopt);
  ASSERT_FALSE(fonts.empty());
  // Glyph index 0 is the missing glyph, so a nonzero index shows that the last fallback covers
  // Hebrew alef (U+05D0).
  EXPECT_NE(fonts.back()->glyph_index(0x05D0), 0u);
}

}  // namespace
