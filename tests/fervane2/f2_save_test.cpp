// The fervane2 save file: layout, the round trip through Q 1000 and L 1000,
// the call stack, packed tile pages and the refused files.
#include "core/vorn/save_slot.h"
#include "f2_game.h"

using namespace f2test;

namespace {

// Reads a little-endian word, so b[at + 1] must exist.
uint16_t w16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// Marks the first and last index of each field and checks where each one lands: header words from
// 112, 777 variable words from 128, then string slots of 42 bytes from 1682.
TEST(F2Save, LayoutOfEveryField) {
  Fervane2State st;
  std::vector<uint16_t> vars(16384, 0);
  for (size_t i = 0; i < 777; ++i) vars[i] = uint16_t(i * 3 + 1);
  vars[777] = 0xBEEF;
  st.string_slots[0] = Bytes(45, 'x');
  st.string_slots[19] = {'e', 'n', 'd'};
  st.string_slots[20] = {'n', 'o'};
  st.map_block[0] = 0x11;
  st.map_block[1399] = 0x22;
  st.fill_tile = 0x33;
  st.extra_block[56] = 0x44;
  st.cells[0] = 0x1234;
  st.cells[9999] = 0x4321;
  st.overlay_a[5] = 6;
  st.overlay_b[9999] = 7;
  st.tile_pages[128 * 1024 + 1] = 0x1F;  // row 0, column 1
  st.tile_pages[191 * 1024 + 32 + 9] = 0x05;  // row 1, column 9
  const std::vector<CallFrame> stack = {{FrameKind::Page, 3, 0x0102}, {FrameKind::Label, 3, 0x0040},
                                        {FrameKind::Page, 7, 0x0200}};
  // The header values {5, 61, 4, 0x0345} land as words at 112, 116, 120 and 124.
  const Fervane2SaveImage img = fervane2_build_save(st, vars, {5, 61, 4, 0x0345}, stack);
  const Bytes& b = img.bytes;
  ASSERT_EQ(b.size(), 77838u);
  EXPECT_EQ(img.dropped_frames, 0u);
  const SaveHeader header = save_slot_header(3);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), b.begin()));
  EXPECT_EQ(w16(b, 112), 5);
  EXPECT_EQ(w16(b, 114), 0);
  EXPECT_EQ(w16(b, 116), 61);
  EXPECT_EQ(w16(b, 120), 4);
  EXPECT_EQ(w16(b, 124), 0x0345);
  EXPECT_EQ(w16(b, 128), 1);
  EXPECT_EQ(w16(b, 128 + 2 * 776), 776 * 3 + 1);
  // Slot 0 holds 45 bytes but only 40 are written; byte 40 stays zero, and the slot loads back as
  // 40 bytes.
  EXPECT_EQ(w16(b, 1682), 'x' | 'x' << 8);
  EXPECT_EQ(b[1682 + 39], 'x');
  EXPECT_EQ(b[1682 + 40], 0);
  EXPECT_EQ(b[1682 + 42 * 19], 'e');
  // Twenty slots of 42 bytes end at 1682 + 840 = 2522, so slot 20 ("no") is not stored.
  EXPECT_EQ(b[2522 - 1], 0) << "slot 20 ends before the frames";
  // The stack example: page frames (4, 0x0102) and (8, 0x0200), one label frame.
  EXPECT_EQ(w16(b, 2522), 4);
  // Page frames take 16 bytes each from 2522. The page is stored plus one (3 becomes 4, 7 becomes
  // 8), and the address sits 4 bytes in.
  EXPECT_EQ(w16(b, 2522 + 4), 0x0102);
  EXPECT_EQ(w16(b, 2538), 8);
  EXPECT_EQ(w16(b, 2538 + 4), 0x0200);
  // Byte 3034 counts the page frames. Label frames follow from 3035, 4 bytes each, and byte 3099
  // counts them.
  EXPECT_EQ(b[3034], 2);
  EXPECT_EQ(w16(b, 3035), 0x0040);
  EXPECT_EQ(b[3099], 1);
  EXPECT_EQ(b[3100], 0x11);
  EXPECT_EQ(b[3100 + 1399], 0x22);
  EXPECT_EQ(b[5012], 0x33);
  EXPECT_EQ(b[5013 + 56], 0x44);
  // cells take 10000 words from 5070, so overlay_a starts at 25070 and overlay_b at 35070, 10000
  // bytes each, and the tile pages start at 45070.
  EXPECT_EQ(w16(b, 5070), 0x1234);
  EXPECT_EQ(w16(b, 5070 + 2 * 9999), 0x4321);
  EXPECT_EQ(b[25070 + 5], 6);
  EXPECT_EQ(b[35070 + 9999], 7);
  // Pixel 0x1F at column 1: planes 0 to 3 hold bit 0x40 of byte 0; bit 4 is lost.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(b[45070 + 128 * k], 0x40) << k;
  // Page 191, row 1, column 9, value 5: planes 0 and 2, byte 4 * 1 + 1.
  const size_t p191 = 45070 + 63 * 512;
  // Page 191 lies 63 pages of 512 bytes past page 128. Row 1, column 9 is byte 4 * 1 + 9 / 8 = 5,
  // bit 0x40, and value 5 sets that bit in planes 0 and 2 only.
  EXPECT_EQ(b[p191 + 5], 0x40);
  EXPECT_EQ(b[p191 + 128 + 5], 0);
  EXPECT_EQ(b[p191 + 256 + 5], 0x40);

  // Back: page frames before label frames, the label on the saved page.
  Fervane2State back;
  std::vector<uint16_t> vars2(16384, 9);
  // vars2 starts as all 9s, so entries the reader leaves alone stay visible.
  auto loaded = fervane2_read_save(back, b, vars2);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->stack.size(), 3u);
  EXPECT_EQ(loaded->stack[0].word(), CallFrame({FrameKind::Page, 3, 0x0102}).word());
  EXPECT_EQ(loaded->stack[1].word(), CallFrame({FrameKind::Page, 7, 0x0200}).word());
  EXPECT_EQ(loaded->stack[2].kind, FrameKind::Label);
  // The label frame comes back after both page frames, with its page taken from header word 5 less
  // one.
  EXPECT_EQ(loaded->stack[2].page, 4u);
  EXPECT_EQ(loaded->stack[2].addr, 0x40u);
  EXPECT_EQ(vars2[776], 776 * 3 + 1);
  EXPECT_EQ(vars2[777], 9) << "variables above 776 are not in the file";
  EXPECT_EQ(back.string_slots[0], Bytes(40, 'x'));
  // 0x1F comes back as 0x0F, because the four planes keep bits 0 to 3 only.
  EXPECT_EQ(back.tile_pages[128 * 1024 + 1], 0x0F);
  EXPECT_EQ(back.tile_pages[191 * 1024 + 32 + 9], 5);
  EXPECT_EQ(back.cells, st.cells);
  EXPECT_EQ(back.overlay_a, st.overlay_a);
  EXPECT_EQ(back.overlay_b, st.overlay_b);
  EXPECT_EQ(back.map_block, st.map_block);
  EXPECT_EQ(back.extra_block, st.extra_block);
  EXPECT_EQ(back.fill_tile, 0x33);
}

