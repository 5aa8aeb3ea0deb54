#include "core/rune/music_decoder.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessel3 {

struct AudioDecoder {
  SNDFILE* file = nullptr;
};

void AudioDecoderDelete::operator()(AudioDecoder* d) const noexcept {
  if (!d) return;
  if (d->file) sf_close(d->file);
  delete d;
}

namespace {

uint16_t le16(ByteSpan b, uint64_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
uint32_t le32(ByteSpan b, uint64_t at) {
  return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}

bool within_limits(const DecodedSound& s) {
  if (s.samples.empty() || s.rate < kMinDecodedRate) return false;
  return s.samples.size() / std::max<uint16_t>(s.channels, 1) <= kMaxDecodedFrames;
}

// PCM and float samples of a "data" chunk; empty for an encoding we leave to
// the general decoder.
std::vector<int16_t> convert_pcm(ByteSpan data, uint16_t tag, uint16_t bits) {
  std::vector<int16_t> out;
  if (tag == 1 && bits == 8) {
    out.reserve(data.size());
    for (uint8_t b : data) out.push_back(int16_t(uint16_t((uint16_t(b) << 8) ^ 0x8000)));
  } else if (tag == 1 && (bits == 16 || bits == 24 || bits == 32)) {
    const size_t width = bits / 8;
    out.reserve(data.size() / width);
    for (size_t at = 0; at + width <= data.size(); at += width)
      out.push_back(int16_t(le16(data, at + width - 2)));
  } else if (tag == 3 && bits == 32) {
    out.reserve(data.size() / 4);
    for (size_t at = 0; at + 4 <= data.size(); at += 4) {
      const uint32_t word = le32(data, at);
      float f;
      std::memcpy(&f, &word, 4);
      float v = f * 32767.0f;
      if (std::isnan(v)) v = 0.0f;
      v = std::clamp(v, -32768.0f, 32767.0f);
      out.push_back(int16_t(std::trunc(v)));
    }
  }
  return out;
}

// The RIFF chunk walk. Offsets are 64-bit: a chunk size near 2^32 must end
// the walk, not wrap it back to an earlier offset.
std::optional<DecodedSound> decode_direct(ByteSpan b) {
  if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    return std::nullopt;
  uint16_t tag = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  const uint64_t size = b.size();
  uint64_t pos = 12;
  while (pos + 8 <= size) {
    const uint32_t chunk = le32(b, pos + 4);
    const uint64_t start = pos + 8;
    const uint64_t end = std::min<uint64_t>(start + chunk, size);
    if (std::memcmp(b.data() + pos, "fmt ", 4) == 0 && end - start >= 16) {
      tag = le16(b, start);
      channels = le16(b, start + 2);
      rate = le32(b, start + 4);
      bits = le16(b, start + 14);
    } else if (std::memcmp(b.data() + pos, "data", 4) == 0) {
      if (channels == 0 || rate == 0) return std::nullopt;
      DecodedSound s;
      s.samples = convert_pcm(b.subspan(size_t(start), size_t(end - start)), tag, bits);
      if (s.samples.empty()) return std::nullopt;
      s.rate = rate;
      s.channels = channels;
      return s;
    }
    pos = start + uint64_t(chunk) + (chunk & 1);
  }
  return std::nullopt;
}

// libsndfile reads the bytes in place through these callbacks.
struct MemoryFile {
  ByteSpan bytes;
  sf_count_t pos = 0;
};

sf_count_t mem_length(void* user) { return sf_count_t(static_cast<MemoryFile*>(user)->bytes.size()); }
sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
  auto* m = static_cast<MemoryFile*>(user);
  const sf_count_t size = sf_count_t(m->bytes.size());
  sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : size;
  sf_count_t target = base + offset;
  if (target < 0 || target > size) return -1;
  m->pos = target;
  return m->pos;
}
sf_count_t mem_read(void* ptr, sf_count_t count, void* user) {
  auto* m = static_cast<MemoryFile*>(user);
  const sf_count_t size = sf_count_t(m->bytes.size());
  if (count <= 0 || m->pos >= size) return 0;
  const sf_count_t n = std::min(count, size - m->pos);
  std::memcpy(ptr, m->bytes.data() + m->pos, size_t(n));
  m->pos += n;
  return n;
}
sf_count_t mem_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t mem_tell(void* user) { return static_cast<MemoryFile*>(user)->pos; }

// A WAVE file whose "fmt " chunk comes after its "data" chunk, rewritten
// with "fmt " first (the order the platform decoder reads); empty when the
// bytes are not such a file.
Bytes reorder_wave(ByteSpan b) {
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    return {};
  std::optional<ByteSpan> fmt, data;
  const uint64_t size = b.size();
  for (uint64_t pos = 12; pos + 8 <= size;) {
    const uint32_t chunk = le32(b, pos + 4);
    const uint64_t start = pos + 8;
    const uint64_t end = std::min<uint64_t>(start + chunk, size);
    ByteSpan body = b.subspan(size_t(start), size_t(end - start));
    if (!fmt && std::memcmp(b.data() + pos, "fmt ", 4) == 0) fmt = body;
    if (!data && std::memcmp(b.data() + pos, "data", 4) == 0) {
      if (fmt) return {};  // already in order: nothing to mend
      data = body;
    }
    pos = start + uint64_t(chunk) + (chunk & 1);
  }
  if (!fmt || !data) return {};
  Bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  auto chunk = [&](const char* id, ByteSpan body) {
    out.insert(out.end(), id, id + 4);
    put_u32_le(out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() & 1) out.push_back(0);
  };
  chunk("fmt ", *fmt);
  chunk("data", *data);
  const uint32_t riff = uint32_t(out.size() - 8);
  for (int i = 0; i < 4; ++i) out[4 + size_t(i)] = uint8_t(riff >> (8 * i));
  return out;
}

std::optional<DecodedSound> decode_general(ByteSpan bytes) {
  if (bytes.empty()) return std::nullopt;
  MemoryFile mem{bytes, 0};
  SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
  SF_INFO info{};
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &mem);
  if (!file) {
    const Bytes reordered = reorder_wave(bytes);
    if (reordered.empty()) return std::nullopt;
    return decode_general(reordered);
  }
  DecodedSound s;
  s.rate = info.samplerate > 0 ? uint32_t(info.samplerate) : (info.samplerate == 0 ? 44100 : 1);
  s.channels = uint16_t(std::clamp(info.channels, 1, 65535));
  if (s.rate >= kMinDecodedRate) {
    constexpr sf_count_t kChunkFrames = 4096;
    std::vector<int16_t> buffer(size_t(kChunkFrames) * s.channels);
    uint64_t frames = 0;
    for (;;) {
      const sf_count_t got = sf_readf_short(file, buffer.data(), kChunkFrames);
      if (got <= 0) break;
      frames += uint64_t(got);
      if (frames > kMaxDecodedFrames) {
        s.samples.clear();
        break;
      }
      s.samples.insert(s.samples.end(), buffer.begin(), buffer.begin() + ptrdiff_t(size_t(got) * s.channels));
    }
  }
  sf_close(file);
  if (!within_limits(s)) return std::nullopt;
  return s;
}

}  // namespace

