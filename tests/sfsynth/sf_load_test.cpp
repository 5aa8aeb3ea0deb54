// Loading: error codes for missing, malformed and truncated files, and the
// handling of bad table indices and sample points inside otherwise good fonts.
#include <sys/stat.h>

#include <cstring>

#include "core/bytes.h"
#include "sf_test_util.h"

namespace sftest {
namespace {

using fixtures::SfFontSpec;
using fixtures::TempDir;

std::vector<uint8_t> sine_font() { return fixtures::build_sf2(fixtures::sf_sine_font({{0, 0}})); }

TEST(SfLoad, ArgumentAndFileErrors) {
  TempDir dir;
  int err = -1;
  EXPECT_EQ(sf_load_file(nullptr, 0, &err), nullptr);
  EXPECT_EQ(err, SF_ERR_INVALID);
  EXPECT_EQ(sf_load_file("", 0, &err), nullptr);
  EXPECT_EQ(err, SF_ERR_INVALID);
  EXPECT_EQ(sf_load_file(dir.join("absent.sf2").c_str(), 0, &err), nullptr);
  EXPECT_EQ(err, SF_ERR_MISSING);
  EXPECT_EQ(sf_load_file(dir.join("absent.sf2").c_str(), 0, nullptr), nullptr);  // null error pointer
  // Only regular files load: a named pipe must not block the caller in
  // open() (nobody writes to it), and a folder is refused the same way.
  const std::string fifo = dir.join("pipe.sf2");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(sf_load_file(fifo.c_str(), 0, &err), nullptr);
  EXPECT_EQ(err, SF_ERR_MISSING);
  EXPECT_EQ(sf_load_file(dir.path().c_str(), 0, &err), nullptr);
  EXPECT_EQ(err, SF_ERR_MISSING);
}

TEST(SfLoad, MalformedLayoutsAreUnsupported) {
  TempDir dir;
  const std::vector<uint8_t> good = sine_font();
  auto patched = [&](const char* tag, size_t delta, const char* with) {
    std::vector<uint8_t> f = good;
    size_t at = std::string_view(tag) == "RIFF" ? 0 : std::string_view(tag) == "sfbk" ? 8
                                                : fixtures::sf_chunk_data(f, tag) - 8 + delta;
    if (at + 4 <= f.size()) std::memcpy(f.data() + at, with, 4);
    return f;
  };
  auto riff_size = [&](uint32_t size) {
    std::vector<uint8_t> f = good;
    tessel3::set_u32_le(f, 4, size);
    return f;
  };
  auto shdr_size = [&](uint32_t size) {
    std::vector<uint8_t> f = good;
    tessel3::set_u32_le(f, fixtures::sf_chunk_data(f, "shdr") - 4, size);
    return f;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"11 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 11)},
      {"not RIFF", patched("RIFF", 0, "RIFX")},
      {"not sfbk", patched("sfbk", 0, "sfbx")},
      {"riff size past the end", riff_size(uint32_t(good.size()))},
      {"riff size below 24", riff_size(20)},
      {"no pdta", patched("pdta", 0, "xdta")},
      {"no smpl", patched("smpl", 0, "xmpl")},
      {"no shdr", patched("shdr", 0, "xhdr")},
      {"smpo chunk", patched("smpl", 0, "smpo")},
      {"shdr not a multiple of 46", shdr_size(46 * 2 + 2)},
      {"shdr below two records", shdr_size(46)},
      {"zeros", std::vector<uint8_t>(4096, 0)},
  };
  for (const Case& c : cases) {
    FontHandle h;
    load_bytes(dir, c.bytes, h);
    EXPECT_EQ(h.font, nullptr) << c.name;
    EXPECT_EQ(h.error, SF_ERR_UNSUPPORTED) << c.name;
  }
}

TEST(SfLoad, EveryTruncationIsRefusedCleanly) {
  TempDir dir;
  const std::vector<uint8_t> good = sine_font();
  for (size_t len = 0; len < good.size(); len += (len < 64 ? 1 : 7)) {
    FontHandle h;
    load_bytes(dir, std::vector<uint8_t>(good.begin(), good.begin() + long(len)), h);
    EXPECT_EQ(h.font, nullptr) << len;
    EXPECT_EQ(h.error, SF_ERR_UNSUPPORTED) << len;
  }
  FontHandle h;
  load_bytes(dir, good, h);
  ASSERT_NE(h.font, nullptr);
  EXPECT_EQ(h.error, SF_OK);
  SfFontInfo info{};
  ASSERT_TRUE(sf_font_info(h.font, &info));
  EXPECT_EQ(info.kind, 2);
  EXPECT_EQ(info.preset_count, 1);
  EXPECT_EQ(info.region_count, 1);
}

// Zones whose indices point outside their tables are skipped; the rest of the
// font stays usable. A font with no usable table at all is refused.
TEST(SfLoad, BadHydraIndicesSkipZones) {
  TempDir dir;
  SfFontSpec desc = fixtures::sf_sine_font({{0, 0}, {1, 0}});
  desc.instruments[0].zones.push_back({{}, 7});              // sample 7 does not exist
  desc.presets[1].zones = {{{}, 5}};                         // instrument 5 does not exist
  desc.instruments.push_back({"bad", {{{}, 0}}});
  FontHandle h;
  load_bytes(dir, fixtures::build_sf2(desc), h);
  ASSERT_NE(h.font, nullptr);
  SfFontInfo info{};
  sf_font_info(h.font, &info);
  EXPECT_EQ(info.preset_count, 2);
  EXPECT_EQ(info.region_count, 1);

  // Bag and generator indices past their tables.
  std::vector<uint8_t> f = fixtures::build_sf2(fixtures::sf_sine_font({{0, 0}, {1, 0}}));
  size_t phdr = fixtures::sf_chunk_data(f, "phdr");
  tessel3::set_u16_le(f, phdr + 38 + 24, 0x7FFF);  // preset 1 starts past pbag
  size_t ibag = fixtures::sf_chunk_data(f, "ibag");
  tessel3::set_u16_le(f, ibag + 4, 0xFFFF);  // terminal bag: generator index past igen
  FontHandle h2;
  load_bytes(dir, f, h2);
  ASSERT_NE(h2.font, nullptr);
  SynthHandle s(h2.font);
  for (int prog : {0, 1}) {
    s.send({0xC0, uint8_t(prog)});
    s.send({0x90, 69, 100});
    s.render(4096);
    s.send({0xB0, 120, 0});
  }
}

// Sample points from the header and from offset generators cannot reach
// outside the sample. The font holds a silent sample followed by a loud one;
// however far the offsets push, the silent sample's region stays silent.
TEST(SfLoad, SamplePointsAreClampedIntoTheSample) {
  TempDir dir;
  SfFontSpec desc;
  fixtures::SfSampleSpec quiet, loud;
  quiet.name = "quiet";
  quiet.data.assign(2000, 0);
  quiet.loop_start = 100;
  quiet.loop_end = 1900;
  loud.name = "loud";
  loud.data.assign(2000, 30000);
  desc.samples = {quiet, loud};
  using G = fixtures::SfGen;
  struct Case {
    const char* name;
    std::vector<G> gens;
  } cases[] = {
      {"end far past", {{fixtures::kSfGenEndCoarse, 10}, {fixtures::kSfGenEndOffset, 30000}}},
      {"start past end", {{fixtures::kSfGenStartCoarse, 3}}},
      {"start negative", {{fixtures::kSfGenStartOffset, uint16_t(-5000)}}},
      {"loop beyond end", {{fixtures::kSfGenSampleModes, 1}, {fixtures::kSfGenLoopEndOffset, 20000},
                           {fixtures::kSfGenLoopStartOffset, 19000}}},
      {"loop reversed", {{fixtures::kSfGenSampleModes, 3}, {fixtures::kSfGenLoopStartOffset, 1850}}},
      {"loop before start", {{fixtures::kSfGenSampleModes, 1}, {fixtures::kSfGenStartOffset, 1500}}},
  };
  for (const Case& c : cases) {
    desc.instruments = {{"i", {{c.gens, 0}}}};
    desc.presets = {{"p", 0, 0, {{{}, 0}}}};
    FontHandle h;
    load_bytes(dir, fixtures::build_sf2(desc), h);
    ASSERT_NE(h.font, nullptr) << c.name;
    SynthHandle s(h.font);
    for (int key : {0, 60, 127}) s.send({0x90, uint8_t(key), 127});
    std::vector<float> out = s.render(44100);
    EXPECT_EQ(rms(out), 0.0) << c.name;
  }

  // Header points outside the sample data are pulled in too.
  std::vector<uint8_t> f = fixtures::build_sf2(fixtures::sf_sine_font({{0, 0}}));
  size_t shdr = fixtures::sf_chunk_data(f, "shdr");
  tessel3::set_u32_le(f, shdr + 24, 0x7FFFFFFF);  // end
  tessel3::set_u32_le(f, shdr + 28, 0x7FFFFFF0);  // loop start
  tessel3::set_u32_le(f, shdr + 32, 0xFFFFFFFF);  // loop end
  FontHandle h;
  load_bytes(dir, f, h);
  ASSERT_NE(h.font, nullptr);
  SynthHandle s(h.font);
  s.send({0x90, 127, 127});
  s.render(44100);
}

// Sample data that cannot be used in place (odd position) is copied.
TEST(SfLoad, OddSampleDataIsCopied) {
  TempDir dir;
  std::vector<uint8_t> f = fixtures::build_sf2(fixtures::sf_sine_font({{0, 0}}));
  // Insert one byte into the INFO list before the sample data.
  size_t info = fixtures::sf_chunk_data(f, "LIST");  // first LIST: INFO
  uint32_t info_size = tessel3::get_u32_le(f, info - 4).value();
  f.insert(f.begin() + long(info + info_size), 0);
  tessel3::set_u32_le(f, info - 4, info_size + 1);
  tessel3::set_u32_le(f, 4, uint32_t(f.size() - 8));
  FontHandle h;
  load_bytes(dir, f, h);
  ASSERT_NE(h.font, nullptr) << h.error;
  SynthHandle s(h.font);
  s.send({0x90, 69, 127});
  EXPECT_GT(rms(s.render(4410), 441), 0.1);
}

}  // namespace
}  // namespace sftest