// 41 page frames and 20 label frames go in. The file keeps 32 and 16, so 9 + 4 are dropped.
TEST(F2Save, SlotsPagesAboveByteAndDroppedFrames) {
  Fervane2State st;
  std::vector<uint16_t> vars(16384, 0);
  std::vector<CallFrame> stack;
  // Page 300 does not fit in a byte, yet it comes back whole.
  stack.push_back({FrameKind::Page, 300, 0x10});
  for (int i = 0; i < 40; ++i) stack.push_back({FrameKind::Page, 1, uint64_t(i)});
  for (int i = 0; i < 20; ++i) stack.push_back({FrameKind::Label, 1, uint64_t(i)});
  Fervane2SaveImage img = fervane2_build_save(st, vars, {1, 0, 0, 2}, stack);
  EXPECT_EQ(img.dropped_frames, 9u + 4u);
  EXPECT_EQ(img.bytes[3034], 32);
  EXPECT_EQ(img.bytes[3099], 16);
  // A slot with a zero byte at 10 loads back as 10 bytes.
  img.bytes[1682 + 42 * 3] = 'q';
  img.bytes[1682 + 42 * 3 + 9] = 'r';
  img.bytes[1682 + 42 * 3 + 11] = 's';
  for (int i = 1; i < 9; ++i) img.bytes[size_t(1682 + 42 * 3 + i)] = 'm';
  Fervane2State back;
  // Slot 25 lies past the 20 stored slots, and its contents must survive the load.
  back.string_slots[25] = {'k'};
  auto loaded = fervane2_read_save(back, img.bytes, vars);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->stack[0].page, 300u) << "pages above 255 come back whole";
  EXPECT_EQ(back.string_slots[3].size(), 10u);
  EXPECT_EQ(back.string_slots[25], Bytes{'k'}) << "slots 21 to 30 keep their contents";
  // An image one byte short is refused.
  Bytes short_file(img.bytes.begin(), img.bytes.end() - 1);
  EXPECT_FALSE(fervane2_read_save(back, short_file, vars));
}

