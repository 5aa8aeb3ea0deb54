// Generic save slots: a slot written while a scenario runs (page 3, address
// 0x0123) with its exact bytes, loaded back into the same and into a fresh
// engine; short files with their 0xFF padding; damaged and foreign files
// refused with the state unchanged; the field encodings; a failed write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/rune/sound_manager.h"
#include "core/vorn/save_slot.h"
#include "core/vorn/vorn.h"
#include "fixtures/menus_game.h"

using namespace tessel3;
using fixtures::end_run;
using fixtures::Expr;
using fixtures::ExprGen;
using fixtures::MenusGame;
using fixtures::PageAsm;

namespace {

// The cursor stands at this address while page 3 waits for the key. The slot is written here, and
// a load must put both addr and cmd_addr back on it.
constexpr uint16_t kSaveAddr = 0x0123;

// Page 0 sets variable 10 and calls page 3. Page 3 waits for
// a key with 'A' at 0x0122, so the cursor stands at 0x0123 during the wait;
// from there it sets variable 11 and ends.
std::vector<Bytes> save_scenario() {
  PageAsm p0(ExprGen::Tes3);
  p0.assign(10, Expr::num(1234)).page_call(Expr::num(3));
  end_run(p0);
  PageAsm p3(ExprGen::Tes3);
  p3.label_jump_addr(kSaveAddr - 1);
  while (p3.here() < kSaveAddr - 1) p3.u8(0);
  // Zero bytes fill the page up to 0x0122, so the key wait sits there; the next check confirms
  // that it takes one byte and leaves here() at 0x0123.
  p3.wait_key();
  EXPECT_EQ(p3.here(), kSaveAddr);
  p3.assign(11, Expr::num(4321));
  end_run(p3);
  // Pages 1 and 2 are empty, so p3 lands at index 3, the page that page_call(3) reaches.
  return {p0.build(), {}, {}, p3.build()};
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads a little-endian word: bytes 0x23, 0x01 at off give 0x0123. off + 1 must lie inside b.
uint16_t word_at(const Bytes& b, size_t off) { return uint16_t(b[off] | (b[off + 1] << 8)); }

// State a test sets before saving, so that every field carries a value.
void fill_state(Interpreter& c) {
  c.menu_text_size = 18;
  c.text_size = 20;
  c.graphics->bank_override = -1;
  c.text_colour = 1;
  c.menu_text_colour = 2;
  c.menu_frame_colour = 3;
  c.menu_bg_colour = 4;
  c.window_frame_colour = 5;
  c.window_bg_colour = 6;
  window_set_rect(c.menu_windows[1], 10, 20, 30, 40, true, false);
  window_set_rect(c.windows[9], 100, 200, 300, 400, false, true);
  c.string_registers[0] = Bytes{'h', 'e', 'l', 'l', 'o'};
  // The 30-byte register is longer than the slot's 22-byte string field, so saving it must cut it.
  c.string_registers[9] = Bytes(30, 'x');
  c.snapshots[0].strings[0] = Bytes{'s', '1'};
  c.snapshots[29].strings[9] = Bytes{'z'};
  c.snapshots[0].words[0] = 0xBEEF;
  c.snapshots[29].words[19] = 0x1234;
  // Variable i holds i * 3, so every saved value can be predicted: variable 7 reads 21, variable
  // 11 reads 33 and variable 99 reads 297.
  for (size_t i = 0; i < 512; ++i) c.variables[i] = uint16_t(i * 3);
}

// Everything a load may change, for before/after comparisons.
struct Observed {
  std::vector<uint16_t> variables;
  uint64_t page, addr, cmd_addr;
  size_t stack;
  int32_t menu_text_size, text_size, bank;
  std::array<uint8_t, 6> colours;
  std::vector<std::array<int32_t, 6>> windows;
  std::array<Bytes, 10> strings;
  std::vector<uint16_t> snapshot_words;
  int32_t music;

  bool operator==(const Observed&) const = default;
};

Observed observe(const Interpreter& c) {
  // The brace list follows the member order. windows and snapshot_words start empty here and are
  // filled by the loops below, menu windows first, each record flattened to its six fields.
  Observed o{c.variables, c.scenario.page, c.scenario.addr, c.scenario.cmd_addr, c.scenario.stack.size(),
             c.menu_text_size, c.text_size, c.graphics->bank_override,
             {c.text_colour, c.menu_text_colour, c.menu_frame_colour, c.menu_bg_colour, c.window_frame_colour,
              c.window_bg_colour},
             {}, c.string_registers, {}, c.sound->current_music()};
  for (const WindowSet* set : {&c.menu_windows, &c.windows}) {
    for (const WindowRecord& w : *set) o.windows.push_back({w.x1, w.y1, w.x2, w.y2, w.frame, w.save_background});
  }
  for (const SnapshotSlot& s : c.snapshots) o.snapshot_words.insert(o.snapshot_words.end(), s.words.begin(), s.words.end());
  return o;
}

// Runs the save scenario; the slot is written from the safepoint hook while
// 'A' waits on page 3 (as a host-side save would be).
struct SavedGame {
  MenusGame g{save_scenario(), 50, 3};
  bool write_result = false;
  Bytes image;

  SavedGame() {
    if (!g.ctx) return;
    fill_state(*g.ctx);
    bool saved = false;
    // The hook writes the slot once, at the first safepoint on page 3 at 0x0123. The flag saved
    // stops it from writing again at later safepoints there.
    g.ctx->safepoint_hook = [this, &saved](Interpreter& c, EngineHost&) {
      if (saved || c.scenario.page != 3 || c.scenario.addr != kSaveAddr) return false;
      saved = true;
      write_result = write_save_slot(c, 1, save_slot_header(3));
      return true;
    };
    fixtures::press(g.host, 500, 16);
    EXPECT_TRUE(fixtures::reached_end(g.run()));
    // The hook holds the local saved by reference, so it is cleared before the constructor returns
    // and never runs with that reference dangling.
    g.ctx->safepoint_hook = nullptr;
    image = read_file(g.saves.join("ASLEEP_A.DAT"));
  }
};

TEST(SaveSlot, SavedOnPage3At0123) {
  SavedGame s;
  ASSERT_TRUE(s.g.ctx);
  ASSERT_TRUE(s.write_result);
  const Bytes& b = s.image;
  // The layout is as follows. The header text runs up to byte 90, page + 1 sits at 112, music at
  // 120 and the address at 124. The 512 variable words span 128 to 1152, followed by sizes, bank
  // and colours. 16-byte menu window records start at 1170 and message window records at 1330.
  // 22-byte strings start at 1490, thirty 220-byte snapshot string blocks at 1710, and snapshot
  // words at 8310.
  ASSERT_EQ(b.size(), kSaveSlotSize);
  const std::string head = "This is save data for Tessel3  Kelpo [Win9x/NT40/2000/XP/CE] For VORN/ADV system";
  EXPECT_EQ(std::string(b.begin(), b.begin() + long(head.size())), head);
  for (size_t i = head.size(); i < 90; ++i) EXPECT_EQ(b[i], 0x20) << i;
  EXPECT_EQ(b[112], 0x04);  // page 3 + 1
  EXPECT_EQ(b[113], 0x00);
  EXPECT_EQ(b[124], 0x23);  // the address after the command
  EXPECT_EQ(b[125], 0x01);
  for (size_t off : {114, 116, 118, 122, 126}) EXPECT_EQ(word_at(b, off), 0) << off;
  EXPECT_EQ(word_at(b, 120), uint16_t(s.g.ctx->sound->current_music()));
  EXPECT_EQ(word_at(b, 128 + 2 * 7), 21);          // variable 7
  EXPECT_EQ(word_at(b, 128 + 2 * 10), 1234);       // set by the scenario
  EXPECT_EQ(word_at(b, 1152), 18);
  EXPECT_EQ(word_at(b, 1154), 20);
  EXPECT_EQ(word_at(b, 1156), 0);  // no bank override
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(word_at(b, 1158 + 2 * i), i + 1);
  // Menu window 2, then message window 10.
  const size_t mw2 = 1170 + 16;
  // Menu window index 1 starts 16 bytes past 1170. Its x1 at +0 is 10 and its y2 at +6 is 40.
  EXPECT_EQ(word_at(b, mw2), 10);
  EXPECT_EQ(word_at(b, mw2 + 6), 40);
  EXPECT_EQ(word_at(b, mw2 + 8), 0);   // save_background
  EXPECT_EQ(word_at(b, mw2 + 10), 1);  // frame
  // Message window index 9 starts at 1330 + 144 = 1474. y1 is at +2, save_background at +8 and
  // frame at +10, matching window_set_rect's last two arguments.
  const size_t w10 = 1330 + 9 * 16;
  EXPECT_EQ(word_at(b, w10 + 2), 200);
  EXPECT_EQ(word_at(b, w10 + 8), 1);
  EXPECT_EQ(word_at(b, w10 + 10), 0);
  // Strings: 5 bytes padded with 17 zeros; 30 bytes cut to 22.
  EXPECT_EQ(std::memcmp(&b[1490], "hello", 5), 0);
  for (size_t i = 5; i < 22; ++i) EXPECT_EQ(b[1490 + i], 0);
  for (size_t i = 0; i < 22; ++i) EXPECT_EQ(b[1490 + 9 * 22 + i], 'x');
  EXPECT_EQ(b[1710], 's');
  // Snapshot 29's string 9 lies at 1710 + 29 * 220 + 9 * 22 = 8288.
  EXPECT_EQ(b[1710 + 29 * 220 + 9 * 22], 'z');
  EXPECT_EQ(word_at(b, 8310), 0xBEEF);
  // Thirty snapshots of 20 words take 1200 bytes from 8310, so the last word sits at 9508.
  EXPECT_EQ(word_at(b, 8310 + 1200 - 2), 0x1234);
}

TEST(SaveSlot, LoadedBackContinuesAtTheSavedPlace) {
  SavedGame s;
  ASSERT_TRUE(s.g.ctx);
  Interpreter& c = *s.g.ctx;
  // Change what the slot holds, and keep the call stack as it is.
  const size_t stack = c.scenario.stack.size();
  // The one stack entry comes from page 0's page_call, and the load must leave it in place.
  ASSERT_EQ(stack, 1u);
  for (size_t i = 0; i < 512; ++i) c.variables[i] = 0;
  c.variables[600] = 66;  // not saved: stays
  c.string_registers[0].clear();
  c.graphics->bank_override = 7;
  // The load does not restore saved backgrounds, so this one stays empty afterwards.
  c.menu_windows[1].saved_background = Image{};
  window_set_rect(c.windows[9], 1, 1, 2, 2, true, true);
  ASSERT_TRUE(load_save_slot(c, 1));
  EXPECT_EQ(c.scenario.page, 3u);
  EXPECT_EQ(c.scenario.addr, kSaveAddr);
  EXPECT_EQ(c.scenario.cmd_addr, kSaveAddr);
  EXPECT_EQ(c.scenario.stack.size(), stack);
  EXPECT_EQ(c.variables[7], 21);
  EXPECT_EQ(c.variables[10], 1234);
  EXPECT_EQ(c.variables[11], 33);  // as saved, before the scenario set it
  EXPECT_EQ(c.variables[600], 66);
  EXPECT_EQ(c.graphics->bank_override, -1);
  EXPECT_EQ(c.string_registers[0], (Bytes{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(c.string_registers[9], Bytes(22, 'x'));
  EXPECT_FALSE(c.menu_windows[1].saved_background.has_value());
  EXPECT_EQ(c.windows[9].x1, 100);
  EXPECT_FALSE(c.windows[9].frame);
  EXPECT_TRUE(c.windows[9].save_background);
  // The scenario goes on from 0x0123.
  EXPECT_TRUE(fixtures::reached_end(s.g.run()));
  EXPECT_EQ(c.variables[11], 4321);

  // A fresh engine over the same game loads it too.
  MenusGame fresh(save_scenario(), 50, 3);
  ASSERT_TRUE(fresh.ctx);
  Bytes with_music = s.image;
  // Byte 120 is the low byte of the music word. With 5 there, the load ends in a play_music 5
  // call, which the recording manager set next captures.
  with_music[120] = 5;  // the saved music starts again
  fresh.ctx->sound = std::make_unique<RecordingSoundManager>();  // to see the music call
  fresh.saves.write("asleep_a.dat", with_music);  // names resolve case-insensitively
  // The file was written after the save cache was built, so the cache is refreshed before the load
  // looks the lowercase name up.
  refresh_dir_cache(fresh.ctx->fs->save_root, fresh.ctx->fs->save_cache);
  ASSERT_TRUE(load_save_slot(*fresh.ctx, 1));
  EXPECT_EQ(fresh.ctx->scenario.page, 3u);
  EXPECT_EQ(fresh.ctx->scenario.addr, kSaveAddr);
  EXPECT_EQ(fresh.ctx->variables[7], 21);
  EXPECT_EQ(fresh.ctx->variables[10], 1234);
  EXPECT_EQ(fresh.ctx->string_registers[9], Bytes(22, 'x'));
  // A fresh engine has no call stack, and the load adds none.
  EXPECT_TRUE(fresh.ctx->scenario.stack.empty());
  {
    auto* rec = dynamic_cast<RecordingSoundManager*>(fresh.ctx->sound.get());
    ASSERT_NE(rec, nullptr);
    ASSERT_FALSE(rec->calls.empty());
    EXPECT_EQ(rec->calls.back(), "play_music 5");
  }
  EXPECT_TRUE(fixtures::reached_end(fresh.run()));
  EXPECT_EQ(fresh.var(11), 4321);
}

TEST(SaveSlot, ShortFileReadsMissingBytesAs0xFF) {
  SavedGame s;
  ASSERT_TRUE(s.g.ctx);
  Interpreter& c = *s.g.ctx;
  // Cut in the middle of variable 100.
  Bytes cut(s.image.begin(), s.image.begin() + 128 + 2 * 100 + 1);
  // The cut file is 329 bytes: variable 100's low byte is present and its high byte is missing.
  s.g.saves.write("ASLEEP_B.DAT", cut);
  refresh_dir_cache(c.fs->save_root, c.fs->save_cache);
  c.variables[600] = 66;
  ASSERT_TRUE(load_save_slot(c, 2));
  EXPECT_EQ(c.scenario.page, 3u);
  EXPECT_EQ(c.scenario.addr, kSaveAddr);
  EXPECT_EQ(c.variables[99], 99 * 3);
  // Missing bytes read as 0xFF, so variable 100 keeps its low byte 300 & 0xFF = 0x2C and becomes
  // 0xFF2C.
  EXPECT_EQ(c.variables[100], 0xFF00 | ((100 * 3) & 0xFF));
  for (size_t i = 101; i < 512; ++i) ASSERT_EQ(c.variables[i], 0xFFFF) << i;
  EXPECT_EQ(c.variables[600], 66);
  EXPECT_EQ(c.menu_text_size, 0xFFFF);
  // A stored 0xFFFF is not 0, so it loads as 65535, not as -1.
  EXPECT_EQ(c.graphics->bank_override, 0xFFFF);
  EXPECT_EQ(c.text_colour, 0xFF);
  EXPECT_EQ(c.windows[0].x1, 0xFFFF);
  EXPECT_TRUE(c.windows[0].frame);
  // String fields made only of 0xFF padding load as empty registers, and a frame word of 0xFFFF
  // loads as true.
  for (const Bytes& str : c.string_registers) EXPECT_TRUE(str.empty());
  EXPECT_TRUE(c.snapshots[0].strings[0].empty());
  EXPECT_EQ(c.snapshots[0].words[0], 0xFFFF);
}

TEST(SaveSlot, DamagedOrForeignFilesAreRefusedWithTheStateUnchanged) {
  SavedGame s;
  ASSERT_TRUE(s.g.ctx);
  Interpreter& c = *s.g.ctx;
  c.sound = std::make_unique<RecordingSoundManager>();  // no music call may reach it
  const Bytes good = s.image;
  // page3_len is the first address past page 3, which a load must refuse.
  const uint16_t page3_len = uint16_t(c.scenario.pages[3].size());
  auto with_word = [&](size_t off, uint16_t w) {
    Bytes b = good;
    b[off] = uint8_t(w);
    b[off + 1] = uint8_t(w >> 8);
    return b;
  };
  // The page word stores page + 1, so 51 names page 50 and 0xFFFF names page 65534. Addresses 0
  // and 1 lie below 2. A 114-byte file holds the page word but not the address word at 124.
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"page that the archive lacks", with_word(112, 51)},
      {"page 65534", with_word(112, 0xFFFF)},
      {"address 0", with_word(124, 0)},
      {"address 1", with_word(124, 1)},
      {"address at the page end", with_word(124, page3_len)},
      {"only the header and the page word", Bytes(good.begin(), good.begin() + 114)},
      {"header only", Bytes(good.begin(), good.begin() + 112)},
      {"empty file", Bytes{}},
      {"a text file", Bytes(100, 'a')},
      {"foreign bytes", Bytes(kSaveSlotSize, 0xAB)},
  };
  // A state different from the file's.
  for (size_t i = 0; i < 512; ++i) c.variables[i] = 7;
  // This state differs from the file's in page, address, variables, bank and one register, so an
  // accepted load would show in observe().
  c.scenario.page = 0;
  c.scenario.jump(5);
  c.graphics->bank_override = 2;
  c.string_registers[3] = Bytes{'k'};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    s.g.saves.write("ASLEEP_C.DAT", k.file);
    refresh_dir_cache(c.fs->save_root, c.fs->save_cache);
    const Observed before = observe(c);
    auto* rec = dynamic_cast<RecordingSoundManager*>(c.sound.get());
    ASSERT_NE(rec, nullptr);
    const size_t music_calls = rec->calls.size();
    EXPECT_FALSE(load_save_slot(c, 3));
    // Each refused load must leave every observed field and the count of sound calls as they were.
    EXPECT_TRUE(observe(c) == before);
    EXPECT_EQ(rec->calls.size(), music_calls);
  }
  // The good file still loads afterwards.
  s.g.saves.write("ASLEEP_C.DAT", good);
  EXPECT_TRUE(load_save_slot(c, 3));
  EXPECT_EQ(c.scenario.addr, kSaveAddr);
}

TEST(SaveSlot, SlotNumbersOutsideTheRange) {
  MenusGame g(save_scenario(), 50, 3);
  ASSERT_TRUE(g.ctx);
  // Slots 1 to 26 map to ASLEEP_A.DAT to ASLEEP_Z.DAT. 0, 27 and -1 are refused by both write and
  // load, leave the save folder empty and add no warning.
  for (int32_t slot : {0, 27, -1}) {
    EXPECT_FALSE(write_save_slot(*g.ctx, slot, save_slot_header(3)));
    EXPECT_FALSE(load_save_slot(*g.ctx, slot));
  }
  EXPECT_TRUE(std::filesystem::is_empty(g.saves.path()));
  EXPECT_TRUE(g.ctx->warnings.empty());
  EXPECT_EQ(save_slot_name(1), "ASLEEP_A.DAT");
  EXPECT_EQ(save_slot_name(26), "ASLEEP_Z.DAT");
  EXPECT_FALSE(save_slot_name(27));
}

TEST(SaveSlot, EveryGenerationWritesTheSameLayout) {
  for (uint8_t gen : {1, 2, 3}) {
    SCOPED_TRACE(int(gen));
    PageAsm p(fixtures::expr_gen_of(gen));
    end_run(p);
    MenusGame g({p.build()}, 50, gen);
    ASSERT_TRUE(g.ctx);
    ASSERT_TRUE(write_save_slot(*g.ctx, 26, save_slot_header(gen)));
    const Bytes b = read_file(g.saves.join("ASLEEP_Z.DAT"));
    ASSERT_EQ(b.size(), kSaveSlotSize);
    const std::string expected = std::string("This is save data for Tessel") + char('0' + gen);
    EXPECT_EQ(std::string(b.begin(), b.begin() + long(expected.size())), expected);
    for (size_t i = 90; i < 112; ++i) EXPECT_GE(b[i], 0x20) << i;  // the maker line, printable
    // Page word 1 is page 0 stored as page + 1. Address 2 is the cursor of an engine that has not
    // run.
    EXPECT_EQ(word_at(b, 112), 1);  // page 0
    EXPECT_EQ(word_at(b, 124), 2);
  }
}

TEST(SaveSlot, BankOverrideRoundTrip) {
  // -1 and 0 are both written as word 0 and read back as -1, while bank 3 round-trips. The bank is
  // set to 9 before each load so that the loaded value shows.
  struct Case {
    int32_t bank;
    uint16_t written;
    int32_t loaded;
  } cases[] = {{-1, 0, -1}, {0, 0, -1}, {3, 3, 3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.bank);
    PageAsm p(ExprGen::Tes3);
    end_run(p);
    MenusGame g({p.build()}, 50, 3);
    ASSERT_TRUE(g.ctx);
    g.ctx->graphics->bank_override = k.bank;
    ASSERT_TRUE(write_save_slot(*g.ctx, 4, save_slot_header(3)));
    EXPECT_EQ(word_at(read_file(g.saves.join("ASLEEP_D.DAT")), 1156), k.written);
    g.ctx->graphics->bank_override = 9;
    ASSERT_TRUE(load_save_slot(*g.ctx, 4));
    EXPECT_EQ(g.ctx->graphics->bank_override, k.loaded);
  }
}

TEST(SaveSlot, FailedWriteWarnsAndKeepsTheTarget) {
  PageAsm p(ExprGen::Tes3);
  end_run(p);
  MenusGame g({p.build()}, 50, 3);
  ASSERT_TRUE(g.ctx);
  // A non-empty folder under the slot's name cannot be replaced.
  g.saves.mkdir("ASLEEP_A.DAT");
  // A directory holding a file cannot be replaced by the slot file, so the write fails. It must
  // leave exactly one warning naming the file, keep the directory, and leave no other entry in the
  // save folder.
  g.saves.write("ASLEEP_A.DAT/keep", "x");
  refresh_dir_cache(g.ctx->fs->save_root, g.ctx->fs->save_cache);
  EXPECT_FALSE(write_save_slot(*g.ctx, 1, save_slot_header(3)));
  ASSERT_EQ(g.ctx->warnings.size(), 1u);
  EXPECT_EQ(g.ctx->warnings[0], "Cannot write save file ASLEEP_A.DAT");
  EXPECT_TRUE(std::filesystem::is_directory(g.saves.join("ASLEEP_A.DAT")));
  // No temporary file is left beside it.
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(g.saves.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

}  // namespace
