// Host input and the host-request exchange through the C calls, over the
// scripted engine on a real worker thread.
#include <gtest/gtest.h>

#include <qvtessel3.h>

#include <chrono>
#include <limits>

#include "io_test_util.h"
#include "json_oracle.h"

using namespace tessel3;
using fixtures::FakeRecord;
using fixtures::FakeStep;
using io_test::locked;

namespace {

using fixtures::idle_script;

}  // namespace

TEST(RuntimeInput, PressAndReleaseBeforeTheGameReadsIsSeenOnce) {
  auto record = std::make_shared<FakeRecord>();
  auto rt = fixtures::fake_runtime(record, [](int, const GameIdentity&) {
    return std::vector<FakeStep>{fixtures::sleep_step(16), fixtures::input_step(), fixtures::sleep_step(16),
                                 fixtures::input_step(), fixtures::sleep_step(16)};
  });
  ASSERT_EQ(qvtessel3_start(rt.get()), 0);  // waits in the first sleep
  // A press sets bit 1 in both keys and keys_latched, and the release clears only keys, so the
  // latch keeps the short press visible until the game has read it.
  EXPECT_EQ(qvtessel3_set_key(rt.get(), 1, 1), 0);
  EXPECT_EQ(qvtessel3_set_key(rt.get(), 1, 0), 0);
  locked(rt.get(), [](SharedState& s) {
    EXPECT_EQ(s.keys, 0);
    EXPECT_EQ(s.keys_latched, 1);
    return 0;
  });
  EXPECT_EQ(qvtessel3_step(rt.get(), 0.016), 1);  // reads input, then sleeps
  locked(rt.get(), [](SharedState& s) {
    EXPECT_EQ(s.keys_latched, 0);  // cleared at the next sleep
    return 0;
  });
  // The latch was cleared after the first read, so this read sees only the live keys, which are 0.
  EXPECT_EQ(qvtessel3_step(rt.get(), 0.016), 1);
  qvtessel3_stop(rt.get());
  std::lock_guard lock(record->mutex);
  // One entry per input_step: the latched press, then nothing.
  EXPECT_EQ(record->keys_seen, (std::vector<uint32_t>{1, 0}));
}

