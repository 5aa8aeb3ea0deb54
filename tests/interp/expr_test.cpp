// Expression readers: case tables for both operator tables, the stack
// bounds, variable references, and random expressions built by the
// independent assembler and checked against a reference evaluator.
#include <gtest/gtest.h>

#include <random>

#include "core/scenario_expr.h"
#include "fixtures/scenario_asm.h"

using namespace tessel3;
using fixtures::Expr;
using fixtures::ExprGen;

namespace {

// The value is the result or the error, and consumed is how far the cursor moved past 0x10, which
// is the number of expression bytes read.
struct EvalRun {
  std::expected<uint16_t, VmError> value;
  uint64_t consumed;
};

// Variable i holds i*7+1, so every read can be traced: variable 5 reads 36 and variable 261 reads
// 1828.
std::vector<uint16_t> make_vars() {
  std::vector<uint16_t> v(kVariableCount);
  for (size_t i = 0; i < v.size(); ++i) v[i] = uint16_t(i * 7 + 1);
  return v;
}

const std::vector<uint16_t> kVars = make_vars();

// Puts `expr` at address 0x10 of page 4 and evaluates it there, with the
// command at 0x0c.
EvalRun eval(const Bytes& expr, const ExprTable& table, bool div_max = false) {
  // Page 4 holds 0x10 zero bytes before the expression, and errors name cmd_addr, so every failure
  // reads "4:000c" and not the address where reading stopped.
  Scenario s;
  s.pages.resize(5);
  s.pages[4] = Bytes(0x10, 0);
  s.pages[4].insert(s.pages[4].end(), expr.begin(), expr.end());
  s.page = 4;
  s.addr = 0x10;
  s.cmd_addr = 0x0c;
  auto v = eval_expression(s, kVars, table, div_max);
  return {v, s.addr - 0x10};
}

// -1 lies outside the uint16_t range, so it cannot be mistaken for a real result.
constexpr int kErr = -1;

// Each case runs under both tables, and the two differ in the meaning of 0x77 and 0x78: under
// cali, 0x77 multiplies and 0x78 divides, so 9/2 gives 4; under tes1, 0x78 multiplies, so 9*2
// gives 18, and 0x77 is the constant 55, which leaves three values on "16383 squared saturates"
// and makes it an error.
TEST(Expressions, CaseTable) {
  struct Case {
    const char* name;
    Bytes bytes;
    int cali;  // value or kErr
    int tes1;
  } cases[] = {
      {"1 + 2", {0x41, 0x42, 0x79, 0x7F}, 3, 3},
      {"1 - 2 saturates", {0x41, 0x42, 0x7A, 0x7F}, 0, 0},
      {"16383 squared saturates", {0x3F, 0xFF, 0x3F, 0xFF, 0x77, 0x7F}, 65535, kErr},
      {"16383 squared in tes1", {0x3F, 0xFF, 0x3F, 0xFF, 0x78, 0x7F}, 1, 65535},  // 0x78 is / in cali
      {"5 / 0 or 5 * 0", {0x45, 0x40, 0x78, 0x7F}, 0, 0},
      {"77 7F", {0x77, 0x7F}, kErr, 55},
      {"lone terminator", {0x7F}, kErr, kErr},
      {"two values left", {0x41, 0x42, 0x7F}, kErr, kErr},
      {"operator with one operand", {0x41, 0x79, 0x7F}, kErr, kErr},
      {"short variable", {0x85, 0x7F}, 36, 36},
      {"long variable 261", {0xC1, 0x05, 0x7F}, 261 * 7 + 1, 261 * 7 + 1},
      {"comparisons", {0x43, 0x45, 0x7C, 0x43, 0x45, 0x7D, 0x79, 0x7F}, 1, 1},
      {"eq and ne", {0x43, 0x43, 0x7B, 0x43, 0x44, 0x7E, 0x79, 0x7F}, 2, 2},
      {"unsigned compare of large values", {0x3F, 0xFF, 0x40, 0x7D, 0x7F}, 1, 1},
      {"small constant 54 vs 55", {0x76, 0x7F}, 54, 54},
      {"9 / 2 truncates", {0x49, 0x42, 0x78, 0x7F}, 4, 18},
      {"sum saturates", {0x3F, 0xFF, 0x3F, 0xFF, 0x77, 0x41, 0x79, 0x7F}, 65535, kErr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EvalRun a = eval(c.bytes, kCaliTable);
    EvalRun b = eval(c.bytes, kTes1CaliTable);
    if (c.cali == kErr) {
      ASSERT_FALSE(a.value.has_value());
      EXPECT_EQ(a.value.error().message, "cali: invalid expression at 4:000c");
    } else {
      ASSERT_TRUE(a.value.has_value()) << a.value.error().message;
      EXPECT_EQ(*a.value, c.cali);
      // Only the cali run checks that the whole input, terminator included, was read.
      EXPECT_EQ(a.consumed, c.bytes.size());
    }
    if (c.tes1 == kErr) {
      ASSERT_FALSE(b.value.has_value());
      EXPECT_EQ(b.value.error().message, "cali: invalid expression at 4:000c");
    } else {
      ASSERT_TRUE(b.value.has_value()) << b.value.error().message;
      EXPECT_EQ(*b.value, c.tes1);
    }
  }
}

TEST(Expressions, DivisionByZeroDependsOnVariant) {
  const Bytes five_div_zero = {0x45, 0x40, 0x78, 0x7F};
  EXPECT_EQ(*eval(five_div_zero, kCaliTable, false).value, 0);
  // 5/0 gives 0 normally and 65535 when div_max is set.
  EXPECT_EQ(*eval(five_div_zero, kCaliTable, true).value, 65535);
}

TEST(Expressions, StackHolds255Values) {
  for (const ExprTable* table : {&kCaliTable, &kTes1CaliTable}) {
    Bytes ok;
    // 255 pushes of 1 followed by 254 additions fold down to a single value of 255, so the stack
    // reaches exactly 255 entries and never more.
    for (int i = 0; i < 255 + 254; ++i) ok.push_back(i < 255 ? 0x41 : 0x79);
    ok.push_back(0x7F);
    EvalRun r = eval(ok, *table);
    ASSERT_TRUE(r.value.has_value());
    EXPECT_EQ(*r.value, 255);

    // 256 constants with no terminator, so the 256th push is the first thing that can fail.
    Bytes over(256, 0x41);
    EvalRun f = eval(over, *table);
    ASSERT_FALSE(f.value.has_value());
    EXPECT_EQ(f.consumed, 256u);  // fails on the 256th push, not before
  }
}

TEST(Expressions, RunningOffThePageEndsByOverflow) {
  EvalRun r = eval({0x41}, kCaliTable);  // then zeros: two-byte constants
  ASSERT_FALSE(r.value.has_value());
  // The error still names the command at 0x0c, although the cursor ran far past the bytes written.
  EXPECT_EQ(r.value.error().message, "cali: invalid expression at 4:000c");
  EXPECT_EQ(r.consumed, 1u + 255 * 2);  // the 256th value is read whole, then refused
}

// Where reading stops, for expressions that chain values one at a time and
// for those that need the stack, well-formed or not; the table of the first
// generation with a shortened operator list refuses its missing operators.
TEST(Expressions, ChainsAndStackFormsStopAlike) {
  // For example, "chain of three" is 1 + variable 261 (1828) - the two-byte constant 0x50 (80),
  // which gives 1749 after 8 bytes.
  struct Case {
    const char* name;
    Bytes bytes;
    int value;  // kErr
    uint64_t consumed;
  } cases[] = {
      {"chain of three", {0x41, 0xC1, 0x05, 0x79, 0x00, 0x50, 0x7A, 0x7F}, 1 + 261 * 7 + 1 - 0x50, 8},
      {"values before operators", {0x41, 0x42, 0x43, 0x79, 0x79, 0x7F}, 6, 6},
      {"chain, then a nested pair", {0x41, 0x42, 0x79, 0x43, 0x44, 0x77, 0x79, 0x7F}, 15, 8},
      {"nested pair first", {0x42, 0x43, 0x44, 0x77, 0x79, 0x45, 0x7A, 0x7F}, 9, 8},
      {"three values left", {0x41, 0x42, 0x43, 0x7F}, kErr, 4},
      {"two values left after a chain", {0x41, 0x42, 0x79, 0x43, 0x7F}, kErr, 5},
      {"operator first", {0x79, 0x41, 0x7F}, kErr, 1},
      {"operator after one value of a chain", {0x41, 0x42, 0x79, 0x79, 0x7F}, kErr, 4},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EvalRun r = eval(c.bytes, kCaliTable);
    EXPECT_EQ(r.consumed, c.consumed);
    if (c.value == kErr) {
      ASSERT_FALSE(r.value.has_value());
      EXPECT_EQ(r.value.error().message, "cali: invalid expression at 4:000c");
    } else {
      ASSERT_TRUE(r.value.has_value()) << r.value.error().message;
      EXPECT_EQ(*r.value, c.value);
    }
  }
  // Operators start at byte 0x77 and only two are listed, so 0x78 is Add (2 + 3 = 5) and 0x79 is
  // refused after 3 bytes.
  const ExprTable two_ops{0x77, 2, {ExprOp::Mul, ExprOp::Add}};
  EvalRun ok = eval({0x42, 0x43, 0x78, 0x7F}, two_ops);
  ASSERT_TRUE(ok.value.has_value());
  EXPECT_EQ(*ok.value, 5);
  EvalRun refused = eval({0x42, 0x43, 0x79, 0x7F}, two_ops);
  ASSERT_FALSE(refused.value.has_value());
  EXPECT_EQ(refused.consumed, 3u);
}

// The short form 0x80+n names variable n. The long form takes the low 6 bits of its first byte as
// the high byte: 0xC1 0x05 is 0x105 = 261 and 0xFF 0xFF is 0x3FFF = 16383. A reference must be
// followed by 0x7F.
TEST(Expressions, VariableReferenceReader) {
  struct Case {
    Bytes bytes;
    int index;  // kErr
    uint64_t consumed;
  } cases[] = {
      {{0xC1, 0x05, 0x7F}, 261, 3}, {{0x85, 0x7F}, 5, 2}, {{0xFF, 0xFF, 0x7F}, 16383, 3},
      {{0x41, 0x7F}, kErr, 1},      {{0x85, 0x41}, kErr, 2}, {{}, kErr, 1},
      // A number is no variable: its second byte stays unread.
      {{0x05, 0x7F}, kErr, 1},      {{0x7F}, kErr, 1},
      // Cut short by the page's end: the missing bytes read 0, the cursor
      // still moves over each.
      {{0x85}, kErr, 2},            {{0xC1}, kErr, 3},       {{0xC1, 0x05}, kErr, 3},
  };
  for (auto& c : cases) {
    Scenario s;
    // Two leading zero bytes put the reference at address 2, where the error message expects it.
    s.pages = {Bytes(2, 0)};
    s.pages[0].insert(s.pages[0].end(), c.bytes.begin(), c.bytes.end());
    s.addr = s.cmd_addr = 2;
    auto r = eval_variable_ref(s);
    if (c.index == kErr) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message, "cali2: invalid expression at 0:0002");
    } else {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, c.index);
    }
    EXPECT_EQ(s.addr - 2, c.consumed);
  }
  // A page not loaded reads as empty; the cursor stops at the largest address.
  Scenario s;
  s.pages = {Bytes{0, 0, 0x85, 0x7F}, {}};
  // Page 1 is empty, so the cursor moves a single byte, from 2 to 3.
  s.page = 1;
  s.addr = s.cmd_addr = 2;
  EXPECT_FALSE(eval_variable_ref(s).has_value());
  EXPECT_EQ(s.addr, 3u);
  s.page = 0;
  // Near the top of the address range, the cursor stops at UINT64_MAX and does not wrap to 0.
  s.addr = UINT64_MAX - 1;
  EXPECT_FALSE(eval_variable_ref(s).has_value());
  EXPECT_EQ(s.addr, UINT64_MAX);
}

