#include "core/rune/music_decoder.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>

namespace tessel3 {

struct AudioDecoder {
  SNDFILE* file = nullptr;
  int fd = -1;  // ours: libsndfile is told not to close it
};

void AudioDecoderDelete::operator()(AudioDecoder* d) const noexcept {
  if (!d) return;
  if (d->file) sf_close(d->file);
  if (d->fd >= 0) ::close(d->fd);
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

// The conversion of resample_to_stereo, shared with the music stream so that
// a streamed play is bit for bit the conversion of its whole sound.
uint64_t resampled_frames(uint64_t frames, uint32_t s, uint32_t d) {
  return std::max<uint64_t>(uint64_t(d) * frames / std::max<uint32_t>(s, 1), 1);
}
double resample_step(uint32_t s, uint32_t d) { return double(s) / double(std::max<uint32_t>(d, 1)); }
int16_t interpolate(int16_t a, int16_t b, float t) {
  const float v = std::round(float(int32_t(b) - int32_t(a)) * t + float(a));
  return int16_t(std::clamp(v, -32768.0f, 32767.0f));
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
  const uint64_t n = resampled_frames(frames, s, d);
  const double step = resample_step(s, d);
  const size_t right = c > 1 ? 1 : 0;
  out.reserve(size_t(n));
  for (uint64_t i = 0; i < n; ++i) {
    const double pos = double(i) * step;
    const size_t k = std::min<size_t>(size_t(pos), frames - 1);
    const size_t k2 = std::min(k + 1, frames - 1);
    const float t = float(pos - double(k));
    out.push_back(pack(interpolate(samples[k * c], samples[k2 * c], t),
                       interpolate(samples[k * c + right], samples[k2 * c + right], t)));
  }
  return out;
}


// ---- Music streams ----

namespace {

// Stream files open the way game files do: read-only without blocking, and
// only a regular file is kept, so a folder, FIFO or device named by a
// playlist gives no stream instead of stalling or feeding endless bytes.
struct OpenedDecoder {
  std::unique_ptr<AudioDecoder, AudioDecoderDelete> decoder;
  uint32_t rate = 0;
  uint16_t channels = 0;
};

std::optional<OpenedDecoder> open_audio_stream(const std::string& path, StreamFailure* failure = nullptr) {
  auto fail = [failure](StreamFailure why) -> std::optional<OpenedDecoder> {
    if (failure) *failure = why;
    return std::nullopt;
  };
  if (path.empty()) return fail(StreamFailure::unreadable);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(StreamFailure::unreadable);
  std::unique_ptr<AudioDecoder, AudioDecoderDelete> d(new AudioDecoder);
  d->fd = fd;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail(StreamFailure::unreadable);
  // The format is probed from the content; no name hint is needed.
  SF_INFO info{};
  d->file = sf_open_fd(fd, SFM_READ, &info, 0);
  if (!d->file) return fail(StreamFailure::undecodable);
  OpenedDecoder out;
  out.rate = info.samplerate > 0 ? uint32_t(info.samplerate) : (info.samplerate == 0 ? 44100 : 1);
  out.channels = uint16_t(std::clamp(info.channels, 1, 65535));
  if (out.rate < kMinDecodedRate) return fail(StreamFailure::undecodable);
  out.decoder = std::move(d);
  return out;
}

// Window room: one read plus the frames a read may have to keep, which is at
// most one output step (source frames per output frame) and a few more.
constexpr uint64_t kMaxStreamStep = uint64_t(1) << 16;
size_t window_capacity(uint32_t s, uint32_t d) {
  const uint64_t step = (uint64_t(s) + d - 1) / std::max<uint32_t>(d, 1);
  return kStreamPacketFrames + size_t(step) + 4;
}

// Sizes the buffers for the decoder's rate and channel count; false when the
// rate is too far above the output rate for a bounded window.
bool size_buffers(MusicStream& s) {
  if (uint64_t(s.source_rate) > kMaxStreamStep * s.output_rate) return false;
  s.decode_buffer.assign(kStreamPacketFrames * s.channels, 0);
  s.window.assign(2 * window_capacity(s.source_rate, s.output_rate), 0);
  return true;
}

void begin_play(MusicStream& s) {
  s.window_first = 0;
  s.window_frames = 0;
  s.decoded_frames = 0;
  s.position = 0;
  s.play_decoded = false;
}

// Back to the start of the file: a seek, or the file opened again from its
// path when the seek fails.
bool restart_audio_stream(MusicStream& s) {
  if (sf_seek(s.decoder_state->file, 0, SEEK_SET) == 0) {
    begin_play(s);
    return true;
  }
  auto reopened = open_audio_stream(s.path);
  if (!reopened) return false;
  s.decoder_state = std::move(reopened->decoder);
  const bool same = reopened->rate == s.source_rate && reopened->channels == s.channels;
  s.source_rate = reopened->rate;
  s.channels = reopened->channels;
  if (!same && !size_buffers(s)) return false;
  begin_play(s);
  return true;
}

// One read of up to kStreamPacketFrames frames into the window. Frames before
// `needed` are no longer used and are dropped first; the last decoded frame is
// always kept, since the play's final frames repeat it. A read that yields
// nothing (end of file, a read error or a damaged region) ends the play.
void decode_audio_packet(MusicStream& s, uint64_t needed) {
  if (s.window_frames > 0) {
    const uint64_t last = s.window_first + s.window_frames - 1;
    const uint64_t keep_from = std::min(std::max(needed, s.window_first), last);
    const size_t drop = size_t(keep_from - s.window_first);
    if (drop > 0) {
      std::memmove(s.window.data(), s.window.data() + 2 * drop, (s.window_frames - drop) * 2 * sizeof(int16_t));
      s.window_frames -= drop;
      s.window_first = keep_from;
    }
  } else {
    s.window_first = s.decoded_frames;
  }
  const size_t room = s.window.size() / 2 - s.window_frames;
  const size_t want = std::min(kStreamPacketFrames, room);
  if (want == 0) {  // cannot happen with the window's size; ends the play safely
    s.play_decoded = true;
    return;
  }
  const sf_count_t got = sf_readf_short(s.decoder_state->file, s.decode_buffer.data(), sf_count_t(want));
  if (got <= 0) {
    s.play_decoded = true;
    return;
  }
  const size_t c = s.channels;
  const size_t right = c > 1 ? 1 : 0;
  int16_t* w = s.window.data() + 2 * s.window_frames;
  const int16_t* in = s.decode_buffer.data();
  for (sf_count_t f = 0; f < got; ++f, in += c, w += 2) {
    w[0] = in[0];
    w[1] = in[right];
  }
  s.window_frames += size_t(got);
  s.decoded_frames += uint64_t(got);
}

// The end of a play: the count goes down, the stream restarts or ends.
void end_play(MusicStream& s) {
  if (s.decoded_frames == 0) {
    // A play without a frame (a header without audio, or nothing after a
    // restart) would restart forever on the audio thread: the stream ends.
    s.ended = true;
    return;
  }
  if (s.plays_left != 0) {
    if (--s.plays_left == 0) {
      s.ended = true;
      return;
    }
  }
  if (!restart_audio_stream(s)) s.ended = true;
}

uint32_t window_frame(const MusicStream& s, uint64_t k) {
  const int16_t* p = s.window.data() + 2 * size_t(k - s.window_first);
  return uint32_t(uint16_t(p[0])) | (uint32_t(uint16_t(p[1])) << 16);
}

uint32_t interpolated_frame(const MusicStream& s, uint64_t k, uint64_t k2, float t) {
  const int16_t* a = s.window.data() + 2 * size_t(k - s.window_first);
  const int16_t* b = s.window.data() + 2 * size_t(k2 - s.window_first);
  return uint32_t(uint16_t(interpolate(a[0], b[0], t))) | (uint32_t(uint16_t(interpolate(a[1], b[1], t))) << 16);
}

// The next output frame, decoding as needed; false once the stream has ended.
bool next_frame(MusicStream& s, uint32_t& frame) {
  const uint32_t src = s.source_rate, dst = s.output_rate;
  for (;;) {
    if (s.ended) return false;
    const uint64_t i = s.position;
    if (src == dst) {
      if (i < s.decoded_frames) {
        frame = window_frame(s, i);
        ++s.position;
        return true;
      }
      if (!s.play_decoded) {
        decode_audio_packet(s, i);
        continue;
      }
      end_play(s);
      continue;
    }
    const double pos = double(i) * resample_step(src, dst);
    const uint64_t k = uint64_t(pos);
    if (s.play_decoded) {
      // The whole play is known: its frame count decides its length, and the
      // last frames repeat the final one.
      const uint64_t total = s.decoded_frames;
      if (total > 0 && i < resampled_frames(total, src, dst)) {
        const uint64_t kc = std::min(k, total - 1);
        const uint64_t k2 = std::min(kc + 1, total - 1);
        frame = interpolated_frame(s, kc, k2, float(pos - double(kc)));
        ++s.position;
        return true;
      }
      end_play(s);
      continue;
    }
    // Before the end, frame i needs source frames k and k + 1, and enough
    // frames to know the play is longer than i frames: d x F >= (i + 1) x s.
    if (k + 2 <= s.decoded_frames && uint64_t(dst) * s.decoded_frames >= (i + 1) * uint64_t(src)) {
      frame = interpolated_frame(s, k, k + 1, float(pos - double(k)));
      ++s.position;
      return true;
    }
    decode_audio_packet(s, k);
  }
}

}  // namespace

std::unique_ptr<MusicStream> music_stream_new(const std::string& path, int32_t count, uint32_t rate,
                                              StreamFailure* failure) {
  if (failure) *failure = StreamFailure::none;
  auto opened = open_audio_stream(path, failure);
  if (!opened) return nullptr;
  auto s = std::make_unique<MusicStream>();
  s->decoder_state = std::move(opened->decoder);
  s->path = path;
  s->source_rate = opened->rate;
  s->channels = opened->channels;
  s->track_id = 0;
  s->plays_left = count > 0 ? uint32_t(count) : 0;
  s->output_rate = rate == 0 ? 1 : rate;
  if (!size_buffers(*s)) {
    if (failure) *failure = StreamFailure::undecodable;
    return nullptr;
  }
  begin_play(*s);
  return s;
}

void music_stream_mix(MusicStream& stream, int16_t* out, size_t m) {
  if (!stream.active) return;
  const size_t frames = m / 2;
  for (size_t f = 0; f < frames; ++f) {
    uint32_t frame;
    if (!next_frame(stream, frame)) {
      stream.active = false;
      return;
    }
    out[2 * f] = int16_t(std::clamp(int32_t(out[2 * f]) + int16_t(uint16_t(frame & 0xFFFF)), -32768, 32767));
    out[2 * f + 1] = int16_t(std::clamp(int32_t(out[2 * f + 1]) + int16_t(uint16_t(frame >> 16)), -32768, 32767));
  }
}

}  // namespace tessel3
