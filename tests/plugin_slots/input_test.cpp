// Host input events to runtime calls.
#include <cmath>
#include <limits>

#include "harness.h"

using namespace tessel3;
using plugintest::Calls;
using plugintest::Harness;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The fields are in declaration order, and pointer carries the touch finger id. These tests use
// raw types 0, 2, 3, 7, 9 and 10 for the pointer, mouse buttons, the wheel, commands, relative
// moves and hover.
HostInputEvent ev(uint32_t type, uint32_t code, int32_t action, float x = 0, float y = 0, float value = 0,
                  int64_t pointer = 0) {
  return HostInputEvent{type, code, action, x, y, value, pointer};
}
HostInputEvent key(uint32_t usage, bool down) { return ev(TESSEL3_INPUT_KEYBOARD, usage, down ? 1 : 0); }
HostInputEvent pad(uint32_t code, bool down) { return ev(TESSEL3_INPUT_GAMEPAD_BUTTON, code, down ? 1 : 0); }
HostInputEvent axis(uint32_t code, float v) { return ev(TESSEL3_INPUT_AXIS, code, 0, 0, 0, v); }
HostInputEvent touch(int32_t action, int64_t id, float x = 10, float y = 10) {
  return ev(TESSEL3_INPUT_TOUCH, 0, action, x, y, 0, id);
}
HostInputEvent vmouse(bool on) { return ev(TESSEL3_INPUT_VIRTUAL_MOUSE, 0, on ? 1 : 0); }

struct Case {
  const char* name;
  std::vector<HostInputEvent> events;
  Calls expected;
};

// Each case runs on a new Harness, so held keys, axis sides and touch fingers cannot leak between
// cases. The status is set before any event because relative moves start from its pointer.
void run_cases(const std::vector<Case>& cases, QVTessel3Status status = {}) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.set_status(status);
    for (const HostInputEvent& e : c.events) plugin_input_event(h.inst, &e);
    EXPECT_EQ(h.calls(), c.expected);
  }
}

// Several usages share one key bit: 4 and 80 drive 4, 7 and 94 drive 8, 22 and 90 drive 2, and 26,
// 82 and 96 drive 1. A Ctrl key is itself held as command 12, and R issues command 11 only while a
// Ctrl is down. F5, F8 and the page keys act on press alone, and their releases send nothing.
TEST(PluginInput, Keyboard) {
  run_cases({
      {"arrows and letters", {key(4, true), key(80, false), key(7, true), key(94, true), key(22, true),
                              key(90, true), key(26, true), key(82, true), key(96, false)},
       {"set_key 4 1", "set_key 4 0", "set_key 8 1", "set_key 8 1", "set_key 2 1", "set_key 2 1", "set_key 1 1",
        "set_key 1 1", "set_key 1 0"}},
      {"enter escape tab space", {key(40, true), key(88, false), key(41, true), key(43, true), key(44, false)},
       {"set_key 16 1", "set_key 16 0", "set_key 64 1", "set_key 128 1", "set_key 32 0"}},
      {"unknown usages", {key(5, true), key(0, true), key(999, true)}, {}},
      {"R without Ctrl", {key(21, true), key(21, false)}, {}},
      {"Ctrl+R restarts", {key(224, true), key(21, true), key(21, false), key(224, false)},
       {"command 12 1", "command 12 0", "command 11 1", "command 12 0"}},
      {"right Ctrl released before R", {key(228, true), key(228, false), key(21, true)},
       {"command 12 1", "command 12 0"}},
      {"F5 toggles skipping on press only", {key(62, true), key(62, false)}, {"command 3 -1"}},
      {"F8 toggles scanlines", {key(65, true), key(65, false)}, {"command 5 -1"}},
      {"page keys are the wheel", {key(75, true), key(75, false), key(78, true)}, {"add_wheel 1", "add_wheel -1"}},
      {"F9 asks for a screenshot without the runtime", {key(66, true)}, {}},
  });
}

