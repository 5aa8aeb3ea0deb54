// The tarlow_vesk save file: Q and L, every field at its offset, call-stack
// limits, damaged and short files, and the single-variable read of Y 82.
#include <filesystem>

#include "core/vorn/save_slot.h"
#include "tarlow_vesk/tv_support.h"

using namespace tessel3;
using namespace tv;
namespace ts = tessel3::tarlow_save;

namespace {

// Page 0: Q n (or L n) then padding, so the address after it lies inside.
Bytes command_page(char letter, uint32_t n) {
  // The command is followed by 16 padding bytes, so the address that resumes after it is inside
  // the page.
  PageAsm a(ExprGen::Tes3);
  cmd(a, letter, {n});
  for (int i = 0; i < 16; ++i) a.u8(0x20);
  return a.build();
}

// This reads a 16-bit little-endian word.
uint16_t word(const Bytes& f, size_t at) { return uint16_t(f[at] | (f[at + 1] << 8)); }

Bytes read_save(const Game& g, char letter) {
  // Slot n maps to letter 'A' + n - 1, as used here: Q 1 writes A, Q 3 writes C, and slot 4 is D.
  return fixtures::read_file(g.saves.path() + "/ASLEEP_" + std::string(1, letter) + ".DAT");
}

// A state with every saved field set to something recognisable.
void prepare(Game& g) {
  Interpreter& c = *g.ctx;
  TarlowVeskState& st = g.st();
  // V0 to V767 get 3i + 1, so each value shows its index. The 768 saved variables take 1536 bytes
  // from offset 148, ending where the status words start at 1684.
  for (size_t i = 0; i < 768; ++i) c.variables[i] = uint16_t(i * 3 + 1);
  c.variables[768] = 4242;  // beyond the saved area
  ASSERT_TRUE(tarlow_vesk_select_map(st, c, 2));
  st.cg_numbers = {uint32_t(fixtures::kTarlowFigureCg), uint32_t(fixtures::kTarlowSheetCg[0]), 0,
                   uint32_t(fixtures::kTarlowSheetCg[2])};
  // speed is stored in 16 bits: 0x10005 is saved as 5 and loaded back as 5.
  st.view_x = 33, st.view_y = 44, st.speed = 0x10005;
  // Block b is filled with b + 1, so any byte found in the file shows which block it came from.
  for (size_t b = 0; b < 61; ++b) st.map_blocks[b].fill(uint8_t(b + 1));
  st.fill_tile = 0x2A;
  c.menu_text_size = 18, c.text_size = 22, c.graphics->bank_override = 3;
  c.text_colour = 1, c.menu_text_colour = 2, c.menu_frame_colour = 3, c.menu_bg_colour = 4;
  c.window_frame_colour = 5, c.window_bg_colour = 6;
  // Register 0 gets 30 bytes, but a string slot keeps only 21, so the file and the reload both
  // truncate it.
  c.string_registers[0] = Bytes(30, 'a');
  c.string_registers[9] = {'x', 'y'};
  // Label and page frames are interleaved here. The file stores each kind in its own table.
  c.scenario.stack = {{FrameKind::Label, 0, 0x111}, {FrameKind::Page, 300, 0x222}, {FrameKind::Label, 5, 0x333}};
}

TEST(TarlowVeskSave, EveryFieldAtItsOffsetAndBack) {
  Game g({command_page('Q', 3), command_page('L', 3)});
  ASSERT_TRUE(g.ctx);
  prepare(g);
  const uint64_t writes = g.ctx->save_writes;
  g.steps(1);
  EXPECT_EQ(g.var(0), 1);
  EXPECT_EQ(g.ctx->save_writes, writes + 1);
  const Bytes f = read_save(g, 'C');
  ASSERT_EQ(f.size(), 89005u);
  // The first 112 bytes of a save are all zero.
  for (size_t i = 0; i < 112; ++i) ASSERT_EQ(f[i], 0) << i;
  EXPECT_EQ(word(f, ts::kPage), 1);
  EXPECT_EQ(word(f, ts::kMusic), 0) << "nothing plays under the recording manager";
  const uint16_t resume = word(f, ts::kAddress);
  EXPECT_EQ(resume, g.ctx->scenario.addr);
  EXPECT_EQ(word(f, 128), 2);
  EXPECT_EQ(word(f, 132), fixtures::kTarlowFigureCg);
  EXPECT_EQ(word(f, 136), fixtures::kTarlowSheetCg[0]);
  EXPECT_EQ(word(f, 140), 0);
  EXPECT_EQ(word(f, 144), fixtures::kTarlowSheetCg[2]);
  EXPECT_EQ(word(f, 148 + 2 * 767), 767 * 3 + 1);
  EXPECT_EQ(word(f, 148), 1) << "V0 is saved before Q sets it";
  const uint16_t status[9] = {18, 22, 3, 1, 2, 3, 4, 5, 6};
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(word(f, 1684 + 2 * i), status[i]) << i;
  // The label table has a count of 2, and its frames follow with return addresses 4 bytes apart,
  // in stack order.
  EXPECT_EQ(word(f, 1702), 2);
  EXPECT_EQ(word(f, 1704), 24726 + 8);
  EXPECT_EQ(word(f, 1708), 0x111);
  EXPECT_EQ(word(f, 1712), 0x333);
  EXPECT_EQ(word(f, 1836), 1);
  EXPECT_EQ(word(f, 1838), 24860 + 16);
  // A page frame is stored as page + 1, so page 300 becomes 301.
  EXPECT_EQ(word(f, 1842), 301);
  EXPECT_EQ(word(f, 1846), 0x222);
  EXPECT_EQ(f[1850], 2);
  EXPECT_EQ(word(f, 2866), 33);
  EXPECT_EQ(word(f, 2868), 44);
  EXPECT_EQ(word(f, 2870), 5);
  EXPECT_EQ(f[2872], 3) << "the current block is block 2";
  EXPECT_EQ(f[4271], 3);
  EXPECT_EQ(f[4272], 0);
  EXPECT_EQ(f[4784], 0x2A);
  // String registers start at 4785 in 22-byte slots. Byte 21 of slot 0 is zero because only 21
  // bytes are kept.
  EXPECT_EQ(f[4785], 'a');
  EXPECT_EQ(f[4785 + 20], 'a');
  EXPECT_EQ(f[4785 + 21], 0) << "a string keeps 21 bytes";
  EXPECT_EQ(f[4785 + 22 * 9], 'x');
  // Map blocks start at 5005 and take 1400 bytes each. Block 59's last byte is 60.
  EXPECT_EQ(f[5005], 1);
  EXPECT_EQ(f[5005 + 1400 * 59 + 1399], 60);

  // Load into the same engine after changing everything, and into a fresh one.
  for (int fresh = 0; fresh < 2; ++fresh) {
    SCOPED_TRACE(fresh ? "fresh engine" : "same engine");
    std::unique_ptr<Game> other;
    Game* t = &g;
    if (fresh) {
      other = std::make_unique<Game>(std::vector<Bytes>{command_page('Q', 3), command_page('L', 3)});
      Bytes patched = f;
      // Only the fresh engine gets music 7, so the last sound call shows the music word is read
      // from the file.
      patched[ts::kMusic] = 7;
      other->saves.write("ASLEEP_C.DAT", patched);
      t = other.get();
    } else {
      for (size_t i = 0; i < 768; ++i) t->var(i) = 0;
      t->st().map_blocks[2].fill(0);
      t->ctx->string_registers[0].clear();
      t->ctx->scenario.stack.clear();
    }
    t->goto_page(1);
    // overlay_b[5] is dirtied before loading, and the load resets it to 0xFF.
    t->st().overlay_b[5] = 1;
    t->steps(1);
    Interpreter& c = *t->ctx;
    TarlowVeskState& st = t->st();
    EXPECT_EQ(t->var(0), 0);
    EXPECT_EQ(t->var(767), 767 * 3 + 1);
    EXPECT_EQ(c.scenario.page, 0u);
    EXPECT_EQ(c.scenario.addr, resume);
    EXPECT_EQ(c.scenario.cmd_addr, resume);
    ASSERT_EQ(c.scenario.stack.size(), 3u);
    // The restored stack lists page frames before label frames. The original interleaving is not
    // kept.
    EXPECT_EQ(c.scenario.stack[0].kind, FrameKind::Page);
    EXPECT_EQ(c.scenario.stack[0].page, 300u) << "the whole page number";
    EXPECT_EQ(c.scenario.stack[0].addr, 0x222u);
    EXPECT_EQ(c.scenario.stack[1].kind, FrameKind::Label);
    EXPECT_EQ(c.scenario.stack[1].page, 0u);
    EXPECT_EQ(c.scenario.stack[2].addr, 0x333u);
    EXPECT_EQ(st.map_number, 2u);
    EXPECT_EQ(st.loaded_page, 2);
    EXPECT_EQ(st.cells[0], fixtures::tarlow_map_cell(2, 0, 0));
    EXPECT_EQ(st.view_x, 33);
    EXPECT_EQ(st.view_y, 44);
    EXPECT_EQ(st.speed, 5u);
    EXPECT_EQ(st.map_blocks[2][0], 3);
    EXPECT_EQ(st.map_blocks[59][0], 60);
    EXPECT_EQ(st.fill_tile, 255) << "the stored fill tile is not restored";
    EXPECT_EQ(st.overlay_b[5], 0xFF);
    EXPECT_EQ(st.redraw, 1);
    ASSERT_TRUE(st.sprite_cg);
    ASSERT_TRUE(st.tile_cgs[0]);
    EXPECT_FALSE(st.tile_cgs[1]);
    ASSERT_TRUE(st.tile_cgs[2]);
    EXPECT_EQ(c.menu_text_size, 18);
    EXPECT_EQ(c.text_size, 22);
    EXPECT_EQ(c.graphics->bank_override, 3);
    EXPECT_EQ(c.text_colour, 1);
    EXPECT_EQ(c.window_frame_colour, 5);
    EXPECT_EQ(c.window_bg_colour, 6);
    EXPECT_EQ(c.string_registers[0], Bytes(21, 'a'));
    EXPECT_EQ(c.string_registers[9], (Bytes{'x', 'y'}));
    EXPECT_EQ(t->sound->calls.back(), fresh ? "play_music 7" : "play_music 0");
  }
}

TEST(TarlowVeskSave, CallStackLimits) {
  Game g({command_page('Q', 1)});
  ASSERT_TRUE(g.ctx);
  auto frames = [](size_t labels, size_t pages) {
    std::vector<CallFrame> s;
    for (size_t i = 0; i < pages; ++i) s.push_back({FrameKind::Page, i, 10 + i});
    for (size_t i = 0; i < labels; ++i) s.push_back({FrameKind::Label, 0, 100 + i});
    return s;
  };
  // 32 label frames and 64 page frames is the most Q accepts. The last page entry, at 1842 + 16 *
  // 63, holds 63 + 1.
  g.ctx->scenario.stack = frames(32, 64);
  g.steps(1);
  EXPECT_EQ(g.var(0), 1);
  const Bytes f = read_save(g, 'A');
  EXPECT_EQ(word(f, 1702), 32);
  EXPECT_EQ(word(f, 1836), 64);
  EXPECT_EQ(word(f, 1842 + 16 * 63), 64);

  // The file is removed so that file_exists can show that a refused Q writes nothing.
  std::filesystem::remove(g.saves.path() + "/ASLEEP_A.DAT");
  // A 33rd label frame, or a 65th page frame below, turns Q into a command error naming the table
  // that overflowed.
  g.ctx->scenario.stack = frames(33, 1);
  g.run_page(command_page('Q', 1));
  VmResult r = g.step();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("label call stack too deep to save"), std::string::npos);
  EXPECT_FALSE(fixtures::file_exists(g.saves.path() + "/ASLEEP_A.DAT"));
  g.ctx->scenario.stack = frames(0, 65);
  g.run_page(command_page('Q', 1));
  r = g.step();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("page call stack too deep to save"), std::string::npos);
}