TEST(RuntimeInput, KeysButtonsPointerAndWheel) {
  auto record = std::make_shared<FakeRecord>();
  auto rt = fixtures::fake_runtime(record, idle_script, 0);
  QVTessel3Runtime* r = rt.get();
  // Invalid bits and buttons change nothing.
  EXPECT_EQ(qvtessel3_set_key(r, 256, 1), -1);
  // Bit value 0 and values from 256 up are refused with -1, so only 1 to 255 name key bits; for
  // buttons, 0 and 3 are refused while 1 and 2 are accepted below.
  EXPECT_EQ(qvtessel3_set_key(r, 0, 1), -1);
  EXPECT_EQ(qvtessel3_set_mouse_button(r, 3, 1), -1);
  EXPECT_EQ(qvtessel3_set_mouse_button(r, 0, 1), -1);
  locked(r, [](SharedState& s) {
    EXPECT_EQ(s.keys | s.keys_latched, 0);
    EXPECT_FALSE(s.left_button || s.left_latched || s.right_button || s.right_latched);
    return 0;
  });
  // 0x81 sets two bits at once; releasing 0x01 leaves keys at 0x80 while keys_latched keeps 0x81
  // until the game reads it.
  EXPECT_EQ(qvtessel3_set_key(r, 0x81, 1), 0);
  EXPECT_EQ(qvtessel3_set_key(r, 0x01, 0), 0);
  // Button 2 is the right button and button 1 the left, as the checks below show; a press and
  // release of the right one leaves only its latch set.
  EXPECT_EQ(qvtessel3_set_mouse_button(r, 2, 1), 0);
  EXPECT_EQ(qvtessel3_set_mouse_button(r, 2, 0), 0);
  EXPECT_EQ(qvtessel3_set_mouse_button(r, 1, 1), 0);
  locked(r, [](SharedState& s) {
    EXPECT_EQ(s.keys, 0x80);
    EXPECT_EQ(s.keys_latched, 0x81);
    EXPECT_TRUE(s.left_button && s.left_latched);
    EXPECT_TRUE(!s.right_button && s.right_latched);
    s.frame_height = 480;  // a 640 x 480 frame
    return 0;
  });

  // Host coordinates and the pointer position they must clamp to inside the 640 x 480 frame: x
  // into 0..639, y into 0..479.
  struct Case {
    int32_t x, y;
    uint32_t px, py;
  } cases[] = {{700, -3, 639, 0}, {-1, 480, 0, 479}, {320, 240, 320, 240},
               {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), 639, 0}};
  // The warp generation is sampled so the loop can show that host pointer moves never count as
  // warps.
  const uint64_t warps = locked(r, [](SharedState& s) { return s.warp_generation; });
  for (const Case& c : cases) {
    // For example x 700 becomes 639 and y -3 becomes 0; the int32 extremes land on the same
    // corner.
    qvtessel3_set_pointer(r, c.x, c.y);
    locked(r, [&](SharedState& s) {
      EXPECT_EQ(s.pointer_x, c.px) << c.x;
      EXPECT_EQ(s.pointer_y, c.py) << c.y;
      return 0;
    });
  }
  EXPECT_EQ(locked(r, [](SharedState& s) { return s.warp_generation; }), warps);

  const int32_t max = std::numeric_limits<int32_t>::max();
  const int32_t min = std::numeric_limits<int32_t>::min();
  // The wheel sum saturates: max plus max stays max, then max plus min is -1, -1 plus min stays at
  // min instead of wrapping, and a third min keeps it there.
  qvtessel3_add_wheel(r, max);
  qvtessel3_add_wheel(r, max);
  EXPECT_EQ(locked(r, [](SharedState& s) { return s.wheel; }), max);
  qvtessel3_add_wheel(r, min);
  qvtessel3_add_wheel(r, min);
  qvtessel3_add_wheel(r, min);
  EXPECT_EQ(locked(r, [](SharedState& s) { return s.wheel; }), min);

  // Before start the release only clears: no worker to wait for.
  locked(r, [](SharedState& s) { return s.skip_held = true; });
  // The one-second bound catches a release that would block waiting for a worker that was never
  // started.
  const auto t0 = std::chrono::steady_clock::now();
  qvtessel3_release_input(r);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  // No engine build happened: releasing input before start does not start the game.
  EXPECT_EQ(record->builds, 0);
  locked(r, [](SharedState& s) {
    EXPECT_EQ(s.wheel, 0);
    EXPECT_EQ(s.keys | s.keys_latched, 0);
    EXPECT_FALSE(s.left_button || s.left_latched || s.right_button || s.right_latched || s.skip_held);
    return 0;
  });

  // NULL handles.
  EXPECT_EQ(qvtessel3_set_key(nullptr, 1, 1), -1);
  EXPECT_EQ(qvtessel3_set_mouse_button(nullptr, 1, 1), -1);
  // These three calls have no result, so with a null handle they only need to return.
  qvtessel3_set_pointer(nullptr, 1, 1);
  qvtessel3_add_wheel(nullptr, 1);
  qvtessel3_release_input(nullptr);
}

TEST(RuntimeInput, ReleaseAfterStartTurnsHeldSkippingOff) {
  auto record = std::make_shared<FakeRecord>();
  auto rt = fixtures::fake_runtime(record, idle_script);
  ASSERT_EQ(qvtessel3_start(rt.get()), 0);
  ASSERT_EQ(qvtessel3_command(rt.get(), 12, 1), 0);
  EXPECT_TRUE(locked(rt.get(), [](SharedState& s) { return s.skip_held; }));
  qvtessel3_set_key(rt.get(), 4, 1);
  // After start the release reaches the worker as well: when it returns, held skipping is off,
  // keys are clear and the queued command has been consumed.
  qvtessel3_release_input(rt.get());
  locked(rt.get(), [](SharedState& s) {
    EXPECT_FALSE(s.skip_held);
    EXPECT_EQ(s.keys, 0);
    EXPECT_TRUE(s.commands.empty());  // the worker took the command
    return 0;
  });
  qvtessel3_stop(rt.get());
}

