/*
 * Builds each generation's operand-shape table once and hands out references to it, and
 * operand_shapes_for picks a table by generation and game. Every builder starts from the shared
 * entries in common and then overrides single bytes. The game variants copy tes2's finished table
 * and replace a few entries, so later assignments win.
 */
#include "core/vorn/shapes.h"

namespace tessel3 {

namespace {

constexpr const char* kE7 = "eeeeeee";
constexpr const char* kE8 = "eeeeeeee";
constexpr const char* kE6 = "eeeeee";
constexpr const char* kB_E29 = "beeeeeeeeeeeeeeeeeeeeeeeeeeeee";  // b, then 29 expressions

void set(OperandShapes& t, const char* bytes, const char* shape) {
  // Gives every byte of the NUL-terminated list the same shape; a byte listed twice keeps the last
  // one.
  for (const char* p = bytes; *p; ++p) t[uint8_t(*p)] = shape;
}

// Entries every generation's skipper shares: block delimiters, menu items
// and message text.
void common(OperandShapes& t) {
  t['{'] = "e";
  t['}'] = "";
  t['$'] = "$";
  t[0x20] = "t";
  for (int c = 0x80; c <= 0xFF; ++c) t[std::size_t(c)] = "t";
  t[0x22] = "s";
  t[0x27] = "s";
  t['!'] = "ve";
  t[':'] = "ebbbb";
  t['['] = "bbbb";
}

OperandShapes build_tes1() {
  OperandShapes t{};
  common(t);
  set(t, "AFR]", "");
  set(t, "GLPQSX", "b");
  set(t, "@U\\", "w");
  set(t, "%&", "e");
  set(t, "YZ", "ee");
  return t;
}

OperandShapes build_tes2() {
  OperandShapes t{};
  common(t);
  set(t, "AFKR]", "");
  set(t, "LPQSX", "b");
  set(t, "@\\", "w");
  set(t, "%&G", "e");
  set(t, "JNUY", "ee");
  set(t, "OT", "eee");
  t['H'] = "be";
  t['M'] = "M";
  t['B'] = kE7;
  t['D'] = kE8;
  t['E'] = "eee";
  t['I'] = "eee";
  t['V'] = kB_E29;
  t['W'] = "eeee";
  t['Z'] = "ee";
  return t;
}

OperandShapes build_game34() {
  // The table is copied by value, so these overrides leave tes2's own table unchanged.
  OperandShapes t = build_tes2();
  t['I'] = "eeb";
  return t;
}

OperandShapes build_brisk4() {
  OperandShapes t = build_tes2();
  t['B'] = "be";
  t['D'] = "eee";
  t['E'] = kE6;
  t['I'] = "ee";
  t['V'] = "be";
  t['W'] = "eee";
  t['Z'] = "eee";
  return t;
}

}  // namespace

const OperandShapes& tes1_operand_shapes() {
  // A function-local static, built on the first call and shared by every later caller.
  static const OperandShapes t = build_tes1();
  return t;
}
const OperandShapes& tes2_operand_shapes() {
  static const OperandShapes t = build_tes2();
  return t;
}
const OperandShapes& tes2_game34_operand_shapes() {
  static const OperandShapes t = build_game34();
  return t;
}
const OperandShapes& tes2_brisk4_operand_shapes() {
  static const OperandShapes t = build_brisk4();
  return t;
}

const OperandShapes* operand_shapes_for(uint8_t generation, uint8_t game) {
  if (generation == 1) return &tes1_operand_shapes();
  // Any generation but 1 or 2 gets nullptr, so callers must check before indexing.
  if (generation != 2) return nullptr;
  if (game == 34) return &tes2_game34_operand_shapes();
  if (game == 36 || game == 37) return &tes2_brisk4_operand_shapes();
  // For example, generation 2 with game 35 matches no override and gets the plain tes2 table.
  return &tes2_operand_shapes();
}

}  // namespace tessel3
