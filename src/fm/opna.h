// Emulation of the FM + square-wave sound chip that the music data drives:
// six four-operator FM channels on two register ports and three square-wave
// (SSG) tone channels. The model is integer-exact: given the same register
// writes, every output sample is fixed by the tables and arithmetic below.
//
// The chip runs at 166,400 samples per second. Every third sample clocks the
// FM engine (55,466.67 Hz); the SSG engine runs at 249,600 Hz and is brought
// to the chip rate by a 2:3 resampler.
//
// Features the music never uses are modelled simply, and leave the output
// untouched in their reset state: the SSG noise generator (its shift register
// starts at 1 so that it can run at all), the SSG hardware envelope (32 steps
// per segment, shapes from register 0x0D: continue, attack, alternate, hold)
// for channels whose volume has bit 4 set. Timers, the special frequency mode
// of channel 2, the SSG-type envelope shapes of the FM operators and the
// prescaler writes are stored as register values without further effect.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tessel3 {

// One chip sample: stereo FM and a mono SSG value.
struct OpnaSample {
  int32_t left = 0;
  int32_t right = 0;
  int32_t ssg = 0;
};

inline constexpr uint32_t kOpnaSampleRate = 166400;

// Tables shared by every chip, built once. Exposed so that tests can check
// them against their known values.
std::span<const uint16_t, 1024> opna_wave_table();   // log-sine, bit 15 = negative
std::span<const uint16_t, 256> opna_power_table();   // 4 * round(2^((255-k)/256) * 1024)
std::span<const uint16_t, 32> opna_ssg_amp_table();

class OpnaChip {
 public:
  // Envelope states.
  enum : uint8_t { kAttack = 1, kDecay = 2, kSustain = 3, kRelease = 4 };

  struct Operator {
    uint32_t step = 0;       // cached phase step; kLfoStep = recompute every clock
    uint16_t bf = 0;         // block/F-number word the step was computed from
    int32_t detune = 0;      // detune offset added to the scaled frequency
    uint32_t mul2 = 0;       // multiple x 2 (1 for multiple 0)
    int32_t tl8 = 0;         // total level x 8
    int32_t sl = 0;          // sustain level (10-bit)
    uint8_t rate[5] = {};    // effective rates indexed by state (attack..release)
    int32_t env = 0x3FF;     // attenuation, 0 loudest
    int32_t att4 = 4096;     // 4 x min(env + tl8, 1023), or 4096 (silent) when env > 896
    uint8_t state = kRelease;
    bool am = false;         // AM enable
    bool key_req = false;
    bool key = false;
  };

  struct Channel {
    uint8_t ops[4] = {};     // operator numbers for operators 1..4
    uint16_t reg = 0;        // register offset (0..2, 0x100..0x102)
    int32_t history0 = 0;
    int32_t history1 = 0;
    int32_t last_op1 = 0;
    // Register fields cached at refresh.
    uint8_t alg = 0;
    uint8_t fb_shift = 0;  // 10 - feedback, or 0 for no feedback
    uint8_t pan = 0xC0;    // register 0xB4: pan bits, AMS, PMS
    uint8_t am_shift = 7;
  };

  static constexpr uint32_t kLfoStep = 1;

  OpnaChip();

  void chip_reset();
  // offset 0: address port 0, 1: data port 0, 2: address port 1, 3: data port 1.
  void chip_write(uint32_t offset, uint8_t value);
  inline OpnaSample chip_step();

  // Inspection (tests, diagnostics).
  uint8_t reg(uint16_t address) const { return regs_[address & 0x1FF]; }
  uint8_t ssg_reg(uint8_t index) const { return ssg_regs_[index & 0x0F]; }
  uint8_t mode() const { return mode_; }
  // Operator n (0-23, the chip's own numbering).
  const Operator& op(int n) const { return ops_[op_slot(n)]; }
  // Its phase: 10.10 fixed point; the top 10 of the low 20 bits index the wave.
  uint32_t phase(int n) const { return phase_[op_slot(n)]; }
  const Channel& channel(int c) const { return channels_[c]; }
  uint64_t sample_counter() const { return sample_counter_; }

 private:
  void fm_write(uint16_t reg, uint8_t value);
  void ssg_write(uint8_t reg, uint8_t value);
  void fm_clock();
  void refresh();
  inline int32_t ssg_clock_sum();
  inline void ssg_recompute_sum();
  void ssg_envelope_segment_end();
  void ssg_update_amps();

  // Register state.
  uint16_t latch_ = 0;
  std::array<uint8_t, 512> regs_{};
  uint8_t mode_ = 0;
  std::array<uint8_t, 16> ssg_regs_{};

  // Timing. The sample counter is 64-bit so it never wraps in practice; the
  // FM divider keeps its own phase so the FM cadence never slips.
  uint64_t sample_counter_ = 0;
  uint8_t fm_phase_ = 0;

