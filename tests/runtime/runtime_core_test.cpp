// Runtime pieces without a worker thread: the step arithmetic, the log, the
// host services over a shared record, the safepoint's commands and the
// command table before start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/graphics/cursor.h"
#include "core/graphics/graphics.h"
#include "core/graphics/render.h"
#include "core/msgskip.h"
#include "core/rune/sound_manager.h"
#include "fixtures/fake_engine/fake_engine.h"
#include "fixtures/temp_dir.h"
#include "host/runtime/runtime.h"
#include "host/runtime/worker_host.h"

using namespace tessel3;

namespace {

// Builds a bare shared record with only its log set, so WorkerHost can be driven on the test
// thread without a runtime or a worker; cb and user become the log's callback and its argument.
std::shared_ptr<WorkerShared> make_shared_record(RuntimeLogCallback cb = nullptr, void* user = nullptr) {
  auto sh = std::make_shared<WorkerShared>();
  sh->log = std::make_shared<RuntimeLog>(cb, user);
  return sh;
}

// Collects every level and text pair the log callback receives, in the order they arrive.
struct Captured {
  std::vector<std::pair<int32_t, std::string>> lines;
};
// Log callback in the RuntimeLogCallback shape; user must point at a Captured that outlives the
// log.
void capture(void* user, int32_t level, const char* text) {
  static_cast<Captured*>(user)->lines.emplace_back(level, text);
}

}  // namespace

TEST(StepTime, MillisecondsAndCarry) {
  double carry = 0.0;
  std::vector<uint64_t> got;
  // At 1/60 s a step is 16.67 ms: 16 leaves 0.67 in the carry, 16.67 + 0.67 gives 17 with 0.33
  // left, 16.67 + 0.33 gives 17 with about 0 left, and the pattern repeats, so six steps total
  // exactly 100 ms.
  for (int i = 0; i < 6; ++i) got.push_back(step_milliseconds(1.0 / 60.0, carry));
  EXPECT_EQ(got, (std::vector<uint64_t>{16, 17, 17, 16, 17, 17}));

  // Each case feeds dt seconds with carry_in and expects ms whole milliseconds back and carry_out
  // left in the carry.
  struct Case {
    double dt;
    double carry_in;
    uint64_t ms;
    double carry_out;
  } cases[] = {
      {std::nan(""), 0.5, 0, 0.5},
      {std::numeric_limits<double>::infinity(), 0.25, 0, 0.25},
      {-std::numeric_limits<double>::infinity(), 0.0, 0, 0.0},
      {1.0, 0.0, 250, 0.0},
      {-3.0, 0.75, 0, 0.75},
      {0.0105, 0.5, 11, 0.0},
  };
  // NaN, either infinity and a negative dt grant nothing and leave the carry as it was; one second
  // is capped at 250 ms with the carry dropped; 0.0105 s is 10.5 ms, and with the 0.5 carry that
  // makes exactly 11 with nothing left.
  for (const Case& c : cases) {
    double k = c.carry_in;
    EXPECT_EQ(step_milliseconds(c.dt, k), c.ms) << c.dt;
    EXPECT_NEAR(k, c.carry_out, 1e-9) << c.dt;
  }
}

