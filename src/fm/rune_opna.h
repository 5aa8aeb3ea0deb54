// The FM music player: couples the sequencer with the chip and renders
// interleaved stereo 16-bit samples at the mixer's output rate. It owns the
// timing: ticks become output frames, the sequencer's register writes reach
// the chip one per chip sample, and the chip's 166,400 Hz output is decimated
// to the output rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/bytes.h"
#include "fm/opna.h"
#include "fm/runefm.h"

namespace tessel3 {

class FmMusicPlayer {
 public:
  // output_rate 0 means 44,100.
  FmMusicPlayer(uint32_t output_rate, ByteSpan music);

  // Fills the first n samples of out (interleaved left/right) with the
  // music; an odd n leaves its last sample untouched.
  void render(int16_t* out, size_t n);

  uint8_t marker() const { return sequencer_.marker; }
  uint32_t ended_mask() const { return sequencer_.ended_mask; }
  bool ended() const { return sequencer_.ended(); }
  uint32_t output_rate() const { return output_rate_; }
  uint64_t pending_frames() const { return pending_frames_; }
  int64_t last_ms() const { return last_ms_; }
  size_t queued_writes() const { return queue_.size() - head_; }

  // Register writes waiting for the chip are capped: a backlog this long is
  // over six seconds of chip samples, which no real piece comes near (a tick
  // queues at most a few hundred writes and the chip takes about 1,576 per
  // tick). Data that writes faster is hostile; its excess writes are dropped
  // rather than letting the queue eat memory without bound.
  static constexpr size_t kMaxQueuedWrites = size_t(1) << 20;

  Sequencer& sequencer() { return sequencer_; }
  const Sequencer& sequencer() const { return sequencer_; }
  const OpnaChip& chip() const { return chip_; }

  // Test hook: moves the music clock far ahead (as after a long play) without
  // rendering the time in between.
  void set_clock_for_test(double tick_clock_ms, int64_t last_ms) {
    sequencer_.tick_clock = tick_clock_ms;
    last_ms_ = last_ms;
  }

 private:
  void run_tick();
  void generate(int16_t* out, uint64_t frames);

  Sequencer sequencer_;
  // FIFO of register writes not yet applied: entries [head_, size).
  std::vector<RegWrite> queue_;
  size_t head_ = 0;
  OpnaChip chip_;
  int64_t chip_time_ = 0;    // units of 2^-32 s
  int64_t output_time_ = 0;  // units of 2^-32 s
  uint64_t pending_frames_ = 0;
  uint32_t output_rate_ = 44100;
  // Whole milliseconds of music already turned into frames. 64-bit: a 32-bit
  // count saturates after about 24 days of play, after which no tick would
  // ever yield a frame again.
  int64_t last_ms_ = 0;
};

std::unique_ptr<FmMusicPlayer> fm_player_new(uint32_t output_rate, ByteSpan music);
void fm_player_render(FmMusicPlayer& player, int16_t* out, size_t n);

}  // namespace tessel3