TEST(TarlowVeskSave, SlotNumbersOutsideTheRange) {
  // Slots 0 and 27 are out of range. Q sets V0 to 255 without writing a file or a warning. L 0 and
  // L of a missing slot likewise set V0 to 255.
  for (uint32_t n : {0u, 27u}) {
    Game g({command_page('Q', n)});
    g.steps(1);
    EXPECT_EQ(g.var(0), 255);
    EXPECT_TRUE(fixtures::list_dir(g.saves.path()).empty());
    EXPECT_TRUE(g.ctx->warnings.empty());
  }
  Game l({command_page('L', 0)});
  l.steps(1);
  EXPECT_EQ(l.var(0), 255);
  Game missing({command_page('L', 4)});
  missing.steps(1);
  EXPECT_EQ(missing.var(0), 255);
}

TEST(TarlowVeskSave, ShortLongAndDamagedFiles) {
  Game g({command_page('Q', 1), command_page('L', 1)});
  ASSERT_TRUE(g.ctx);
  g.steps(1);
  const Bytes good = read_save(g, 'A');
  ASSERT_EQ(good.size(), 89005u);
  struct Case {
    const char* name;
    std::function<Bytes()> file;
    bool loads;
    const char* warning;
  };
  const Case cases[] = {
      {"89,004 bytes", [&] { return Bytes(good.begin(), good.end() - 1); }, false,
       "save slot 1 is shorter than 89005 bytes"},
      {"89,006 bytes", [&] { Bytes b = good; b.push_back(9); return b; }, true, nullptr},
      {"missing page", [&] { Bytes b = good; b[112] = 40; return b; }, false, "save slot 1 is damaged"},
      {"address past the page", [&] { Bytes b = good; b[125] = 0x10; return b; }, false, "save slot 1 is damaged"},
      {"address 1", [&] { Bytes b = good; b[124] = 1, b[125] = 0; return b; }, false, "save slot 1 is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g.saves.write("ASLEEP_A.DAT", c.file());
    g.goto_page(1);
    // A frame, V5 and the page are set before each load, so a refused load can be seen to leave
    // them unchanged.
    g.ctx->scenario.stack = {{FrameKind::Label, 1, 77}};
    g.var(5) = 999;
    g.ctx->warnings.clear();
    g.steps(1);
    if (c.loads) {
      EXPECT_EQ(g.var(0), 0);
      EXPECT_EQ(g.var(5), 0);
      EXPECT_EQ(g.ctx->scenario.page, 0u);
    } else {
      EXPECT_EQ(g.var(0), 255);
      EXPECT_EQ(g.var(5), 999);
      EXPECT_EQ(g.ctx->scenario.page, 1u);
      ASSERT_EQ(g.ctx->scenario.stack.size(), 1u);
      ASSERT_FALSE(g.ctx->warnings.empty());
      EXPECT_EQ(g.ctx->warnings.back(), c.warning);
    }
  }
}

TEST(TarlowVeskSave, MissingCgAfterLoadIsACommandError) {
  Game g({command_page('Q', 2), command_page('L', 2)});
  ASSERT_TRUE(g.ctx);
  // CG page 150 is missing from the archive, so the L below fails after it has already replaced
  // the variables.
  g.st().cg_numbers[2] = 150;  // not in the archive
  g.var(9) = 4;
  g.steps(1);
  g.var(9) = 0;
  g.goto_page(1);
  VmResult r = g.step();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("map resource error: CG page 150 not available"), std::string::npos);
  EXPECT_EQ(g.var(9), 4) << "the variables are already replaced";
}