TEST(RuntimeLog, TextTailRingCountersAndCallback) {
  Captured cap;
  RuntimeLog log(capture, &cap);
  // 40,000 bytes of three-byte characters: the tail starts on a boundary.
  std::string line;
  for (int i = 0; i < 400; ++i) line += "\xE3\x81\x82";  // 1,200 bytes
  // The 34 lines of 1,200 bytes overflow the text tail, so text_log has to drop the oldest bytes
  // and the cut has to land on a character boundary.
  for (int i = 0; i < 34; ++i) log.log(0, line);
  const std::string t = log.text_log();
  EXPECT_LE(t.size(), kLogTextBytes);
  EXPECT_GT(t.size(), kLogTextBytes - 4);
  // A first byte of the form 10xxxxxx would be a continuation byte, which the trimmed tail must
  // not begin with.
  EXPECT_NE(uint8_t(t[0]) & 0xC0, 0x80);
  // Level 0 lines reach the text tail and the callback but neither the recent ring nor the warning
  // and error counters.
  EXPECT_TRUE(log.recent().empty());
  EXPECT_EQ(log.warnings(), 0u);
  EXPECT_EQ(log.errors(), 0u);

  // 600 bytes whose byte 504 is inside a character: cut before it.
  std::string long_msg(503, 'a');
  long_msg += "\xE3\x81\x82";
  long_msg += std::string(94, 'b');
  log.log(2, long_msg);
  // Level 2 is labelled [WARN] and counted as a warning, and the message keeps only its first 503
  // bytes.
  EXPECT_EQ(log.recent().back(), std::string("[WARN] ").append(503, 'a'));
  // The embedded NUL becomes a space in the ring entry, in last_error and in the text handed to
  // the callback.
  log.log(3, std::string("bad\0byte", 8));
  EXPECT_EQ(log.recent().back(), std::string("[ERROR] bad byte"));
  EXPECT_EQ(log.last_error(), "bad byte");
  EXPECT_EQ(cap.lines.back(), (std::pair<int32_t, std::string>{3, "bad byte"}));
  EXPECT_EQ(log.warnings(), 1u);
  EXPECT_EQ(log.errors(), 1u);

  // Level 1 lines are labelled [WARN] too. With n0 at the front after 64 pushes, the earlier
  // warning and error have left the ring, so it holds exactly kLogRecentEntries of the newest
  // entries, which here is 64.
  for (int i = 0; i < 64; ++i) log.log(1, std::string(1, 'n').append(std::to_string(i)));
  auto ring = log.recent();
  ASSERT_EQ(ring.size(), kLogRecentEntries);
  EXPECT_EQ(ring.front(), "[WARN] n0");
  EXPECT_EQ(ring.back(), "[WARN] n63");
  // Every log call reaches the callback once, whatever its level: the 34 long lines, the warning,
  // the error and the 64 short lines.
  EXPECT_EQ(cap.lines.size(), 34u + 2 + 64);
}

TEST(RuntimeLog, CStringHelpersAndThreadLastError) {
  // NUL bytes are replaced by spaces instead of ending the string.
  EXPECT_EQ(cstring_lossy(std::string("a\0b", 3)), "a b");
  char buf[4] = {'x', 'x', 'x', 'x'};
  // Four bytes plus the terminator do not fit in four: -2 comes back and the buffer is left
  // untouched.
  EXPECT_EQ(copy_to_c_buffer(buf, 4, "abcd"), -2);
  EXPECT_EQ(buf[0], 'x');
  // Three bytes and the terminator fit: the result is 1 and the copy is terminated.
  EXPECT_EQ(copy_to_c_buffer(buf, 4, "abc"), 1);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(copy_to_c_buffer(nullptr, 4, "a"), -2);
  // runtime_last_error(nullptr) reads an error kept per thread, so a thread that has raised
  // nothing reads empty text.
  std::thread([] { EXPECT_STREQ(runtime_last_error(nullptr), ""); }).join();
}

namespace {

// What a full render of the screen publishes: the RGBA bytes and their hash.
struct Rendered {
  std::vector<uint8_t> rgba;
  uint64_t hash;
};
// Repeats the full-render path apart from WorkerHost: render ARGB into an opaque black buffer,
// convert it to RGBA, then hash width, height and bytes.
Rendered render_of(Graphics& g) {
  // A screen size of zero or less counts as 1, so the buffer and the hash always cover at least
  // one pixel.
  const int32_t w = std::max(g.screen_width, 1), h = std::max(g.screen_height, 1);
  std::vector<uint32_t> argb(size_t(w) * size_t(h), 0xFF000000u);
  render_frame_argb(g, argb);
  std::vector<uint8_t> rgba = argb_to_rgba(argb);
  const uint64_t hash = frame_hash(w, h, rgba);
  return {std::move(rgba), hash};
}

}  // namespace

