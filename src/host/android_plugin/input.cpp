// Host input mapping: touch, mouse, keyboard, gamepad and axes to the
// runtime's pointer, buttons and keys.
//
// Every handler decides under the instance lock and calls the runtime only
// after the lock is released, so a runtime call can never wait on the lock.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "host/android_plugin/commands.h"
#include "host/android_plugin/instance.h"
#include "host/android_plugin/setting_values.h"
#include "host/android_plugin/slots.h"

namespace tessel3 {
namespace {

// Game key bits.
constexpr uint32_t kKeyUp = 1, kKeyDown = 2, kKeyLeft = 4, kKeyRight = 8, kKeyReturn = 16, kKeySpace = 32,
                   kKeyEscape = 64, kKeyTab = 128;
// Runtime command ids.
constexpr uint32_t kCmdSkipRequest = 3, kCmdScanline = 5, kCmdBgmDevice = 7, kCmdRestart = 11, kCmdSkipHeld = 12;

// Host view units against frame pixels, from the status record and the
// aspect setting at the time of the event.
struct ViewMapping {
  int32_t game_width = 640;
  int32_t game_height = 400;
  int32_t view_width = 640;
  // Frame pixels (game) against host view units (view); the 640x400 defaults keep a default-made
  // mapping free of zero divisors.
  int32_t view_height = 400;
};

// Status sizes that are zero or negative fall back to 640x400, but view_size_for_aspect still gets
// the raw status values. Each view side is raised to at least 1, so the divisions in
// set_pointer_from_host and handle_relative never divide by zero.
ViewMapping view_mapping(PluginInstance& inst, const QVTessel3Status& status) {
  ViewMapping m;
  m.game_width = status.width > 0 ? status.width : 640;
  m.game_height = status.height > 0 ? status.height : 400;
  const DisplaySize d = view_size_for_aspect(status.width, status.height, status.logical_width,
                                             status.logical_height, instance_aspect_mode(inst));
  m.view_width = std::max(d.width, 1);
  m.view_height = std::max(d.height, 1);
  return m;
}

// Reads the status anew on each call, so the mapping follows size and aspect changes from one
// event to the next.
ViewMapping view_mapping(PluginInstance& inst) { return view_mapping(inst, read_status(inst)); }

// A negative zero counts as 0; NaN and infinities are outside.
bool inside_view(const ViewMapping& m, float x, float y) {
  // Both upper bounds are inclusive: x equal to view_width counts as inside, and
  // set_pointer_from_host later clamps it to the last column.
  return std::isfinite(x) && std::isfinite(y) && x >= 0.0f && y >= 0.0f && double(x) <= m.view_width &&
         double(y) <= m.view_height;
}

void set_pointer_from_host(PluginInstance& inst, const ViewMapping& m, float x, float y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  // Example with game width 640 and view width 1280: x=639.9 gives floor(319.95)=319; x=1280 gives
  // 640, which the clamp lowers to 639. Saturating before the clamp keeps huge quotients from
  // overflowing int32.
  const double px = std::floor(double(m.game_width) * double(x) / double(m.view_width));
  const double py = std::floor(double(m.game_height) * double(y) / double(m.view_height));
  const int32_t ix = std::clamp(saturating_i32(px), 0, m.game_width - 1);
  const int32_t iy = std::clamp(saturating_i32(py), 0, m.game_height - 1);
  inst.api.set_pointer(inst.runtime, ix, iy);
}

// ---- touch ----

enum class TouchActionKind : uint8_t { Move, Button };
struct TouchAction {
  TouchActionKind kind = TouchActionKind::Move;
  uint8_t button = 0;  // 1, 2, 3
  bool pressed = false;
};
using TouchActions = std::vector<TouchAction>;

// Makes button n the only touch button down. Releases of the other buttons are queued before the
// press of n. Example: going from one finger to two queues "button 1 up", then "button 2 down". An
// n of 0 or above 3 only releases.
void touch_set_finger_count(TouchButtons& t, uint8_t n, TouchActions& actions) {
  t.finger_count = n;
  for (uint8_t b = 1; b <= 3; ++b) {
    if (b != n && t.button_down[b - 1]) {
      t.button_down[b - 1] = false;
      actions.push_back({TouchActionKind::Button, b, false});
    }
  }
  if (n >= 1 && n <= 3 && !t.button_down[n - 1]) {
    t.button_down[n - 1] = true;
    actions.push_back({TouchActionKind::Button, n, true});
  }
}

// Forgets every pointer and the primary finger, and queues a release for each button still down.
// Lifting the last finger and switching virtual-mouse mode both use it.
void touch_release_all(TouchButtons& t, TouchActions& actions) {
  t.finger_count = 0;
  for (uint8_t b = 1; b <= 3; ++b) {
    if (t.button_down[b - 1]) {
      t.button_down[b - 1] = false;
      actions.push_back({TouchActionKind::Button, b, false});
    }
  }
  t.pointers.clear();
  t.primary.reset();
}

// Queues no releases; plugin_reset_input leaves the runtime side to release_input.
void clear_touch(TouchButtons& t) { t = TouchButtons{}; }

// Button 3 is the Space key; 1 and 2 are the mouse buttons.
void press_touch_button(PluginInstance& inst, uint8_t button, bool pressed) {
  if (button == 3) {
    inst.api.set_key(inst.runtime, kKeySpace, pressed ? 1 : 0);
  } else {
    inst.api.set_mouse_button(inst.runtime, button, pressed ? 1 : 0);
  }
}

// Actions run in the order they were queued. Every Move uses this event's coordinates.
void run_touch_actions(PluginInstance& inst, const ViewMapping& m, const HostInputEvent& e,
                       const TouchActions& actions) {
  for (const TouchAction& a : actions) {
    if (a.kind == TouchActionKind::Move) {
      set_pointer_from_host(inst, m, e.x, e.y);
    } else {
      press_touch_button(inst, a.button, a.pressed);
    }
  }
}

// Actions outside 0..3 are dropped. The mapping is computed before the lock is taken; only the
// runtime calls after the lock use the queued actions.
void handle_touch(PluginInstance& inst, const HostInputEvent& e) {
  const int32_t action = e.action;
  if (action < 0 || action > 3) return;
  const ViewMapping m = view_mapping(inst);
  TouchActions actions;
  {
    std::lock_guard lock(inst.state_mutex);
    TouchButtons& t = inst.state.touch;
    const int64_t id = e.pointer_id;
    const auto listed = std::find(t.pointers.begin(), t.pointers.end(), id);
    const bool is_listed = listed != t.pointers.end();
    switch (action) {
      case TESSEL3_TOUCH_DOWN:
        // A repeated down for an id already tracked changes nothing.
        if (is_listed) break;
        if (t.pointers.empty()) {
          // The first finger must land inside the view. A first touch outside is never listed, so
          // its later move and up events are ignored as well.
          if (!inside_view(m, e.x, e.y)) break;
          t.pointers.push_back(id);
          t.primary = id;
          // The Move is queued ahead of the press, so button 1 goes down at the finger's position.
          actions.push_back({TouchActionKind::Move});
          touch_set_finger_count(t, 1, actions);
        } else {
          // Fingers beyond kMaxPointers are not tracked, and their up events fall into the
          // not-listed case.
          if (t.pointers.size() >= TouchButtons::kMaxPointers) break;
          t.pointers.push_back(id);
          // A second finger selects button 2. A third or later finger selects button 3 (Space),
          // and only once, since finger_count stays at 3.
          if (t.pointers.size() == 2) {
            touch_set_finger_count(t, 2, actions);
          } else if (t.finger_count != 3) {
            touch_set_finger_count(t, 3, actions);
          }
        }
        break;
      case TESSEL3_TOUCH_MOVE:
        // Only the primary finger moves the pointer, and only while it is the sole finger. After a
        // second finger lands, moves are ignored until every finger is up.
        if (is_listed && t.finger_count == 1 && t.primary == id) actions.push_back({TouchActionKind::Move});
        break;
      case TESSEL3_TOUCH_UP:
      case TESSEL3_TOUCH_CANCEL:
        if (!is_listed) break;
        t.pointers.erase(listed);
        // Only a clean UP of the lone primary finger moves the pointer, so a cancelled touch
        // leaves it in place. Lifting one of several fingers keeps the current button down until
        // the last finger leaves.
        if (action == TESSEL3_TOUCH_UP && t.finger_count == 1 && t.primary == id) {
          actions.push_back({TouchActionKind::Move});
        }
        if (t.pointers.empty()) touch_release_all(t, actions);
        break;
      default:
        break;
    }
  }
  run_touch_actions(inst, m, e, actions);
}

// ---- virtual mouse ----

void set_virtual_mouse_impl(PluginInstance& inst, bool on) {
  // Switching modes releases whatever touch or pad buttons were down under the old mode, so no
  // button stays stuck across the change.
  TouchActions actions;
  uint8_t pad_bits = 0;
  {
    std::lock_guard lock(inst.state_mutex);
    // Returns early when the mode is unchanged, so a repeated event releases nothing.
    if (inst.state.virtual_mouse == on) return;
    inst.state.virtual_mouse = on;
    touch_release_all(inst.state.touch, actions);
    // Pad A/B bits are taken and cleared under the lock. Mouse buttons pressed by A (bit 1) and B
    // (bit 2) are released after the lock is dropped.
    pad_bits = inst.state.pad_mouse_bits;
    inst.state.pad_mouse_bits = 0;
  }
  // Only releases: no move action is ever collected here.
  for (const TouchAction& a : actions) press_touch_button(inst, a.button, a.pressed);
  if (pad_bits & 1) inst.api.set_mouse_button(inst.runtime, 1, 0);
  if (pad_bits & 2) inst.api.set_mouse_button(inst.runtime, 2, 0);
}

// A and B: mouse buttons in virtual-mouse mode, keys otherwise. A release
// always undoes what its press did, even when the mode changed in between.
void pad_mouse_button(PluginInstance& inst, uint8_t bit, uint32_t key, bool pressed) {
  // Bit 1 (A) drives mouse button 1, any other bit drives button 2.
  const int32_t button = bit == 1 ? 1 : 2;
  bool as_mouse = false;
  {
    std::lock_guard lock(inst.state_mutex);
    InstanceState& s = inst.state;
    // On a press the current mode decides, and the choice is stored in pad_mouse_bits. On a
    // release only the stored bit decides. A mode switch clears the bits, so a later release goes
    // out as a key release.
    if (pressed) {
      as_mouse = s.virtual_mouse;
      if (as_mouse) {
        s.pad_mouse_bits |= bit;
      } else {
        s.pad_mouse_bits &= uint8_t(~bit);
      }
    } else {
      as_mouse = (s.pad_mouse_bits & bit) != 0;
      s.pad_mouse_bits &= uint8_t(~bit);
    }
  }
  if (as_mouse) {
    inst.api.set_mouse_button(inst.runtime, button, pressed ? 1 : 0);
  } else {
    inst.api.set_key(inst.runtime, key, pressed ? 1 : 0);
  }
}

// ---- keyboard and gamepad ----

enum class KeyEffect : uint8_t {
  Key,         // param: key bit
  Ctrl,        // skip held, remembers Ctrl for Ctrl+R
  Restart,     // R
  SkipToggle,  // F5
  MidiSwitch,  // F6
  NextDevice,  // F7
  Scanlines,   // F8
  Screenshot,  // F9
  Wheel,       // param: +1 or -1 as 1 / 2
  PadMouse,    // param: bit 1 (A) or 2 (B)
  MouseRight,  // L2
  SkipHeld,    // R2
};

// code is matched against the event's code; param's meaning depends on effect, as the KeyEffect
// comments note.
struct KeyEntry {
  uint32_t code;
  KeyEffect effect;
  uint32_t param;
};

// USB HID usages.
constexpr KeyEntry kKeyboard[] = {
    {4, KeyEffect::Key, kKeyLeft},     {80, KeyEffect::Key, kKeyLeft},       {92, KeyEffect::Key, kKeyLeft},
    {7, KeyEffect::Key, kKeyRight},    {79, KeyEffect::Key, kKeyRight},      {94, KeyEffect::Key, kKeyRight},
    {22, KeyEffect::Key, kKeyDown},    {81, KeyEffect::Key, kKeyDown},       {90, KeyEffect::Key, kKeyDown},
    {26, KeyEffect::Key, kKeyUp},      {82, KeyEffect::Key, kKeyUp},         {96, KeyEffect::Key, kKeyUp},
    {40, KeyEffect::Key, kKeyReturn},  {88, KeyEffect::Key, kKeyReturn},     {41, KeyEffect::Key, kKeyEscape},
    {43, KeyEffect::Key, kKeyTab},     {44, KeyEffect::Key, kKeySpace},      {224, KeyEffect::Ctrl, 0},
    {228, KeyEffect::Ctrl, 0},         {21, KeyEffect::Restart, 0},          {62, KeyEffect::SkipToggle, 0},
    {63, KeyEffect::MidiSwitch, 0},    {64, KeyEffect::NextDevice, 0},       {65, KeyEffect::Scanlines, 0},
    {66, KeyEffect::Screenshot, 0},    {75, KeyEffect::Wheel, 1},            {78, KeyEffect::Wheel, 2},
};

// Android key codes.
constexpr KeyEntry kGamepad[] = {
    {19, KeyEffect::Key, kKeyUp},       {20, KeyEffect::Key, kKeyDown},     {21, KeyEffect::Key, kKeyLeft},
    {22, KeyEffect::Key, kKeyRight},    {23, KeyEffect::Key, kKeyReturn},   {96, KeyEffect::PadMouse, 1},
    {97, KeyEffect::PadMouse, 2},       {99, KeyEffect::Key, kKeyEscape},   {108, KeyEffect::Key, kKeyEscape},
    {109, KeyEffect::Key, kKeyEscape},  {110, KeyEffect::Key, kKeyEscape},  {100, KeyEffect::Key, kKeyTab},
    {102, KeyEffect::Wheel, 1},         {103, KeyEffect::Wheel, 2},         {104, KeyEffect::MouseRight, 0},
    {105, KeyEffect::SkipHeld, 0},
};

// A linear scan that returns the first entry with the code, or nullptr; the caller ignores
// unlisted codes.
template <size_t N>
const KeyEntry* find_entry(const KeyEntry (&table)[N], uint32_t code) {
  for (const KeyEntry& e : table) {
    if (e.code == code) return &e;
  }
  return nullptr;
}

void apply_key(PluginInstance& inst, const KeyEntry& entry, bool pressed) {
  QVTessel3Runtime* rt = inst.runtime;
  const RuntimeApi& api = inst.api;
  switch (entry.effect) {
    case KeyEffect::Key:
      api.set_key(rt, entry.param, pressed ? 1 : 0);
      return;
    case KeyEffect::Ctrl: {
      // Ctrl both holds skip and records its state, so a later R can check for Ctrl+R.
      std::lock_guard lock(inst.state_mutex);
      inst.state.ctrl_held = pressed;
    }
      api.command(rt, kCmdSkipHeld, pressed ? 1 : 0);
      return;
    case KeyEffect::Restart: {
      // Acts only on the press of R while Ctrl is held. Skip-held, which the Ctrl press turned on,
      // is cleared before the restart command.
      if (!pressed) return;
      bool ctrl = false;
      {
        std::lock_guard lock(inst.state_mutex);
        ctrl = inst.state.ctrl_held;
      }
      if (!ctrl) return;
      api.command(rt, kCmdSkipHeld, 0);
      api.command(rt, kCmdRestart, 1);
      return;
    }
    case KeyEffect::SkipToggle:
      if (pressed) api.command(rt, kCmdSkipRequest, uint32_t(-1));
      return;
    case KeyEffect::MidiSwitch: {
      if (!pressed) return;
      const QVTessel3Status st = read_status(inst);
      // Asks for device 1 only when device 1 is available (bit 2 of bgm_devices) and device 0 is
      // current; otherwise asks for 0. Example: bgm_devices=3 with device 0 gives 1, and with
      // device 1 gives 0.
      const int32_t v = ((st.bgm_devices & 2) != 0 && st.bgm_device == 0) ? 1 : 0;
      run_command_and_notify(inst, int32_t(kCmdBgmDevice), v, true);
      return;
    }
    case KeyEffect::NextDevice:
      if (pressed) run_command_with_toggle(inst, int32_t(kCmdBgmDevice), -1);
      return;
    case KeyEffect::Scanlines:
      if (pressed) run_command_and_notify(inst, int32_t(kCmdScanline), -1, true);
      return;
    case KeyEffect::Screenshot:
      if (pressed) emit_event(inst, "screenshot_request", std::string("{}"));
      return;
    case KeyEffect::Wheel:
      // Param 1 scrolls by +1 and param 2 by -1.
      if (pressed) api.add_wheel(rt, entry.param == 1 ? 1 : -1);
      return;
    case KeyEffect::PadMouse:
      // Outside virtual-mouse mode, A acts as Return and B as Space.
      pad_mouse_button(inst, uint8_t(entry.param), entry.param == 1 ? kKeyReturn : kKeySpace, pressed);
      return;
    case KeyEffect::MouseRight:
      api.set_mouse_button(rt, 2, pressed ? 1 : 0);
      return;
    case KeyEffect::SkipHeld:
      api.command(rt, kCmdSkipHeld, pressed ? 1 : 0);
      return;
  }
}

// ---- axes and relative moves ----

void handle_axis(PluginInstance& inst, uint32_t code, float value) {
  // Axes 0 and 1 turn into Left/Right and Up/Down keys with a 0.5 dead zone, where exactly ±0.5
  // counts as neutral. Only bits that changed reach the runtime. Example: Left held and value 0.8
  // gives Left up, then Right down. A NaN value fails both tests and releases both keys.
  if (code == 0 || code == 1) {
    const uint8_t neg = code == 0 ? uint8_t(kKeyLeft) : uint8_t(kKeyUp);
    const uint8_t pos = code == 0 ? uint8_t(kKeyRight) : uint8_t(kKeyDown);
    uint8_t before = 0, after = 0;
    {
      std::lock_guard lock(inst.state_mutex);
      uint8_t& keys = inst.state.axis_keys;
      before = keys;
      keys &= uint8_t(~(neg | pos));
      if (value < -0.5f) {
        keys |= neg;
      } else if (value > 0.5f) {
        keys |= pos;
      }
      after = keys;
    }
    for (uint8_t bit : {neg, pos}) {
      if ((before & bit) != (after & bit)) inst.api.set_key(inst.runtime, bit, (after & bit) ? 1 : 0);
    }
    return;
  }
  // Axes 4 and 5 count as pressed at 0.5 or more, and only edges are sent. Their state lives in
  // trigger_bits, apart from the L2/R2 buttons.
  if (code == 4 || code == 5) {
    const uint8_t bit = code == 4 ? 1 : 2;
    const bool pressed = value >= 0.5f;
    bool changed = false;
    {
      std::lock_guard lock(inst.state_mutex);
      uint8_t& bits = inst.state.trigger_bits;
      changed = ((bits & bit) != 0) != pressed;
      bits = pressed ? uint8_t(bits | bit) : uint8_t(bits & ~bit);
    }
    if (!changed) return;
    if (code == 4) {
      inst.api.set_mouse_button(inst.runtime, 2, pressed ? 1 : 0);
    } else {
      inst.api.command(inst.runtime, kCmdSkipHeld, pressed ? 1 : 0);
    }
  }
}

// Scales the host delta to frame pixels and adds it to the runtime's current pointer from the
// status. Example: game 640, view 1280, pointer x 100 and delta 4 gives dx=2, so the pointer moves
// to 102. Zero or non-finite deltas do nothing.
void handle_relative(PluginInstance& inst, float x, float y) {
  const QVTessel3Status st = read_status(inst);
  const ViewMapping m = view_mapping(inst, st);
  const double dx = double(m.game_width) * double(x) / double(m.view_width);
  const double dy = double(m.game_height) * double(y) / double(m.view_height);
  if (!std::isfinite(dx) || !std::isfinite(dy) || (dx == 0.0 && dy == 0.0)) return;
  const int32_t nx = std::clamp(round_saturating_i32(double(st.pointer_x) + dx), 0, m.game_width - 1);
  const int32_t ny = std::clamp(round_saturating_i32(double(st.pointer_y) + dy), 0, m.game_height - 1);
  inst.api.set_pointer(inst.runtime, nx, ny);
}

void input_event(PluginInstance& inst, const HostInputEvent& e) {
  // Any nonzero action counts as a press; touch reads e.action itself.
  const bool pressed = e.action != 0;
  switch (e.type) {
    case TESSEL3_INPUT_POINTER_MOVE:
      set_pointer_from_host(inst, view_mapping(inst), e.x, e.y);
      return;
    case TESSEL3_INPUT_TOUCH:
      handle_touch(inst, e);
      return;
    case TESSEL3_INPUT_MOUSE_BUTTON:
      // The pointer is placed before the button changes, so the click lands at the event's
      // position. Code 1 maps to button 1, code 3 to button 2, and other codes only move the
      // pointer.
      set_pointer_from_host(inst, view_mapping(inst), e.x, e.y);
      if (e.code == 1) inst.api.set_mouse_button(inst.runtime, 1, pressed ? 1 : 0);
      if (e.code == 3) inst.api.set_mouse_button(inst.runtime, 2, pressed ? 1 : 0);
      return;
    case TESSEL3_INPUT_WHEEL:
      inst.api.add_wheel(inst.runtime, round_saturating_i32(double(e.value)));
      return;
    case TESSEL3_INPUT_KEYBOARD:
      if (const KeyEntry* k = find_entry(kKeyboard, e.code)) apply_key(inst, *k, pressed);
      return;
    case TESSEL3_INPUT_GAMEPAD_BUTTON:
      if (const KeyEntry* k = find_entry(kGamepad, e.code)) apply_key(inst, *k, pressed);
      return;
    case TESSEL3_INPUT_AXIS:
      handle_axis(inst, e.code, e.value);
      return;
    case TESSEL3_INPUT_COMMAND:
      // The event's action is passed on as the command's value unchanged.
      run_command_with_toggle(inst, int32_t(e.code), e.action);
      return;
    case TESSEL3_INPUT_VIRTUAL_MOUSE:
      set_virtual_mouse_impl(inst, pressed);
      return;
    case TESSEL3_INPUT_RELATIVE_MOVE:
      handle_relative(inst, e.x, e.y);
      return;
    case TESSEL3_INPUT_HOVER: {
      // A hover moves the pointer only when action is nonzero and the point lies inside the view.
      if (!pressed) return;
      const ViewMapping m = view_mapping(inst);
      if (inside_view(m, e.x, e.y)) set_pointer_from_host(inst, m, e.x, e.y);
      return;
    }
    default:
      return;
  }
}

}  // namespace

void set_virtual_mouse(PluginInstance& inst, bool on) { set_virtual_mouse_impl(inst, on); }

// A null instance or event is ignored. Exceptions are swallowed so that none crosses the noexcept
// entry point.
void plugin_input_event(PluginInstance* inst, const HostInputEvent* event) noexcept {
  if (!inst || !event) return;
  try {
    input_event(*inst, *event);
  } catch (...) {
  }
}

void plugin_reset_input(PluginInstance* inst) noexcept {
  if (!inst) return;
  try {
    {
      // Local input state is cleared under the lock without queued releases; the runtime calls
      // after the lock clear skip-held and drop every held input at once. The virtual-mouse mode
      // is kept.
      std::lock_guard lock(inst->state_mutex);
      InstanceState& s = inst->state;
      clear_touch(s.touch);
      s.ctrl_held = false;
      s.axis_keys = 0;
      s.trigger_bits = 0;
      s.pad_mouse_bits = 0;
    }
    inst->api.command(inst->runtime, kCmdSkipHeld, 0);
    inst->api.release_input(inst->runtime);
  } catch (...) {
  }
}

}  // namespace tessel3