  // FM engine.
  // Stored channel by channel (channel c's operator k at 4c + k) so that a
  // channel's operators sit together.
  std::array<Operator, 24> ops_{};
  // Phases and the steps they advance by this clock, kept apart from the
  // operator records so that all 24 advance in one tight loop.
  std::array<uint32_t, 24> phase_{};
  std::array<uint32_t, 24> step_now_{};
  uint32_t pm_ops_ = 0;  // operators whose step follows the LFO (marker steps)
  static int op_slot(int n) {
    const int m = n % 12;
    return 4 * ((n / 12) * 3 + m % 3) + (m / 3 == 0 ? 0 : m / 3 == 1 ? 2 : m / 3 == 2 ? 1 : 3);
  }
  std::array<Channel, 6> channels_{};
  uint32_t lfo_counter_ = 0;
  int32_t lfo_am_ = 0;
  int32_t lfo_pm_ = 0;
  uint32_t env_counter_ = 0;
  bool modified_ = true;
  uint32_t refresh_counter_ = 0;
  uint32_t active_mask_ = 0;
  int32_t out_left_ = 0;
  int32_t out_right_ = 0;

  // SSG engine.
  std::array<uint32_t, 3> tone_counter_{};
  std::array<uint8_t, 3> tone_state_{};
  uint32_t noise_counter_ = 0;
  uint32_t noise_ = 1;
  uint32_t env_count_ssg_ = 0;
  uint32_t env_step_ = 0;   // 0..31 within the current segment
  bool env_hold_ = false;
  bool env_attack_ = false; // direction of the current segment
  int32_t last_ssg_ = 0;    // channel sum of the latest SSG clock
  // Values derived from the SSG registers, kept up to date on every write.
  uint32_t ssg_period_[3] = {};
  uint32_t tone_off_[3] = {};   // mixer tone-disable bit of each channel
  uint32_t noise_off_[3] = {};  // mixer noise-disable bit of each channel
  int32_t ssg_amp_[3] = {};     // fixed amplitude, or -1 when the envelope sets it
  int32_t env_amp_ = 0;         // amplitude of the current envelope step
  uint32_t noise_period_ = 0;   // register 6 AND 0x1F
  uint32_t env_period_ = 0;     // registers 0x0C:0x0B
  bool noise_used_ = false;     // some channel has noise enabled
  bool tone_heard_[3] = {};     // the channel's tone is enabled and may be non-zero
  bool env_used_ = false;       // some channel takes its volume from the envelope
  int32_t ssg_sum_ = 0;         // current sum of the three channel outputs
};

inline void OpnaChip::ssg_recompute_sum() {
  const uint32_t noise_bit = noise_ & 1;
  int32_t sum = 0;
  for (int s = 0; s < 3; ++s) {
    const uint32_t on = (noise_bit | noise_off_[s]) & (tone_state_[s] | tone_off_[s]);
    const int32_t amp = ssg_amp_[s] >= 0 ? ssg_amp_[s] : env_amp_;
    sum += amp & -int32_t(on);
  }
  ssg_sum_ = sum;
}

// One SSG clock; returns the sum of the three channel outputs after it. The
// sum is kept up to date incrementally: it only changes when a tone flips,
// the noise bit moves (and some channel listens to it) or the envelope steps.
inline int32_t OpnaChip::ssg_clock_sum() {
  bool changed = false;
  for (int s = 0; s < 3; ++s) {
    if (++tone_counter_[s] >= ssg_period_[s]) {
      tone_state_[s] ^= 1;
      tone_counter_[s] = 0;
      changed |= tone_heard_[s];
    }
  }
  const uint32_t prev = noise_counter_++;
  if (prev != 0 && (noise_counter_ >> 1) >= noise_period_) {
    noise_ = (noise_ ^ (((noise_ ^ (noise_ >> 3)) & 1) << 17)) >> 1;
    noise_counter_ = 0;
    changed |= noise_used_;
  }
  if (++env_count_ssg_ >= env_period_) {
    env_count_ssg_ = 0;
    if (!env_hold_) {
      if (++env_step_ >= 32) ssg_envelope_segment_end();
      env_amp_ = opna_ssg_amp_table()[(env_attack_ ? env_step_ : 31 - env_step_) & 31];
      changed |= env_used_;
    }
  }
  if (changed) ssg_recompute_sum();
  return ssg_sum_;
}

inline OpnaSample OpnaChip::chip_step() {
  if (fm_phase_ == 0) fm_clock();
  if (++fm_phase_ == 3) fm_phase_ = 0;
  // 2:3 resampling: two chip samples take three SSG clocks.
  int32_t sum;
  if ((sample_counter_ & 1) == 0) {
    const int32_t s1 = ssg_clock_sum();
    const int32_t s2 = ssg_clock_sum();
    sum = 2 * s1 + s2;
    last_ssg_ = s2;
  } else {
    const int32_t s0 = last_ssg_;
    const int32_t s1 = ssg_clock_sum();
    sum = s0 + 2 * s1;
    last_ssg_ = s1;
  }
  ++sample_counter_;
  return OpnaSample{out_left_, out_right_, (sum * 2) / 9};
}

}  // namespace tessel3