// Reference evaluator over the tree, with the documented semantics.
struct Node {
  // Kind decides whether value is a number or a variable index; op and the children are used only
  // when kind is 2.
  int kind;  // 0 number, 1 variable, 2 operator
  uint32_t value;
  Expr::Op op;
  std::unique_ptr<Node> a, b;
};

// Multiplication and addition cap at 65535, subtraction floors at 0, division by zero gives 0, and
// comparisons give 0 or 1. Two operands of at most 65535 cannot overflow the 32- or 64-bit
// intermediates.
uint32_t ref_eval(const Node& n) {
  if (n.kind == 0) return n.value;
  if (n.kind == 1) return kVars[n.value];
  const uint32_t a = ref_eval(*n.a), b = ref_eval(*n.b);
  switch (n.op) {
    case Expr::Op::Mul: return std::min<uint64_t>(uint64_t(a) * b, 65535);
    case Expr::Op::Div: return b == 0 ? 0 : a / b;
    case Expr::Op::Add: return std::min<uint32_t>(a + b, 65535);
    case Expr::Op::Sub: return a > b ? a - b : 0;
    case Expr::Op::Eq: return a == b;
    case Expr::Op::Lt: return a < b;
    case Expr::Op::Gt: return a > b;
    case Expr::Op::Ne: return a != b;
  }
  return 0;
}