// A screen presented again without a change counts as presented but is the
// same frame; every input the rendering reads, changed alone, gives the frame
// a full render gives, with its hash. A frame published in between by other
// means is replaced by the screen's own at the next present.
TEST(WorkerHost, UnchangedScreensKeepTheirFrameAndEveryInputCounts) {
  // Each case makes one change to the graphics state; the name shows in the SCOPED_TRACE output
  // when a check fails.
  struct Case {
    const char* name;
    void (*change)(Graphics&);
  } cases[] = {
      {"nothing", [](Graphics&) {}},
      {"one pixel of a visible row", [](Graphics& g) { g.layers[0][size_t(399) * 640 + 639] ^= 1; }},
      {"one pixel below the screen", [](Graphics& g) { g.layers[0][size_t(470) * 640] ^= 1; }},
      {"a palette entry", [](Graphics& g) {
         // Flipping one bit of the current first value makes sure the new entry differs from the
         // old one.
         const uint8_t rgb[3] = {uint8_t(g.palette[0] ^ 0x10), 1, 2};
         set_palette_entries(g, 0, rgb);
       }},
      {"the fade level", [](Graphics& g) { g.fade_level = 100; }},
      {"the fade target", [](Graphics& g) { g.fade_target = 255; }},
      {"the scroll", [](Graphics& g) { g.scroll_y = 3; }},
      {"the scanlines", [](Graphics& g) { g.scanline = true; }},
      {"the screen size", [](Graphics& g) { g.screen_height = 480; }},
  };
  auto sh = make_shared_record();
  WorkerHost host(sh);
  GameIdentity id;
  auto gfx = graphics_new_blank(id);
  // A varied pattern lets a single pixel or palette change show up in the rendered bytes.
  for (size_t i = 0; i < gfx->layers[0].size(); ++i) gfx->layers[0][i] = uint8_t(i * 7 % 251);
  gfx->fade_level = 40;
  // This first present publishes generation 1, which the counters below start from.
  host.present_frame(*gfx);
  uint64_t presented = 1, generation = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change(*gfx);
    // Rendered before presenting, so want reflects exactly this case's change on top of the
    // earlier ones.
    const Rendered want = render_of(*gfx);
    uint64_t before_hash;
    {
      std::lock_guard lock(sh->mutex);
      before_hash = sh->inner.frame_hash;
    }
    host.present_frame(*gfx);
    host.present_frame(*gfx);  // nothing changed since
    presented += 2;
    // The generation advances only when the new hash differs from the one already published, so a
    // change the render does not read keeps it, while frames_presented rises with every present.
    if (want.hash != before_hash) generation += 1;
    std::lock_guard lock(sh->mutex);
    EXPECT_EQ(sh->inner.frames_presented, presented);
    EXPECT_EQ(sh->inner.frame_generation, generation);
    EXPECT_EQ(sh->inner.frame_hash, want.hash);
    EXPECT_TRUE(sh->inner.frame_rgba == want.rgba);
  }

  // Another frame published directly; the unchanged screen comes back.
  std::vector<uint8_t> other(size_t(640) * 480 * 4, 9);
  // Publishes a foreign 640x480 frame directly, replacing the published bytes and hash.
  host.publish_frame(640, 480, 640, 480, other);
  host.present_frame(*gfx);
  const Rendered want = render_of(*gfx);
  std::lock_guard lock(sh->mutex);
  // Two advances: one for the foreign frame and one for the next present, whose render differs
  // from it although the screen itself did not change.
  EXPECT_EQ(sh->inner.frame_generation, generation + 2);
  EXPECT_EQ(sh->inner.frame_hash, want.hash);
  EXPECT_TRUE(sh->inner.frame_rgba == want.rgba);
}

TEST(WorkerHost, FramesPointerCursorAndCopiedText) {
  auto sh = make_shared_record();
  WorkerHost host(sh);
  GameIdentity id;
  auto gfx = graphics_new_blank(id);
  host.present_frame(*gfx);
  host.present_frame(*gfx);
  {
    std::lock_guard lock(sh->mutex);
    EXPECT_EQ(sh->inner.frames_presented, 2u);
    EXPECT_EQ(sh->inner.frame_generation, 1u);
    // A blank screen is 640x400 and its pixels are opaque, so the first alpha byte is 255.
    EXPECT_EQ(sh->inner.frame_rgba.size(), 640u * 400 * 4);
    EXPECT_EQ(sh->inner.frame_rgba[3], 255);
    // present_frame clears the dirty flag once it has published.
    EXPECT_FALSE(gfx->dirty);
  }
  std::fill(gfx->layers[0].begin(), gfx->layers[0].end(), uint8_t(15));
  host.present_frame(*gfx);
  {
    std::lock_guard lock(sh->mutex);
    EXPECT_EQ(sh->inner.frame_generation, 2u);
  }

  // Both coordinates are clamped into the 640x400 screen: -5 becomes 0 and 10000 becomes 399, the
  // last row.
  host.warp_pointer(-5, 10000);
  {
    std::lock_guard lock(sh->mutex);
    EXPECT_EQ(sh->inner.pointer_x, 0u);
    EXPECT_EQ(sh->inner.pointer_y, 399u);
    EXPECT_EQ(sh->inner.warp_generation, 1u);
  }

  CursorImage c;
  // Setting the same image twice raises the cursor generation only once; a changed field such as
  // the hotspot raises it again.
  host.set_cursor(&c);
  host.set_cursor(&c);
  {
    std::lock_guard lock(sh->mutex);
    EXPECT_EQ(sh->inner.cursor_generation, 1u);
  }
  c.hotspot_x = 5;
  host.set_cursor(&c);
  {
    std::lock_guard lock(sh->mutex);
    EXPECT_EQ(sh->inner.cursor_generation, 2u);
  }
  // Clearing the cursor empties the published cursor and puts its generation back to 0.
  host.set_cursor(nullptr);
  {
    std::lock_guard lock(sh->mutex);
    EXPECT_EQ(sh->inner.cursor_generation, 0u);
    EXPECT_FALSE(sh->inner.cursor);
  }

  host.push_copied_text("");
  for (int i = 1; i <= 33; ++i) host.push_copied_text("line " + std::to_string(i));
  {
    std::lock_guard lock(sh->mutex);
    ASSERT_EQ(sh->inner.copied_text.size(), 32u);
    EXPECT_EQ(sh->inner.copied_text.front(), "line 2");
  }
  // Sizes below 1 are raised to 1.
  host.set_screen_size(0, -4);
  host.set_wait_state(9);
  std::lock_guard lock(sh->mutex);
  EXPECT_EQ(sh->inner.logical_width, 1);
  EXPECT_EQ(sh->inner.logical_height, 1);
  EXPECT_EQ(sh->inner.wait_state, 9);
}

