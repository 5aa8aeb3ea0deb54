// The interpreter as the debugger's target: the seventeen operations on a
// synthetic game, and breakpoints planted through the target and served by a
// scripted debugger during real steps and runs.
#include <gtest/gtest.h>

#include "core/vorn/debug_target.h"
#include "core/vorn/vorn.h"
#include "fixtures/fake_host.h"
#include "fixtures/scenario_asm.h"
#include "fixtures/scripted_debugger.h"
#include "fixtures/temp_dir.h"

using namespace tessel3;
using fixtures::Expr;
using fixtures::ExprGen;
using fixtures::FakeHost;
using fixtures::PageAsm;
using fixtures::ScriptedDebugger;

namespace {

// Fixture that writes the pages as a scenario into a temporary folder and builds an interpreter
// over it, next to a fake host. ctx stays null if the build fails, so every test asserts on it
// first.
struct Game {
  fixtures::TempDir dir;
  std::unique_ptr<Interpreter> ctx;
  FakeHost host;

  Game(const std::vector<Bytes>& pages, uint8_t generation = 3) {
    fixtures::write_scenario(dir, pages);
    GameIdentity identity;
    // The generation picks the game number: 43 for 3, 30 for 2, 1 otherwise.
    identity.game = generation == 3 ? 43 : generation == 2 ? 30 : 1;
    identity.generation = generation;
    identity.id = "test";
    auto r = interpreter_build(config_default(), identity, gamefs_new(dir.path()), 1);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    if (r) ctx = std::move(*r);
  }
  InterpreterDebugTarget target() { return InterpreterDebugTarget(*ctx, host); }
  // Moves a new scripted debugger into the interpreter and returns a reference for scripting it;
  // the reference stays valid while ctx owns the debugger.
  ScriptedDebugger& attach() {
    auto d = std::make_unique<ScriptedDebugger>();
    ScriptedDebugger& ref = *d;
    ctx->debugger = std::move(d);
    return ref;
  }
};

// Four pages; page 3 has 0x20 bytes whose byte i is 0x40 + i.
std::vector<Bytes> four_pages() {
  // Page 3 is raw data rather than assembled commands, so each byte is predictable: byte 0x10 is
  // 0x50.
  Bytes p3(0x20);
  for (size_t i = 0; i < p3.size(); ++i) p3[i] = uint8_t(0x40 + i);
  return {PageAsm(ExprGen::Tes3).raw("R").build(), PageAsm(ExprGen::Tes3).raw("RR").build(),
          PageAsm(ExprGen::Tes3).raw("RRR").build(), p3};
}

}  // namespace

TEST(DebugTarget, CursorOperations) {
  Game g(four_pages());
  ASSERT_TRUE(g.ctx);
  auto t = g.target();
  Scenario& s = g.ctx->scenario;
  EXPECT_EQ(t.page(), 0u);
  // A fresh interpreter's cursor stands on page 0 at address 2.
  EXPECT_EQ(t.pc(), 2u);
  EXPECT_EQ(t.cmd_addr(), 2u);

  s.addr = 5;
  s.cmd_addr = 4;
  // -1 leaves both cursor fields unchanged; any other value sets addr and cmd_addr together.
  t.set_pc(-1);
  EXPECT_EQ(s.addr, 5u);
  EXPECT_EQ(s.cmd_addr, 4u);
  t.set_pc(0x0123);
  EXPECT_EQ(s.addr, 0x0123u);
  EXPECT_EQ(s.cmd_addr, 0x0123u);
  EXPECT_EQ(t.pc(), 0x0123u);

  // Low 32 bits of the machine-word cursor fields.
  s.page = (uint64_t(1) << 32) + 7;
  s.addr = (uint64_t(2) << 32) + 9;
  s.cmd_addr = (uint64_t(3) << 32) + 8;
  EXPECT_EQ(t.page(), 7u);
  EXPECT_EQ(t.pc(), 9u);
  EXPECT_EQ(t.cmd_addr(), 8u);
}

