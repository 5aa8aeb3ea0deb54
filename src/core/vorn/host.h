// The host services: what the interpreter needs from whoever runs it (time,
// input, frames, prompts, logs). The worker implements it; tests use a fake.
// Kept apart from the interpreter's main header so that a host needs only
// this file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/encoding.h"

namespace tessel3 {

struct Graphics;
struct MsgSkip;
struct CursorImage;
class SoundManager;

// Kinds of host events.
enum class HostEventKind : uint8_t {
  None = 0,
  Quit = 1,               // int argument: exit code (0 stop, -2 restart)
  MusicDevice = 2,        // byte argument: 0 fm, 1 midi, 2 cd
  TogglePointerWarp = 3,
  ToggleTextWait = 4,
  ToggleTextCopy = 5,
};

// One 64-bit word: bits 0-7 the kind, 8-15 a byte argument, 32-63 a signed
// 32-bit argument.
struct HostEvent {
  uint64_t word = 0;

  uint8_t kind() const { return uint8_t(word & 0xFF); }
  uint8_t byte_arg() const { return uint8_t((word >> 8) & 0xFF); }
  int32_t int_arg() const { return int32_t(uint32_t(word >> 32)); }

  static HostEvent make(HostEventKind kind, uint8_t byte_arg = 0, int32_t int_arg = 0) {
    return HostEvent{uint64_t(uint8_t(kind)) | (uint64_t(byte_arg) << 8) |
                     (uint64_t(uint32_t(int_arg)) << 32)};
  }
  static HostEvent none() { return HostEvent{}; }
  static HostEvent quit(int32_t exit_code) { return make(HostEventKind::Quit, 0, exit_code); }
};

struct PointerPosition {
  int32_t x = 0;
  int32_t y = 0;
};

struct MouseButtons {
  bool left = false;
  bool right = false;
};

// Key bits of input_keys: bit 4 the left button, bit 5 the right button.
inline constexpr uint32_t kKeyLeftButton = 0x10;
inline constexpr uint32_t kKeyRightButton = 0x20;

// The 17 host operations, in their fixed order.
class EngineHost {
 public:
  virtual ~EngineHost() = default;

  virtual void present_frame(Graphics& graphics) = 0;
  virtual void sleep_ms(uint32_t ms) = 0;
  virtual uint32_t now_ms() = 0;
  virtual HostEvent poll_event(Graphics& graphics, SoundManager& sound, MsgSkip& msgskip) = 0;
  virtual uint32_t input_keys() = 0;
  virtual PointerPosition pointer_position() = 0;
  virtual MouseButtons mouse_buttons() = 0;
  virtual int32_t take_wheel() = 0;
  virtual void warp_pointer(int32_t x, int32_t y) = 0;
  virtual void set_cursor(const CursorImage* cursor) = 0;
  virtual void set_wait_state(uint8_t state) = 0;
  virtual void push_copied_text(std::string_view text) = 0;
  virtual void report_skip(bool message_read, bool skip_active) = 0;
  virtual std::optional<std::string> prompt_text(std::string_view initial, uint64_t max_chars,
                                                 TextEncoding encoding) = 0;
  virtual bool confirm_quit() = 0;
  virtual void log_text(std::string_view text) = 0;
  virtual void set_screen_size(int32_t width, int32_t height) = 0;
};

}  // namespace tessel3
