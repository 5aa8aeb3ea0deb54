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

#include <algorithm>
#include <array>
#include <cstddef>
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

// The FM engine: registers, six channels of four operators, LFO and
// envelope generator. Per-operator values are kept one array per field,
// indexed by slot 8k + c for operator k + 1 of channel c (slots 8k + 6 and
// 8k + 7 are padding), so that eight consecutive slots hold the same
// operator of every channel.
//
// The clocks run in two passes (see opna_fm.cpp). The first runs every
// clock in order: envelopes, LFO, phases and operator 1 (whose feedback
// ties each clock to the one before). On a clock whose output is heard it
// records what operators 2-4 need; the second pass computes those outputs
// for many heard clocks at once.
struct OpnaFm {
  enum : uint8_t { kAttack = 1, kDecay = 2, kSustain = 3, kRelease = 4 };
  static constexpr uint32_t kLfoStep = 1;  // marker step: recompute every clock
  static constexpr uint8_t kSilentClass = 16;
  static constexpr size_t kRows = 64;  // heard clocks recorded per second pass
  static int slot(int channel, int k) { return 8 * k + channel; }
  int32_t last_op1(int c) const { return op1_ring[op1_now][c]; }
  int32_t history1(int c) const { return op1_ring[(op1_now + 3) & 3][c]; }
  int32_t history0(int c) const { return op1_ring[(op1_now + 2) & 3][c]; }

  // Fields of an operator that only the refresh reads or writes.
  struct OpCold {
    uint32_t step = 0;   // cached phase step, or kLfoStep
    uint16_t bf = 0;     // block/F-number word the step was computed from
    int32_t detune = 0;  // detune offset added to the scaled frequency
    uint32_t mul2 = 0;   // multiple x 2 (1 for multiple 0)
    bool key_req = false;
    bool key = false;
  };

  // What the output of one heard clock needs beyond operator 1: the wave
  // positions (phase >> 10; not recorded in a steady run) and attenuations
  // (AM included) of operators 2-4 by slot - 8, and the channels that
  // sound. (Operator 1's value is in op1_rows.)
  struct Row {
    alignas(32) uint32_t pos[24];
    alignas(32) uint32_t att[24];
    uint32_t active = 0;
  };

  void reset();
  // A write to register `reg` (bit 8: port 1) of 0x20-0x1FF, except 0x29.
  void write(uint16_t reg, uint8_t value);
  // Step 1 of a clock when a refresh is due: after writes, and on the
  // 4,097th clock after the last one.
  void refresh_now() {
    refresh_in = 4097;
    refresh();
  }
  // Step 3 while the LFO runs, with this clock's LFO-driven phase steps;
  // returns the AM offset.
  int32_t lfo_clock();
  void refresh();
  void refresh_channel(int c, bool lfo_on);
  // Steps 2 and 5 on every third clock: the envelope counter and steps
  // (defined inline in opna_tables.h).
  void envelope_tick();
  void set_class(int i);
  void update_att(int i) {
    const uint32_t a = env[i] > 896 ? 4096u : uint32_t(4 * std::min(env[i] + tl8[i], 1023));
    att_changed |= uint32_t(a != att4[i]) << i;
    att4[i] = a;
  }
  bool silent(int i) const { return state[i] == kRelease && env[i] == 0x3FF; }

  std::array<uint8_t, 512> regs{};
  uint8_t mode = 0;