// Each fetch advances the cursor by its width, even past a page end or on a page that is not
// loaded, and reads zeros there. For example, fetch_u16 at len-1 gives 0x00A5 and moves addr to
// len+1.
TEST(DebugTarget, FetchesAdvanceInEveryCase) {
  Game g(four_pages());
  ASSERT_TRUE(g.ctx);
  auto t = g.target();
  Scenario& s = g.ctx->scenario;
  // Pages come whole sectors long; mark the last byte.
  const uint64_t len = s.pages[0].size();
  s.pages[0][len - 1] = 0xA5;
  s.addr = 2;
  EXPECT_EQ(t.fetch_u8(), 'R');
  EXPECT_EQ(t.pc(), 3u);
  s.addr = len;
  EXPECT_EQ(t.fetch_u8(), 0);  // past the end
  EXPECT_EQ(t.pc(), len + 1);

  s.addr = len - 1;
  EXPECT_EQ(t.fetch_u16(), 0x00A5);  // last byte low, missing high 0
  EXPECT_EQ(s.addr, len + 1);

  // Page 3 exists in the scenario but is not loaded, so both fetches give 0 and addr moves 1 + 2 =
  // 3.
  s.page = 3;  // not cached
  s.addr = 0;
  EXPECT_EQ(t.fetch_u8(), 0);
  EXPECT_EQ(t.fetch_u16(), 0);
  EXPECT_EQ(s.addr, 3u);
}

TEST(DebugTarget, EvalExprByGeneration) {
  struct Case {
    uint8_t generation;
    Bytes expr;
    uint16_t want;
    uint64_t moves;
  };
  // With var[3] = 4, generation 1 computes 55 + 4 = 59 and generation 3 computes 1000 * 4 = 4000.
  // The cursor moves past exactly the encoded bytes.
  const Bytes tes1 = Expr::bin(Expr::num(55), Expr::Op::Add, Expr::var(3)).encode(ExprGen::Tes1);
  const Bytes tes3 = Expr::bin(Expr::num(1000), Expr::Op::Mul, Expr::var(3)).encode(ExprGen::Tes3);
  const Case cases[] = {
      {1, tes1, 55 + 4, tes1.size()},
      {3, tes3, 4000, tes3.size()},
      {3, Bytes{0x7F}, 0, 1},  // an empty expression is an error: 0
  };
  for (const Case& c : cases) {
    Game g({PageAsm(fixtures::expr_gen_of(c.generation)).raw(c.expr).build()}, c.generation);
    ASSERT_TRUE(g.ctx);
    g.ctx->variables[3] = 4;
    auto t = g.target();
    g.ctx->scenario.addr = 2;
    // Evaluation starts at the first command byte of the page.
    EXPECT_EQ(t.eval_expr(), c.want);
    EXPECT_EQ(g.ctx->scenario.addr, 2 + c.moves);
  }
}

TEST(DebugTarget, CallFramesWithFullPagesOldestFirst) {
  Game g(four_pages());
  ASSERT_TRUE(g.ctx);
  auto t = g.target();
  EXPECT_TRUE(t.call_frames().empty());
  // Frames come back oldest first with Label as kind 0 and Page as kind 1. Pages and addresses
  // wider than 16 bits are kept.
  g.ctx->scenario.stack = {{FrameKind::Label, 2, 0x40}, {FrameKind::Page, 300, 0x12345}};
  auto frames = t.call_frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].page, 2u);
  EXPECT_EQ(frames[0].return_addr, 0x40u);
  EXPECT_EQ(frames[0].kind, 0);
  EXPECT_EQ(frames[1].page, 300u);
  EXPECT_EQ(frames[1].return_addr, 0x12345u);
  EXPECT_EQ(frames[1].kind, 1);
}

