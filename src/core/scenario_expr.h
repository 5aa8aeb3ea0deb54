// Postfix expressions embedded in the byte code. Values are pushed onto a
// fixed 255-slot stack, combined by operators and ended by 0x7F. Two
// operator tables exist: the one of the later generations (with division)
// and the one of the first generation (one more small constant, no division).
#pragma once

#include <algorithm>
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

// The error of a malformed expression; its message names the command's
// page and address, which evaluation does not move.
std::unexpected<VmError> expression_error(const Scenario& s);

// Reads a bare variable reference followed by 0x7F and returns its index.
std::expected<uint16_t, VmError> eval_variable_ref(Scenario& s);

// Reads the variable number of an assignment: one byte 0x80-0xBF, or two
// bytes otherwise; at most 16,383.
inline uint16_t read_assign_target(PageCursor& c) {
  const uint8_t b = c.next();
  if (b >= 0x80 && b <= 0xBF) return b & 0x3F;
  return uint16_t((b & 0x3F) * 256 + c.next());
}
inline uint16_t read_assign_target(Scenario& s) {
  PageCursor c(s);
  const uint16_t v = read_assign_target(c);
  c.store(s);
  return v;
}

// ---- The evaluator ---------------------------------------------------------
//
// Nearly every command evaluates an expression, so the evaluator is written
// for the command handlers to inline: bytes come from a PageCursor, the top
// of the stack stays in a register, and the operator bytes of the two fixed
// tables are decoded by a switch on the byte itself.

