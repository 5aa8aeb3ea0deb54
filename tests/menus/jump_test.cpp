// Jumps, calls and returns ('%' '&' '\' '@') run through interpreter_run on
// assembled scenarios: where execution continues, the call stack, the
// warnings, the trace lines and the debugger's breakpoint arming.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/vorn/vorn.h"
#include "fixtures/menus_game.h"

using namespace tessel3;
using fixtures::end_run;
using fixtures::Expr;
using fixtures::ExprGen;
using fixtures::MenusGame;
using fixtures::PageAsm;

namespace {

GameConfig tracing() {
  GameConfig c = config_default();
  c.trace = true;
  return c;
}

bool has_log(const MenusGame& g, const std::string& line) {
  return std::find(g.host.logs.begin(), g.host.logs.end(), line) != g.host.logs.end();
}

bool has_warning(const MenusGame& g, const std::string& text) {
  return std::find(g.ctx->warnings.begin(), g.ctx->warnings.end(), text) != g.ctx->warnings.end();
}

TEST(Jumps, ReturnsWithEmptyStackWarnAndContinue) {
  for (uint8_t gen : {1, 3}) {
    SCOPED_TRACE(int(gen));
    PageAsm p(fixtures::expr_gen_of(gen));
    p.page_call(Expr::num(0)).assign(1, Expr::num(11));
    p.label_call_addr(0).assign(2, Expr::num(22));
    end_run(p);
    MenusGame g({p.build()}, gen == 1 ? 1 : 50, gen, tracing());
    ASSERT_TRUE(g.ctx);
    EXPECT_TRUE(fixtures::reached_end(g.run()));
    EXPECT_EQ(g.var(1), 11);
    EXPECT_EQ(g.var(2), 22);
    EXPECT_TRUE(has_warning(g, "Page stack underflow"));
    EXPECT_TRUE(has_warning(g, "Label stack underflow"));
    EXPECT_TRUE(has_log(g, "%0:"));
    EXPECT_TRUE(has_log(g, "\\0:"));
  }
}

TEST(Jumps, PageCallReturnsAfterTheCall) {
  // Page 0 calls page 2 twice; page 2 counts in variable 1 and returns.
  PageAsm p0(ExprGen::Tes3);
  p0.page_call(Expr::num(2)).assign(3, Expr::var(1));
  p0.page_call(Expr::num(2)).assign(4, Expr::var(1));
  end_run(p0);
  PageAsm p2(ExprGen::Tes3);
  p2.assign(1, Expr::var(1) + Expr::num(1)).page_call(Expr::num(0));
  MenusGame g({p0.build(), {}, p2.build()}, 50, 3, tracing());
  ASSERT_TRUE(g.ctx);
  EXPECT_TRUE(fixtures::reached_end(g.run()));
  EXPECT_EQ(g.var(3), 1);
  EXPECT_EQ(g.var(4), 2);
  EXPECT_TRUE(g.ctx->scenario.stack.empty());
  EXPECT_TRUE(g.ctx->warnings.empty());
  EXPECT_TRUE(has_log(g, "%2:"));
  EXPECT_TRUE(has_log(g, "%0:"));
}

TEST(Jumps, PageJumpKeepsTheStackAndReturnGoesToTheCaller) {
  // "&5" on a called page, then "%0": back to the frame pushed on page 0,
  // not to the page left by the jump.
  PageAsm p0(ExprGen::Tes3);
  p0.page_call(Expr::num(1)).assign(1, Expr::num(100));
  end_run(p0);
  PageAsm p1(ExprGen::Tes3);
  p1.page_jump(Expr::num(5));
  PageAsm p5(ExprGen::Tes3);
  p5.assign(2, Expr::num(5)).page_call(Expr::num(0));
  MenusGame g({p0.build(), p1.build(), {}, {}, {}, p5.build()}, 50, 3, tracing());
  ASSERT_TRUE(g.ctx);
  EXPECT_TRUE(fixtures::reached_end(g.run()));
  EXPECT_EQ(g.var(1), 100);
  EXPECT_EQ(g.var(2), 5);
  EXPECT_TRUE(has_log(g, "&5:"));
  EXPECT_TRUE(g.ctx->warnings.empty());
}

TEST(Jumps, PageJumpToTheCurrentPageRestartsIt) {
  // Variable 1 counts the passes; the second pass leaves the loop. The page
  // call frame pushed before stays through the restart.
  PageAsm p0(ExprGen::Tes3);
  p0.page_call(Expr::num(1));
  end_run(p0);
  PageAsm p1(ExprGen::Tes3);
  p1.assign(1, Expr::var(1) + Expr::num(1));
  p1.if_(Expr::bin(Expr::var(1), Expr::Op::Lt, Expr::num(2)), "skip").page_jump(Expr::num(1)).end_if().label("skip");
  p1.assign(2, Expr::num(7)).page_call(Expr::num(0));
  MenusGame g({p0.build(), p1.build()}, 50, 3);
  ASSERT_TRUE(g.ctx);
  EXPECT_TRUE(fixtures::reached_end(g.run()));
  EXPECT_EQ(g.var(1), 2);
  EXPECT_EQ(g.var(2), 7);
  EXPECT_TRUE(g.ctx->warnings.empty());
}

TEST(Jumps, LabelCallsAndJumps) {
  PageAsm p(ExprGen::Tes3);
  p.label_call("sub").assign(2, Expr::var(1));
  p.label_call("sub").assign(3, Expr::var(1));
  p.label_jump("done");
  p.assign(4, Expr::num(1));  // jumped over
  p.label("sub").assign(1, Expr::var(1) + Expr::num(10)).label_call_addr(0);
  p.label("done");
  end_run(p);
  MenusGame g({p.build()}, 50, 3, tracing());
  ASSERT_TRUE(g.ctx);
  EXPECT_TRUE(fixtures::reached_end(g.run()));
  EXPECT_EQ(g.var(2), 10);
  EXPECT_EQ(g.var(3), 20);
  EXPECT_EQ(g.var(4), 0);
  EXPECT_TRUE(g.ctx->scenario.stack.empty());
  char call_trace[16];
  std::snprintf(call_trace, sizeof call_trace, "\\%x:", unsigned(p.address_of("sub")));
  EXPECT_TRUE(has_log(g, call_trace));
}

TEST(Jumps, LabelJumpTraceAndFetchOutsideThePage) {
  PageAsm p(ExprGen::Tes3);
  p.label_jump_addr(0x1A2B);
  MenusGame g({p.build()}, 50, 3, tracing());
  ASSERT_TRUE(g.ctx);
  const std::string err = g.run();
  EXPECT_EQ(err.rfind("Scenario error: invalid address 0:1a2b", 0), 0u) << err;
  EXPECT_TRUE(has_log(g, "@1a2b:"));
}

TEST(Jumps, LabelReturnOnAnotherPageFails) {
  // Label call on page 0 into a page call to page 3; a label return there
  // finds the page-0 frame and fails with the position of the '\'.
  PageAsm p0(ExprGen::Tes3);
  p0.label_call("sub");
  end_run(p0);
  p0.label("sub").page_call(Expr::num(3));
  PageAsm p3(ExprGen::Tes3);
  p3.assign(1, Expr::num(1));
  const size_t ret_at = p3.here();
  p3.label_call_addr(0);
  MenusGame g({p0.build(), {}, {}, p3.build()}, 50, 3);
  ASSERT_TRUE(g.ctx);
  const std::string err = g.run();
  char expected[64];
  std::snprintf(expected, sizeof expected, "Illegal label return at 3:%04x", unsigned(ret_at));
  EXPECT_EQ(err.rfind(expected, 0), 0u) << err;
  EXPECT_NE(err.find("[page=3"), std::string::npos) << err;
  EXPECT_EQ(g.ctx->scenario.stack.size(), 2u);  // the frames stay
}

TEST(Jumps, ReturnsPastFramesOfTheOtherKindWarn) {
  // Page call, then a label call on the new page, then the page return: the
  // label frame stays and a warning is given.
  PageAsm p0(ExprGen::Tes3);
  p0.page_call(Expr::num(1)).assign(1, Expr::num(9));
  end_run(p0);
  PageAsm p1(ExprGen::Tes3);
  p1.label_call("sub");
  p1.label("sub").page_call(Expr::num(0));
  MenusGame g({p0.build(), p1.build()}, 50, 3);
  ASSERT_TRUE(g.ctx);
  EXPECT_TRUE(fixtures::reached_end(g.run()));
  EXPECT_EQ(g.var(1), 9);
  EXPECT_TRUE(has_warning(g, "Return from non-top page call"));
  ASSERT_EQ(g.ctx->scenario.stack.size(), 1u);
  EXPECT_EQ(g.ctx->scenario.stack[0].kind, FrameKind::Label);
}

TEST(Jumps, CallToAMissingPageFailsAtTheNextFetch) {
  PageAsm p0(ExprGen::Tes3);
  p0.page_call(Expr::num(7));
  MenusGame g({p0.build()}, 50, 3);
  ASSERT_TRUE(g.ctx);
  const std::string err = g.run();
  EXPECT_EQ(err.rfind("Scenario error: invalid address 7:0002", 0), 0u) << err;
  EXPECT_EQ(g.ctx->scenario.stack.size(), 1u);
}

TEST(Jumps, ExpressionErrorOfAPageCallIsReturnedWithItsPosition) {
  PageAsm p0(ExprGen::Tes3);
  p0.assign(1, Expr::num(1));
  const size_t at = p0.here();
  p0.u8('%');  // the expression runs off the page end
  MenusGame g({p0.build()}, 50, 3);
  ASSERT_TRUE(g.ctx);
  const std::string err = g.run();
  char pos[48];
  std::snprintf(pos, sizeof pos, "[page=0 addr=0x%04x op=0x25]", unsigned(at));
  EXPECT_NE(err.find(pos), std::string::npos) << err;
  EXPECT_TRUE(g.ctx->scenario.stack.empty());
}

// Counts the pages the interpreter asks it to arm.
class ArmCounter final : public Debugger {
 public:
  std::vector<int32_t>* armed;
  explicit ArmCounter(std::vector<int32_t>* a) : armed(a) {}
  bool is_dap() const override { return false; }
  bool stop_pending() const override { return false; }
  std::expected<uint8_t, VmError> on_breakpoint_opcode(DebugTarget&, uint64_t, uint64_t) override {
    return std::unexpected(VmError{std::nullopt, std::nullopt, "Illegal BREAKPOINT instruction", std::nullopt});
  }
  void after_step(DebugTarget&) override {}
  void poll(DebugTarget&) override {}
  void arm_page_breakpoints(int32_t page, std::span<uint8_t> bytes) override {
    EXPECT_FALSE(bytes.empty());
    armed->push_back(page);
  }
  void send_output(std::string_view, uint64_t, uint64_t) override {}
  void send_palette_changed() override {}
  void send_terminated() override {}
};

TEST(Jumps, FreshPagesAreArmedOnce) {
  // Page 2 is called twice and jumped to once: armed at its first entry
  // only. Page 3 is entered by a jump first.
  PageAsm p0(ExprGen::Tes3);
  p0.page_call(Expr::num(2)).page_call(Expr::num(2)).page_jump(Expr::num(3));
  PageAsm p2(ExprGen::Tes3);
  p2.page_call(Expr::num(0));
  PageAsm p3(ExprGen::Tes3);
  p3.page_jump(Expr::num(2));
  MenusGame g({p0.build(), {}, p2.build(), p3.build()}, 50, 3);
  ASSERT_TRUE(g.ctx);
  std::vector<int32_t> armed;
  g.ctx->debugger = std::make_unique<ArmCounter>(&armed);
  // Page 2 jumped to from page 3 runs "%0" with an empty stack: a warning,
  // then runs into the padding of the page.
  const std::string err = g.run();
  EXPECT_NE(err.find("[page=2 "), std::string::npos) << err;
  EXPECT_TRUE(has_warning(g, "Page stack underflow"));
  EXPECT_EQ(armed, (std::vector<int32_t>{2, 3}));
}

}  // namespace
