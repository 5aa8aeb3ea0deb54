// The worker's host services: each interpreter call becomes a short locked
// read or write of the shared record.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <vector>

#include "core/vorn/host.h"
#include "host/runtime/runtime.h"

namespace tessel3 {

class WorkerHost final : public EngineHost {
 public:
  explicit WorkerHost(std::shared_ptr<WorkerShared> shared) : shared_(std::move(shared)) {}

  void present_frame(Graphics& graphics) override;
  void sleep_ms(uint32_t ms) override;
  uint32_t now_ms() override;
  HostEvent poll_event(Graphics& graphics, SoundManager& sound, MsgSkip& msgskip) override;
  uint32_t input_keys() override;
  PointerPosition pointer_position() override;
  MouseButtons mouse_buttons() override;
  int32_t take_wheel() override;
  void warp_pointer(int32_t x, int32_t y) override;
  void set_cursor(const CursorImage* cursor) override;
  void set_wait_state(uint8_t state) override;
  void push_copied_text(std::string_view text) override;
  void report_skip(bool message_read, bool skip_active) override;
  std::optional<std::string> prompt_text(std::string_view initial, uint64_t max_chars,
                                         TextEncoding encoding) override;
  bool confirm_quit() override;
  void log_text(std::string_view text) override;
  void set_screen_size(int32_t width, int32_t height) override;

  // The skip synchronisation of poll_event without the graphics and sound
  // (the read-message state is all it touches).
  HostEvent poll(MsgSkip& msgskip);
  // present_frame's publishing half: the frame as RGBA bytes.
  void publish_frame(int32_t width, int32_t height, int32_t logical_width, int32_t logical_height,
                     std::span<const uint8_t> rgba);
  // A frame already in RGBA form, as an engine without graphics presents.
  void present_rgba(int32_t width, int32_t height, const std::vector<uint8_t>& rgba);

  WorkerShared& shared() { return *shared_; }
  bool input_seen() const { return input_seen_; }

 private:
  // What the last frame rendered by present_frame was made of: the visible
  // layer, the palette and every setting the rendering reads.
  struct FrameInputs {
    std::vector<uint8_t> layer;
    std::array<uint8_t, 768> palette{};
    int32_t screen_width = 0, screen_height = 0, scroll_y = 0, fade_level = 0;
    uint8_t fade_target = 0;
    bool scanline = false;
    bool valid = false;
  };
  // The screen would render exactly as the last frame did.
  bool same_inputs(const Graphics& graphics) const;
  void remember_inputs(const Graphics& graphics);
  // Counts a present of the frame last published, when the shared record
  // still holds it at this size; false when it does not.
  bool republish_last_frame(int32_t width, int32_t height, int32_t logical_width, int32_t logical_height);

  std::vector<uint8_t> rgba_;
  std::shared_ptr<WorkerShared> shared_;
  FrameInputs last_inputs_;
  uint64_t last_hash_ = 0;  // the hash publish_frame computed last
  bool input_seen_ = false;
};

// The FNV-1a style hash of a frame: sizes, then 8-byte little-endian words,
// then the remaining bytes; never 0.
uint64_t frame_hash(int32_t width, int32_t height, const std::vector<uint8_t>& rgba);

// Cuts a prompt answer: characters from the start while at most max_chars
// are taken (0: no limit) and their encoding stays within max_bytes.
std::string cut_prompt_answer(std::string_view text, uint64_t max_chars, uint64_t max_bytes,
                              TextEncoding encoding);

}  // namespace tessel3
