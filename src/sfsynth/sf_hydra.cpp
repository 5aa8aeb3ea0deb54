// Reading the preset, instrument and sample tables into playable regions.
//
// Every index read from the file (bag, generator, instrument, sample) is
// checked against its table; a zone that points outside is skipped rather
// than refusing the font. Sample points, from the header and from offset
// generators alike, are clamped into the sample's own data.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "sfsynth/sf_internal.h"

namespace tessel3 {
namespace {

// Generators numbered kGenCount or above are skipped by read_zone; key and velocity ranges have
// their own fields in Zone.
constexpr int kGenCount = 61;
enum Gen {
  kStartOffset = 0, kEndOffset = 1, kLoopStartOffset = 2, kLoopEndOffset = 3, kStartCoarse = 4,
  kModLfoToPitch = 5, kVibLfoToPitch = 6, kModEnvToPitch = 7, kFilterFc = 8, kFilterQ = 9,
  kModLfoToFilterFc = 10, kModEnvToFilterFc = 11, kEndCoarse = 12, kModLfoToVolume = 13,
  kPan = 17, kDelayModLfo = 21, kFreqModLfo = 22, kDelayVibLfo = 23, kFreqVibLfo = 24,
  kDelayModEnv = 25, kAttackModEnv = 26, kHoldModEnv = 27, kDecayModEnv = 28, kSustainModEnv = 29,
  kReleaseModEnv = 30, kKeyToModEnvHold = 31, kKeyToModEnvDecay = 32, kDelayVolEnv = 33,
  kAttackVolEnv = 34, kHoldVolEnv = 35, kDecayVolEnv = 36, kSustainVolEnv = 37, kReleaseVolEnv = 38,
  kKeyToVolEnvHold = 39, kKeyToVolEnvDecay = 40, kInstrument = 41, kKeyRange = 43, kVelRange = 44,
  kLoopStartCoarse = 45, kKeynum = 46, kVelocity = 47, kAttenuation = 48, kLoopEndCoarse = 50,
  kCoarseTune = 51, kFineTune = 52, kSampleId = 53, kSampleModes = 54, kScaleTuning = 56,
  kExclusiveClass = 57, kRootKey = 58,
};

// Generators that only make sense on an instrument zone; the preset level
// ignores them.
bool instrument_only(int g) {
  switch (g) {
    case kStartOffset: case kEndOffset: case kLoopStartOffset: case kLoopEndOffset:
    case kStartCoarse: case kEndCoarse: case kLoopStartCoarse: case kLoopEndCoarse:
    case kKeynum: case kVelocity: case kSampleModes: case kExclusiveClass: case kRootKey:
      return true;
    default:
      return false;
  }
}

// amount and set are indexed by generator number; set records which amounts the zone gave itself,
// which is all that merged copies.
struct Zone {
  int32_t amount[kGenCount];
  bool set[kGenCount];
  uint8_t key_lo = 0, key_hi = 127, vel_lo = 0, vel_hi = 127;
  bool key_set = false, vel_set = false;
  int link = -1;  // instrument or sample index, -1 for a global zone