// With devices 3 and device 0, F6 sends command 7 1 and reports the device as "fm". F9 reaches
// only the host, as a screenshot_request event. F8 sends command 5 and reports the resulting
// scanline state, false here.
TEST(PluginInput, FunctionKeysEmitEvents) {
  Harness h;
  QVTessel3Status st{};
  st.bgm_devices = 3;  // fm and midi
  st.bgm_device = 0;
  h.set_status(st);
  for (uint32_t usage : {63u, 66u, 65u}) {
    const HostInputEvent e = key(usage, true);
    plugin_input_event(h.inst, &e);
  }
  EXPECT_EQ(h.calls(), (Calls{"command 7 1", "command 5 -1"}));
  EXPECT_EQ(h.events(), (Calls{"bgm_device_changed {\"device\":\"fm\"}", "screenshot_request {}",
                               "scanline_changed {\"enabled\":false}"}));
  // F6 without midi asks for fm; F7 cycles to the next usable device.
  st.bgm_devices = 5;
  h.set_status(st);
  for (uint32_t usage : {63u, 64u}) {
    const HostInputEvent e = key(usage, true);
    plugin_input_event(h.inst, &e);
  }
  EXPECT_EQ(h.calls(), (Calls{"command 7 0", "command 7 2"}));
}

// A (96) and B (97) are Enter and Space as keys, or the left and right buttons in virtual mouse
// mode. X, start and select (99, 108, 109) all press key 64. The left shoulder scrolls +1 and the
// right -1, on press only. Trigger 104 is the right button and 105 command 12.
TEST(PluginInput, GamepadAndVirtualMouse) {
  run_cases({
      {"d-pad and face buttons", {pad(19, true), pad(20, true), pad(21, true), pad(22, false), pad(23, true),
                                  pad(99, true), pad(108, true), pad(109, true), pad(110, false), pad(100, true)},
       {"set_key 1 1", "set_key 2 1", "set_key 4 1", "set_key 8 0", "set_key 16 1", "set_key 64 1", "set_key 64 1",
        "set_key 64 1", "set_key 64 0", "set_key 128 1"}},
      {"shoulders and triggers", {pad(102, true), pad(102, false), pad(103, true), pad(104, true), pad(104, false),
                                  pad(105, true)},
       {"add_wheel 1", "add_wheel -1", "set_mouse_button 2 1", "set_mouse_button 2 0", "command 12 1"}},
      {"A and B as keys", {pad(96, true), pad(96, false), pad(97, true), pad(97, false)},
       {"set_key 16 1", "set_key 16 0", "set_key 32 1", "set_key 32 0"}},
      {"A and B as mouse buttons", {vmouse(true), pad(96, true), pad(96, false), pad(97, true), pad(97, false)},
       {"set_mouse_button 1 1", "set_mouse_button 1 0", "set_mouse_button 2 1", "set_mouse_button 2 0"}},
      // The mode switch releases the mouse button; the later release, finding
      // its bit clear, releases the key.
      {"mode switched mid-press", {vmouse(true), pad(96, true), vmouse(false), pad(96, false)},
       {"set_mouse_button 1 1", "set_mouse_button 1 0", "set_key 16 0"}},
      {"pressed as key, released as key after switching on", {pad(97, true), vmouse(true), pad(97, false)},
       {"set_key 32 1", "set_key 32 0"}},
      {"switching to the same mode does nothing", {vmouse(false), vmouse(false)}, {}},
  });
}

TEST(PluginInput, Axes) {
  run_cases({
      {"-0.8 then 0.9 in one event each", {axis(0, -0.8f), axis(0, 0.9f)},
       {"set_key 4 1", "set_key 4 0", "set_key 8 1"}},
      {"0.5 exactly presses nothing", {axis(0, 0.5f), axis(1, -0.5f)}, {}},
      {"vertical and back to centre", {axis(1, -0.6f), axis(1, 0.6f), axis(1, 0.0f)},
       {"set_key 1 1", "set_key 1 0", "set_key 2 1", "set_key 2 0"}},
      {"the same side again changes nothing", {axis(0, 0.7f), axis(0, 0.9f)}, {"set_key 8 1"}},
      {"triggers at 0.5", {axis(4, 0.5f), axis(4, 0.9f), axis(4, 0.49f), axis(5, 0.5f), axis(5, kNaN)},
       {"set_mouse_button 2 1", "set_mouse_button 2 0", "command 12 1", "command 12 0"}},
      {"other axes", {axis(2, 1.0f), axis(3, -1.0f), axis(6, 1.0f)}, {}},
  });
}

