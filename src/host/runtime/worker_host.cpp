/*
 * Serves as the engine's host on the worker thread, working entirely through the shared record
 * under its mutex. Frames are rendered, hashed and published into shared state. Virtual time
 * advances only as far as the host has granted. Input is read from shared fields, with latches
 * that sleep_ms releases once input has been seen. Text prompts and quit confirmations go to the
 * host as requests the worker blocks on. Each wait marks the worker idle and wakes the host first.
 * Rendering is skipped when the graphics inputs match the last render and the shared frame still
 * carries the hash published here.
 */
#include "host/runtime/worker_host.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/graphics/cursor.h"
#include "core/graphics/graphics.h"
#include "core/graphics/render.h"
#include "core/msgskip.h"

namespace tessel3 {

namespace {

// Mixes in width, height, then the bytes eight at a time, with one xor-multiply round per word and
// one per leftover byte. For example, 10 bytes take one word round and two byte rounds. A result
// of 0 becomes 1.
uint64_t hash_frame_bytes(int32_t width, int32_t height, std::span<const uint8_t> rgba) {
  constexpr uint64_t P = 0x100000001b3ull;
  uint64_t f = 0xcbf29ce484222325ull;
  f = (f ^ uint64_t(int64_t(width))) * P;
  f = (f ^ uint64_t(int64_t(height))) * P;
  const size_t words = rgba.size() / 8;
  for (size_t i = 0; i < words; ++i) {
    uint64_t w;
    std::memcpy(&w, rgba.data() + i * 8, 8);  // little-endian host
    f = (f ^ w) * P;
  }
  for (size_t i = words * 8; i < rgba.size(); ++i) f = (f ^ rgba[i]) * P;
  return f == 0 ? 1 : f;
}

}  // namespace

uint64_t frame_hash(int32_t width, int32_t height, const std::vector<uint8_t>& rgba) {
  return hash_frame_bytes(width, height, rgba);
}

// True only for remembered inputs whose size, scroll, fade, scanline, palette and first layer
// match byte for byte; other layers are not compared.
bool WorkerHost::same_inputs(const Graphics& g) const {
  const FrameInputs& f = last_inputs_;
  return f.valid && g.screen_width == f.screen_width && g.screen_height == f.screen_height &&
         g.scroll_y == f.scroll_y && g.fade_level == f.fade_level && g.fade_target == f.fade_target &&
         g.scanline == f.scanline && std::memcmp(g.palette.data(), f.palette.data(), f.palette.size()) == 0 &&
         g.layers[0].size() == f.layer.size() &&
         std::memcmp(g.layers[0].data(), f.layer.data(), f.layer.size()) == 0;
}

void WorkerHost::remember_inputs(const Graphics& g) {
  FrameInputs& f = last_inputs_;
  // A screen without rows or columns renders nothing: never taken as the
  // same frame.
  f.valid = g.screen_width > 0 && g.screen_height > 0;
  if (!f.valid) return;
  f.layer.assign(g.layers[0].begin(), g.layers[0].end());
  std::memcpy(f.palette.data(), g.palette.data(), f.palette.size());
  f.screen_width = g.screen_width;
  f.screen_height = g.screen_height;
  f.scroll_y = g.scroll_y;
  f.fade_level = g.fade_level;
  f.fade_target = g.fade_target;
  f.scanline = g.scanline;
}

// Counts a present without copying pixels, but only if the shared frame has this size, has been
// published, and still carries the hash last published from here.
bool WorkerHost::republish_last_frame(int32_t w, int32_t h, int32_t logical_width, int32_t logical_height) {
  std::lock_guard lock(shared_->mutex);
  SharedState& s = shared_->inner;
  if (w != s.frame_width || h != s.frame_height || s.frame_generation == 0 || s.frame_hash != last_hash_)
    return false;
  s.logical_width = std::max(logical_width, 1);
  s.logical_height = std::max(logical_height, 1);
  s.frames_presented += 1;
  return true;
}

void WorkerHost::present_frame(Graphics& graphics) {
  // Sizes of zero or less are treated as 1.
  const int32_t w = std::max(graphics.screen_width, 1);
  const int32_t h = std::max(graphics.screen_height, 1);
  // An unchanged screen renders to the same pixels, whose hash is the one
  // published last: count the present and lay out the text, which may have
  // changed without the pixels, but neither render nor hash again.
  if (same_inputs(graphics) &&
      republish_last_frame(w, h, graphics.window_width, graphics.window_height)) {
    graphics.dirty = false;
    layout_overlays(graphics, uint32_t(w), uint32_t(h));
    return;
  }
  const size_t c = size_t(w) * size_t(h);
  // The buffer only grows, and grows opaque black: a screen without rows or
  // columns renders nothing and shows what the buffer held.
  if (rgba_.size() < c * 4) {
    const size_t old = rgba_.size();
    rgba_.resize(c * 4);
    for (size_t i = old; i < rgba_.size(); i += 4) {
      rgba_[i] = rgba_[i + 1] = rgba_[i + 2] = 0;
      rgba_[i + 3] = 255;
    }
  }
  // Only the first w*h pixels are rendered and published; a larger buffer from an earlier screen
  // keeps its tail.
  const std::span<uint8_t> frame(rgba_.data(), c * 4);
  render_frame_rgba(graphics, frame);
  graphics.dirty = false;
  publish_frame(w, h, graphics.window_width, graphics.window_height, frame);
  // Remembered after publishing, because publish_frame clears validity.
  remember_inputs(graphics);
}

void WorkerHost::present_rgba(int32_t width, int32_t height, const std::vector<uint8_t>& rgba) {
  // The logical size is passed unclamped; publish_frame raises it to at least 1.
  publish_frame(std::max(width, 1), std::max(height, 1), width, height, rgba);
}

void WorkerHost::publish_frame(int32_t w, int32_t h, int32_t logical_width, int32_t logical_height,
                               std::span<const uint8_t> rgba) {
  // Hashing happens outside the lock.
  const uint64_t f = hash_frame_bytes(w, h, rgba);
  // Whatever this frame is, present_frame vouches for its inputs anew.
  last_inputs_.valid = false;
  last_hash_ = f;
  std::lock_guard lock(shared_->mutex);
  SharedState& s = shared_->inner;
  const bool changed_size = w != s.frame_width || h != s.frame_height;
  s.frame_width = w;
  s.frame_height = h;
  s.logical_width = std::max(logical_width, 1);
  s.logical_height = std::max(logical_height, 1);
  s.frames_presented += 1;
  // Pixels are copied and the generation bumped only on a size change, a new hash, or the first
  // publish; an identical frame only counts a present.
  if (changed_size || s.frame_generation == 0 || f != s.frame_hash) {
    s.frame_rgba.assign(rgba.begin(), rgba.end());
    s.frame_hash = f;
    s.frame_generation += 1;
  }
}

// Advances virtual time by ms, but never past granted_ms; when the deadline lies beyond the grant,
// the worker goes idle and waits for more. For example, with elapsed 100, granted 130 and ms 50,
// elapsed becomes 130 and the worker waits; a grant of 200 then ends the sleep at 150. Stop or
// restart returns at once; pending commands or a wanted state document return after advancing as
// far as the grant allows.
void WorkerHost::sleep_ms(uint32_t ms) {
  WorkerShared& sh = *shared_;
  std::unique_lock lock(sh.mutex);
  SharedState& s = sh.inner;
  // Latches are released only after the engine has read input since the last sleep: a latched key
  // that is no longer held clears, so a short press is seen at least once.
  if (input_seen_) {
    s.keys_latched &= s.keys;
    if (!s.left_button) s.left_latched = false;
    if (!s.right_button) s.right_latched = false;
    input_seen_ = false;
  }
  // Saturates instead of wrapping when elapsed is near the maximum.
  const uint64_t deadline =
      s.elapsed_ms > std::numeric_limits<uint64_t>::max() - ms ? std::numeric_limits<uint64_t>::max()
                                                               : s.elapsed_ms + ms;
  for (;;) {
    if (s.stop_requested || s.restart_requested) return;
    if (s.commands_pending || s.state_doc_wanted || !s.commands.empty()) {
      s.elapsed_ms = std::max(s.elapsed_ms, std::min(deadline, s.granted_ms));
      return;
    }
    if (deadline <= s.granted_ms) {
      s.elapsed_ms = std::max(s.elapsed_ms, deadline);
      return;
    }
    s.elapsed_ms = std::max(s.elapsed_ms, s.granted_ms);
    s.worker_idle = true;
    sh.wake_host();
    sh.wait_worker(lock);
    s.worker_idle = false;
  }
}

uint32_t WorkerHost::now_ms() {
  std::lock_guard lock(shared_->mutex);
  // Truncated to 32 bits, so the value wraps after 2^32 virtual milliseconds.
  return uint32_t(shared_->inner.elapsed_ms);
}

// A stop yields quit(0) on every poll. A restart yields quit(-2) once, since its flag is cleared
// here. Otherwise the skip state is synced both ways.
HostEvent WorkerHost::poll(MsgSkip& msgskip) {
  std::lock_guard lock(shared_->mutex);
  SharedState& s = shared_->inner;
  if (s.stop_requested) return HostEvent::quit(0);
  if (s.restart_requested) {
    s.restart_requested = false;
    return HostEvent::quit(-2);
  }
  const bool skip = s.skip_requested || s.skip_held;
  if (msgskip.skip_active != skip) msgskip.skip_active = skip;
  s.message_read = msgskip.message_read;
  s.skip_active = skip;
  return HostEvent::none();
}

HostEvent WorkerHost::poll_event(Graphics&, SoundManager&, MsgSkip& msgskip) { return poll(msgskip); }

uint32_t WorkerHost::input_keys() {
  std::lock_guard lock(shared_->mutex);
  const SharedState& s = shared_->inner;
  // Held or latched input counts, and reading any nonzero value marks input as seen for the next
  // sleep_ms.
  uint32_t bits = uint32_t(s.keys | s.keys_latched);
  if (s.left_button || s.left_latched) bits |= kKeyLeftButton;
  if (s.right_button || s.right_latched) bits |= kKeyRightButton;
  if (bits != 0) input_seen_ = true;
  return bits;
}

PointerPosition WorkerHost::pointer_position() {
  std::lock_guard lock(shared_->mutex);
  return PointerPosition{int32_t(shared_->inner.pointer_x), int32_t(shared_->inner.pointer_y)};
}

MouseButtons WorkerHost::mouse_buttons() {
  std::lock_guard lock(shared_->mutex);
  const SharedState& s = shared_->inner;
  MouseButtons b{s.left_button || s.left_latched, s.right_button || s.right_latched};
  if (b.left || b.right) input_seen_ = true;
  return b;
}

int32_t WorkerHost::take_wheel() {
  std::lock_guard lock(shared_->mutex);
  return std::exchange(shared_->inner.wheel, 0);
}

namespace {
// Clamps to 0..dimension-1, and to 0 when the dimension is 0 or less; for example, 700 in a
// 640-wide frame gives 639.
uint32_t clamp_coordinate(int32_t v, int32_t dimension) {
  if (v < 0) return 0;
  return uint32_t(std::min(v, std::max(dimension - 1, 0)));
}
}  // namespace

void WorkerHost::warp_pointer(int32_t x, int32_t y) {
  std::lock_guard lock(shared_->mutex);
  SharedState& s = shared_->inner;
  s.pointer_x = clamp_coordinate(x, s.frame_width);
  s.pointer_y = clamp_coordinate(y, s.frame_height);
  // Bumped on every warp, including one to the current position.
  s.warp_generation += 1;
}

void WorkerHost::set_cursor(const CursorImage* image) {
  std::optional<RuntimeCursor> next;
  if (image) {
    RuntimeCursor c;
    c.pixels.assign(image->pixels.begin(), image->pixels.end());
    c.and_mask = image->outline_mask;
    c.xor_mask = image->shape_mask;
    c.width = image->width;
    c.height = image->height;
    c.hotspot_x = image->hotspot_x;
    c.hotspot_y = image->hotspot_y;
    next = std::move(c);
  }
  std::lock_guard lock(shared_->mutex);
  SharedState& s = shared_->inner;
  // The generation is 0 exactly when no cursor is set. A new or changed image bumps it, skipping 0
  // on wrap; the same image keeps it, or raises it from 0 to 1.
  const bool unchanged = next && s.cursor && *next == *s.cursor;
  s.cursor = std::move(next);
  if (!s.cursor) {
    s.cursor_generation = 0;
  } else if (!unchanged) {
    s.cursor_generation += 1;
    if (s.cursor_generation == 0) s.cursor_generation = 1;
  } else if (s.cursor_generation == 0) {
    s.cursor_generation = 1;
  }
}

void WorkerHost::set_wait_state(uint8_t state) {
  std::lock_guard lock(shared_->mutex);
  shared_->inner.wait_state = state;
}

void WorkerHost::push_copied_text(std::string_view text) {
  if (text.empty()) return;
  std::lock_guard lock(shared_->mutex);
  auto& q = shared_->inner.copied_text;
  // The queue holds at most kCopiedTextLines; the oldest line is dropped first.
  if (q.size() >= kCopiedTextLines) q.pop_front();
  q.emplace_back(text);
}

void WorkerHost::report_skip(bool message_read, bool skip_active) {
  std::lock_guard lock(shared_->mutex);
  SharedState& s = shared_->inner;
  s.message_read = message_read;
  s.skip_active = skip_active;
  // A skip request lapses when the engine reports skipping off, unless the skip key is still held.
  if (!skip_active && !s.skip_held) s.skip_requested = false;
}

namespace {

// Takes the next request id (never 0); caller holds the shared lock.
uint64_t next_request_id(SharedState& s) {
  s.request_counter += 1;
  if (s.request_counter == 0) s.request_counter = 1;
  return s.request_counter;
}

// Length of the UTF-8 character starting at text[i] (1 for a bad byte).
size_t utf8_char_length(std::string_view text, size_t i) {
  const uint8_t b = uint8_t(text[i]);
  // The lead byte sets the length: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx gives 4, and
  // anything else gives 1. A truncated or broken sequence returns the count up to the first bad
  // byte, so the scan always moves forward.
  size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  if (i + n > text.size()) return text.size() - i;
  for (size_t k = 1; k < n; ++k) {
    if ((uint8_t(text[i + k]) & 0xC0) != 0x80) return k;
  }
  return n;
}

}  // namespace

// Returns the longest prefix of whole characters within max_chars (0 means no limit) and within
// max_bytes once encoded.
std::string cut_prompt_answer(std::string_view text, uint64_t max_chars, uint64_t max_bytes,
                              TextEncoding encoding) {
  // Each character is encoded on its own: the encodings here are stateless,
  // so the sum equals the encoded length of the prefix, and long answers
  // cost linear time.
  size_t end = 0;
  uint64_t chars = 0;
  uint64_t bytes = 0;
  while (end < text.size()) {
    if (max_chars != 0 && chars >= max_chars) break;
    const size_t n = utf8_char_length(text, end);
    const uint64_t add = encode_from_utf8(text.substr(end, n), encoding).size();
    // Tests whether bytes + add exceeds max_bytes without overflowing.
    if (add > max_bytes - std::min(bytes, max_bytes)) break;
    bytes += add;
    chars += 1;
    end += n;
  }
  return std::string(text.substr(0, end));
}

std::optional<std::string> WorkerHost::prompt_text(std::string_view initial, uint64_t max_chars,
                                                   TextEncoding encoding) {
  HostRequest r;
  r.kind = HostRequestKind::TextPrompt;
  r.initial_text = std::string(initial);
  r.max_chars = max_chars;
  // 3 bytes a character for long prompts, saturating.
  const uint64_t max_bytes = max_chars < 22 ? 21
                             : max_chars > std::numeric_limits<uint64_t>::max() / 3
                                 ? std::numeric_limits<uint64_t>::max()
                                 : 3 * max_chars;
  r.max_encoded_bytes = max_bytes;
  r.encoding = encoding;
  {
    std::lock_guard lock(shared_->mutex);
    r.request_id = next_request_id(shared_->inner);
  }
  const std::optional<HostAnswer> answer = host_request_round_trip(*shared_, std::move(r));
  // No answer, a non-text answer, and text that cuts down to empty all count as no input.
  if (!answer || answer->kind != HostAnswer::Kind::Text) return std::nullopt;
  std::string cut = cut_prompt_answer(answer->text, max_chars, max_bytes, encoding);
  if (cut.empty()) return std::nullopt;
  return cut;
}

// A pending stop or restart confirms at once, as does a request cut short by one; an answer that
// isn't a flag declines.
bool WorkerHost::confirm_quit() {
  HostRequest r;
  r.kind = HostRequestKind::ConfirmQuit;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->inner.stop_requested || shared_->inner.restart_requested) return true;
    r.request_id = next_request_id(shared_->inner);
  }
  const std::optional<HostAnswer> answer = host_request_round_trip(*shared_, std::move(r));
  if (!answer) return true;
  if (answer->kind == HostAnswer::Kind::Flag) return answer->flag;
  return false;
}