namespace expr_detail {

[[gnu::always_inline]] inline uint32_t apply(ExprOp op, uint32_t a, uint32_t b, bool div_zero_max) {
  switch (op) {
    case ExprOp::Mul: return a * b > 0xFFFF ? 0xFFFF : a * b;  // both <= 0xFFFF: no 32-bit overflow
    case ExprOp::Div: return b == 0 ? (div_zero_max ? 0xFFFF : 0) : a / b;
    case ExprOp::Add: return a + b > 0xFFFF ? 0xFFFF : a + b;
    case ExprOp::Sub: return a > b ? a - b : 0;
    case ExprOp::Eq: return a == b;
    case ExprOp::Lt: return a < b;
    case ExprOp::Gt: return a > b;
    case ExprOp::Ne: return a != b;
  }
  return 0;
}

// The operators of the later generations (kCaliTable) or of the first
// (kTes1CaliTable). apply() answers false for a byte that is no operator.
template <bool kFirstGeneration>
struct FixedOps {
  static constexpr uint32_t first_op = kFirstGeneration ? 0x78 : 0x77;
  bool div_zero_max;
  [[gnu::always_inline]] bool apply(uint32_t b0, uint32_t a, uint32_t& b) const {
    switch (b0) {
      case 0x77: b = expr_detail::apply(ExprOp::Mul, a, b, false); return true;  // 0x77 is a constant in Tessel 1
      case 0x78: b = expr_detail::apply(kFirstGeneration ? ExprOp::Mul : ExprOp::Div, a, b, div_zero_max); return true;
      case 0x79: b = expr_detail::apply(ExprOp::Add, a, b, false); return true;
      case 0x7A: b = expr_detail::apply(ExprOp::Sub, a, b, false); return true;
      case 0x7B: b = a == b; return true;
      case 0x7C: b = a < b; return true;
      case 0x7D: b = a > b; return true;
      case 0x7E: b = a != b; return true;
      default: return false;
    }
  }
};

// Any table, read at run time.
struct TableOps {
  const ExprTable& table;
  bool div_zero_max;
  uint32_t first_op_value() const { return table.first_op; }
  [[gnu::always_inline]] bool apply(uint32_t b0, uint32_t a, uint32_t& b) const {
    const size_t k = size_t(b0 - table.first_op);
    if (k >= table.op_count) return false;
    b = expr_detail::apply(table.ops[k], a, b, div_zero_max);
    return true;
  }
};

template <class Ops>
uint32_t first_op_of(const Ops&) {
  return Ops::first_op;
}
inline uint32_t first_op_of(const TableOps& o) { return o.first_op_value(); }

// A value byte: a number or a variable, not an operator or the end.
[[gnu::always_inline]] inline bool is_value_byte(uint32_t b0, uint32_t first_op) { return b0 < first_op || b0 >= 0x80; }

// A value as the bytes give it: a number, or the index of a variable.
struct ValueOperand {
  uint32_t operand;
  bool is_var;
};

// The operand of the value whose first byte b0 (is_value_byte) was read;
// its second byte, if any, is read from `c`. 0x80-0xBF a variable below 64,
// 0xC0-0xFF a variable with a second byte, 0x00-0x3F a number with a
// second byte, and from 0x40 the small constants.
[[gnu::always_inline]] inline ValueOperand read_value_operand(uint32_t b0, PageCursor& c) {
  if (b0 >= 0x80) {
    uint32_t n = b0 & 0x3F;
    if (b0 >= 0xC0) n = n * 256 + c.next();
    return {n, true};
  }
  if (b0 < 0x40) return {b0 * 256 + c.next(), false};
  return {b0 & 0x3F, false};
}

// The value whose first byte b0 (is_value_byte) was read; a variable
// outside the array reads 0.
[[gnu::always_inline]] inline uint32_t read_value(uint32_t b0, PageCursor& c, const uint16_t* var, size_t var_count) {
  const ValueOperand v = read_value_operand(b0, c);
  if (v.is_var) return v.operand < var_count ? var[v.operand] : 0;
  return v.operand;
}

// One expression: its value, or -1 when it is malformed (a 256th value, an
// operator with fewer than two operands, a terminator at another depth);
// the cursor stands where reading stopped.
template <class Ops>
[[gnu::noinline]] int32_t eval_stacked(PageCursor& c, std::span<const uint16_t> vars, const Ops& ops) {
  const uint16_t* var = vars.data();
  const size_t var_count = vars.size();
  const uint32_t first_op = first_op_of(ops);
  uint32_t stack[kExprStackSlots];
  uint32_t top = 0;
  size_t i = 1;  // the next free slot; slot i - 1 is held in `top`
  for (;;) {
    const uint32_t b0 = c.next();
    uint32_t value;
    if (is_value_byte(b0, first_op)) {
      value = read_value(b0, c, var, var_count);
    } else if (b0 == 0x7F) {
      return i == 2 ? int32_t(top) : -1;
    } else {
      if (i < 3 || !ops.apply(b0, stack[i - 2], top)) [[unlikely]]
        return -1;
      --i;
      continue;
    }
    if (i >= kExprStackSlots) [[unlikely]]
      return -1;
    stack[i - 1] = top;  // at i = 1 this parks a dummy in the unused slot 0
    top = value;
    ++i;
  }
}

// eval_stacked's answer and cursor for every expression. Most expressions
// are one value, or a value combined with further values one at a time
// ("a b op c op ... end"): those need no more than two values at once and
// are read here without the stack. Any other form is read again from its
// start by eval_stacked.
template <class Ops>
[[gnu::always_inline]] inline int32_t eval(PageCursor& c, std::span<const uint16_t> vars, const Ops& ops) {
  const uint16_t* var = vars.data();
  const size_t var_count = vars.size();
  const uint32_t first_op = first_op_of(ops);
  const uint64_t start = c.addr;
  uint32_t b0 = c.next();
  if (is_value_byte(b0, first_op)) [[likely]] {
    uint32_t acc = read_value(b0, c, var, var_count);
    for (;;) {
      b0 = c.next();
      if (b0 == 0x7F) return int32_t(acc);
      if (!is_value_byte(b0, first_op)) [[unlikely]]
        break;
      uint32_t rhs = read_value(b0, c, var, var_count);
      b0 = c.next();
      if (b0 == 0x7F || is_value_byte(b0, first_op) || !ops.apply(b0, acc, rhs)) [[unlikely]]
        break;
      acc = rhs;
    }
  }
  // A copy goes out of line, so that `c` itself can stay in registers.
  PageCursor again = c;
  again.addr = start;
  const int32_t v = eval_stacked(again, vars, ops);
  c = again;
  return v;
}

}  // namespace expr_detail

// ---- Decoded chains ---------------------------------------------------------
//
// A loop runs the same expressions again and again. A chain (one value, or
// values combined one at a time: "a b op c op ... end") of at most
// kChainTerms values can be decoded once into its terms and evaluated from
// them: numbers are kept as numbers and variables as indices, read at each
// evaluation.

inline constexpr size_t kChainTerms = 4;
// The most bytes a chain takes: kChainTerms values of two bytes, an
// operator behind each but the first, the end.
inline constexpr size_t kLongestChain = kChainTerms * 2 + (kChainTerms - 1) + 1;

struct ExprChain {
  struct Term {
    uint16_t operand = 0;  // a number, or a variable's index
    uint8_t is_var = 0;
    uint8_t op = 0;  // the operator byte that combines the value so far with this term; unused for the first
  };
  std::array<Term, kChainTerms> terms{};
  uint8_t count = 0;
  uint16_t max_var = 0;  // the largest variable index read, 0 when none
};