// With the status size left at zero, the bounds come out as 639 by 399. Absolute positions
// truncate (100.7 becomes 100), and NaN drops the event. Relative moves add to the status pointer
// (10, 10): 10 + 5 gives 15, and 10 - 3.5 = 6.5 gives 7. Hover outside the frame is ignored rather
// than clamped. Mouse-button code 2 only moves the pointer.
TEST(PluginInput, PointerWheelAndRelativeMoves) {
  const float inf = std::numeric_limits<float>::infinity();
  QVTessel3Status st{};
  st.pointer_x = 10;
  st.pointer_y = 10;
  run_cases(
      {
          {"pointer in frame pixels", {ev(0, 0, 0, 100.7f, 50.2f)}, {"set_pointer 100 50"}},
          {"pointer NaN ignored, -5 is 0", {ev(0, 0, 0, kNaN, 5), ev(0, 0, 0, -5, 5)}, {"set_pointer 0 5"}},
          {"pointer past the edge", {ev(0, 0, 0, 1e9f, 400)}, {"set_pointer 639 399"}},
          {"wheel rounds half away from zero", {ev(3, 0, 0, 0, 0, 2.5f), ev(3, 0, 0, 0, 0, -2.5f)},
           {"add_wheel 3", "add_wheel -3"}},
          {"wheel NaN and huge", {ev(3, 0, 0, 0, 0, kNaN), ev(3, 0, 0, 0, 0, 1e30f), ev(3, 0, 0, 0, 0, -inf)},
           {"add_wheel 0", "add_wheel 2147483647", "add_wheel -2147483648"}},
          {"relative (0, 0) does nothing", {ev(9, 0, 0, 0, 0)}, {}},
          {"relative moves from the game's pointer", {ev(9, 0, 0, 5, -3.5f)}, {"set_pointer 15 7"}},
          {"relative past the edge stops at the last pixel", {ev(9, 0, 0, 1e6f, -1e6f)}, {"set_pointer 639 0"}},
          {"relative NaN", {ev(9, 0, 0, kNaN, 1)}, {}},
          {"hover inside only while active", {ev(10, 0, 1, 20, 30), ev(10, 0, 0, 40, 50), ev(10, 0, 1, 641, 30)},
           {"set_pointer 20 30"}},
          {"mouse buttons move first", {ev(2, 1, 1, 10, 20), ev(2, 3, 0, 11, 21), ev(2, 2, 1, 12, 22)},
           {"set_pointer 10 20", "set_mouse_button 1 1", "set_pointer 11 21", "set_mouse_button 2 0",
            "set_pointer 12 22"}},
          {"unknown event types", {ev(11, 0, 1, 1, 1), ev(0xFFFFFFFFu, 0, 1, 1, 1)}, {}},
      },
      st);
}

// A 4:3 setting shows the 640 x 400 frame as 640 x 480, so host y is scaled by 400/480. Thus 240
// maps to 200 and 479 maps to 399.17, truncated to 399. A y of 481 is outside the shown image and
// is dropped.
TEST(PluginInput, AspectSettingScalesHostPositions) {
  Harness h;
  QVTessel3Status st{};
  st.width = 640;
  st.height = 400;
  st.logical_width = 640;
  st.logical_height = 400;
  h.set_status(st);
  ASSERT_EQ(plugin_set_setting(h.inst, "aspect_ratio", "4:3"), 0);  // shown at 640 x 480
  for (const HostInputEvent& e : {ev(0, 0, 0, 320, 240), ev(10, 0, 1, 100, 479), ev(10, 0, 1, 100, 481)}) {
    plugin_input_event(h.inst, &e);
  }
  EXPECT_EQ(h.calls(), (Calls{"set_pointer 320 200", "set_pointer 100 399"}));
}