  // clear(true) gives an instrument global zone its defaults: -12000 turns envelope and delay
  // times into 0 seconds, and -1 marks key, velocity and root key as unset. Preset zones use
  // clear(false) because their amounts are added to the instrument's and must start at 0.
  void clear(bool defaults) {
    std::fill(std::begin(set), std::end(set), false);
    std::fill(std::begin(amount), std::end(amount), 0);
    key_lo = vel_lo = 0;
    key_hi = vel_hi = 127;
    key_set = vel_set = false;
    link = -1;
    if (!defaults) return;
    amount[kFilterFc] = 13500;
    for (int g : {kDelayModLfo, kDelayVibLfo, kDelayModEnv, kAttackModEnv, kHoldModEnv,
                  kDecayModEnv, kReleaseModEnv, kDelayVolEnv, kAttackVolEnv, kHoldVolEnv,
                  kDecayVolEnv, kReleaseVolEnv})
      amount[g] = -12000;
    amount[kKeynum] = amount[kVelocity] = -1;
    amount[kScaleTuning] = 100;
    amount[kRootKey] = -1;
  }
};

// A table of fixed-size records; count ignores trailing bytes that do not form a whole record.
struct Record {
  ByteSpan table;
  size_t size;
  size_t count() const { return table.size() / size; }
  ByteSpan at(size_t i) const { return table.subspan(i * size, size); }
};

uint16_t u16(ByteSpan r, size_t off) { return get_u16_le(r, off).value_or(0); }
uint32_t u32(ByteSpan r, size_t off) { return get_u32_le(r, off).value_or(0); }

// Reads the generators [first, last) of one zone into `z` (on top of what it
// holds). `terminal` is the generator that ends a zone and names its link;
// `link_count` bounds that link. Returns false for a zone to skip.
bool read_zone(const Record& gens, size_t first, size_t last, int terminal, size_t link_count,
               bool preset_level, Zone& z) {
  // Capping last keeps bad bag indexes inside the table; first >= last reads nothing.
  last = std::min(last, gens.count());
  for (size_t i = first; i < last; ++i) {
    ByteSpan r = gens.at(i);
    uint16_t oper = u16(r, 0);
    uint16_t raw = u16(r, 2);
    if (oper == terminal) {
      // link_count excludes the terminal record, so a link equal to it or above skips the zone.
      if (raw >= link_count) return false;
      z.link = raw;
      break;  // generators after the link are ignored
    }
    if (oper == kKeyRange) {
      // Packed as low byte lo, high byte hi: raw 0x3C24 gives keys 36 to 60.
      z.key_lo = uint8_t(raw & 0xFF);
      z.key_hi = uint8_t(raw >> 8);
      z.key_set = true;
      continue;
    }
    if (oper == kVelRange) {
      z.vel_lo = uint8_t(raw & 0xFF);
      z.vel_hi = uint8_t(raw >> 8);
      z.vel_set = true;
      continue;
    }
    if (oper >= kGenCount) continue;
    if (preset_level && instrument_only(oper)) continue;
    // Amounts are sign-extended from 16 bits, except sample modes and exclusive class, which stay
    // unsigned: raw 0xFFFF is -1 for the rest and 65535 for those two.
    z.amount[oper] = int16_t(raw);
    if (oper == kSampleModes || oper == kExclusiveClass) z.amount[oper] = raw;
    z.set[oper] = true;
  }
  return true;
}

// 2^(tc/1200) seconds: 0 gives 1 s, 1200 gives 2 s, and anything below -11950 gives 0.
float timecents_to_seconds(int32_t tc) {
  if (tc < -11950) return 0.0f;
  return float(std::exp2(double(tc) / 1200.0));
}

int32_t clampi(int64_t v, int64_t lo, int64_t hi) { return int32_t(std::clamp(v, lo, hi)); }

// Each time is clamped before conversion; hold and decay also stay in timecents for the key
// scaling that key_to_hold and key_to_decay apply.
void fill_env(SfEnvParams& e, const int32_t* g, int delay, int attack, int hold, int decay,
              int release, int key_hold, int key_decay) {
  int32_t d = clampi(g[delay], -12000, 5000);
  int32_t a = clampi(g[attack], -12000, 8000);
  int32_t h = clampi(g[hold], -12000, 5000);
  int32_t dc = clampi(g[decay], -12000, 8000);
  int32_t r = clampi(g[release], -12000, 8000);
  e.delay = timecents_to_seconds(d);
  e.attack = timecents_to_seconds(a);
  e.hold = timecents_to_seconds(h);
  e.decay = timecents_to_seconds(dc);
  e.release = timecents_to_seconds(r);
  e.hold_tc = float(h);
  e.decay_tc = float(dc);
  e.key_to_hold = float(clampi(g[key_hold], -1200, 1200));
  e.key_to_decay = float(clampi(g[key_decay], -1200, 1200));
}

// Points in samples, already clamped to the data by sf_read_hydra.
struct SampleHeader {
  uint32_t start, end, loop_start, loop_end, rate;
  uint8_t root;
  int8_t correction;
};

bool build_region(const Zone& pz, const Zone& iz, const SampleHeader& sh, SfRegion& out) {
  // The preset and instrument ranges are intersected; an empty intersection drops the region.
  uint8_t klo = std::max(pz.key_lo, iz.key_lo), khi = std::min(pz.key_hi, iz.key_hi);
  uint8_t vlo = std::max(pz.vel_lo, iz.vel_lo), vhi = std::min(pz.vel_hi, iz.vel_hi);
  if (klo > khi || vlo > vhi) return false;
  int32_t g[kGenCount];
  // Preset amounts add to instrument amounts, except for instrument-only generators, which take
  // the instrument's value alone.
  for (int i = 0; i < kGenCount; ++i) g[i] = iz.amount[i] + (instrument_only(i) ? 0 : pz.amount[i]);

  SfRegion r;
  r.lokey = klo;
  r.hikey = khi;
  r.lovel = vlo;
  r.hivel = vhi;
  // Low two bits of sample modes: 3 loops until release, 1 loops always, 0 and 2 do not loop.
  int mode = iz.amount[kSampleModes] & 3;
  r.loop_mode = mode == 3 ? SfLoopMode::UntilRelease : mode == 1 ? SfLoopMode::Continuous : SfLoopMode::None;
  // A rate of 0 becomes 44100; rates above 1000000 are capped there.
  r.sample_rate = sh.rate == 0 ? 44100 : std::min<uint32_t>(sh.rate, 1000000);
  r.exclusive_class = uint32_t(iz.amount[kExclusiveClass]);

  // Sample points: the header's (already clamped to the data), moved by the
  // offset generators, then clamped into the header's own range.
  int64_t s0 = sh.start, s1 = sh.end;
  // Coarse offsets move in steps of 32768 samples: start 1000, offset 10, coarse 1 give 33778,
  // then clamped to [s0, s1].
  int64_t off = s0 + g[kStartOffset] + int64_t(g[kStartCoarse]) * 32768;
  int64_t end = s1 + g[kEndOffset] + int64_t(g[kEndCoarse]) * 32768;
  int64_t ls = int64_t(sh.loop_start) + g[kLoopStartOffset] + int64_t(g[kLoopStartCoarse]) * 32768;
  int64_t le = int64_t(sh.loop_end) + g[kLoopEndOffset] + int64_t(g[kLoopEndCoarse]) * 32768;
  off = std::clamp(off, s0, s1);
  end = std::clamp(end, off, s1);
  // The file's loop end is the first sample after the loop; the region keeps
  // the last sample inside it.
  le -= 1;
  ls = std::clamp(ls, off, end);
  le = std::clamp(le, off, end);
  // A loop with no length collapses onto its end.
  if (ls >= le) ls = le;  // no usable loop
  r.offset = uint32_t(off);
  r.end = uint32_t(end);
  r.loop_start = uint32_t(ls);
  r.loop_end = uint32_t(le);

  // Preset and instrument amounts add up; the sum is held to each tuning
  // generator's valid range so that no pitch runs off to infinity.
  r.transpose = clampi(g[kCoarseTune], -120, 120);
  // The header correction is added after the clamp, so tune can pass ±99 by up to ±128.
  r.tune = clampi(g[kFineTune], -99, 99) + sh.correction;
  r.key_tracking = clampi(g[kScaleTuning], 0, 1200);
  int root = iz.amount[kRootKey];
  // The zone's root key is used when it is 0 to 127; otherwise the header's, and 60 when that is
  // out of range as well.
  if (root < 0 || root > 127) root = sh.root <= 127 ? sh.root : 60;
  r.root_key = root;
  // Examples: 480 gives 4.8, and anything above 1440 stops at 14.4; pan 250 gives 0.25, held to
  // ±0.5.
  r.attenuation = float(std::clamp(g[kAttenuation] * 0.01, 0.0, 14.4));
  r.pan = float(std::clamp(g[kPan] * 0.001, -0.5, 0.5));

  fill_env(r.vol_env, g, kDelayVolEnv, kAttackVolEnv, kHoldVolEnv, kDecayVolEnv, kReleaseVolEnv,
           kKeyToVolEnvHold, kKeyToVolEnvDecay);
  fill_env(r.mod_env, g, kDelayModEnv, kAttackModEnv, kHoldModEnv, kDecayModEnv, kReleaseModEnv,
           kKeyToModEnvHold, kKeyToModEnvDecay);
  int32_t vs = clampi(g[kSustainVolEnv], 0, 1440);
  // vs = 200 gives 10^-1 = 0.1; 1000 or more gives silence.
  r.vol_env.sustain = vs >= 1000 ? 0.0f : float(std::pow(10.0, -vs / 200.0));
  int32_t ms = clampi(g[kSustainModEnv], 0, 1000);
  // Counts in thousandths down from full level: 250 gives 0.75.
  r.mod_env.sustain = 1.0f - float(ms) / 1000.0f;

  r.filter_fc = clampi(g[kFilterFc], 1500, 13500);
  r.filter_q = clampi(g[kFilterQ], 0, 960);
  r.mod_env_to_pitch = clampi(g[kModEnvToPitch], -12000, 12000);
  r.mod_env_to_filter_fc = clampi(g[kModEnvToFilterFc], -12000, 12000);
  r.mod_lfo_to_filter_fc = clampi(g[kModLfoToFilterFc], -12000, 12000);
  r.mod_lfo_to_pitch = clampi(g[kModLfoToPitch], -12000, 12000);
  r.vib_lfo_to_pitch = clampi(g[kVibLfoToPitch], -12000, 12000);
  r.mod_lfo_to_volume = clampi(g[kModLfoToVolume], -960, 960);
  r.mod_lfo_delay = timecents_to_seconds(clampi(g[kDelayModLfo], -12000, 5000));
  r.vib_lfo_delay = timecents_to_seconds(clampi(g[kDelayVibLfo], -12000, 5000));
  r.mod_lfo_freq = clampi(g[kFreqModLfo], -16000, 4500);
  r.vib_lfo_freq = clampi(g[kFreqVibLfo], -16000, 4500);
  out = r;
  return true;
}

// Overlays the generators that `local` sets onto `base`.
Zone merged(const Zone& base, const Zone& local) {
  Zone z = base;
  for (int i = 0; i < kGenCount; ++i)
    if (local.set[i]) {
      z.amount[i] = local.amount[i];
      z.set[i] = true;
    }
  if (local.key_set) {
    z.key_lo = local.key_lo;
    z.key_hi = local.key_hi;
    z.key_set = true;
  }
  if (local.vel_set) {
    z.vel_lo = local.vel_lo;
    z.vel_hi = local.vel_hi;
    z.vel_set = true;
  }
  // The link always comes from local, so merging a global zone gives -1.
  z.link = local.link;
  return z;
}

}  // namespace

// Keeps the first chunk of each of the seven table tags and succeeds only when all seven are
// non-empty; odd sizes always skip one pad byte here, with no test like next_chunk's.
bool sf_find_hydra(ByteSpan pdta, SfHydra& out) {
  out = {};
  size_t pos = 0;
  while (pdta.size() - pos >= 8) {
    ByteSpan id = pdta.subspan(pos, 4);
    uint32_t size = u32(pdta, pos + 4);
    size_t body = pos + 8;
    // One chunk running past pdta fails the whole lookup.
    if (size > pdta.size() - body) return false;
    ByteSpan data = pdta.subspan(body, size);
    auto is = [&](const char* tag) { return std::memcmp(id.data(), tag, 4) == 0; };
    ByteSpan* slot = is("phdr") ? &out.phdr : is("pbag") ? &out.pbag : is("pgen") ? &out.pgen
                   : is("inst") ? &out.inst : is("ibag") ? &out.ibag : is("igen") ? &out.igen
                   : is("shdr") ? &out.shdr : nullptr;
    if (slot && slot->empty()) *slot = data;
    pos = body + size + (size & 1);
    if (pos > pdta.size()) break;
  }
  return !out.phdr.empty() && !out.pbag.empty() && !out.pgen.empty() && !out.inst.empty() &&
         !out.ibag.empty() && !out.igen.empty() && !out.shdr.empty();
}

// out.sample_count must already be set, since it bounds every sample point.
bool sf_read_hydra(const SfHydra& h, SfFontData& out) {
  Record phdr{h.phdr, 38}, pbag{h.pbag, 4}, pgen{h.pgen, 4};
  Record inst{h.inst, 22}, ibag{h.ibag, 4}, igen{h.igen, 4}, shdr{h.shdr, 46};
  // Each table ends with a terminal record.
  if (phdr.count() < 2 || inst.count() < 2 || shdr.count() < 2 || pbag.count() < 1 ||
      ibag.count() < 1)
    return false;
  size_t preset_n = phdr.count() - 1, inst_n = inst.count() - 1, sample_n = shdr.count() - 1;

  std::vector<SampleHeader> samples(sample_n);
  uint64_t data_n = out.sample_count;
  for (size_t i = 0; i < sample_n; ++i) {
    ByteSpan r = shdr.at(i);
    SampleHeader& s = samples[i];
    // end is clamped to the data, start to end and the loop points into [start, end], so no header
    // can reach past the samples.
    uint64_t end = std::min<uint64_t>(u32(r, 24), data_n);
    uint64_t start = std::min<uint64_t>(u32(r, 20), end);
    s.start = uint32_t(start);
    s.end = uint32_t(end);
    s.loop_start = uint32_t(std::clamp<uint64_t>(u32(r, 28), start, end));
    s.loop_end = uint32_t(std::clamp<uint64_t>(u32(r, 32), start, end));
    s.rate = u32(r, 36);
    s.root = r[40];
    s.correction = int8_t(r[41]);
    uint16_t type = u16(r, 44);
    // A ROM sample keeps no data, so its regions play nothing.
    if (type & 0x8000) s.end = s.start;  // ROM samples are not present in the file
  }
  out.sample_headers = int(sample_n);

  out.presets.clear();
  out.presets.reserve(preset_n);
  Zone pglobal, plocal, iglobal, ilocal;
  for (size_t p = 0; p < preset_n; ++p) {
    ByteSpan r = phdr.at(p), rn = phdr.at(p + 1);
    SfPreset preset;
    const char* name = reinterpret_cast<const char*>(r.data());
    preset.name.assign(name, strnlen(name, 20));
    preset.program = u16(r, 20);
    preset.bank = u16(r, 22);
    // A preset's bags run up to the next preset's first bag; b1 is capped at pbag.count() - 1 so
    // pbag.at(b + 1) stays in the table.
    size_t b0 = u16(r, 24), b1 = std::min<size_t>(u16(rn, 24), pbag.count() - 1);
    pglobal.clear(false);
    for (size_t b = b0; b < b1; ++b) {
      plocal.clear(false);
      size_t g0 = u16(pbag.at(b), 0), g1 = u16(pbag.at(b + 1), 0);
      if (!read_zone(pgen, g0, g1, kInstrument, inst_n, true, plocal)) continue;
      // A zone without an instrument replaces the preset global zone, which then applies only to
      // the zones after it.
      if (plocal.link < 0) {
        pglobal = plocal;
        continue;
      }
      Zone pz = merged(pglobal, plocal);
      // The instrument's zones.
      size_t i = size_t(pz.link);
      // read_zone has kept i below inst_n, so inst.at(i + 1) exists; the same cap as for preset
      // bags applies.
      size_t ib0 = u16(inst.at(i), 20), ib1 = std::min<size_t>(u16(inst.at(i + 1), 20), ibag.count() - 1);
      // The instrument global zone starts from defaults at each visit and global zones merge onto
      // it, unlike the preset level, where a global zone replaces the last.
      iglobal.clear(true);
      for (size_t ib = ib0; ib < ib1; ++ib) {
        ilocal.clear(false);
        size_t ig0 = u16(ibag.at(ib), 0), ig1 = u16(ibag.at(ib + 1), 0);
        if (!read_zone(igen, ig0, ig1, kSampleId, sample_n, false, ilocal)) continue;
        if (ilocal.link < 0) {
          iglobal = merged(iglobal, ilocal);
          iglobal.link = -1;
          continue;
        }
        Zone iz = merged(iglobal, ilocal);
        SfRegion region;
        // read_zone has kept iz.link below sample_n.
        if (build_region(pz, iz, samples[size_t(iz.link)], region)) preset.regions.push_back(region);
      }
    }
    out.presets.push_back(std::move(preset));
  }
  return !out.presets.empty();
}

}  // namespace tessel3