// Q 1000 saves, P 3 runs, and L 1000 loads and resumes at the address word Q stored at 124, which
// is the P 3 again. A fresh engine then loads the same file, starting at the L.
TEST(F2Save, QAndLRoundTripIntoTheSameAndAFreshEngine) {
  PageAsm p(ExprGen::Tes3);
  p.cmd('Q', {1000}).cmd('P', {3}).label("l").cmd('L', {1000}).cmd('P', {4}).raw("C");
  const Bytes page0 = p.build();
  F2Game g({page0}, true, false);
  ASSERT_TRUE(g.ctx);
  g.c().variables[5] = 55;
  g.c().variables[776] = 0x1234;
  g.st().string_slots[0] = {'n', 'a', 'm', 'e'};
  g.st().cells[42] = 0x2A2A;
  g.st().last_cg = 77;
  // The save goes into saves, not the game folder. Page 0 is stored as 1, and last_cg 77 is stored
  // at 116.
  g.steps(1);
  EXPECT_EQ(g.c().save_writes, 1u);
  const std::string path = g.saves.join("PSLEEP.DAT");
  const Bytes file = fixtures::read_file(path);
  ASSERT_EQ(file.size(), 77838u);
  EXPECT_FALSE(fixtures::file_exists(g.dir.join("PSLEEP.DAT")));
  EXPECT_EQ(w16(file, 112), 1);
  EXPECT_EQ(w16(file, 116), 77);
  EXPECT_EQ(w16(file, 120), 0) << "no music plays";
  const uint64_t after_q = w16(file, 124);
  // Change things, then load back into the same engine.
  g.c().variables[5] = 0;
  g.st().cells[42] = 0;
  g.st().pad_shown = 1;
  g.steps(2);
  EXPECT_EQ(g.var(0), 255);
  EXPECT_EQ(g.var(5), 55);
  EXPECT_EQ(g.st().cells[42], 0x2A2A);
  EXPECT_EQ(g.st().pad_shown, 0);
  EXPECT_EQ(g.st().status_dirty, 1);
  EXPECT_EQ(g.c().window_bg_colour, 0x34);
  EXPECT_EQ(g.c().scenario.addr, after_q);
  // A music word of 0 starts nothing.
  EXPECT_TRUE(g.sound->calls.empty());
  // The next command is the P 3 after Q.
  g.steps(1);
  EXPECT_EQ(g.c().text_colour, 3);

  // A fresh engine over the same save folder.
  F2Game fresh({page0}, false, false);
  ASSERT_TRUE(fresh.ctx);
  // Patching word 120 to 9 makes the fresh engine's load call play_music 9 once.
  Bytes with_music = file;
  with_music[120] = 9;
  g.saves.write("PSLEEP.DAT", with_music);
  // The fresh engine reads the first game's save folder once its directory cache is refreshed.
  fresh.c().fs->save_root = g.saves.path();
  refresh_dir_cache(fresh.c().fs->save_root, fresh.c().fs->save_cache);
  fresh.c().scenario.jump(p.address_of("l"));
  fresh.steps(1);
  EXPECT_EQ(fresh.var(0), 255);
  EXPECT_EQ(fresh.var(5), 55);
  EXPECT_EQ(fresh.st().string_slots[0], (Bytes{'n', 'a', 'm', 'e'}));
  EXPECT_EQ(fresh.st().last_cg, 77);
  EXPECT_EQ(fresh.c().scenario.addr, after_q);
  ASSERT_EQ(fresh.sound->calls.size(), 1u);
  EXPECT_EQ(fresh.sound->calls[0], "play_music 9");
}

