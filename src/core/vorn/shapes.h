// Operand shapes of the first two generations: for every command byte, the
// kinds of its operands in order. Written once as data; the block skipper of
// '{' walks commands with them, and command parsers can reuse them.
//
// Shape letters:
//   e  one expression (value discarded when skipping)
//   b  one byte            w  two bytes
//   v  a variable number as '!' encodes it (one byte 0x80-0xBF, else two)
//   s  a string quoted by the command byte itself
//   t  the trail bytes of a message-text character
//   M  the 'M' command's own rule (quoted string, ':' or text up to ':')
//   $  a menu item: its address on the opening '$', nothing on the closing one
// A null entry is no command of that generation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tessel3 {

using OperandShapes = std::array<const char*, 256>;

const OperandShapes& tes1_operand_shapes();
const OperandShapes& tes2_operand_shapes();
// Game 34 reads 'I' as two expressions and a byte.
const OperandShapes& tes2_game34_operand_shapes();
// Games 36 and 37 have their own 'B', 'D', 'E', 'I', 'V', 'W' and 'Z'.
const OperandShapes& tes2_brisk4_operand_shapes();
// The table a game of generation 1 or 2 skips with; nullptr for Tessel 3,
// whose blocks store their end address.
const OperandShapes* operand_shapes_for(uint8_t generation, uint8_t game);

}  // namespace tessel3