TEST(WorkerHost, FrameHashNeverZero) {
  // Even an empty frame hashes to a nonzero value, and one differing byte changes the hash.
  EXPECT_NE(frame_hash(0, 0, {}), 0u);
  EXPECT_NE(frame_hash(1, 1, {0, 0, 0, 255}), frame_hash(1, 1, {0, 0, 1, 255}));
}

TEST(WorkerHost, InputLatchesReleaseAtTheNextSleepAfterInput) {
  auto sh = make_shared_record();
  WorkerHost host(sh);
  {
    std::lock_guard lock(sh->mutex);
    sh->inner.granted_ms = 1000;
    sh->inner.keys_latched = 1;  // pressed and released before the game looked
    sh->inner.left_latched = true;
  }
  host.sleep_ms(0);  // no input seen yet: the latches stay
  // While the latches hold, the latched key is reported with the left button bit added.
  EXPECT_EQ(host.input_keys(), 1u | kKeyLeftButton);
  const MouseButtons b = host.mouse_buttons();
  EXPECT_TRUE(b.left);
  // Input has now been read, so this sleep releases both latches; the two sleeps bring the clock
  // to 11 ms.
  host.sleep_ms(10);
  EXPECT_EQ(host.input_keys(), 0u);
  EXPECT_EQ(host.now_ms(), 11u);
  std::lock_guard lock(sh->mutex);
  EXPECT_EQ(sh->inner.keys_latched, 0);
  EXPECT_FALSE(sh->inner.left_latched);
}

TEST(WorkerHost, SleepReturnsAtOnceOnStopOrPendingCommands) {
  auto sh = make_shared_record();
  WorkerHost host(sh);
  {
    std::lock_guard lock(sh->mutex);
    sh->inner.granted_ms = 50;
    sh->inner.commands_pending = true;
  }
  // With commands pending, the sleep stops at the granted 50 ms instead of waiting for the host to
  // grant the rest of the 500.
  host.sleep_ms(500);
  EXPECT_EQ(host.now_ms(), 50u);
  {
    std::lock_guard lock(sh->mutex);
    sh->inner.commands_pending = false;
    sh->inner.stop_requested = true;
  }
  // A stop request ends the sleep the same way, and the clock does not move.
  host.sleep_ms(500);
  EXPECT_EQ(host.now_ms(), 50u);
}

TEST(WorkerHost, PollEventStopRestartAndSkip) {
  auto sh = make_shared_record();
  WorkerHost host(sh);
  MsgSkip ms;
  ms.message_read = false;
  {
    std::lock_guard lock(sh->mutex);
    sh->inner.skip_held = true;
  }
  // Holding skip yields no event (kind 0) but turns skip on in the MsgSkip and publishes
  // skip_active and message_read to the shared record.
  EXPECT_EQ(host.poll(ms).kind(), 0);
  EXPECT_TRUE(ms.skip_active);
  {
    std::lock_guard lock(sh->mutex);
    EXPECT_TRUE(sh->inner.skip_active);
    EXPECT_FALSE(sh->inner.message_read);
    sh->inner.restart_requested = true;
  }
  // A restart request becomes a Quit event with argument -2 and is consumed.
  HostEvent ev = host.poll(ms);
  EXPECT_EQ(ev.kind(), uint8_t(HostEventKind::Quit));
  EXPECT_EQ(ev.int_arg(), -2);
  {
    std::lock_guard lock(sh->mutex);
    EXPECT_FALSE(sh->inner.restart_requested);
    sh->inner.stop_requested = true;
    sh->inner.restart_requested = true;
  }
  // With stop and restart both requested, the stop wins and the Quit argument is 0.
  ev = host.poll(ms);
  EXPECT_EQ(ev.int_arg(), 0);

  // report_skip ends a skip request unless skip is held.
  auto sh2 = make_shared_record();
  WorkerHost h2(sh2);
  {
    std::lock_guard lock(sh2->mutex);
    sh2->inner.skip_requested = true;
  }
  // Clears the pending skip request, since skip is not held, and publishes message_read as true.
  h2.report_skip(true, false);
  std::lock_guard lock(sh2->mutex);
  EXPECT_FALSE(sh2->inner.skip_requested);
  EXPECT_TRUE(sh2->inner.message_read);
}

