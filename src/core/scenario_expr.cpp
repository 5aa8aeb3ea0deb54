#include "core/scenario_expr.h"

#include <algorithm>

namespace tessel3 {

namespace {

std::unexpected<VmError> expr_error(const Scenario& s, const char* who) {
  return vm_fail(std::string(who) + ": invalid expression at " + format_position(s.page, s.cmd_addr));
}

uint32_t apply(ExprOp op, uint32_t a, uint32_t b, bool div_zero_max) {
  switch (op) {
    case ExprOp::Mul: return std::min<uint32_t>(a * b, 0xFFFF);  // both <= 0xFFFF: no 32-bit overflow
    case ExprOp::Div: return b == 0 ? (div_zero_max ? 0xFFFF : 0) : a / b;
    case ExprOp::Add: return std::min<uint32_t>(a + b, 0xFFFF);
    case ExprOp::Sub: return a > b ? a - b : 0;
    case ExprOp::Eq: return a == b;
    case ExprOp::Lt: return a < b;
    case ExprOp::Gt: return a > b;
    case ExprOp::Ne: return a != b;
  }
  return 0;
}

}  // namespace

std::expected<uint16_t, VmError> eval_expression(Scenario& s, std::span<const uint16_t> vars,
                                                 const ExprTable& table, bool div_zero_max) {
  std::array<uint32_t, kExprStackSlots> stack;
  size_t i = 1;
  auto var = [&vars](size_t n) -> uint32_t { return n < vars.size() ? vars[n] : 0; };
  for (;;) {
    const uint8_t b0 = s.read_u8();
    uint32_t value;
    if (b0 == 0x7F) {
      if (i != 2) return expr_error(s, "cali");
      return uint16_t(stack[1]);
    } else if (b0 < 0x40) {
      value = uint32_t(b0) * 256 + s.read_u8();
    } else if (b0 < table.first_op) {
      value = b0 & 0x3F;
    } else if (b0 < 0x7F) {
      const size_t k = size_t(b0 - table.first_op);
      if (k >= table.op_count || i < 3) return expr_error(s, "cali");
      stack[i - 2] = apply(table.ops[k], stack[i - 2], stack[i - 1], div_zero_max);
      --i;
      continue;
    } else if (b0 < 0xC0) {
      value = var(b0 & 0x3F);
    } else {
      value = var(size_t(b0 & 0x3F) * 256 + s.read_u8());
    }
    if (i >= kExprStackSlots) return expr_error(s, "cali");
    stack[i++] = value;
  }
}

std::expected<uint16_t, VmError> eval_variable_ref(Scenario& s) {
  const uint8_t b0 = s.read_u8();
  if (b0 < 0x80) return expr_error(s, "cali2");
  uint16_t index = b0 & 0x3F;
  if (b0 >= 0xC0) index = uint16_t(index * 256 + s.read_u8());
  if (s.read_u8() != 0x7F) return expr_error(s, "cali2");
  return index;
}

uint16_t read_assign_target(Scenario& s) {
  const uint8_t c = s.read_u8();
  if (c >= 0x80 && c <= 0xBF) return c & 0x3F;
  return uint16_t((c & 0x3F) * 256 + s.read_u8());
}

}  // namespace tessel3