// poke_byte writes the byte and returns the one it replaced, or returns nullopt and writes nothing
// when the page or address is out of range.
TEST(DebugTarget, PokeByte) {
  Game g(four_pages());
  ASSERT_TRUE(g.ctx);
  ScriptedDebugger& d = g.attach();
  auto t = g.target();
  Scenario& s = g.ctx->scenario;
  // Page 3 is not loaded before the first poke.
  ASSERT_TRUE(s.pages.size() <= 3 || s.pages[3].empty());

  // Page 3 is loaded first, without arming breakpoints.
  EXPECT_EQ(t.poke_byte(3, 0x10, 0x0F), std::optional<uint8_t>(0x50));
  ASSERT_GT(s.pages.size(), 3u);
  EXPECT_EQ(s.pages[3][0x10], 0x0F);
  EXPECT_TRUE(d.armed_pages.empty());
  // Writing the kept byte back answers the breakpoint byte.
  EXPECT_EQ(t.poke_byte(3, 0x10, 0x50), std::optional<uint8_t>(0x0F));
  EXPECT_EQ(s.pages[3][0x10], 0x50);

  const Bytes before = s.pages[3];
  const int32_t len = int32_t(before.size());
  // The last byte of the page is the highest valid address.
  EXPECT_EQ(t.poke_byte(3, len - 1, 0), std::optional<uint8_t>(before.back()));
  // Rejected: an address equal to the length, a huge address, a negative page or address, a page
  // past the scenario and INT32_MAX. None of them alters page 3.
  struct {
    int32_t page, addr;
  } none[] = {{3, len}, {3, 0x7FFFFFFF}, {-1, 0}, {0, -1}, {9, 0}, {INT32_MAX, 0}};
  for (auto c : none) {
    EXPECT_EQ(t.poke_byte(c.page, c.addr, 0x0F), std::nullopt) << c.page << "," << c.addr;
  }
  EXPECT_EQ(s.pages[3], before);
}

TEST(DebugTarget, VariablesStringsEncodingPaletteQuit) {
  Game g(four_pages());
  ASSERT_TRUE(g.ctx);
  auto t = g.target();
  Interpreter& c = *g.ctx;

  // 16383 is the last variable slot. Index 16384 and above read as 0, and writes there are dropped
  // without growing the vector.
  t.set_var(16383, 0xBEEF);
  EXPECT_EQ(c.variables[16383], 0xBEEF);
  EXPECT_EQ(t.get_var(16383), 0xBEEF);
  const auto vars = c.variables;
  t.set_var(16384, 5);
  EXPECT_EQ(c.variables, vars);
  EXPECT_EQ(c.variables.size(), 16384u);
  EXPECT_EQ(t.get_var(16384), 0);
  EXPECT_EQ(t.get_var(SIZE_MAX), 0);

  // String registers hold raw bytes that the target passes through as they are. Indices 0 to 9
  // work; 10 is ignored on write and reads as empty.
  t.set_string(0, std::string("\x82\xa0z", 3));
  EXPECT_EQ(c.string_registers[0], (Bytes{0x82, 0xA0, 'z'}));
  EXPECT_EQ(t.get_string(0), std::string("\x82\xa0z", 3));
  t.set_string(9, "nine");
  EXPECT_EQ(t.get_string(9), "nine");
  const auto regs = c.string_registers;
  t.set_string(10, "lost");
  EXPECT_EQ(c.string_registers, regs);
  EXPECT_EQ(t.get_string(10), "");

  // text_encoding returns the enum's numeric value; Gbk is 4.
  EXPECT_EQ(t.text_encoding(), uint8_t(TextEncoding::ShiftJis));
  c.encoding = TextEncoding::Gbk;
  EXPECT_EQ(t.text_encoding(), 4);

  set_palette(*c.graphics, Palette{});
  EXPECT_EQ(t.palette(), std::vector<uint32_t>(256, 0));
  // The palette stores three bytes per entry (red, green, blue) and palette() packs each entry
  // into a 0xRRGGBB word. Entry 1 becomes 0x123456, and entry 255 with only blue set becomes
  // 0x0000FF.
  Palette p{};
  p[3 * 1] = 0x12;
  p[3 * 1 + 1] = 0x34;
  p[3 * 1 + 2] = 0x56;
  p[3 * 255 + 2] = 0xFF;
  set_palette(*c.graphics, p);
  auto words = t.palette();
  ASSERT_EQ(words.size(), 256u);
  EXPECT_EQ(words[1], 0x123456u);
  EXPECT_EQ(words[255], 0x0000FFu);

  EXPECT_FALSE(t.quit_requested());
  // request_quit stores the exit code in the interpreter and raises the quit flag.
  t.request_quit(7);
  EXPECT_EQ(c.exit_code, 7);
  EXPECT_TRUE(t.quit_requested());
}