// Each case is loaded into the same engine from label l. Only the 80,000-byte file loads, giving
// V0 = 255 and variable 10 = 3 from the image. A refused file leaves V0 = 0, variable 10 at 1 and
// the page unchanged.
TEST(F2Save, RefusedFilesAndOtherNumbers) {
  PageAsm p(ExprGen::Tes3);
  p.label("l").cmd('L', {1000}).raw("C");
  p.label("q").cmd('Q', {999}).cmd('Q', {999}).cmd('L', {7});
  F2Game g({p.build()}, false, false);
  ASSERT_TRUE(g.ctx);
  Fervane2State st;
  std::vector<uint16_t> vars(16384, 3);
  Bytes image = fervane2_build_save(st, vars, {1, 0, 0, 2}, {}).bytes;
  fixtures::TempDir& saves = g.saves;
  struct Case {
    const char* what;
    Bytes bytes;
    uint16_t v0;
    const char* warning;
  };
  Bytes short_file(image.begin(), image.end() - 1);
  Bytes long_file = image;
  // Extra bytes past a whole image do not stop the load.
  long_file.resize(80000, 0xEE);
  Bytes bad_page = image;
  // Word 112 of 50 names page 49 (stored plus one), which this game lacks.
  bad_page[112] = 50;  // page 49 does not exist
  Bytes bad_addr = image;
  // The address word becomes 0x7FF0, past the end of the page.
  bad_addr[124] = 0xF0;
  bad_addr[125] = 0x7F;
  const Case cases[] = {{"77,837 bytes", short_file, 0, nullptr},
                        {"80,000 bytes", long_file, 255, nullptr},
                        {"missing page", bad_page, 0, "PSLEEP.DAT is damaged"},
                        {"address past the page", bad_addr, 0, "PSLEEP.DAT is damaged"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    saves.write("PSLEEP.DAT", c.bytes);
    refresh_dir_cache(g.c().fs->save_root, g.c().fs->save_cache);
    g.c().warnings.clear();
    g.c().variables[0] = 77;
    g.c().variables[10] = 1;
    const uint64_t page = g.c().scenario.page;
    g.c().scenario.jump(p.address_of("l"));
    g.steps(1);
    EXPECT_EQ(g.var(0), c.v0);
    EXPECT_EQ(g.var(10), c.v0 == 255 ? 3 : 1);
    EXPECT_EQ(g.c().scenario.page, page);
    if (c.warning) {
      ASSERT_EQ(g.c().warnings.size(), 1u);
      EXPECT_EQ(g.c().warnings[0], c.warning);
    }
  }
  // Other numbers are not handled. Q 999 runs twice yet its entry reads 1, and L 7 is recorded
  // too.
  g.c().scenario.jump(p.address_of("q"));
  g.steps(3);
  EXPECT_EQ(g.c().unimplemented.at("Q 999"), 1u);
  EXPECT_EQ(g.c().unimplemented.count("L 7"), 1u);
}

}  // namespace
