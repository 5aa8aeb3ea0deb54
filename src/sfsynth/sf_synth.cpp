// The synthesizer instance: channels, MIDI messages, voices, envelopes,
// LFOs, the low-pass filter and block rendering.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "sfsynth/sf_internal.h"

namespace tessel3 {
namespace {

// The voice pool is fixed: when no voice is free, voice_start takes the voice furthest into its
// volume release, and if none is releasing the note's region is not played.
constexpr int kVoices = 256;
constexpr int kChannels = 16;
// Pitch step, gain, filter cut-off, envelopes and LFOs are worked out once per block of this many
// frames, so modulation moves in steps of 64 frames.
constexpr int kBlock = 64;
// Largest read step, in samples per output frame (16 octaves above 1:1).
constexpr double kMaxStep = 65536.0;
// Frames per render_f32 call in sf_synth_render_i16; `scratch` holds this many stereo frames.
constexpr int kChunk = 256;
// Longest envelope segment or LFO delay, in samples (about 290 days at
// 44.1 kHz): far past anything the clamped generators give, and well inside
// the range of the integer the count is kept in.
constexpr double kMaxSegmentSamples = double(int64_t(1) << 40);
// Longest hold and decay that key scaling may give, in timecents: the longest
// the hold and decay generators themselves allow.
constexpr double kMaxHoldTimecents = 5000;
constexpr double kMaxDecayTimecents = 8000;

// The order matters: env_next moves to `segment + 1` and skips forward through the enum, and
// releasing() tests `>= kRelease`, so a finished envelope also counts as releasing.
enum Segment : uint8_t { kDelay, kAttack, kHold, kDecay, kSustain, kRelease, kDone };

// Level runs 0..1; `slope` is added per sample, or when `exponential` is set it is a per-sample
// factor.
struct Envelope {
  Segment segment = kDone;
  SfEnvParams p;
  float level = 0, slope = 0;
  int64_t left = -1;  // samples until the next segment, -1 unlimited
  bool exponential = false, is_volume = false;
  float velocity = 0;
};

// Triangle between -1 and 1, starting at 0 once `delay_left` samples have passed; `delta` is the
// change per sample.
struct Lfo {
  int64_t delay_left = 0;
  float level = 0, delta = 0;
};

// Low-pass biquad in transposed direct form II; z1 and z2 carry its state from block to block, and
// `active` false means the samples pass unfiltered.
struct Filter {
  double inv_q = 1, a0 = 0, a1 = 0, b1 = 0, b2 = 0, z1 = 0, z2 = 0;
  bool active = false;
};

// `pos` is a fractional index into the font's whole sample data; loop_start == loop_end means no
// loop; `play_index` is shared by every voice started by the same note_on.
struct Voice {
  int preset = -1;  // -1 = free
  int key = 0, channel = 0;
  const SfRegion* region = nullptr;
  // The read step is 2^(pitch / 1200) x factor. With root 60 and key 72 at full key tracking,
  // pitch is 7200 and the step is 2^6 x sample_rate / (rate x 2^5), twice the sample rate ratio.
  double pitch = 0, factor = 1, pos = 0;
  float gain_db = 0, pan_l = 0, pan_r = 0;
  uint32_t play_index = 0;
  bool sustained = false;
  uint32_t loop_start = 0, loop_end = 0;
  Envelope vol, mod;
  Filter filter;
  Lfo mod_lfo, vib_lfo;
};

// Wheel, pan, volume, expression and data are 14-bit values (MSB << 7 | LSB) with 8192 as centre;
// rpn 0xFFFF means no parameter selected; `preset` is an index into the font's presets, not a
// program number.
struct Channel {
  uint16_t preset = 0, bank = 0, wheel = 8192, pan = 8192, volume = 16383, expression = 16383;
  uint16_t rpn = 0xFFFF, data = 0;
  bool pedal = false;
  float pan_offset = 0, gain_db = 0, bend_range = 2.0f, tuning = 0;
};

}  // namespace

// `held` has one bit per sample-cache slot and keeps this instance's references until synth_reset
// or sf_synth_free; bit ch of `preset_mask` is set while channel ch has a preset.
struct SfSynth {
  SfFont* font = nullptr;
  const SfFontData* data = nullptr;
  int rate = 44100;
  float gain_db = 0;
  Voice voices[kVoices];
  Channel channels[kChannels];
  uint16_t preset_mask = 0;
  uint32_t note_counter = 0;
  std::vector<uint64_t> held;
  float scratch[kChunk * 2];
};

namespace {

bool releasing(const Voice& v) { return v.vol.segment >= kRelease; }

// Whole samples in a time already multiplied by the output rate, truncated.
// The count is held to 0..kMaxSegmentSamples (not a number counts as 0), so
// that no time, however absurd, converts outside the integer's range.
int64_t to_samples(double samples) {
  // Negative values and NaN both fail this test and give 0.
  if (!(samples > 0)) return 0;
  return samples < kMaxSegmentSamples ? int64_t(samples) : int64_t(kMaxSegmentSamples);
}

// Enters the first segment from `seg` onward that has a length; a segment of zero length is
// skipped by `continue`, which moves to the next one. Sustain and release always return, so only a
// call past release reaches kDone.
void env_next(Envelope& e, int seg, int rate) {
  for (;; ++seg) {
    e.exponential = false;
    e.slope = 0;
    switch (seg) {
      case kDelay: {
        int64_t len = to_samples(e.p.delay * rate);
        if (len <= 0) continue;
        e.segment = kDelay;
        e.level = 0;
        e.left = len;
        return;
      }
      case kAttack: {
        // The modulation envelope's attack shortens with velocity: velocity 1 keeps it (144 /
        // 144), velocity 127 takes 18 / 144 = 1/8 of it.
        double t = e.is_volume ? e.p.attack : e.p.attack * ((145.0 - e.velocity) / 144.0);
        int64_t len = to_samples(t * rate);
        if (len <= 0) continue;
        e.segment = kAttack;
        e.level = 0;
        e.slope = 1.0f / float(len);
        e.left = len;
        return;
      }
      case kHold: {
        int64_t len = to_samples(e.p.hold * rate);
        if (len <= 0) continue;
        e.segment = kHold;
        e.level = 1;
        e.left = len;
        return;
      }
      case kDecay: {
        int64_t len = to_samples(e.p.decay * rate);
        if (len <= 0) continue;
        e.segment = kDecay;
        e.level = 1;
        if (e.is_volume) {
          // Over the full decay length the level falls by a factor e^-9.226, about 10^-4 (-80 dB).
          e.slope = float(std::exp(-9.226 / double(len)));
          e.exponential = true;
          // A decay so long that the slope rounds to 1 never reaches the
          // sustain level: it lasts its full length.
          const double per_sample = std::log(double(e.slope));
          if (e.p.sustain > 0 && per_sample < 0) {
            // Samples until the level reaches sustain: sustain 0.5 and a decay of 44,100 samples
            // give ln 0.5 / (-9.226 / 44100), about 3,313 samples. A sustain of 1 gives 0 and
            // skips straight to sustain.
            e.left = to_samples(std::log(double(e.p.sustain)) / per_sample);
          } else {
            e.left = len;
          }
        } else {
          e.slope = -1.0f / float(len);
          // The linear decay from 1 falls at 1 / len per sample, so it reaches the sustain level
          // after decay x (1 - sustain) seconds.
          e.left = to_samples(e.p.decay * (1.0 - e.p.sustain) * rate);
        }
        if (e.left <= 0) continue;
        return;
      }
      case kSustain:
        e.segment = kSustain;
        e.level = e.p.sustain;
        e.left = -1;
        return;
      case kRelease: {
        // Release lasts at least 10 ms and one sample, and starts from whatever level the envelope
        // has; the linear slope -level / len brings it to zero at the end.
        int64_t len = std::max<int64_t>(1, to_samples(std::max(e.p.release, 0.01f) * rate));
        e.segment = kRelease;
        e.left = len;
        if (e.is_volume) {
          e.slope = float(std::exp(-9.226 / double(len)));
          e.exponential = true;
        } else {
          e.slope = -e.level / float(len);
        }
        return;
      }
      default:
        e.segment = kDone;
        e.level = 0;
        e.left = -1;
        return;
    }
  }
}

// The level moves by the whole block at once; a segment change is only seen at the block's end,
// where env_next sets the new segment's starting level and the samples left over in the block are
// not carried into it.
void env_advance(Envelope& e, int n, int rate) {
  if (e.segment == kDone) return;
  if (e.exponential)
    e.level *= std::pow(e.slope, float(n));
  else
    e.level += e.slope * float(n);
  if (e.left >= 0) {
    if (n >= e.left)
      env_next(e, e.segment + 1, rate);
    else
      e.left -= n;
  }
}

// When the delay ends inside the block the LFO moves for the full block. Past 1 or -1 it reflects:
// a level of 1.2 becomes 0.8 and the direction turns.
void lfo_advance(Lfo& l, int n) {
  if (l.delay_left > n) {
    l.delay_left -= n;
    return;
  }
  l.level += l.delta * float(n);
  if (l.level > 1) {
    l.level = 2 - l.level;
    l.delta = -l.delta;
  } else if (l.level < -1) {
    l.level = -2 - l.level;
    l.delta = -l.delta;
  }
}

// Bilinear transform with k = tan(pi x fc / rate), fc in absolute cents above 8.176 Hz. 13,500
// cents is about 19.9 kHz, a ratio of 0.45 at 44.1 kHz; at 0.499 or above, or past 13,500 cents,
// the filter is bypassed. inv_q must be set first, and z1 and z2 are kept.
void filter_setup(Filter& f, double fc_cents, int rate) {
  double c = fc_cents > 13500 ? 1.0 : std::exp2(fc_cents / 1200.0) * 8.176 / rate;
  f.active = c < 0.499;
  if (!f.active) return;
  double k = std::tan(M_PI * c), kk = k * k;
  double n = 1.0 / (1.0 + k * f.inv_q + kk);
  f.a0 = kk * n;
  f.a1 = 2 * f.a0;
  f.b1 = 2 * (kk - 1) * n;
  f.b2 = (1 - k * f.inv_q + kk) * n;
}

// Semitones: wheel 0 gives -bend_range and 16383 +bend_range. Exactly 8192 is taken as no bend,
// since the formula would give a small positive offset there.
float channel_shift(const Channel& c) {
  if (c.wheel == 8192) return c.tuning;
  return float(c.wheel) / 16383.0f * 2.0f * c.bend_range - c.bend_range + c.tuning;
}

// Pitch in cents. Key tracking scales only the distance from the root key;
// coarse and fine tuning move the pitch as given, so that a region with
// little or no key tracking (fixed-pitch percussion) keeps its tuning.
double voice_pitch(const SfRegion& r, int key, float shift) {
  // With key tracking 50, root 60 and key 72 the keyboard part is 0.5 x 12 x 100 + 6000 = 6,600
  // cents before tuning and transpose.
  return (r.key_tracking / 100.0) * (key - r.root_key) * 100.0 + r.root_key * 100.0 + r.tune +
         r.transpose * 100.0 + 100.0 * shift;
}

// 20 log10 of the cube of volume x expression: half volume at full expression gives 0.125, about
// -18 dB; below 1e-5 it becomes -100 dB, which the gain code treats as silence.
float channel_gain(const Channel& c) {
  double x = double(c.volume) / 16383.0 * double(c.expression) / 16383.0;
  double cube = x * x * x;
  return cube <= 1e-5 ? -100.0f : float(20.0 * std::log10(cube));
}

// Constant power: pan_l^2 + pan_r^2 = 1, so a centred p of 0 gives about 0.707 on each side; at or
// beyond +-0.5 one side is fully off.
void set_pan(Voice& v, float channel_offset) {
  float p = v.region->pan + channel_offset;
  if (p <= -0.5f) {
    v.pan_l = 1;
    v.pan_r = 0;
  } else if (p >= 0.5f) {
    v.pan_l = 0;
    v.pan_r = 1;
  } else {
    v.pan_l = std::sqrt(0.5f - p);
    v.pan_r = std::sqrt(0.5f + p);
  }
}

// Marks the voice free; its sample reference in `held` stays until all are released at once.
void voice_free(Voice& v) {
  v.preset = -1;
  v.region = nullptr;
}

// Both envelopes enter release from their current levels. For UntilRelease loops, emptying the
// loop makes the voice play on to the region's end.
void voice_release(SfSynth& s, Voice& v) {
  env_next(v.vol, kRelease, s.rate);
  env_next(v.mod, kRelease, s.rate);
  if (v.region->loop_mode == SfLoopMode::UntilRelease) v.loop_end = v.loop_start;
}

// 10 ms, the shortest release env_next allows.
void voice_quick_release(SfSynth& s, Voice& v) {
  v.vol.p.release = 0.01f;
  v.mod.p.release = 0.01f;
  voice_release(s, v);
}

// Hold or decay with key scaling. The scaled time is held to the longest the
// generator itself allows (max_tc): up to 67 keys of 1,200 timecents would
// otherwise make times of 10^20 seconds and more.
float key_scaled(float secs, float tc, float per_key, int key, double max_tc) {
  // Key 60 is neutral. With 100 timecents per key, key 48 and a base of -1,200 timecents (0.5 s),
  // t is 0, giving 1 s; below -10,000 timecents the time is zero.
  if (per_key == 0) return secs;
  double t = per_key * (60 - key) + tc;
  return t < -10000 ? 0.0f : float(std::exp2(std::min(t, max_tc) / 1200.0));
}

// One pass finds the first free voice and quick-releases voices of the same preset and exclusive
// class begun by other notes.
void voice_start(SfSynth& s, int ch, int key, int velocity, int preset, const SfRegion& r, uint32_t play_index) {
  const Channel& c = s.channels[ch];
  Voice* v = nullptr;
  for (Voice& o : s.voices) {
    if (o.preset < 0) {
      if (!v) v = &o;
    } else if (r.exclusive_class && o.preset == preset && o.region &&
               o.region->exclusive_class == r.exclusive_class && o.play_index != play_index) {
      // Voices of the same note (for example the two halves of a stereo
      // sample) share the class and must not cut each other.
      voice_quick_release(s, o);
    }
  }
  if (!v) {
    int64_t best = -1;
    for (Voice& o : s.voices) {
      if (o.vol.segment != kRelease) continue;
      // Samples already spent in release; quick-released voices had their release set to 10 ms, so
      // the same formula holds for them.
      int64_t into = to_samples(std::max(o.vol.p.release, 0.01f) * s.rate) - o.vol.left;
      if (into > best) {
        best = into;
        v = &o;
      }
    }
    if (!v) return;
  }
  double vel = velocity / 127.0;
  *v = Voice{};
  v->preset = preset;
  v->key = key;
  v->channel = ch;
  v->region = &r;
  v->play_index = play_index;
  // Velocity 127 adds 0 dB; velocity 64 adds 40 log10(64 / 127), about -11.9 dB. Velocity 0 never
  // gets here.
  v->gain_db = float(s.gain_db + c.gain_db - 4.0 * r.attenuation + 40.0 * std::log10(vel));
  v->pitch = voice_pitch(r, key, channel_shift(c));
  v->factor = double(r.sample_rate) / (double(s.rate) * std::exp2(r.root_key / 12.0));
  set_pan(*v, c.pan_offset);
  // Without a loop both loop fields stay 0, which render_voice reads as no loop.
  if (r.loop_mode != SfLoopMode::None && r.loop_start < r.loop_end) {
    v->loop_start = r.loop_start;
    v->loop_end = r.loop_end;
  }
  v->pos = r.offset;

  v->vol.p = r.vol_env;
  v->vol.p.hold = key_scaled(r.vol_env.hold, r.vol_env.hold_tc, r.vol_env.key_to_hold, key, kMaxHoldTimecents);
  v->vol.p.decay =
      key_scaled(r.vol_env.decay, r.vol_env.decay_tc, r.vol_env.key_to_decay, key, kMaxDecayTimecents);
  v->vol.is_volume = true;
  v->vol.velocity = float(velocity);
  v->mod.p = r.mod_env;
  v->mod.p.hold = key_scaled(r.mod_env.hold, r.mod_env.hold_tc, r.mod_env.key_to_hold, key, kMaxHoldTimecents);
  v->mod.p.decay =
      key_scaled(r.mod_env.decay, r.mod_env.decay_tc, r.mod_env.key_to_decay, key, kMaxDecayTimecents);
  v->mod.is_volume = false;
  v->mod.velocity = float(velocity);
  // Zero-length delay and attack are skipped, so a voice without them starts directly in its hold
  // or decay.
  env_next(v->vol, kDelay, s.rate);
  env_next(v->mod, kDelay, s.rate);

  // filter_q 0 gives 1/Q 1 and 200 gives 0.1; filter_setup reads inv_q, so it is set first.
  v->filter.inv_q = 1.0 / std::pow(10.0, r.filter_q / 200.0);
  filter_setup(v->filter, r.filter_fc, s.rate);

  // LFO rates are absolute cents above 8.176 Hz; a triangle covers four units per period, hence
  // four times the frequency over the rate per sample.
  v->mod_lfo.delay_left = to_samples(r.mod_lfo_delay * s.rate);
  v->mod_lfo.delta = float(std::exp2(r.mod_lfo_freq / 1200.0) * 8.176 * 4.0 / s.rate);
  v->vib_lfo.delay_left = to_samples(r.vib_lfo_delay * s.rate);
  v->vib_lfo.delta = float(std::exp2(r.vib_lfo_freq / 1200.0) * 8.176 * 4.0 / s.rate);
}

// Adds one block of interleaved stereo into `out`; the template keeps the loop and filter choices
// out of the per-sample loop. Returns false when a voice without a loop reaches its region's end.
template <bool kLoop, bool kFilter>
bool render_block(Voice& v, const int16_t* smp, float* out, int n, double inc, float gl, float gr) {
  const uint32_t end = v.region->end;
  const uint32_t ls = v.loop_start, le = v.loop_end;
  const double loop_len = double(le - ls + 1);
  double pos = v.pos;
  Filter& f = v.filter;
  double z1 = f.z1, z2 = f.z2;
  // Maps 16-bit samples to about +-1.
  constexpr float kScale = 1.0f / 32767.0f;
  bool alive = true;
  for (int k = 0; k < n; ++k) {
    uint32_t next;
    if constexpr (!kLoop) {
      // Compared as a double, before the conversion, so that a position past
      // the 32-bit range ends the voice instead of wrapping.
      if (!(pos < double(end))) {
        alive = false;
        break;
      }
    }
    uint32_t i = uint32_t(pos);
    if constexpr (kLoop) {
      // At the loop's last sample the next one is the loop's first, so the wrap interpolates
      // without a jump.
      next = i >= le ? ls : i + 1;
    } else {
      next = i + 1;
    }
    float a = float(smp[i]), b = float(smp[next]);
    float frac = float(pos - double(i));
    float val = (a + (b - a) * frac) * kScale;
    if constexpr (kFilter) {
      double in = val;
      double o = f.a0 * in + z1;
      z1 = f.a1 * in + z2 - f.b1 * o;
      z2 = f.a0 * in - f.b2 * o;
      val = float(o);
    }
    out[2 * k] += val * gl;
    out[2 * k + 1] += val * gr;
    pos += inc;
    if constexpr (kLoop) {
      // With ls 100 and le 199 (length 100), a position of 200.5 goes back to 100.5.
      if (pos >= double(le) + 1.0) {
        pos -= loop_len;
        // A step longer than the loop must still land inside it.
        if (pos >= double(le) + 1.0) pos = double(ls) + std::fmod(pos - double(ls), loop_len);
      }
    }
  }
  v.pos = pos;
  f.z1 = z1;
  f.z2 = z2;
  return alive;
}

// Each block reads filter, step and gain from the envelope and LFO values at its start, then
// advances them by the block before rendering.
void render_voice(SfSynth& s, Voice& v, float* out, int frames) {
  const SfRegion& r = *v.region;
  const int16_t* smp = s.data->samples;
  const bool mod_env_used = r.mod_env_to_pitch || r.mod_env_to_filter_fc;
  const bool mod_lfo_used = r.mod_lfo_to_pitch || r.mod_lfo_to_filter_fc || r.mod_lfo_to_volume;
  const bool vib_lfo_used = r.vib_lfo_to_pitch != 0;
  const bool pitch_mod = r.mod_env_to_pitch || r.mod_lfo_to_pitch || r.vib_lfo_to_pitch;
  const bool filter_mod = r.mod_env_to_filter_fc || r.mod_lfo_to_filter_fc;
  for (int done = 0; done < frames;) {
    int n = std::min(kBlock, frames - done);
    if (filter_mod) {
      double fc = r.filter_fc + v.mod.level * r.mod_env_to_filter_fc + v.mod_lfo.level * r.mod_lfo_to_filter_fc;
      if (fc <= 13500)
        filter_setup(v.filter, fc, s.rate);
      else
        v.filter.active = false;
    }
    double inc;
    if (pitch_mod)
      inc = std::exp2((v.pitch + v.mod.level * r.mod_env_to_pitch + v.mod_lfo.level * r.mod_lfo_to_pitch +
                       v.vib_lfo.level * r.vib_lfo_to_pitch) / 1200.0) * v.factor;
    else
      inc = std::exp2(v.pitch / 1200.0) * v.factor;
    // Clamped tuning keeps the step finite, but it can still be absurdly
    // large; more than kMaxStep samples per output frame is noise anyway.
    if (!(inc < kMaxStep)) inc = kMaxStep;
    // The LFO swings the gain by up to a tenth of the generator in dB: 60 at level 1 adds 6 dB.
    float db = r.mod_lfo_to_volume ? v.gain_db + v.mod_lfo.level * r.mod_lfo_to_volume * 0.1f : v.gain_db;
    float gain = db <= -100.0f ? 0.0f : std::pow(10.0f, db * 0.05f);
    float level = v.vol.level * gain;

    env_advance(v.vol, n, s.rate);
    if (mod_env_used) env_advance(v.mod, n, s.rate);
    if (mod_lfo_used) lfo_advance(v.mod_lfo, n);
    if (vib_lfo_used) lfo_advance(v.vib_lfo, n);

    float* o = out + 2 * done;
    float gl = level * v.pan_l, gr = level * v.pan_r;
    // Read every block, since voice_release can empty the loop in mid-note.
    bool loop = v.loop_start < v.loop_end;
    bool alive;
    if (loop)
      alive = v.filter.active ? render_block<true, true>(v, smp, o, n, inc, gl, gr)
                              : render_block<true, false>(v, smp, o, n, inc, gl, gr);
    else
      alive = v.filter.active ? render_block<false, true>(v, smp, o, n, inc, gl, gr)
                              : render_block<false, false>(v, smp, o, n, inc, gl, gr);
    // A voice whose volume envelope finished during this block still plays that block at its
    // starting level before it is freed.
    if (!alive || v.vol.segment == kDone) {
      voice_free(v);
      return;
    }
    done += n;
  }
}

// Index of the first preset matching both, or -1.
int find_preset(const SfSynth& s, int program, int bank) {
  const auto& ps = s.data->presets;
  for (size_t i = 0; i < ps.size(); ++i)
    if (ps[i].program == program && ps[i].bank == bank) return int(i);
  return -1;
}

// Fallbacks in order: the channel's bank; bank 0 (128 on channel 9) with this program, then
// program 0. For drums, banks b & 127 and 127 follow; otherwise the nearest program in bank 0,
// lower first: 10 tries 9, 11, 8, 12 and so on.
void program_change(SfSynth& s, int ch, int program) {
  if (ch < 0 || ch >= kChannels) return;
  Channel& c = s.channels[ch];
  int b = c.bank;
  bool drums = ch == 9;
  int idx = find_preset(s, program, b);
  if (idx < 0) idx = find_preset(s, program, drums ? 128 : 0);
  if (idx < 0) idx = find_preset(s, 0, drums ? 128 : 0);
  if (idx < 0 && drums) {
    // Strips the 128 that bank select adds on channel 9; a plain 128 leaves 0 and is skipped.
    if (b & 127) {
      idx = find_preset(s, program, b & 127);
      if (idx < 0) idx = find_preset(s, 0, b & 127);
    }
    if (idx < 0) idx = find_preset(s, program, 127);
    if (idx < 0) idx = find_preset(s, 0, 127);
  } else if (idx < 0) {
    for (int d = 1; d <= 127 && idx < 0; ++d) {
      if (program - d >= 0) idx = find_preset(s, program - d, 0);
      if (idx < 0 && program + d <= 127) idx = find_preset(s, program + d, 0);
    }
  }
  if (idx >= 0) {
    c.preset = uint16_t(idx);
    s.preset_mask |= uint16_t(1u << ch);
  } else {
    // Without a preset, note_on ignores the channel.
    s.preset_mask &= uint16_t(~(1u << ch));
  }
}

void note_off(SfSynth& s, int ch, int key) {
  const Channel& c = s.channels[ch];
  for (Voice& v : s.voices) {
    // Voices already held by the pedal are skipped, so only the pedal's release ends them.
    if (v.preset < 0 || v.channel != ch || v.key != key || releasing(v) || v.sustained) continue;
    if (c.pedal)
      v.sustained = true;
    else
      voice_release(s, v);
  }
}

void note_on(SfSynth& s, int ch, int key, int velocity) {
  // A repeated key first releases the voices of its previous note; velocity 0 is only this
  // note-off.
  note_off(s, ch, key);
  if (velocity == 0) return;
  if (!(s.preset_mask & (1u << ch))) return;
  const Channel& c = s.channels[ch];
  if (c.preset >= s.data->presets.size()) return;
  const SfPreset& p = s.data->presets[c.preset];
  // One index for every region of this note, so regions sharing an exclusive class do not cut each
  // other.
  uint32_t index = s.note_counter++;
  SampleCache* cache = s.font->cache.get();
  for (const SfRegion& r : p.regions) {
    if (key < r.lokey || key > r.hikey || velocity < r.lovel || velocity > r.hivel) continue;
    // A region whose sample the cache refuses is skipped while the others still start.
    if (cache && !sample_acquire(*cache, s.held, r)) continue;
    voice_start(s, ch, key, velocity, c.preset, r, index);
  }
}

void update_pitch(SfSynth& s, int ch) {
  float shift = channel_shift(s.channels[ch]);
  for (Voice& v : s.voices)
    if (v.preset >= 0 && v.channel == ch) v.pitch = voice_pitch(*v.region, v.key, shift);
}

// Adds only the change, so each voice keeps its velocity, attenuation and instance parts.
void update_gain(SfSynth& s, int ch, float new_gain) {
  Channel& c = s.channels[ch];
  float delta = new_gain - c.gain_db;
  c.gain_db = new_gain;
  for (Voice& v : s.voices)
    if (v.preset >= 0 && v.channel == ch) v.gain_db += delta;
}

void release_sustained(SfSynth& s, int ch) {
  for (Voice& v : s.voices)
    if (v.preset >= 0 && v.channel == ch && v.sustained) {
      v.sustained = false;
      if (!releasing(v)) voice_release(s, v);
    }
}

// Controllers in MSB/LSB pairs set the high or low seven bits of a 14-bit value.
void control(SfSynth& s, int ch, int number, int value) {
  Channel& c = s.channels[ch];
  switch (number) {
    case 0:
      // Takes effect at the next program change; channel 9 adds 128 so that drum banks match.
      c.bank = uint16_t(value + (ch == 9 ? 128 : 0));
      break;
    case 6:
    case 38: {
      if (number == 6)
        c.data = uint16_t((c.data & 0x7F) | (value << 7));
      else
        c.data = uint16_t((c.data & 0x3F80) | value);
      // RPN 0 is bend range: data MSB 12 and LSB 0 give 12 semitones, and LSB 50 adds half a
      // semitone.
      if (c.rpn == 0) {
        c.bend_range = float(c.data >> 7) + float(c.data & 0x7F) / 100.0f;
        update_pitch(s, ch);
      } else if (c.rpn == 1) {
        // Keeps whole semitones and sets the fraction: data 12288 gives (12288 - 8192) / 8192 =
        // +0.5.
        c.tuning = std::trunc(c.tuning) + (float(c.data) - 8192.0f) / 8192.0f;
        update_pitch(s, ch);
      } else if (c.rpn == 2 && number == 6) {
        // Coarse tuning sets whole semitones from value - 64 and keeps the fraction.
        c.tuning = (c.tuning - std::trunc(c.tuning)) + float(value - 64);
        update_pitch(s, ch);
      }
      break;
    }
    case 7:
    case 39:
    case 11:
    case 43: {
      uint16_t& field = (number == 7 || number == 39) ? c.volume : c.expression;
      if (number < 32)
        field = uint16_t((field & 0x7F) | (value << 7));
      else
        field = uint16_t((field & 0x3F80) | value);
      update_gain(s, ch, channel_gain(c));
      break;
    }
    case 10:
    case 42:
      if (number == 10)
        c.pan = uint16_t((c.pan & 0x7F) | (value << 7));
      else
        c.pan = uint16_t((c.pan & 0x3F80) | value);
      // Maps 0..16383 to about -0.5..0.5.
      c.pan_offset = float(c.pan) / 16383.0f - 0.5f;
      for (Voice& v : s.voices)
        if (v.preset >= 0 && v.channel == ch) set_pan(v, c.pan_offset);
      break;
    case 64: {
      bool down = value >= 64;
      bool was = c.pedal;
      c.pedal = down;
      if (was && !down) release_sustained(s, ch);
      break;
    }
    // Selecting an NRPN deselects the RPN, so later data entry changes nothing.
    case 98:
    case 99:
      c.rpn = 0xFFFF;
      break;
    case 100:
      // From no selection the other half starts at 0.
      c.rpn = uint16_t((c.rpn == 0xFFFF ? 0 : (c.rpn & 0x3F80)) | value);
      break;
    case 101:
      c.rpn = uint16_t((c.rpn == 0xFFFF ? 0 : (c.rpn & 0x7F)) | (value << 7));
      break;
    // Frees the voices at once, without release.
    case 120:
      for (Voice& v : s.voices)
        if (v.preset >= 0 && v.channel == ch) voice_free(v);
      break;
    // Volume, pan, bank and bend range are left as they are.
    case 121:
      c.expression = 16383;
      c.rpn = 0xFFFF;
      c.data = 0;
      c.pedal = false;
      // Same law as the volume and expression controllers, so that a reset
      // leaves the level that the controllers themselves would give.
      update_gain(s, ch, channel_gain(c));
      c.tuning = 0;
      c.wheel = 8192;
      update_pitch(s, ch);
      release_sustained(s, ch);
      break;
    case 123:
      for (Voice& v : s.voices) {
        // Like note_off for every key of the channel, with the pedal honoured the same way.
        if (v.preset < 0 || v.channel != ch || releasing(v)) continue;
        if (c.pedal)
          v.sustained = true;
        else
          voice_release(s, v);
      }
      break;
    default:
      break;
  }
}

void reset_channels(SfSynth& s) {
  s.preset_mask = 0;
  for (int ch = kChannels - 1; ch >= 0; --ch) {
    s.channels[ch] = Channel{};
    // Channel 9 starts in bank 128 so that program_change finds drum presets.
    s.channels[ch].bank = ch == 9 ? 128 : 0;
    program_change(s, ch, 0);
    s.channels[ch].bend_range = 2.0f;
  }
}

void synth_reset(SfSynth& s) {
  // Frees every voice and drops all sample references of this instance before the channels are
  // reset.
  for (Voice& v : s.voices) voice_free(v);
  if (s.font->cache) sample_release_all(*s.font->cache, s.held);
  reset_channels(s);
}

bool is_reset_sysex(const uint8_t* b, size_t len) {
  if (len <= 5 || b[len - 1] != 0xF7) return false;
  // Universal non-real-time General MIDI messages, sub-IDs 1 to 3; the device byte b[2] is not
  // checked, and further manufacturer reset messages follow.
  if (b[1] == 0x7E && b[3] == 0x09 && (b[4] == 1 || b[4] == 2 || b[4] == 3)) return true;
  if (len > 10 && b[1] == 0x41 && b[3] == 0x42 && b[4] == 0x12 && b[5] == 0x40 && b[6] == 0x00 &&
      b[7] == 0x7F && b[8] == 0x00)
    return true;
  if (len > 8 && b[1] == 0x43 && b[3] == 0x4C && b[4] == 0x00 && b[5] == 0x00 && b[6] == 0x7E &&
      b[7] == 0x00)
    return true;
  return false;
}

void render_f32(SfSynth& s, float* buf, int frames) {
  // Voices add into the buffer, so it starts silent; each renders all frames in turn.
  std::memset(buf, 0, sizeof(float) * 2 * size_t(frames));
  for (Voice& v : s.voices)
    if (v.preset >= 0) render_voice(s, v, buf, frames);
}

inline int16_t to_i16(float f) {
  // The bounds are the last values whose scaled truncation stays in range: 1.0000151 x 32767.5 is
  // about 32767.99 and gives 32767. NaN fails both tests and is caught next.
  if (f < -1.0000457f) return -32768;
  if (f > 1.0000151f) return 32767;
  if (f != f) return 0;
  return int16_t(int32_t(f * 32767.5f));
}

}  // namespace

SfSynth* sf_synth_new(SfFont* font, int rate, int* error, float gain_db) noexcept {
  int dummy;
  int& err = error ? *error : dummy;
  // Only output rates from 8 to 192 kHz are taken.
  if (!font || rate < 8000 || rate > 192000) {
    err = SF_ERR_INVALID;
    return nullptr;
  }
  SfSynth* s = new (std::nothrow) SfSynth;
  if (!s) {
    err = SF_ERR_NO_MEMORY;
    return nullptr;
  }
  try {
    // One bit per cache slot, rounded up to whole 64-bit words.
    if (font->cache) s->held.assign((font->cache->slots.size() + 63) / 64, 0);
  } catch (...) {
    delete s;
    err = SF_ERR_NO_MEMORY;
    return nullptr;
  }
  // The font stays alive while this instance holds it; sf_synth_free gives the reference back.
  font->refs.fetch_add(1, std::memory_order_relaxed);
  s->font = font;
  s->data = &font->data;
  s->rate = rate;
  s->gain_db = gain_db;
  reset_channels(*s);
  err = SF_OK;
  return s;
}

void sf_synth_free(SfSynth* synth) noexcept {
  if (!synth) return;
  // Sample references are released while the font and its cache still exist; dropping the font
  // reference comes last, since it may free them.
  if (synth->font->cache) sample_release_all(*synth->font->cache, synth->held);
  SfFont* font = synth->font;
  delete synth;
  sf_font_release(font);
}

int sf_synth_midi_message(SfSynth* s, const uint8_t* b, size_t len) noexcept {
  // Returns -1 for malformed input, 0 for ignored messages, 1 for handled ones. Every message
  // needs its status byte.
  if (!s || !b || len == 0) return -1;
  uint8_t st = b[0];
  if (st < 0x80) return -1;
  if (st >= 0xF0) {
    if (st == 0xFF) {
      synth_reset(*s);
      return 1;
    }
    if (st == 0xF0 && is_reset_sysex(b, len)) {
      synth_reset(*s);
      return 1;
    }
    return 0;
  }
  int kind = st & 0xF0, ch = st & 0x0F;
  // Program change and channel pressure carry one data byte.
  size_t need = (kind == 0xC0 || kind == 0xD0) ? 2 : 3;
  if (len < need) return -1;
  int d1 = b[1] & 0x7F, d2 = need > 2 ? (b[2] & 0x7F) : 0;
  switch (kind) {
    case 0x80:
      note_off(*s, ch, d1);
      return 1;
    case 0x90:
      note_on(*s, ch, d1, d2);
      return 1;
    case 0xB0:
      control(*s, ch, d1, d2);
      return 1;
    case 0xC0:
      program_change(*s, ch, d1);
      return 1;
    case 0xE0:
      // Pitch bend sends the low seven bits first.
      s->channels[ch].wheel = uint16_t((d2 << 7) | d1);
      update_pitch(*s, ch);
      return 1;
    default:  // 0xA0, 0xD0
      return 0;
  }
}

void sf_synth_render_f32(SfSynth* s, float* buffer, int frames) noexcept {
  if (!s || !buffer || frames <= 0) return;
  render_f32(*s, buffer, frames);
}

void sf_synth_render_i16(SfSynth* s, int16_t* buffer, int frames, int mix) noexcept {
  // A missing instance still writes silence unless mixing into the buffer.
  if (!buffer || frames <= 0) return;
  if (!s) {
    if (!mix) std::memset(buffer, 0, sizeof(int16_t) * 2 * size_t(frames));
    return;
  }
  for (int done = 0; done < frames;) {
    int n = std::min(kChunk, frames - done);
    render_f32(*s, s->scratch, n);
    int16_t* out = buffer + 2 * size_t(done);
    if (mix) {
      for (int i = 0; i < 2 * n; ++i) {
        // Mixing adds to what the buffer holds and saturates at the 16-bit range.
        int v = int(out[i]) + int(to_i16(s->scratch[i]));
        out[i] = int16_t(std::clamp(v, -32768, 32767));
      }
    } else {
      for (int i = 0; i < 2 * n; ++i) out[i] = to_i16(s->scratch[i]);
    }
    done += n;
  }
}

int sf_synth_active_voices(const SfSynth* s) noexcept {
  if (!s) return 0;
  int n = 0;
  // Releasing voices count too, until they are freed.
  for (const Voice& v : s->voices) n += v.preset >= 0;
  return n;
}

}  // namespace tessel3