// A breakpoint planted through the target stops the real step; the debugger
// sees where it stopped, answers the kept byte, and the command runs.
TEST(DebugTarget, PlantedBreakpointStopsTheStep) {
  PageAsm page(ExprGen::Tes3);
  page.assign(1, Expr::num(5));
  // Address of the second assignment, the byte the breakpoint will replace.
  const uint16_t second = uint16_t(page.here());
  page.assign(2, Expr::num(6));
  Game g({page.build()});
  ASSERT_TRUE(g.ctx);
  ScriptedDebugger& d = g.attach();
  std::optional<uint8_t> kept;
  {
    auto t = g.target();
    // The target is scoped so it is gone before stepping. The poke returns the command byte '!'
    // that opcode 0x0F replaced.
    kept = t.poke_byte(0, second, 0x0F);
  }
  ASSERT_EQ(kept, std::optional<uint8_t>('!'));
  // Returning the kept byte makes the interpreter run the original command in place of the
  // breakpoint.
  d.on_breakpoint = [&](DebugTarget& t, uint64_t page, uint64_t addr) -> std::expected<uint8_t, VmError> {
    EXPECT_EQ(t.page(), page);
    EXPECT_EQ(t.cmd_addr(), addr);
    EXPECT_EQ(t.pc(), addr + 1);  // the cursor stands behind the breakpoint byte
    EXPECT_EQ(t.get_var(1), 5);   // the first command has run
    EXPECT_EQ(t.get_var(2), 0);
    return *kept;
  };

  // The first step runs the first assignment and hits nothing.
  ASSERT_TRUE(interpreter_step(*g.ctx, g.host).has_value());
  EXPECT_TRUE(d.breakpoints.empty());
  ASSERT_TRUE(interpreter_step(*g.ctx, g.host).has_value());
  ASSERT_EQ(d.breakpoints.size(), 1u);
  EXPECT_EQ(d.breakpoints[0], (std::pair<uint64_t, uint64_t>{0, second}));
  EXPECT_EQ(g.ctx->variables[2], 6);
  // The ring records the command that ran, not the breakpoint byte.
  EXPECT_EQ(g.ctx->recent_ops[g.ctx->recent_ops.size() - 1].op, '!');
  // The breakpoint stays planted for the next pass.
  EXPECT_EQ(g.ctx->scenario.pages[0][second], 0x0F);
  // The debugger was back in place after the hook.
  EXPECT_EQ(g.ctx->debugger.get(), &d);
}

// Both quit paths must end interpreter_run with code 7 before the assignment at address 2 runs:
// from inside the breakpoint hook, or from the after-step hook while stopping.
TEST(DebugTarget, RequestQuitEndsTheRun) {
  struct Case {
    const char* what;
    bool from_breakpoint;
  } cases[] = {{"breakpoint hook", true}, {"pending stop", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PageAsm page(ExprGen::Tes3);
    page.assign(1, Expr::num(5));
    page.label("top");
    // Without the quit, this label loop would never end.
    page.label_jump("top");
    Game g({page.build()});
    ASSERT_TRUE(g.ctx);
    ScriptedDebugger& d = g.attach();
    if (c.from_breakpoint) {
      {
        auto t = g.target();
        ASSERT_TRUE(t.poke_byte(0, 2, 0x0F));
      }
      d.on_breakpoint = [](DebugTarget& t, uint64_t, uint64_t) -> std::expected<uint8_t, VmError> {
        t.request_quit(7);
        return uint8_t('!');
      };
    } else {
      d.stop = true;
      d.on_after_step = [](DebugTarget& t) { t.request_quit(7); };
    }
    auto r = interpreter_run(*g.ctx, g.host);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, 7);
    // Quit before the command ran.
    EXPECT_EQ(g.ctx->variables[1], 0);
  }
}

// With no debugger attached, a breakpoint byte is an error that names opcode 0x0F.
TEST(DebugTarget, BreakpointWithoutDebuggerFails) {
  Game g(four_pages());
  ASSERT_TRUE(g.ctx);
  {
    auto t = g.target();
    ASSERT_TRUE(t.poke_byte(0, 2, 0x0F));
  }
  auto r = interpreter_step(*g.ctx, g.host);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message.find("Illegal BREAKPOINT instruction"), std::string::npos);
  EXPECT_EQ(r.error().op, std::optional<uint8_t>(0x0F));
}