std::optional<DecodedSound> decode_wav_bytes(ByteSpan bytes) {
  if (auto direct = decode_direct(bytes)) {
    if (!within_limits(*direct)) return std::nullopt;
    return direct;
  }
  return decode_general(bytes);
}

std::vector<uint32_t> resample_to_stereo(const std::vector<int16_t>& samples, uint32_t s, uint16_t channels,
                                         uint32_t d) {
  return resample_to_stereo(samples.data(), samples.size(), s, channels, d);
}

std::vector<uint32_t> resample_to_stereo(const int16_t* samples, size_t count, uint32_t s, uint16_t channels,
                                         uint32_t d) {
  const size_t c = std::max<uint16_t>(channels, 1);
  if (count < c) return {};
  const size_t frames = count / c;
  auto pack = [](int16_t l, int16_t r) { return uint32_t(uint16_t(l)) | (uint32_t(uint16_t(r)) << 16); };
  std::vector<uint32_t> out;
  if (s == d) {
    out.reserve(frames);
    for (size_t k = 0; k < frames; ++k) {
      const int16_t l = samples[k * c];
      out.push_back(pack(l, c == 1 ? l : samples[k * c + 1]));
    }
    return out;
  }
  const uint64_t n = std::max<uint64_t>(uint64_t(d) * frames / std::max<uint32_t>(s, 1), 1);
  const double step = double(s) / double(std::max<uint32_t>(d, 1));
  const size_t right = c > 1 ? 1 : 0;
  auto side = [&](size_t k, size_t k2, size_t ch, float t) {
    const int32_t a = samples[k * c + ch];
    const int32_t b = samples[k2 * c + ch];
    const float v = std::round(float(b - a) * t + float(a));
    return int16_t(std::clamp(v, -32768.0f, 32767.0f));
  };
  out.reserve(size_t(n));
  for (uint64_t i = 0; i < n; ++i) {
    const double pos = double(i) * step;
    const size_t k = std::min<size_t>(size_t(pos), frames - 1);
    const size_t k2 = std::min(k + 1, frames - 1);
    const float t = float(pos - double(k));
    out.push_back(pack(side(k, k2, 0, t), side(k, k2, right, t)));
  }
  return out;
}

// File streams are not decoded yet: no stream is made, so the "CD" device
// falls back to the other players.
std::unique_ptr<MusicStream> music_stream_new(const std::string&, int32_t, uint32_t) { return nullptr; }

void music_stream_mix(MusicStream& stream, int16_t*, size_t) {
  if (!stream.active) return;
}

}  // namespace tessel3