// Only ten fingers are tracked. The first three escalate from the left button to the right button
// to Space, the next seven add nothing, and finger id 10 is never tracked, so its up is ignored
// and Space stays held.
TEST(PluginInput, TouchGestures) {
  constexpr int32_t up = TESSEL3_TOUCH_UP, down = TESSEL3_TOUCH_DOWN, move = TESSEL3_TOUCH_MOVE,
                    cancel = TESSEL3_TOUCH_CANCEL;
  std::vector<HostInputEvent> eleven;
  Calls eleven_calls = {"set_pointer 0 0", "set_mouse_button 1 1", "set_mouse_button 1 0",
                        "set_mouse_button 2 1", "set_mouse_button 2 0", "set_key 32 1"};
  for (int64_t id = 0; id < 11; ++id) eleven.push_back(touch(down, id, 0, 0));
  eleven.push_back(touch(up, 10));
  // Once a gesture has escalated, lifting fingers does not step back down. A move with three
  // fingers down sends no pointer, a down outside the view leaves that id untracked, and a
  // repeated down, an unknown id or action 4 changes nothing.
  run_cases({
      {"one finger drags with the left button",
       {touch(down, 7, 10, 10), touch(move, 7, 30, 40), touch(up, 7, 50, 60)},
       {"set_pointer 10 10", "set_mouse_button 1 1", "set_pointer 30 40", "set_pointer 50 60",
        "set_mouse_button 1 0"}},
      {"down outside the view starts nothing", {touch(down, 1, 700, 10), touch(move, 1, 5, 5), touch(up, 1)}, {}},
      {"two fingers are the right button",
       {touch(down, 1, 10, 10), touch(down, 2, 20, 20), touch(up, 2), touch(up, 1)},
       {"set_pointer 10 10", "set_mouse_button 1 1", "set_mouse_button 1 0", "set_mouse_button 2 1",
        "set_mouse_button 2 0"}},
      {"three fingers are Space", {touch(down, 1), touch(down, 2), touch(down, 3), touch(move, 1), touch(up, 3),
                                   touch(up, 2), touch(up, 1)},
       {"set_pointer 10 10", "set_mouse_button 1 1", "set_mouse_button 1 0", "set_mouse_button 2 1",
        "set_mouse_button 2 0", "set_key 32 1", "set_key 32 0"}},
      {"cancel releases without moving", {touch(down, 1, 10, 10), touch(cancel, 1, 90, 90)},
       {"set_pointer 10 10", "set_mouse_button 1 1", "set_mouse_button 1 0"}},
      {"a repeated down and an unknown id", {touch(down, 1), touch(down, 1), touch(up, 9), touch(4, 1)},
       {"set_pointer 10 10", "set_mouse_button 1 1"}},
      {"an 11th finger is ignored", eleven, eleven_calls},
  });
}

// The plug-in releases command 12 itself, then asks the runtime to release everything else.
// Afterwards the touch, Ctrl and axis state are forgotten, so the matching releases send nothing.
TEST(PluginInput, ResetAndModeSwitchForgetEmulatedInput) {
  Harness h;
  for (const HostInputEvent& e : {touch(TESSEL3_TOUCH_DOWN, 1), key(224, true), axis(0, 0.9f)}) {
    plugin_input_event(h.inst, &e);
  }
  h.calls();
  plugin_reset_input(h.inst);
  EXPECT_EQ(h.calls(), (Calls{"command 12 0", "release_input"}));
  // Nothing is held any more on the plug-in side either.
  for (const HostInputEvent& e : {touch(TESSEL3_TOUCH_UP, 1), key(21, true), axis(0, 0.0f)}) {
    plugin_input_event(h.inst, &e);
  }
  EXPECT_EQ(h.calls(), Calls{});

  // Switching the mouse mode releases the touch buttons without a move.
  for (const HostInputEvent& e : {touch(TESSEL3_TOUCH_DOWN, 1), touch(TESSEL3_TOUCH_DOWN, 2), vmouse(true),
                                  touch(TESSEL3_TOUCH_UP, 1)}) {
    plugin_input_event(h.inst, &e);
  }
  EXPECT_EQ(h.calls(), (Calls{"set_pointer 10 10", "set_mouse_button 1 1", "set_mouse_button 1 0",
                              "set_mouse_button 2 1", "set_mouse_button 2 0"}));

  // Null instances and null events are ignored without any runtime call.
  plugin_input_event(nullptr, nullptr);
  plugin_input_event(h.inst, nullptr);
  plugin_reset_input(nullptr);
  EXPECT_EQ(h.calls(), Calls{});
}

// Command events pass code and action straight through. Only command 5, the scanline toggle, also
// reports to the host.
TEST(PluginInput, CommandEvents) {
  Harness h;
  for (const HostInputEvent& e : {ev(7, 5, -1), ev(7, 6, -1), ev(7, 12, 1)}) plugin_input_event(h.inst, &e);
  EXPECT_EQ(h.calls(), (Calls{"command 5 -1", "command 6 -1", "command 12 1"}));
  EXPECT_EQ(h.events(), (Calls{"scanline_changed {\"enabled\":false}"}));
}

}  // namespace