TEST(RuntimeRequests, PollAnswerAndPending) {
  auto record = std::make_shared<FakeRecord>();
  auto rt = fixtures::fake_runtime(record, [](int, const GameIdentity&) {
    return std::vector<FakeStep>{fixtures::prompt_step("abc", 8), fixtures::confirm_step(),
                                 fixtures::prompt_step("", 3), fixtures::sleep_step(16),
                                 fixtures::prompt_step("last", 4)};
  });
  QVTessel3Runtime* r = rt.get();
  char buf[256];
  // Before start nothing is pending, so polling returns 0.
  EXPECT_EQ(qvtessel3_poll_host_request(r, buf, sizeof buf), 0);
  EXPECT_EQ(qvtessel3_answer_host_request(r, 1, "x"), -1);  // nothing pending
  ASSERT_EQ(qvtessel3_start(r), 0);  // runs into the first prompt

  // The expected document for the first prompt, with its members in this exact order.
  const std::string prompt =
      "{\"kind\":\"text_prompt\",\"request_id\":1,\"initial_text\":\"abc\",\"max_chars\":8,"
      "\"max_encoded_bytes\":21,\"encoding\":\"shift_jis\"}";
  // A null buffer gives -2, the same code as a buffer that is too small.
  EXPECT_EQ(qvtessel3_poll_host_request(r, nullptr, 0), -2);
  EXPECT_EQ(qvtessel3_poll_host_request(r, buf, prompt.size()), -2);  // no room for the NUL
  // Success returns 1 and writes the document with its terminating NUL, so the buffer must hold
  // size() + 1 bytes.
  ASSERT_EQ(qvtessel3_poll_host_request(r, buf, prompt.size() + 1), 1);
  EXPECT_EQ(std::string(buf), prompt);
  // Polling does not take the request away: it stays pending until an answer arrives.
  auto pending = runtime_pending_request(r);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->kind, HostRequestKind::TextPrompt);
  EXPECT_EQ(pending->request_id, 1u);

  // While pending: steps return at once without time, commands do not wait.
  const uint64_t granted = locked(r, [](SharedState& s) { return s.granted_ms; });
  EXPECT_EQ(qvtessel3_step(r, 0.1), 1);
  EXPECT_EQ(qvtessel3_command(r, 5, 1), 0);
  EXPECT_EQ(locked(r, [](SharedState& s) { return s.granted_ms; }), granted);
  // The status record reports the pending request too.
  QVTessel3Status st;
  qvtessel3_get_status(r, &st);
  EXPECT_EQ(st.request_pending, 1u);

  // accepted 0 dismisses even with a text.
  EXPECT_EQ(qvtessel3_answer_host_request(r, 0, "ignored"), 0);
  ASSERT_EQ(qvtessel3_poll_host_request(r, buf, sizeof buf), 1);
  EXPECT_EQ(std::string(buf), "{\"kind\":\"confirm_quit\",\"request_id\":2}");
  // The worker ran on to the quit confirmation with id 2; accepting it with a null text records
  // true.
  EXPECT_EQ(qvtessel3_answer_host_request(r, 1, nullptr), 0);
  // A text answer with an invalid byte arrives as U+FFFD, cut to 3 characters.
  EXPECT_EQ(qvtessel3_answer_host_request(r, 1, "a\xff" "bcd"), 0);
  EXPECT_EQ(qvtessel3_poll_host_request(r, buf, sizeof buf), 0);  // sleeping now
  EXPECT_EQ(qvtessel3_answer_host_request(r, 1, "late"), -1);

  // A stop while the worker waits for an answer releases it.
  EXPECT_EQ(qvtessel3_step(r, 0.02), 1);
  EXPECT_TRUE(runtime_pending_request(r));
  EXPECT_EQ(qvtessel3_stop(r), 0);
  // The stop clears the pending request, and the unanswered prompt is recorded as no answer.
  EXPECT_FALSE(runtime_pending_request(r));
  std::lock_guard lock(record->mutex);
  // Three prompts got an outcome: the dismissed one, the cut text, and the one ended by the stop.
  ASSERT_EQ(record->prompt_answers.size(), 3u);
  EXPECT_EQ(record->prompt_answers[0], std::nullopt);
  EXPECT_EQ(record->prompt_answers[1], std::optional<std::string>("a\xef\xbf\xbd" "b"));
  EXPECT_EQ(record->prompt_answers[2], std::nullopt);
  EXPECT_EQ(record->confirm_answers, std::vector<bool>{true});
}

