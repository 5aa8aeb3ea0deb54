/*
 * Out-of-line entry points around the inline readers of scenario_expr.h. Each copies the
 * scenario's position into a PageCursor, reads with it and writes the position back with store,
 * including when the expression fails. eval_expression uses the switch-decoded operators when the
 * table equals one of the two fixed tables, and otherwise decodes operator bytes from the table at
 * run time. A negative result becomes the error naming the command's page and address.
 */
#include "core/scenario_expr.h"

#include <algorithm>

namespace tessel3 {

namespace {

std::unexpected<VmError> expr_error(const Scenario& s, const char* who) {
  return vm_fail(std::string(who) + ": invalid expression at " + format_position(s.page, s.cmd_addr));
}

// Only the first op_count operators count, clamped to the array, so kTes1CaliTable's unused eighth
// entry never takes part in a comparison.
bool same_table(const ExprTable& a, const ExprTable& b) {
  return a.first_op == b.first_op && a.op_count == b.op_count &&
         std::equal(a.ops.begin(), a.ops.begin() + std::min<size_t>(a.op_count, a.ops.size()), b.ops.begin());
}

}  // namespace

std::unexpected<VmError> expression_error(const Scenario& s) { return expr_error(s, "cali"); }

int32_t eval_cali_value(Scenario& s, std::span<const uint16_t> vars, bool div_zero_max) {
  PageCursor c(s);
  const int32_t v = eval_cali_value(c, vars, div_zero_max);
  c.store(s);
  return v;
}

int32_t eval_tes1_cali_value(Scenario& s, std::span<const uint16_t> vars) {
  PageCursor c(s);
  const int32_t v = eval_tes1_cali_value(c, vars);
  c.store(s);
  return v;
}

std::expected<uint16_t, VmError> eval_expression(Scenario& s, std::span<const uint16_t> vars,
                                                 const ExprTable& table, bool div_zero_max) {
  PageCursor c(s);
  int32_t v;
  if (same_table(table, kCaliTable)) {
    v = eval_cali_value(c, vars, div_zero_max);
  } else if (same_table(table, kTes1CaliTable)) {
    v = expr_detail::eval(c, vars, expr_detail::FixedOps<true>{div_zero_max});
  } else {
    v = expr_detail::eval(c, vars, expr_detail::TableOps{table, div_zero_max});
  }
  c.store(s);
  // Only the -1 of a malformed expression is negative. Every value fits 16 bits: numbers reach
  // 0x3FFF, variables are 16-bit, sums and products saturate at 0xFFFF, and comparisons give 0 or
  // 1.
  if (v < 0) return expr_error(s, "cali");
  return uint16_t(v);
}

std::expected<uint16_t, VmError> eval_variable_ref(Scenario& s) {
  PageCursor c(s);
  const uint8_t b0 = c.next();
  // Only a variable may stand here; a number's second byte stays unread.
  expr_detail::ValueOperand v{0, false};
  // A byte below 0x80 leaves is_var false, so numbers and operators fail without their second byte
  // being read.
  if (b0 >= 0x80) v = expr_detail::read_value_operand(b0, c);
  // The && skips the terminator read unless a variable was found; for example, bytes C1 05 7F give
  // variable 0x105, which is 261.
  const bool ended = v.is_var && c.next() == 0x7F;
  c.store(s);
  if (!ended) return expr_error(s, "cali2");
  return uint16_t(v.operand);
}

}  // namespace tessel3