// Engine text goes to the log at level 0.
void WorkerHost::log_text(std::string_view text) { shared_->log->log(0, text); }

void WorkerHost::set_screen_size(int32_t width, int32_t height) {
  std::lock_guard lock(shared_->mutex);
  shared_->inner.logical_width = std::max(width, 1);
  shared_->inner.logical_height = std::max(height, 1);
}

// Publishes the request, marks the worker idle, wakes the host, then blocks until the answer
// leaves Pending or a stop or restart arrives. The request is cleared either way. It returns
// nothing on stop or restart, and taking the answer resets the slot to Pending.
std::optional<HostAnswer> host_request_round_trip(WorkerShared& shared, HostRequest request) {
  std::unique_lock lock(shared.mutex);
  SharedState& s = shared.inner;
  if (s.stop_requested || s.restart_requested) return std::nullopt;
  s.request = std::move(request);
  s.answer = HostAnswer{};
  s.worker_idle = true;
  shared.wake_host();
  while (s.answer.kind == HostAnswer::Kind::Pending && !s.stop_requested && !s.restart_requested) {
    shared.wait_worker(lock);
  }
  s.request.reset();
  s.worker_idle = false;
  if (s.stop_requested || s.restart_requested) return std::nullopt;
  return std::exchange(s.answer, HostAnswer{});
}

}  // namespace tessel3
