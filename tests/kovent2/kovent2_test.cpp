// The kovent2 state commands (N O T W Z V), the object lists, the map window
// J, the picture slots E, the pending image and the generic save slot.
#include <cstring>
#include <map>

#include "kv2_game.h"

using namespace kv2test;

namespace {

// A map byte's low five bits are its room code, and room tiles begin at bank tile 8: code 0x25
// gives 0x25 & 31 = 5, so tile 13.
uint8_t room_colour(int code) { return fixtures::kv2_tile_colour(8 + (code & 31)); }

// The room tile of map cell (x, y) of page 1.
uint8_t map_colour(int x, int y) { return room_colour(fixtures::kv2_cell(x, y)); }

}  // namespace

// A page holding only the closing 'C' shows the state right after construction, before any command
// runs.
TEST(Kovent2State, Construction) {
  Kv2Game g({page().raw("C").build()});
  const Kovent2State& st = g.st();
  EXPECT_EQ(st.k_delay, 5);
  EXPECT_EQ(st.own_value, 0);
  EXPECT_TRUE(st.map_objects.empty() && st.grid_objects.empty() && st.records.empty());
  EXPECT_FALSE(st.compass_under || st.pending_image);
  EXPECT_TRUE(std::all_of(st.tile_bank.begin(), st.tile_bank.end(), [](uint8_t b) { return b == 0; }));
}

TEST(Kovent2State, NReadsCellsAndMapObjects) {
  PageAsm p = page();
  p.cmd('Y', {30, 1});
  // The expected bytes below show that a cell with an object reads as 0xC0 OR the object's value:
  // 5 gives 0xC5, and 0x25 gives 0xE5, so the value's own bit 5 shows through.
  p.cmd('T', {3, 2, 5}).cmd('T', {7, 2, 0x25}).cmd('T', {300, 2, 9});
  struct Case {
    uint32_t x, y;
    uint8_t d;  // the byte the four results come from
  };
  // (44, 2) differs from (300, 2) only above the low byte (300 = 256 + 44), so it must read the
  // plain fixture byte. Rows 100 and beyond, and 65535, lie past the map and read 0.
  const Case cases[] = {
      {10, 20, fixtures::kv2_cell(10, 20)}, {99, 99, fixtures::kv2_cell(99, 99)},
      {3, 2, 0xC5},                         {7, 2, 0xE5},
      {300, 2, 0xC9},                       {44, 2, fixtures::kv2_cell(44, 2)},  // whole coordinates compared
      {0, 100, 0},                          {65535, 65535, 0},                   // past the map
  };
  // value() splits numbers above 16383 into a product plus a remainder, so 65535 can be encoded;
  // each N takes an x and a y expression.
  for (const Case& c : cases) p.raw("N").expr(value(c.x)).expr(value(c.y));
  p.raw("C");
  Kv2Game g({p.build()});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    g.run_to('N');
    // run_to stops before the 'N' byte, so exactly one step runs that N.
    ASSERT_TRUE(g.step());
    // V1 gets the low five bits, and V2 to V4 get bits 7, 6 and 5. For 0xE5 that is 5, 1, 1, 1,
    // which matches the log line checked below.
    EXPECT_EQ(g.var(1), c.d & 31);
    EXPECT_EQ(g.var(2), (c.d >> 7) & 1);
    EXPECT_EQ(g.var(3), (c.d >> 6) & 1);
    EXPECT_EQ(g.var(4), (c.d >> 5) & 1);
    EXPECT_EQ(g.st().sel_x, c.x);
    // N also selects the map list by resetting use_grid_list to 0.
    EXPECT_EQ(g.st().use_grid_list, 0);
  }
  EXPECT_TRUE(g.logged("N 3,2: [5, 1, 1, 0]"));
  EXPECT_TRUE(g.logged("N 7,2: [5, 1, 1, 1]"));
}