TEST(TarlowVeskSave, ReadSavedVariable) {
  Game g({command_page('Q', 2)});
  ASSERT_TRUE(g.ctx);
  g.var(100) = 1234;
  g.steps(1);
  // Y 82 reads variable i from the slot numbered by V0. Slot 2 gives the saved 1234. V0 = 0 and a
  // missing slot 3 both give 0. A short slot 4 file leaves the variable as it was.
  auto y82 = [&](uint16_t v0, uint16_t i) {
    g.var(0) = v0;
    tarlow_vesk_read_saved_var(*g.ctx, i);
  };
  g.var(100) = 5;
  y82(2, 100);
  EXPECT_EQ(g.var(100), 1234);
  y82(0, 100);
  EXPECT_EQ(g.var(100), 0);
  g.var(100) = 5;
  y82(3, 100);
  EXPECT_EQ(g.var(100), 0) << "no such file";
  g.saves.write("ASLEEP_D.DAT", Bytes(100, 1));
  g.var(100) = 5;
  y82(4, 100);
  EXPECT_EQ(g.var(100), 5) << "a present but short file leaves the variable";
  // Through the command: Y 82 reads its variable as a reference.
  PageAsm a(ExprGen::Tes3);
  // ref(100) passes variable 100 itself, so the command writes into V100 rather than using its
  // value.
  a.cmd('Y', {82, fixtures::Operand::ref(100)});
  g.run_page(a.build());
  g.var(0) = 2;
  g.var(100) = 7;
  g.steps(1);
  EXPECT_EQ(g.var(100), 1234);
}

}  // namespace