// A request that did not fit stays for the retry; a decline names the request
// it is meant for and reaches no other, and answers as the user declining
// (a dismissed prompt, a refused quit).
TEST(RuntimeRequests, RetryAfterTooSmallAndDeclineByIdentity) {
  auto record = std::make_shared<FakeRecord>();
  // 5000 initial characters make the document larger than the 4096-byte buffer below but smaller
  // than 8192.
  const std::string initial(5000, 'n');
  auto rt = fixtures::fake_runtime(record, [&](int, const GameIdentity&) {
    return std::vector<FakeStep>{fixtures::prompt_step(initial, 8), fixtures::confirm_step(),
                                 fixtures::sleep_step(16)};
  });
  QVTessel3Runtime* r = rt.get();
  EXPECT_EQ(runtime_decline_host_request(r, 1), -1);  // nothing pending
  ASSERT_EQ(qvtessel3_start(r), 0);

  std::vector<char> small(4096), large(8192);
  EXPECT_EQ(qvtessel3_poll_host_request(r, small.data(), small.size()), -2);
  // Polling twice with the small buffer shows a failed poll consumes nothing; the large buffer
  // then gets the same request.
  EXPECT_EQ(qvtessel3_poll_host_request(r, small.data(), small.size()), -2);
  ASSERT_EQ(qvtessel3_poll_host_request(r, large.data(), large.size()), 1);
  EXPECT_NE(std::string(large.data()).find("\"initial_text\":\"" + initial + "\""), std::string::npos);

  EXPECT_EQ(runtime_decline_host_request(r, 2), -1);  // not the pending one
  ASSERT_TRUE(runtime_pending_request(r));
  EXPECT_EQ(runtime_pending_request(r)->request_id, 1u);
  // Declining the pending id answers it and lets the worker continue to its next step.
  EXPECT_EQ(runtime_decline_host_request(r, 1), 0);
  ASSERT_TRUE(runtime_pending_request(r));  // the worker ran on to the confirmation
  EXPECT_EQ(runtime_pending_request(r)->request_id, 2u);
  EXPECT_EQ(runtime_decline_host_request(r, 2), 0);
  EXPECT_FALSE(runtime_pending_request(r));
  // The quit request was already answered, so the same id is no longer pending.
  EXPECT_EQ(runtime_decline_host_request(r, 2), -1);
  EXPECT_EQ(runtime_decline_host_request(nullptr, 1), -1);

  // runtime_log_warning adds one to the warning count and puts its text in the text log; with a
  // null runtime it does nothing.
  const uint64_t warnings = r->shared->log->warnings();
  runtime_log_warning(r, "declined for a test");
  EXPECT_EQ(r->shared->log->warnings(), warnings + 1);
  EXPECT_NE(r->shared->log->text_log().find("declined for a test"), std::string::npos);
  runtime_log_warning(nullptr, "nothing happens");
  qvtessel3_stop(r);
  std::lock_guard lock(record->mutex);
  // The declined prompt was recorded as no answer and the declined quit as false.
  EXPECT_EQ(record->prompt_answers, std::vector<std::optional<std::string>>{std::nullopt});
  EXPECT_EQ(record->confirm_answers, std::vector<bool>{false});
}