TEST(WorkerHost, PromptLimitsAndCancelledRequests) {
  // max_chars -> encoded byte limit: 10 -> 21, 30 -> 90, 0 -> 21 (no char limit).
  const std::string kana = "\xE3\x81\x82";  // 2 bytes in Shift_JIS
  std::string long_kana;
  for (int i = 0; i < 60; ++i) long_kana += kana;
  // In Shift_JIS each of these characters costs two bytes, so the 21-byte limit stops after 10
  // characters (20 bytes), and the result is the 30 UTF-8 bytes they came from.
  EXPECT_EQ(cut_prompt_answer(long_kana, 10, 21, TextEncoding::ShiftJis).size(), 10u * 3);
  // Here the 30-character limit binds before the 90-byte one.
  EXPECT_EQ(cut_prompt_answer(long_kana, 30, 90, TextEncoding::ShiftJis).size(), 30u * 3);
  // With no character limit the byte limit alone decides: 10 characters again.
  EXPECT_EQ(cut_prompt_answer(long_kana, 0, 21, TextEncoding::ShiftJis).size(), 10u * 3);
  EXPECT_EQ(cut_prompt_answer("abc", 2, 21, TextEncoding::ShiftJis), "ab");
  // UINT64_MAX leaves the byte limit unbounded.
  EXPECT_EQ(cut_prompt_answer("abc", 0, UINT64_MAX, TextEncoding::ShiftJis), "abc");

  auto sh = make_shared_record();
  WorkerHost host(sh);
  {
    std::lock_guard lock(sh->mutex);
    sh->inner.stop_requested = true;
  }
  // With a stop pending, confirm_quit answers true and prompt_text gives up, and neither leaves a
  // request posted for the host.
  EXPECT_TRUE(host.confirm_quit());
  EXPECT_FALSE(host.prompt_text("x", 8, TextEncoding::ShiftJis));
  std::lock_guard lock(sh->mutex);
  EXPECT_FALSE(sh->inner.request);
  EXPECT_EQ(sh->inner.request_counter, 1u);  // the prompt took an id, the confirmation none
}

TEST(WorkerHost, RequestIdsSkipZero) {
  auto sh = make_shared_record();
  WorkerHost host(sh);
  {
    std::lock_guard lock(sh->mutex);
    // From UINT64_MAX the next id wraps past 0 to 1; restart_requested lets the prompt return
    // without waiting for an answer.
    sh->inner.request_counter = UINT64_MAX;
    sh->inner.restart_requested = true;
  }
  host.prompt_text("", 1, TextEncoding::ShiftJis);
  std::lock_guard lock(sh->mutex);
  EXPECT_EQ(sh->inner.request_counter, 1u);
}

TEST(MsgSkip, MarkingSetsDirtyOnlyForANewMessage) {
  MsgSkip ms;
  // The first mark of page 3 at this address is new: it returns true and sets dirty.
  EXPECT_TRUE(msgskip_mark(ms, 3, 0x1234));
  EXPECT_TRUE(ms.dirty);
  ms.dirty = false;
  // Marking the same page and address again is not new and leaves dirty unset.
  EXPECT_FALSE(msgskip_mark(ms, 3, 0x1234));
  EXPECT_FALSE(ms.dirty);
}

TEST(Safepoint, RecentTextRule) {
  // Trailing spaces, the newline, the tab and the final three-byte sequence are all trimmed, and
  // text that is only whitespace gives nothing.
  EXPECT_EQ(recent_text_from_history("hello \n\t\xE3\x80\x80"), "hello");
  EXPECT_EQ(recent_text_from_history(" \n"), "");
  std::string s = "\xE3\x81\x82";
  for (int i = 0; i < 700; ++i) s += "\xE3\x81\x82";  // 2,103 bytes
  const std::string r = recent_text_from_history(s);
  EXPECT_EQ(r.size(), 2046u);  // 2,047 would start inside a character
}