  // Operators by slot. am_en is -1 where AM is enabled, else 0.
  alignas(64) std::array<uint32_t, 32> phase{};
  alignas(64) std::array<uint32_t, 32> step_now{};  // the step each phase advances by this clock
  alignas(64) std::array<uint32_t, 32> att4{};      // 4 x min(env + tl8, 1023), or 4096 when env > 896
  alignas(64) std::array<uint32_t, 32> att_am{};    // att4 with this clock's AM, where AM applies
  std::array<int32_t, 32> env{};
  std::array<int32_t, 32> tl8{};
  std::array<int32_t, 32> am_en{};
  std::array<int32_t, 32> sl{};
  std::array<uint8_t, 32> state{};
  std::array<std::array<uint8_t, 5>, 32> rate{};  // effective rates indexed by state
  std::array<OpCold, 32> cold{};
  // Envelope scheduling. An operator steps on an envelope tick when the tick
  // number has at least 11 - (rate >> 2) trailing zero bits, so operators are
  // grouped by rate >> 2 of their current state (kSilentClass: silent, never
  // steps). Only the groups that can step on a tick are visited.
  std::array<uint8_t, 32> op_class{};
  std::array<uint32_t, 17> class_ops{};
  uint32_t classes_used = 0;  // bit n: class_ops[n] is not empty
  // Operators whose state passes from attack to decay or from decay to
  // sustain on the next tick, or may after a refresh.
  uint32_t check_ops = 0;
  uint32_t pm_ops = 0;    // operators whose step follows the LFO
  uint32_t am_ops = 0;    // operators with AM enabled

  // Channels.
  // Operator 1's latest values: op1_ring[op1_now] holds this clock's (or,
  // in a channel that did not sound, the one before), the two slots before
  // it (mod 4) the feedback history of the two clocks before.
  alignas(32) std::array<std::array<int32_t, 8>, 4> op1_ring{};
  uint32_t op1_now = 0;
  std::array<int32_t, 8> fb_shift{};  // 10 - feedback (0 without feedback)
  std::array<int32_t, 8> fb_mask{};   // -1 with feedback
  std::array<int32_t, 8> am_shift{};
  std::array<uint8_t, 8> alg{};
  std::array<uint8_t, 8> pan{};  // register 0xB4: pan bits, AMS, PMS

  uint32_t lfo_counter = 0;
  int32_t lfo_am = 0;
  int32_t lfo_pm = 0;
  // The envelope counter goes up by 1 on two clocks and by 2 on the third,
  // where its low two bits come back to 0 and the envelopes step; it only
  // matters there, so it moves by 4 on those clocks and env_div counts the
  // clocks in between.
  uint32_t env_counter = 0;
  uint32_t env_div = 0;
  uint32_t refresh_in = 1;  // clocks until the next refresh (1: the next one)
  uint8_t dirty = 0x3F;     // channels whose registers changed since the last refresh
  uint32_t active_mask = 0;
  int32_t out_left = 0;
  int32_t out_right = 0;

  std::array<Row, kRows> rows{};  // value-initialised: unused lanes stay 0
  // Operator 1's value on each heard clock of the current pass, by channel.
  alignas(64) std::array<std::array<int32_t, kRows>, 6> op1_rows{};
  // In a steady run (see opna_fm.cpp): the phases as the run began, and
  // the number of clocks from its start up to each heard clock.
  alignas(64) std::array<uint32_t, 32> phase_start{};
  alignas(64) std::array<uint32_t, kRows> row_clock{};
  // Operators whose attenuation changed after the first heard clock of the
  // current run was recorded: the others have the same one in every row.
  uint32_t att_changed = 0;
};

// Runs clocks[j] FM clocks for each of `count` outputs (clocks[j] may be 0:
// that output repeats the one before) and stores the output pair after each
// in left[j], right[j]. No register may change in between.
void opna_fm_run(OpnaFm& fm, const uint32_t* clocks, size_t count, int32_t* left, int32_t* right);

// The mix of n frames as the player outputs them, interleaved left/right:
// 2 x the FM value plus half the SSG value (rounded toward zero), saturated
// to 16 bits, or 0 for a frame in which no chip sample ran (runs[f] == 0).
void opna_mix_frames(const uint32_t* runs, const int32_t* left, const int32_t* right, const int32_t* ssg, size_t n,
                     int16_t* out);

class OpnaChip {
 public:
  // Envelope states.
  enum : uint8_t { kAttack = 1, kDecay = 2, kSustain = 3, kRelease = 4 };

  // One operator's state as seen from outside (tests, diagnostics).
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

