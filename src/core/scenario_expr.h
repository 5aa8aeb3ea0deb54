// Postfix expressions embedded in the byte code. Values are pushed onto a
// fixed 255-slot stack, combined by operators and ended by 0x7F. Two
// operator tables exist: the one of the later generations (with division)
// and the one of the first generation (one more small constant, no division).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "core/scenario.h"

namespace tessel3 {

enum class ExprOp : uint8_t { Mul, Div, Add, Sub, Eq, Lt, Gt, Ne };

// Byte forms 0x40 .. first_op - 1 are small constants (b & 0x3F); bytes
// first_op .. 0x7E are the operators in `ops`, in order.
struct ExprTable {
  uint8_t first_op;
  uint8_t op_count;
  std::array<ExprOp, 8> ops;
};

inline constexpr ExprTable kCaliTable{
    0x77, 8, {ExprOp::Mul, ExprOp::Div, ExprOp::Add, ExprOp::Sub, ExprOp::Eq, ExprOp::Lt, ExprOp::Gt, ExprOp::Ne}};
inline constexpr ExprTable kTes1CaliTable{
    0x78, 7, {ExprOp::Mul, ExprOp::Add, ExprOp::Sub, ExprOp::Eq, ExprOp::Lt, ExprOp::Gt, ExprOp::Ne, ExprOp::Ne}};

inline constexpr size_t kExprStackSlots = 256;  // slot 0 unused: at most 255 values
inline constexpr size_t kVariableCount = 16384;

// Evaluates one expression at the cursor. Variables outside `vars` read 0.
// `div_zero_max`: a division by zero gives 65,535 instead of 0.
std::expected<uint16_t, VmError> eval_expression(Scenario& s, std::span<const uint16_t> vars,
                                                 const ExprTable& table, bool div_zero_max);

// Reads a bare variable reference followed by 0x7F and returns its index.
std::expected<uint16_t, VmError> eval_variable_ref(Scenario& s);

// Reads the variable number of an assignment: one byte 0x80-0xBF, or two
// bytes otherwise; at most 16,383.
uint16_t read_assign_target(Scenario& s);

}  // namespace tessel3