namespace {

// Pairs a fake engine with a WorkerHost over one shared record, so safepoint commands can be
// applied on the test thread; record collects the engine's calls as text lines.
struct SafepointRig {
  std::shared_ptr<fixtures::FakeRecord> record = std::make_shared<fixtures::FakeRecord>();
  std::shared_ptr<WorkerShared> shared = make_shared_record(capture, &cap);
  Captured cap;
  WorkerHost host{shared};
  std::unique_ptr<RunEngine> engine;

  SafepointRig() {
    shared->log = std::make_shared<RuntimeLog>(capture, &cap);
    GameIdentity id;
    // The factory builds an engine with an empty script from the default config.
    engine = *fixtures::fake_engine_factory(record, [](int, const GameIdentity&) {
      return std::vector<fixtures::FakeStep>{};
    })(config_default(), id, nullptr);
  }
  // Queues a command under the shared mutex, as the host side would.
  void queue(WorkerCommandKind kind, uint32_t value, std::optional<std::string> font = std::nullopt) {
    std::lock_guard lock(shared->mutex);
    shared->inner.commands.push_back(WorkerCommand{kind, value, std::move(font)});
  }
  // "/ini.ttf" is the font path a Font command falls back to when it carries none.
  bool apply() { return apply_safepoint(std::string("/ini.ttf"), *shared, *engine, host); }
};

}  // namespace

TEST(Safepoint, AppliesCommandsInOrderAndCopiesStatus) {
  SafepointRig rig;
  // With no commands and no status request, the safepoint returns false.
  EXPECT_FALSE(rig.apply());  // nothing to do, nobody woken
  // A value with only the top bit set flips the setting, first on and then off; 1 sets it on
  // directly.
  rig.queue(WorkerCommandKind::Scanline, 0x80000000u);
  rig.queue(WorkerCommandKind::Scanline, 0x80000000u);
  rig.queue(WorkerCommandKind::Scanline, 1);
  rig.queue(WorkerCommandKind::AutoCopyMode, 0x80000000u);  // 0 -> 2
  rig.queue(WorkerCommandKind::AutoCopyMode, 0x80000000u);  // 2 -> 0
  rig.queue(WorkerCommandKind::AutoCopyMode, 1);
  rig.queue(WorkerCommandKind::AutoCopyMode, 7);  // 1 -> 2
  rig.queue(WorkerCommandKind::PointerWarp, 0);
  rig.queue(WorkerCommandKind::ReadTracking, 1);
  // A Font command without a path uses the ini path; the next one uses the path it carries.
  rig.queue(WorkerCommandKind::Font, 0);
  rig.queue(WorkerCommandKind::Font, 0, "/custom.ttf");
  rig.queue(WorkerCommandKind::SaveReadMessages, 0);
  // Commands reach the engine in queue order. Afterwards the queue is empty and the engine's page,
  // address and disk name are copied into the shared record.
  EXPECT_TRUE(rig.apply());
  EXPECT_EQ(rig.record->snapshot(),
            (std::vector<std::string>{"scanline 1", "scanline 0", "scanline 1", "text_hook 2", "text_hook 0",
                                      "text_hook 1", "text_hook 2", "pointer_warp 0", "read_tracking 1 mark",
                                      "font /ini.ttf", "font /custom.ttf", "save_read_messages"}));
  std::lock_guard lock(rig.shared->mutex);
  const SharedState& s = rig.shared->inner;
  EXPECT_TRUE(s.scanline);
  EXPECT_EQ(s.auto_copy_mode, 2);
  EXPECT_FALSE(s.pointer_warp);
  EXPECT_TRUE(s.read_tracking);
  EXPECT_EQ(s.page, 7);
  EXPECT_EQ(s.command_address, 0x1234);
  EXPECT_EQ(s.scenario_disk, "FAKE.DAT");
  EXPECT_GE(s.frames_presented, 1u);  // a scanline change re-presents
  EXPECT_TRUE(s.commands.empty());
}

TEST(Safepoint, SkipKindsFollowRequestAndHeld) {
  SafepointRig rig;
  // A skip request alone turns skip on.
  rig.queue(WorkerCommandKind::SkipRequest, 1);
  rig.apply();
  EXPECT_TRUE(rig.engine->skip_active());
  rig.queue(WorkerCommandKind::SkipHeld, 1);
  // Skip stays on while either the request or the held flag is set, and goes off only when both
  // are clear.
  rig.queue(WorkerCommandKind::SkipRequest, 0);
  rig.apply();
  EXPECT_TRUE(rig.engine->skip_active());  // held keeps it on
  rig.queue(WorkerCommandKind::SkipHeld, 0);
  rig.apply();
  EXPECT_FALSE(rig.engine->skip_active());
  std::lock_guard lock(rig.shared->mutex);
  EXPECT_FALSE(rig.shared->inner.skip_requested);
  EXPECT_FALSE(rig.shared->inner.skip_held);
}