  // One channel as seen from outside.
  struct Channel {
    uint8_t ops[4] = {};     // operator numbers for operators 1..4
    uint16_t reg = 0;        // register offset (0..2, 0x100..0x102)
    int32_t history0 = 0;
    int32_t history1 = 0;
    int32_t last_op1 = 0;
    uint8_t alg = 0;
    uint8_t fb_shift = 0;  // 10 - feedback, or 0 for no feedback
    uint8_t pan = 0xC0;    // register 0xB4: pan bits, AMS, PMS
    uint8_t am_shift = 7;
  };

  static constexpr uint32_t kLfoStep = OpnaFm::kLfoStep;

  OpnaChip();

  void chip_reset();
  // offset 0: address port 0, 1: data port 0, 2: address port 1, 3: data port 1.
  void chip_write(uint32_t offset, uint8_t value);
  // One chip sample.
  OpnaSample chip_step() { return chip_run(1); }
  // n chip samples at once; returns the last one (n = 0 returns the last
  // sample again). The same as n calls of chip_step, but the work whose
  // result only the earlier samples would have returned is skipped.
  OpnaSample chip_run(uint32_t n) {
    OpnaSample s;
    chip_run_many(&n, &s, 1);
    return s;
  }
  // chip_run for runs[0], runs[1], ... in turn, each result to out[j].
  void chip_run_many(const uint32_t* runs, OpnaSample* out, size_t count);
  // The same, with the three values of each result in separate arrays.
  void chip_run_many(const uint32_t* runs, int32_t* left, int32_t* right, int32_t* ssg, size_t count);

  // Inspection (tests, diagnostics).
  uint8_t reg(uint16_t address) const { return fm_.regs[address & 0x1FF]; }
  uint8_t ssg_reg(uint8_t index) const { return ssg_regs_[index & 0x0F]; }
  uint8_t mode() const { return fm_.mode; }
  // Operator n (0-23, the chip's own numbering).
  Operator op(int n) const;
  // Its phase: 10.10 fixed point; the top 10 of the low 20 bits index the wave.
  uint32_t phase(int n) const { return fm_.phase[op_slot(n)]; }
  Channel channel(int c) const;
  uint64_t sample_counter() const { return sample_counter_; }

 private:
  // Slot of operator n: channel (n / 12) * 3 + n % 3, operator 1, 3, 2, 4
  // for n % 12 / 3 = 0, 1, 2, 3.
  static int op_slot(int n) {
    const int m = n % 12;
    static constexpr int kStage[4] = {0, 2, 1, 3};
    return OpnaFm::slot((n / 12) * 3 + m % 3, kStage[m / 3]);
  }

  void ssg_write(uint8_t reg, uint8_t value);

  // SSG engine, driven by events: see opna.cpp.
  void ssg_advance(uint64_t clocks) {
    ssg_now_ += clocks;
    while (ssg_next_ <= ssg_now_) ssg_event();
  }
  void ssg_event();
  void ssg_sync(uint64_t to);
  void ssg_schedule();
  void ssg_recompute_sum();
  void ssg_envelope_steps(uint64_t steps);
  void ssg_envelope_segment_end();
  void ssg_update_amps();

  uint16_t latch_ = 0;
  std::array<uint8_t, 16> ssg_regs_{};

  // Timing. The sample counter is 64-bit so it never wraps in practice; the
  // FM divider keeps its own phase so the FM cadence never slips.
  uint64_t sample_counter_ = 0;
  uint8_t fm_phase_ = 0;
  OpnaSample last_out_{};

  OpnaFm fm_;

  // SSG engine. The counters hold their values as of SSG clock ssg_synced_;
  // ssg_now_ counts the clocks run so far and ssg_next_ is the next clock at
  // which the output can change.
  uint64_t ssg_now_ = 0;
  uint64_t ssg_synced_ = 0;
  uint64_t ssg_next_ = 0;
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
  bool tone_heard_[3] = {};     // the channel's tone is enabled and may be non-zero
  bool env_used_ = false;       // some channel takes its volume from the envelope
  int32_t ssg_sum_ = 0;         // current sum of the three channel outputs
};

}  // namespace tessel3