std::unique_ptr<Node> random_tree(std::mt19937& rng, int depth, bool allow_div) {
  auto n = std::make_unique<Node>();
  // Each level becomes a leaf one time in four, and always at depth 0. Half of all values are
  // below 60, which reaches past the one-byte constants of the case table (0x76 is 54), and the
  // other half range up to 16383.
  const int pick = int(rng() % 4);
  if (depth == 0 || pick == 0) {
    n->kind = rng() % 2 ? 0 : 1;
    n->value = rng() % 2 ? rng() % 60 : rng() % 16384;
    return n;
  }
  n->kind = 2;
  // Operators are redrawn until one other than Div comes up whenever division is excluded.
  do {
    n->op = Expr::Op(rng() % 8);
  } while (!allow_div && n->op == Expr::Op::Div);
  n->a = random_tree(rng, depth - 1, allow_div);
  n->b = random_tree(rng, depth - 1, allow_div);
  return n;
}

Expr to_expr(const Node& n) {
  if (n.kind == 0) return Expr::num(n.value);
  if (n.kind == 1) return Expr::var(n.value);
  return Expr::bin(to_expr(*n.a), n.op, to_expr(*n.b));
}

TEST(Expressions, RandomTreesMatchReference) {
  std::mt19937 rng(12345);
  for (int i = 0; i < 2000; ++i) {
    // Even cases use the cali table and odd cases the tes1 table; tes1 trees never contain
    // division.
    const bool tes1 = i % 2 == 1;
    auto tree = random_tree(rng, 5, !tes1);
    const Bytes bytes = to_expr(*tree).encode(tes1 ? ExprGen::Tes1 : ExprGen::Tes2);
    EvalRun r = eval(bytes, tes1 ? kTes1CaliTable : kCaliTable);
    ASSERT_TRUE(r.value.has_value()) << r.value.error().message;
    ASSERT_EQ(*r.value, ref_eval(*tree)) << "case " << i;
    // The reader must stop exactly after the encoded bytes, terminator included.
    ASSERT_EQ(r.consumed, bytes.size());
  }
}

}  // namespace