TEST(Safepoint, FontFailureLogsAndWarningsForward) {
  SafepointRig rig;
  // fail_font makes the fake engine's font call fail with its own error text.
  rig.record->fail_font = true;
  rig.queue(WorkerCommandKind::Font, 0, "/no/\"such\".ttf");
  rig.apply();
  ASSERT_FALSE(rig.cap.lines.empty());
  // The failure is logged at level 1 with the path quoted, its inner quotes escaped, and the
  // engine's error text after it.
  EXPECT_EQ(rig.cap.lines.back(),
            (std::pair<int32_t, std::string>{1, "qvtessel3_set_font failed (Some(\"/no/\\\"such\\\".ttf\")): cannot open font"}));
  {
    std::lock_guard lock(rig.shared->mutex);
    // A state request with no command still makes apply return true and leaves a state document
    // whose capture status is ok.
    rig.shared->inner.state_doc_wanted = true;
  }
  EXPECT_TRUE(rig.apply());
  std::lock_guard lock(rig.shared->mutex);
  ASSERT_TRUE(rig.shared->inner.state_doc);
  EXPECT_EQ((*rig.shared->inner.state_doc)["capture"]["status"], "ok");
}

TEST(Safepoint, FaultDocumentMembers) {
  nlohmann::ordered_json doc = {{"zeta", 1}, {"capture", {{"status", "ok"}}}, {"execution", 5}};
  auto f = fault_document(doc, "boom");
  // fault_document overwrites capture and execution with fault values, even replacing the number
  // held in execution, adds faultContext with the message and keeps unrelated members.
  EXPECT_EQ(f["capture"]["status"], "fault_cached");
  EXPECT_EQ(f["capture"]["safepoint"], "fault_handler");
  EXPECT_EQ(f["execution"]["phase"], "faulted");
  EXPECT_EQ(f["faultContext"]["lastErrorMessage"], "boom");
  // The dump lists members in key order, not in the order they had in the input.
  EXPECT_EQ(f.dump(),
            R"({"capture":{"safepoint":"fault_handler","status":"fault_cached"},"execution":{"phase":"faulted"},)"
            R"("faultContext":{"lastErrorMessage":"boom"},"zeta":1})");
}