// T edits list A (map_objects) and W edits list B (grid_objects); entries read as {x, y, value,
// side}. A second edit at a cell already listed replaces its value in place, so order is kept; a
// new cell appends. Value 254 empties the whole list, 255 removes the first entry at that cell,
// and a 255 for a cell that is absent, such as (9, 9), changes nothing.
TEST(Kovent2State, ListEdits) {
  using O = Kovent2Object;
  struct Case {
    const char* name;
    std::function<void(PageAsm&)> script;
    std::vector<O> a, b;
  };
  const std::vector<Case> cases = {
      {"set and append", [](PageAsm& p) { p.cmd('T', {3, 2, 0x0107}).cmd('T', {4, 2, 1}).cmd('T', {3, 2, 0x0009}); },
       {{3, 2, 9, 0}, {4, 2, 1, 0}}, {}},
      {"254 empties", [](PageAsm& p) { p.cmd('T', {3, 2, 1}).cmd('T', {4, 2, 1}).cmd('T', {3, 2, 254}); }, {}, {}},
      {"255 removes the first match",
       [](PageAsm& p) { p.cmd('T', {3, 2, 1}).cmd('T', {4, 2, 2}).cmd('T', {3, 2, 255}).cmd('T', {9, 9, 255}); },
       {{4, 2, 2, 0}}, {}},
      {"flag entries", [](PageAsm& p) { p.cmd('W', {0, 0, 0, 4}).cmd('W', {0, 0, 0, 4}).cmd('W', {0, 0, 0, 300}); },
       {}, {{4, 0, 0, 0}, {300, 0, 0, 0}}},
      {"units on list B", [](PageAsm& p) { p.cmd('W', {3, 2, 7, 1}).cmd('W', {5, 6, 2, 0}).cmd('W', {3, 2, 8, 0}); },
       {}, {{3, 2, 8, 0}, {5, 6, 2, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageAsm p = page();
    c.script(p);
    p.raw("C");
    // Each case gets a fresh page and engine, so both lists start empty.
    Kv2Game g({p.build()});
    EXPECT_EQ(g.run(), std::nullopt);
    EXPECT_EQ(g.st().map_objects, c.a);
    EXPECT_EQ(g.st().grid_objects, c.b);
  }
}

TEST(Kovent2State, WForms) {
  PageAsm p = page();
  p.cmd('W', {3, 2, 7, 1});             // unit 7 of side 1 at (3, 2)
  // When the fourth operand is a variable, W reads the entry's word instead of writing one: side 1
  // in the high byte and unit 7 in the low byte give 0x0107 = 263.
  p.cmd('W', {3, 2, 0, Operand::ref(40)});  // its word into V40
  p.cmd('W', {4, 2, 0, Operand::ref(41)});  // nobody there
  p.cmd('W', {0, 5, 0, 3});             // cursor to screen cell (4, 2), highlighted
  p.raw("C");
  Kv2Game g({p.build()});
  // V41 is preset to 99 so that the 0 written for an empty cell can be seen.
  g.c().variables[41] = 99;
  EXPECT_EQ(g.run(), std::nullopt);
  EXPECT_EQ(g.var(40), 0x0107);
  EXPECT_EQ(g.var(41), 0);
  EXPECT_TRUE(g.logged("W 3,2,0,V40: 263"));
  EXPECT_TRUE(g.logged("W 3,2,7,1:"));
  EXPECT_TRUE(g.logged("W 0,5,0,3:"));
  EXPECT_EQ(g.st().cursor_x, 4);
  EXPECT_EQ(g.st().cursor_y, 2);
  EXPECT_EQ(g.st().sel_x, 0);
  EXPECT_EQ(g.st().sel_y, 5);
  EXPECT_EQ(g.st().use_grid_list, 1);
  // The highlight XORs the block with 8.
  EXPECT_EQ(g.px(144 + 128, 8 + 64), 8);
  EXPECT_EQ(g.px(144 + 128 + 31, 8 + 64 + 31), 8);
  EXPECT_EQ(g.px(144 + 128 + 32, 8 + 64), 0);
}

TEST(Kovent2State, FullListWarnsAndDrops) {
  PageAsm p = page();
  // Against the full lists below, three of these commands add new entries and are each dropped
  // with a warning. The last, T 0,0,7, matches the existing map entry at (0, 0).
  p.cmd('T', {1, 1, 5}).cmd('W', {2, 2, 3, 0}).cmd('W', {0, 0, 0, 9}).cmd('T', {0, 0, 7});
  p.raw("C");
  Kv2Game g({p.build()});
  // The lists are filled directly after construction, because the engine starts them empty.
  g.st().map_objects.assign(Kovent2State::kMaxObjects, Kovent2Object{0, 0, 1, 0});
  g.st().grid_objects.assign(Kovent2State::kMaxObjects, Kovent2Object{0, 1, 1, 0});
  EXPECT_EQ(g.run(), std::nullopt);
  EXPECT_EQ(g.st().map_objects.size(), Kovent2State::kMaxObjects);
  EXPECT_EQ(g.st().grid_objects.size(), Kovent2State::kMaxObjects);
  EXPECT_EQ(std::count(g.c().warnings.begin(), g.c().warnings.end(), "kovent2: object list full"), 3);
  // Editing an entry that exists still works on a full list.
  EXPECT_EQ(g.st().map_objects[0].value, 7);
}

TEST(Kovent2State, ZSwitchesExploring) {
  PageAsm p = page();
  // In the steps below, Z 0,2 sets no_explore to 1 and Z 0,1 clears it, so only the second J marks
  // cells.
  p.cmd('Z', {0, 2}).cmd('J', {50, 50}).cmd('Z', {0, 1}).cmd('J', {20, 20}).cmd('Z', {0, 0});
  p.cmd('J', {30, 30}).cmd('Z', {3, 4});
  p.raw("C");
  Kv2Game g({p.build()});
  auto explored = [&](int x, int y) {
    // The bitmap rows are 110 bits wide, and coordinates are shifted by 5 and 4 so that a window
    // near the map edge stays in range; bits are read from the top of each byte. For example, (0,
    // 0) gives n = 5 + 110·4 = 445, which is byte 55 with mask 0x80 >> 5 = 0x04.
    const size_t n = size_t((x + 5) + 110 * (y + 4));
    return (g.st().explored[n / 8] & (0x80 >> (n % 8))) != 0;
  };
  g.run_to('Z');
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(g.step());
  EXPECT_EQ(g.st().no_explore, 1);
  EXPECT_FALSE(explored(50, 50)) << "exploring off";
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(g.step());
  EXPECT_EQ(g.st().no_explore, 0);
  // A J at (20, 20) marks its 11×9 window, x 15 to 25 and y 16 to 24; the checks at x 26 and y 25
  // probe just outside it.
  for (int x = 15; x <= 25; ++x) {
    for (int y = 16; y <= 24; ++y) EXPECT_TRUE(explored(x, y)) << x << "," << y;
  }
  EXPECT_FALSE(explored(26, 20));
  EXPECT_FALSE(explored(20, 25));
  ASSERT_TRUE(g.step());  // Z 0,0 forgets everything
  ASSERT_TRUE(g.step());  // J 30,30 marks its own window again
  EXPECT_FALSE(explored(20, 20));
  EXPECT_TRUE(explored(30, 30));
  EXPECT_EQ(g.run(), std::nullopt);
  // unimplemented counts each reported text; Z 3,4 is reported rather than failing the run.
  EXPECT_EQ(g.c().unimplemented.count("Z 3,4: automap view"), 1u);
}

TEST(Kovent2State, VStoresAndRestoresRecords) {
  PageAsm p = page();
  // A V store is mode byte 1, a key and 28 value expressions. Key 65535 is kept as the int16 key
  // -1.
  auto store = [&](uint32_t key, uint32_t base) {
    p.raw("V").u8(1).expr(value(key));
    for (uint32_t j = 0; j < 28; ++j) p.expr(value(base + j));
  };
  auto restore = [&](uint32_t key, uint16_t first_var) {
    p.raw("V").u8(0).expr(value(key));
    for (uint16_t j = 0; j < 28; ++j) ref(p, uint16_t(first_var + j));
  };
  store(65535, 100);  // key -1
  store(7, 200);
  store(7, 300);      // replaces
  p.raw("C");
  Kv2Game g({p.build()});
  // Registers 0 to 4 hold 'a' to 'e' and register 5 holds 'z'. The stored record keeps exactly
  // five texts, so register 5 is not part of it.
  for (size_t i = 0; i < 5; ++i) g.c().string_registers[i] = Bytes{uint8_t('a' + i)};
  g.c().string_registers[5] = Bytes{'z'};
  EXPECT_EQ(g.run(), std::nullopt);
  ASSERT_EQ(g.st().records.size(), 2u);
  ASSERT_TRUE(g.st().records.contains(-1));
  // The second store under key 7 replaced the first, so the last value is 300 + 27.
  EXPECT_EQ(g.st().records.at(7).values[27], 327);
  EXPECT_EQ(g.st().records.at(7).texts.size(), 5u);
  EXPECT_TRUE(g.logged("V 1,7:"));

  // Restore into a fresh engine's variables: a known key and a missing one.
  p = page();
  // The lambdas capture p by reference, so after the reassignment above they write into the fresh
  // page.
  store(7, 300);
  restore(7, 1000);
  restore(8, 2000);
  p.raw("C");
  Kv2Game h({p.build()});
  for (size_t i = 0; i < 5; ++i) h.c().string_registers[i] = Bytes{uint8_t('a' + i)};
  h.run_to('V');
  ASSERT_TRUE(h.step());
  // After the store, registers 0 to 9 and V2000 to V2027 are overwritten. This makes the restore
  // of key 7's texts, and the zeroing for the missing key 8, visible.
  for (size_t i = 0; i < 10; ++i) h.c().string_registers[i] = Bytes{'x'};
  for (size_t i = 2000; i < 2028; ++i) h.c().variables[i] = 5;
  EXPECT_EQ(h.run(), std::nullopt);
  for (size_t j = 0; j < 28; ++j) {
    EXPECT_EQ(h.var(1000 + j), 300 + j);
    EXPECT_EQ(h.var(2000 + j), 0) << "a missing record zeroes the variables";
  }
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(h.c().string_registers[i], Bytes{uint8_t('a' + i)});
  EXPECT_EQ(h.c().string_registers[5], Bytes{'x'});
}

// J draws an 11×9 grid of 32-pixel cells from (144, 8): column k shows x − 5 + k and row m shows y
// − 4 + m, so J 50,50 covers (45..55, 46..54). window_b keeps each cell's byte at index 11·m + k;
// indices 49 and 50 are the cursor and object cells, both 229.
TEST(Kovent2Window, JDrawsRoomsObjectsAndMarker) {
  PageAsm p = page();
  load_tiles(p);
  p.cmd('Y', {30, 1}).cmd('T', {51, 50, 31}).cmd('O', {50, 50, 3}).cmd('J', {50, 50});
  p.raw("C");
  Kv2Game g({p.build()});
  EXPECT_EQ(g.run(), std::nullopt);
  const Kovent2State& st = g.st();
  EXPECT_EQ(st.step_value, 2);
  EXPECT_EQ(st.window_parity, 1);
  for (int m = 0; m < 9; ++m) {
    for (int k = 0; k < 11; ++k) {
      if (m == 4 && (k == 5 || k == 6)) continue;
      ASSERT_EQ(g.px(144 + 32 * k + 5, 8 + 32 * m + 5), map_colour(45 + k, 46 + m)) << k << "," << m;
      ASSERT_EQ(st.window_b[size_t(11 * m + k)], fixtures::kv2_cell(45 + k, 46 + m));
    }
  }
  // The marker (tile 2, a ring) at the cursor, see-through to the room.
  EXPECT_EQ(g.px(304, 136), fixtures::kv2_tile_colour(2));
  EXPECT_EQ(g.px(304 + 16, 136 + 16), map_colour(50, 50));
  // The object (tile 8 + 31) with its colour-14 hole over the room.
  EXPECT_EQ(g.px(336 + 2, 136 + 2), fixtures::kv2_tile_colour(39));
  EXPECT_EQ(g.px(336 + 15, 136 + 15), map_colour(51, 50));
  EXPECT_EQ(st.window_b[49], 229);
  EXPECT_EQ(st.window_b[50], 229);
  EXPECT_TRUE(g.logged("J 50,50:"));
}

TEST(Kovent2Window, SecondJRedrawsOnlyChangedObjectAndCursorCells) {
  PageAsm p = page();
  load_tiles(p);
  p.cmd('Y', {30, 1}).cmd('T', {51, 50, 31}).cmd('O', {50, 50, 3}).cmd('J', {50, 50}).cmd('J', {50, 50});
  p.cmd('J', {51, 50});
  p.raw("C");
  Kv2Game g({p.build()});
  g.run_to('J');
  ASSERT_TRUE(g.step());
  // Clearing layer 0 between steps leaves only the cells the next J redraws non-zero; this relies
  // on every drawn sample being a non-zero colour.
  std::fill(g.c().graphics->layers[0].begin(), g.c().graphics->layers[0].end(), uint8_t(0));
  ASSERT_TRUE(g.step());
  for (int m = 0; m < 9; ++m) {
    for (int k = 0; k < 11; ++k) {
      const bool drawn = m == 4 && (k == 5 || k == 6);
      EXPECT_EQ(g.px(144 + 32 * k + 5, 8 + 32 * m + 5) != 0, drawn) << k << "," << m;
    }
  }
  EXPECT_EQ(g.px(304, 136), fixtures::kv2_tile_colour(2));
  // One cell to the right: only cells whose byte differs from the last J.
  std::fill(g.c().graphics->layers[0].begin(), g.c().graphics->layers[0].end(), uint8_t(0));
  // J 51,50 shifts the window one column. A cell is redrawn when its new byte differs from the
  // byte window_b kept, and the three m = 4 cells are counted as changed whatever their bytes.
  ASSERT_TRUE(g.step());
  size_t drawn = 0, changed = 0;
  for (int m = 0; m < 9; ++m) {
    for (int k = 0; k < 11; ++k) {
      const uint8_t now = fixtures::kv2_cell(46 + k, 46 + m), before = fixtures::kv2_cell(45 + k, 46 + m);
      const bool special = m == 4 && (k == 4 || k == 5 || k == 6);  // cursor, object, last J's 229s
      drawn += g.px(144 + 32 * k + 5, 8 + 32 * m + 5) != 0;
      changed += now != before || special;
    }
  }
  EXPECT_EQ(drawn, changed);
}

TEST(Kovent2Window, JOutsideTheMap) {
  PageAsm p = page();
  load_tiles(p);
  // Cells off the map show the fill cell, drawn with room code 0x105 & 31 = 5. For J 2,97, columns
  // k < 3 have x < 0, and rows m ≥ 7 have y ≥ 100.
  p.cmd('Y', {30, 1}).cmd('Y', {31, 0x105}).cmd('J', {2, 97});
  p.raw("J").expr(value(65535)).expr(value(65535));
  p.raw("C");
  Kv2Game g({p.build()});
  g.run_to('J');
  ASSERT_TRUE(g.step());
  EXPECT_EQ(g.px(144 + 5, 8 + 5), room_colour(5)) << "x - 5 < 0 shows the fill cell";
  EXPECT_EQ(g.px(144 + 32 * 3 + 5, 8 + 32 * 8 + 5), room_colour(5)) << "y + 4 > 99";
  EXPECT_EQ(g.px(144 + 32 * 3 + 5, 8 + 5), map_colour(0, 93));
  const auto before = g.st().explored;
  EXPECT_EQ(g.run(), std::nullopt);
  // A J at 65535,65535 still records view_x but marks no explored bits.
  EXPECT_EQ(g.st().explored, before) << "cells far past the bitmap are not marked";
  EXPECT_EQ(g.st().view_x, 65535);
}

TEST(Kovent2Window, EPicturesAndUnitTiles) {
  struct Case {
    uint32_t t, c, s;
    int x, y;       // a point to look at
    uint8_t want;   // its colour (0: nothing drawn)
  };
  // Fields are t, c, s. The cases show that t draws bank tile t + 45 (3 gives 48, 47 gives 92), s
  // chooses the x position, and a t and c of 0 draw nothing.
  const Case cases[] = {
      {0, 0, 1, 432 + 16, 251 + 16, 0},
      {3, 0, 1, 432 + 16, 251 + 16, fixtures::kv2_tile_colour(48)},
      {3, 0, 0, 176 + 16, 251 + 16, fixtures::kv2_tile_colour(48)},
      {3, 0, 1, 432 + 2, 251 + 2, 9},  // see-through border keeps the screen
      {0, fixtures::kKv2SlotCg, 0, 144 + 10, 201 + 10, fixtures::kKv2SlotColour},
      {0, fixtures::kKv2SlotCg, 2, 400 + 95, 201 + 47, fixtures::kKv2SlotColour},
      {fixtures::kKv2UnitCg, 0, 1, 400 + 32, 201 + 24, fixtures::kKv2UnitColour},
      {fixtures::kKv2UnitCg, 0, 1, 400 + 2, 201 + 2, 9},  // colour 14 of the CG is see-through
      {47, 0, 0, 176 + 16, 251 + 16, 9},                  // tile 92 is past the bank
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.t) + "," + std::to_string(c.c) + "," + std::to_string(c.s));
    PageAsm p = page();
    load_tiles(p);
    p.cmd('E', {c.t, c.c, c.s}).raw("C");
    Kv2Game g({p.build()});
    g.run_to('E');
    // The fill comes after run_to, so load_tiles' screen clear cannot undo it; any pixel left at 9
    // was not drawn.
    fill_rect(*g.c().graphics, 0, 0, 0, 639, 479, 9);
    EXPECT_EQ(g.run(), std::nullopt);
    EXPECT_EQ(g.px(c.x, c.y), c.want == 0 ? 9 : c.want);
  }
}

TEST(Kovent2State, PendingImageShownAtTextByte) {
  Kv2Game g({page().quoted("a").raw("C").build()});
  Image img;
  img.w = img.h = 4;
  img.x = 10;
  img.y = 20;
  img.pixels.assign(16, 11);
  g.st().pending_image = img;
  EXPECT_EQ(g.run(), std::nullopt);
  // The text byte draws the 4×4 image at (10, 20) and clears pending_image; (13, 23) is its last
  // pixel.
  EXPECT_FALSE(g.st().pending_image);
  EXPECT_EQ(g.px(10, 20), 11);
  EXPECT_EQ(g.px(13, 23), 11);
  EXPECT_FALSE(g.c().graphics->overlays[0].empty()) << "the text is still shown";
}

namespace {

// A digest of every field of the state, in declaration order.
uint64_t digest(const Kovent2State& st) {
  // Each byte is XORed into h and h is multiplied, so the value and the position of every byte
  // change the result.
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  auto objects = [&](const std::vector<Kovent2Object>& l) {
    for (const Kovent2Object& o : l) {
      // Each field is mixed with an explicit width: 2 bytes for x and y, 1 byte for value and
      // side. The "|" separator means moving an entry from one list to the other changes the
      // digest.
      mix(&o.x, 2);
      mix(&o.y, 2);
      mix(&o.value, 1);
      mix(&o.side, 1);
    }
    mix("|", 1);
  };
  mix(st.tile_bank.data(), st.tile_bank.size());
  mix(st.cells.data(), st.cells.size());
  objects(st.map_objects);
  objects(st.grid_objects);
  mix(st.explored.data(), st.explored.size());
  if (st.compass_under) mix(st.compass_under->pixels.data(), st.compass_under->pixels.size());
  // Copying into a std::map orders the records by key, so equal states hash equally whatever order
  // records iterates in.
  std::map<int16_t, Kovent2Record> sorted(st.records.begin(), st.records.end());
  for (const auto& [k, r] : sorted) {
    mix(&k, 2);
    // 56 bytes are the 28 two-byte values.
    mix(r.values.data(), 56);
    for (const Bytes& t : r.texts) mix(t.data(), t.size());
  }
  const int32_t ints[] = {st.cursor_x, st.cursor_y, st.walk_x, st.walk_y, st.window_parity, st.b_repeat_due,
                          st.k_repeat_due};
  mix(ints, sizeof ints);
  const uint16_t words[] = {st.sel_x, st.sel_y, st.target_x, st.target_y, st.view_set, st.view_x, st.view_y,
                            st.step_value, st.walk_dir, st.range, st.no_explore, st.count, st.facing, st.k_delay};
  mix(words, sizeof words);
  // 99 is the 11×9 window cells.
  mix(st.window_a.data(), 99);
  mix(st.window_b.data(), 99);
  mix(st.reach.data(), st.reach.size());
  mix(st.route_codes.data(), st.route_codes.size());
  const uint8_t bytes[] = {st.use_grid_list, st.reach_stale, st.ignore_blocking, st.cancelled, st.target_a_seen,
                           st.target_b_seen, st.k_repeating, st.fill_cell, st.own_value, st.b_last_keys};
  mix(bytes, sizeof bytes);
  return h;
}

}  // namespace

// Q and L on slot 1 save and then reload V10 = 1234. The kovent2 digest taken before Q must match
// after each step, so neither command writes or restores that state.
TEST(Kovent2State, GenericSaveAndLoadLeaveTheStateAlone) {
  PageAsm p = page();
  load_tiles(p);
  p.cmd('Y', {30, 1}).cmd('T', {51, 50, 31}).cmd('O', {50, 50, 3}).cmd('J', {50, 50});
  p.cmd('W', {3, 2, 7, 1}).cmd('W', {0, 0, 0, 4});
  p.raw("V").u8(1).expr(value(3));
  for (uint32_t j = 0; j < 28; ++j) p.expr(value(j));
  p.assign(10, Expr::num(1234));
  p.cmd('Q', {Operand::b(1)});
  p.assign(10, Expr::num(0));
  p.cmd('L', {Operand::b(1)});
  p.raw("C");
  Kv2Game g({p.build()});
  g.run_to('Q');
  const uint64_t before = digest(g.st());
  ASSERT_TRUE(g.step());
  EXPECT_EQ(digest(g.st()), before);
  g.run_to('L');
  ASSERT_TRUE(g.step());
  EXPECT_EQ(g.var(10), 1234) << "the slot was loaded";
  EXPECT_EQ(digest(g.st()), before);
}