namespace expr_detail {

// Reads one term at data[a] (a < len) as read_value reads it; false when it
// is no value byte or runs past len.
template <bool kFirstGeneration>
[[gnu::always_inline]] inline bool decode_term(const uint8_t* data, uint64_t len, uint64_t& a, ExprChain::Term& t) {
  const uint32_t b0 = data[a];
  if (!is_value_byte(b0, FixedOps<kFirstGeneration>::first_op)) return false;
  PageCursor c(data, len, a + 1);
  const ValueOperand v = read_value_operand(b0, c);
  if (c.addr > len) return false;  // the second byte lies past the end
  a = c.addr;
  t.operand = uint16_t(v.operand);
  t.is_var = v.is_var;
  return true;
}

}  // namespace expr_detail

// Decodes the expression at data[a] when it is a chain of at most
// kChainTerms values whose bytes, its end included, lie below len: `a`
// then stands behind the end, where the readers above stop. False for any
// other form, with `a` left anywhere; the readers above then read it.
template <bool kFirstGeneration>
bool decode_chain(const uint8_t* data, uint64_t len, uint64_t& a, ExprChain& out) {
  using Ops = expr_detail::FixedOps<kFirstGeneration>;
  if (a >= len || !expr_detail::decode_term<kFirstGeneration>(data, len, a, out.terms[0])) return false;
  size_t n = 1;
  for (;;) {
    if (a >= len) return false;
    if (data[a] == 0x7F) {
      ++a;
      out.count = uint8_t(n);
      out.max_var = 0;
      for (size_t i = 0; i < n; ++i)
        if (out.terms[i].is_var) out.max_var = std::max(out.max_var, out.terms[i].operand);
      return true;
    }
    if (n == kChainTerms || !expr_detail::decode_term<kFirstGeneration>(data, len, a, out.terms[n])) return false;
    if (a >= len) return false;
    const uint32_t op = data[a++];
    uint32_t probe = 0;
    if (op == 0x7F || expr_detail::is_value_byte(op, Ops::first_op) || !Ops{false}.apply(op, 0, probe)) return false;
    out.terms[n].op = uint8_t(op);
    ++n;
  }
}

// The value of a decoded chain with the variables as they are now: what
// eval_cali_value / eval_tes1_cali_value give for its bytes. kInside: the
// caller has checked that max_var lies inside `vars`.
template <bool kFirstGeneration, bool kInside = false>
[[gnu::always_inline]] inline uint32_t eval_chain(const ExprChain& e, std::span<const uint16_t> vars,
                                                 bool div_zero_max) {
  const uint16_t* var = vars.data();
  const size_t var_count = vars.size();
  const expr_detail::FixedOps<kFirstGeneration> ops{div_zero_max};
  // One check for all the chain's variables; past the array they read 0.
  const bool inside = kInside || e.max_var < var_count;
  auto value = [&](const ExprChain::Term& t) __attribute__((always_inline)) -> uint32_t {
    if (!t.is_var) return t.operand;
    if (inside) [[likely]] return var[t.operand];
    return t.operand < var_count ? var[t.operand] : 0;
  };
  auto combine = [&](uint32_t acc, const ExprChain::Term& t) __attribute__((always_inline)) -> uint32_t {
    uint32_t rhs = value(t);
    const uint32_t op = t.op;
    if (op < expr_detail::FixedOps<kFirstGeneration>::first_op || op > 0x7E) __builtin_unreachable();  // decode_chain keeps operators only
    ops.apply(op, acc, rhs);
    return rhs;
  };
  // Written out term by term: no index to keep, and each term's operator
  // has a dispatch of its own.
  static_assert(kChainTerms == 4);
  uint32_t acc = value(e.terms[0]);
  const uint8_t n = e.count;
  if (n > 1) {
    acc = combine(acc, e.terms[1]);
    if (n > 2) {
      acc = combine(acc, e.terms[2]);
      if (n > 3) acc = combine(acc, e.terms[3]);
    }
  }
  return acc;
}

// The expression of the later generations / of the first generation at the
// cursor: its value, or -1 when it is malformed (expression_error gives the
// error). The cursor ends where eval_expression leaves it.
[[gnu::always_inline]] inline int32_t eval_cali_value(PageCursor& c, std::span<const uint16_t> vars,
                                                      bool div_zero_max) {
  return expr_detail::eval(c, vars, expr_detail::FixedOps<false>{div_zero_max});
}
[[gnu::always_inline]] inline int32_t eval_tes1_cali_value(PageCursor& c, std::span<const uint16_t> vars) {
  return expr_detail::eval(c, vars, expr_detail::FixedOps<true>{false});
}
// The same at the scenario's cursor, out of line.
int32_t eval_cali_value(Scenario& s, std::span<const uint16_t> vars, bool div_zero_max);
int32_t eval_tes1_cali_value(Scenario& s, std::span<const uint16_t> vars);

}  // namespace tessel3