TEST(Commands, TableBeforeStart) {
  auto record = std::make_shared<fixtures::FakeRecord>();
  // The runtime is never started, so each command only updates shared state, the config or the
  // settings kept for the first build.
  auto rt = fixtures::fake_runtime(record, [](int, const GameIdentity&) { return std::vector<fixtures::FakeStep>{}; });
  SharedState& s = rt->shared->inner;
  struct Case {
    uint32_t id;
    uint32_t value;
    int32_t result;
    std::function<bool()> check;
  };
  // T has only the top bit set; it flips skip request, scanline, antialias and skip held in the
  // cases below.
  const uint32_t T = 0x80000000u;
  // Commands 0 to 2 each latch one more key bit whatever their value. Values out of range return
  // -1 and change nothing: bgm device 3 or T, copy mode 3, speeds outside 50 to 200, and command
  // 14. For the copy mode, T gives 2, or 0 when it is already 2. bgm device 1 clears the fm flag
  // and 0 sets it.
  std::vector<Case> cases = {
      {0, 0, 0, [&] { return s.keys_latched == 0x10; }},
      {1, 1, 0, [&] { return s.keys_latched == 0x30; }},
      {2, T, 0, [&] { return s.keys_latched == 0x70; }},
      {3, 1, 0, [&] { return s.skip_requested && s.skip_active; }},
      {3, T, 0, [&] { return !s.skip_requested && !s.skip_active; }},
      {4, 1, 0, [&] { return s.read_tracking && rt->config.skip_unread; }},
      {4, 0, 0, [&] { return !s.read_tracking && !rt->config.skip_unread; }},
      {5, T, 0, [&] { return s.scanline && rt->config.engine.scanline; }},
      {5, 0, 0, [&] { return !s.scanline && !rt->config.engine.scanline; }},
      {6, 0, 0, [&] { return !s.antialias && rt->config.engine.noantialias; }},
      {6, T, 0, [&] { return s.antialias && !rt->config.engine.noantialias; }},
      {7, 3, -1, [&] { return s.bgm_device == 0; }},
      {7, T, -1, [&] { return s.bgm_device == 0; }},
      {7, 1, 0, [&] { return s.bgm_device == 1 && !rt->config.engine.fm && rt->config.bgm_device == 1; }},
      {7, 0, 0, [&] { return s.bgm_device == 0 && rt->config.engine.fm; }},
      {7, 2, 0, [&] { return s.bgm_device == 2 && rt->config.bgm_device == 2; }},
      {8, T, 0, [&] { return !s.pointer_warp && rt->first_build.pointer_warp == false; }},
      {9, 1, 0, [&] { return s.text_wait && rt->first_build.text_wait == true; }},
      {10, 3, -1, [&] { return s.auto_copy_mode == 0; }},
      {10, T, 0, [&] { return s.auto_copy_mode == 2 && rt->config.engine.texthook == 2; }},
      {10, T, 0, [&] { return s.auto_copy_mode == 0; }},
      {10, 1, 0, [&] { return s.auto_copy_mode == 1; }},
      {10, T, 0, [&] { return s.auto_copy_mode == 2; }},
      {11, 0, 0, [&] { return !s.restart_requested; }},
      {12, T, 0, [&] { return s.skip_held && s.skip_active; }},
      {12, 0, 0, [&] { return !s.skip_held && !s.skip_active; }},
      {13, 49, -1, [&] { return s.speed_percent == 100; }},
      {13, 201, -1, [&] { return s.speed_percent == 100; }},
      {13, 50, 0, [&] { return s.speed_percent == 50; }},
      {13, 200, 0, [&] { return s.speed_percent == 200; }},
      {14, 0, -1, [] { return true; }},
  };
  // Each command's return value is checked first, then the state it should leave.
  for (const Case& c : cases) {
    EXPECT_EQ(runtime_command(rt.get(), c.id, c.value), c.result) << c.id << " " << c.value;
    EXPECT_TRUE(c.check()) << c.id << " " << c.value;
  }
  // An unknown id returns -1 and sets the calling thread's error text.
  EXPECT_EQ(runtime_command(rt.get(), 99, 0), -1);
  EXPECT_STREQ(runtime_last_error(nullptr), "Unknown QVTessel3 command: 99");
  // An out-of-range speed reports the same text as an unknown id.
  EXPECT_EQ(runtime_command(rt.get(), 13, 201), -1);
  EXPECT_STREQ(runtime_last_error(nullptr), "Unknown QVTessel3 command: 13");
  EXPECT_EQ(runtime_command(nullptr, 0, 0), -1);
  // No command given before start builds an engine.
  EXPECT_EQ(record->builds, 0);
}

TEST(Runtime, InitialValues) {
  auto record = std::make_shared<fixtures::FakeRecord>();
  // 24 is the game number the fake runtime is made for.
  auto rt = fixtures::fake_runtime(record, [](int, const GameIdentity&) { return std::vector<fixtures::FakeStep>{}; },
                                   24);
  const SharedState& s = rt->shared->inner;
  // Both clocks start at 1 ms and the speed at 100 percent.
  EXPECT_EQ(s.elapsed_ms, 1u);
  EXPECT_EQ(s.granted_ms, 1u);
  EXPECT_EQ(s.speed_percent, 100);
  EXPECT_TRUE(s.message_read);
  EXPECT_EQ(s.frame_width, 512);
  EXPECT_EQ(s.logical_width, 582);
  // The pointer starts at the middle of the 512-pixel frame width.
  EXPECT_EQ(s.pointer_x, 256u);
  // The initial frame for this game is 512x424 RGBA, opaque black.
  EXPECT_EQ(rt->frame.size(), 512u * 424 * 4);
  EXPECT_EQ(rt->frame[3], 0xFF);
  EXPECT_EQ(rt->frame[0], 0);
  EXPECT_EQ(scenario_disk_for_game(67), "ADISK.PAT");
  EXPECT_EQ(initial_frame_for_game(28).height, 480);
}

TEST(Runtime, SaveFolderWithoutTrailingAt) {
  RuntimeConfig c;
  c.save_root = "/s/saves@@";
  // Trailing '@' characters are dropped from the save root.
  EXPECT_EQ(effective_save_dir(c), "/s/saves");
  // An engine save folder, when set, takes the place of the save root.
  c.engine.savedir = "/t/other";
  EXPECT_EQ(effective_save_dir(c), "/t/other");
  fixtures::TempDir dir;
  fsync_save_dir(dir.path());  // flushes quietly
  // A folder that does not exist is passed over without an error reaching the test.
  fsync_save_dir(dir.path() + "/missing");
}