TEST(RuntimeRequests, DocumentsMatchPythonAndEscape) {
  HostRequest p;
  // The largest uint64 id checks the full 20-digit decimal form.
  p.request_id = 18446744073709551615ull;
  // Length 9 is given explicitly: q, five bytes that need escapes, then three non-ASCII bytes.
  p.initial_text = std::string("q\"\\\t\x01\n\xe5\x90\x8d", 9);
  p.max_chars = 30;
  p.max_encoded_bytes = 90;
  std::vector<std::string> docs;
  const char* names[] = {"shift_jis", "utf-8", "cp949", "cp1251", "gbk", "big5"};
  // TextEncoding values 0 to 5 must print these names in this order, with encoding as the last
  // member.
  for (uint8_t e = 0; e < 6; ++e) {
    p.encoding = TextEncoding(e);
    docs.push_back(host_request_json(p));
    EXPECT_NE(docs.back().find(std::string("\"encoding\":\"") + names[e] + "\"}"), std::string::npos);
  }
  EXPECT_EQ(docs[0],
            "{\"kind\":\"text_prompt\",\"request_id\":18446744073709551615,\"initial_text\":"
            "\"q\\\"\\\\\\t\\u0001\\n\xe5\x90\x8d\",\"max_chars\":30,\"max_encoded_bytes\":90,"
            "\"encoding\":\"shift_jis\"}");
  HostRequest q;
  q.kind = HostRequestKind::ConfirmQuit;
  q.request_id = 2;
  docs.push_back(host_request_json(q));
  // A quit confirmation carries only kind and request_id.
  EXPECT_EQ(docs.back(), "{\"kind\":\"confirm_quit\",\"request_id\":2}");
  if (!json_oracle::have_python3()) GTEST_SKIP() << "python3 is not installed; oracle comparison skipped";
  // A failed Python run gives an empty vector, which the size check turns into a failure instead
  // of a silent pass.
  auto redumped = json_oracle::python_redump(docs);
  ASSERT_EQ(redumped.size(), docs.size());
  for (size_t i = 0; i < docs.size(); ++i) EXPECT_EQ(redumped[i], docs[i]);
}

TEST(RuntimeRequests, CopiedTextLines) {
  auto record = std::make_shared<FakeRecord>();
  // 5000 characters cannot fit the 64-byte buffer.
  const std::string long_line(5000, 'x');
  auto rt = fixtures::fake_runtime(record, [&](int, const GameIdentity&) {
    return std::vector<FakeStep>{fixtures::copy_step(long_line), fixtures::copy_step(std::string("a\0b", 3)),
                                 fixtures::copy_step("third"), fixtures::sleep_step(16)};
  });
  QVTessel3Runtime* r = rt.get();
  char buf[64];
  // Before start the queue is empty, so the pop returns 0.
  EXPECT_EQ(qvtessel3_pop_copied_text(r, buf, sizeof buf), 0);
  ASSERT_EQ(qvtessel3_start(r), 0);
  // Too long for the host's buffer: -2 and it stays; the internal pop takes it whole.
  EXPECT_EQ(qvtessel3_pop_copied_text(r, buf, sizeof buf), -2);
  // A null buffer is refused even when the stated size would be large enough.
  EXPECT_EQ(qvtessel3_pop_copied_text(r, nullptr, 100000), -2);
  // The internal pop has no size limit, so it removes the long line and the next text moves to the
  // front.
  EXPECT_EQ(runtime_pop_copied_text(r), std::optional<std::string>(long_line));
  EXPECT_EQ(qvtessel3_pop_copied_text(r, buf, 3), -2);  // "a b" needs 4 bytes
  ASSERT_EQ(qvtessel3_pop_copied_text(r, buf, 4), 1);
  // The NUL inside the copied text arrives as a space, so the host gets an ordinary C string of
  // the full length.
  EXPECT_EQ(std::string(buf), "a b");
  EXPECT_EQ(runtime_pop_copied_text(r), std::optional<std::string>("third"));
  // Empty queue: the internal pop gives nullopt and the C call 0.
  EXPECT_EQ(runtime_pop_copied_text(r), std::nullopt);
  EXPECT_EQ(qvtessel3_pop_copied_text(r, buf, sizeof buf), 0);
  // Null handles: nothing to pop or poll gives 0, answering gives -1.
  EXPECT_EQ(qvtessel3_pop_copied_text(nullptr, buf, sizeof buf), 0);
  EXPECT_EQ(qvtessel3_poll_host_request(nullptr, buf, sizeof buf), 0);
  EXPECT_EQ(qvtessel3_answer_host_request(nullptr, 1, "x"), -1);
  qvtessel3_stop(r);
}
