#include "fm/rune_opna.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessel3 {

namespace {

constexpr int64_t kChipStep = (int64_t(1) << 32) / kOpnaSampleRate;  // 25,811

inline int16_t saturate16(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }

// Truncates toward zero, saturating at the 64-bit limits; NaN gives 0.
int64_t whole_ms(double ms) {
  if (std::isnan(ms)) return 0;
  if (ms >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (ms <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return int64_t(ms);
}

}  // namespace

FmMusicPlayer::FmMusicPlayer(uint32_t output_rate, ByteSpan music)
    : sequencer_(music), output_rate_(output_rate ? output_rate : 44100) {
  queue_.reserve(256);
}

std::unique_ptr<FmMusicPlayer> fm_player_new(uint32_t output_rate, ByteSpan music) {
  return std::make_unique<FmMusicPlayer>(output_rate, music);
}

void fm_player_render(FmMusicPlayer& player, int16_t* out, size_t n) { player.render(out, n); }

void FmMusicPlayer::run_tick() {
  if (sequencer_.tick_clock == 0.0) {
    sequencer_.startup();
  } else {
    sequencer_.tick();
  }
  // Move the tick's writes behind whatever is still waiting.
  if (head_ == queue_.size()) {
    queue_.clear();
    head_ = 0;
  } else if (head_ >= 4096 && head_ * 2 >= queue_.size()) {
    queue_.erase(queue_.begin(), queue_.begin() + std::ptrdiff_t(head_));
    head_ = 0;
  }
  const size_t room = kMaxQueuedWrites - std::min(kMaxQueuedWrites, queue_.size() - head_);
  const size_t take = std::min(room, sequencer_.writes.size());
  queue_.insert(queue_.end(), sequencer_.writes.begin(), sequencer_.writes.begin() + std::ptrdiff_t(take));
  sequencer_.writes.clear();
  sequencer_.tick_clock += tick_duration_ms(sequencer_.tempo);
}

void FmMusicPlayer::generate(int16_t* out, uint64_t frames) {
  const int64_t output_step = (int64_t(1) << 32) / output_rate_;
  // For each frame, the chip samples up to its time; the frame takes the
  // last of them, or is silent when none falls into it.
  constexpr size_t kStretch = 256;
  uint32_t runs[kStretch];
  int32_t left[kStretch], right[kStretch], ssg[kStretch];
  for (uint64_t i = 0; i < frames;) {
    if (head_ < queue_.size()) {
      // One queued register write goes in before each chip sample, so while
      // writes wait the samples run one by one.
      int16_t l = 0, r = 0;
      if (output_time_ >= chip_time_) {
        OpnaSample s;
        do {
          if (head_ < queue_.size()) {
            const RegWrite& w = queue_[head_++];
            const uint32_t port = w.port ? 2 : 0;
            chip_.chip_write(port, w.reg);
            chip_.chip_write(port + 1, w.data);
          }
          s = chip_.chip_step();
          chip_time_ += kChipStep;
        } while (chip_time_ <= output_time_);
        l = saturate16(2 * s.left + s.ssg / 2);
        r = saturate16(2 * s.right + s.ssg / 2);
      }
      out[2 * i] = l;
      out[2 * i + 1] = r;
      output_time_ += output_step;
      ++i;
      continue;
    }
    // No write waits (the next tick's writes only come after this call): a
    // stretch of frames goes to the chip in one go.
    const size_t m = size_t(std::min<uint64_t>(frames - i, kStretch));
    // The chip time is always a whole number of chip samples. A frame at
    // output time t runs the chip up to floor(t / kChipStep) + 1 samples, or
    // runs none when it is that far already: worked out for each frame on
    // its own, so that no division waits for the frame before.
    constexpr uint64_t kStep = uint64_t(kChipStep);
    uint64_t ran = uint64_t(chip_time_) / kStep;
    int64_t output_time = output_time_;
    for (size_t f = 0; f < m; ++f) {
      const uint64_t due = output_time >= 0 ? uint64_t(output_time) / kStep + 1 : 0;
      const uint64_t now = std::max(ran, due);
      runs[f] = uint32_t(now - ran);
      ran = now;
      output_time += output_step;
    }
    chip_time_ = int64_t(ran * kStep);
    output_time_ = output_time;
    chip_.chip_run_many(runs, left, right, ssg, m);
    opna_mix_frames(runs, left, right, ssg, m, out + 2 * i);
    i += m;
  }
}

void FmMusicPlayer::render(int16_t* out, size_t n) {
  if (!out) return;
  const uint64_t total = n / 2;
  uint64_t done = 0;
  if (pending_frames_ > total) {
    generate(out, total);
    pending_frames_ -= total;
    return;
  }
  if (pending_frames_ > 0) {
    generate(out, pending_frames_);
    done = pending_frames_;
    pending_frames_ = 0;
    if (done == total) return;
  } else if (n < 2) {
    return;
  }
  for (;;) {
    run_tick();
    const int64_t whole = whole_ms(sequencer_.tick_clock);
    const int64_t delta = std::max<int64_t>(whole - last_ms_, 0);
    uint64_t frames = uint64_t(delta) * output_rate_;
    if (frames > 999) {
      last_ms_ = whole;
      frames /= 1000;
      const uint64_t room = total - done;
      if (frames > room) {
        pending_frames_ = frames - room;
        frames = room;
      }
      generate(out + 2 * done, frames);
      done += frames;
      if (done == total) return;
    }
  }
}

}  // namespace tessel3
