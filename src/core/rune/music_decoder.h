// Decoding of audio bytes and files into 16-bit samples, and the conversion
// to stereo frames at the mixer's rate. This module is the only user of the
// platform audio decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace tessel3 {

// Decoded sound: rate (Hz), channel count and interleaved samples.
struct DecodedSound {
  uint32_t rate = 0;
  uint16_t channels = 0;
  std::vector<int16_t> samples;
};

// Limits on decoded sound: archive bytes must not make the engine allocate
// without bound, and below this rate no effect is meaningful.
inline constexpr uint32_t kMinDecodedRate = 1000;
inline constexpr uint64_t kMaxDecodedFrames = uint64_t(1) << 24;

// A WAVE file in memory: PCM 8/16/24/32-bit and 32-bit float directly, other
// encodings (ADPCM, A-law, mu-law ...) through the platform decoder. Nothing
// when neither yields a sample, or the sound is below kMinDecodedRate or
// longer than kMaxDecodedFrames.
std::optional<DecodedSound> decode_wav_bytes(ByteSpan bytes);

// Stereo frames (left in bits 0-15, right in bits 16-31) at rate d.
std::vector<uint32_t> resample_to_stereo(const std::vector<int16_t>& samples, uint32_t s, uint16_t channels,
                                         uint32_t d);
std::vector<uint32_t> resample_to_stereo(const int16_t* samples, size_t count, uint32_t s, uint16_t channels,
                                         uint32_t d);

// Opaque decoder state of a music stream.
struct AudioDecoder;
struct AudioDecoderDelete {
  void operator()(AudioDecoder* d) const noexcept;
};

// Frames of one read of the decoder ("packet").
inline constexpr size_t kStreamPacketFrames = 1024;

// Decoded music from an audio file ("CD" music), looped by its play count.
//
// The frames of one play are exactly resample_to_stereo of that play's whole
// decoded sound taken as one block: output frame i of a play interpolates at
// i x source_rate / output_rate from the play's start, and the last frames
// repeat the final source frame. They are made on demand: the stream keeps
// only the decoded frames still needed (`window`), so its memory is fixed once
// it is opened and a pull never allocates.
struct MusicStream {
  std::unique_ptr<AudioDecoder, AudioDecoderDelete> decoder_state;
  std::string path;
  uint32_t source_rate = 0;
  uint16_t channels = 0;
  uint32_t track_id = 0;
  // One read's interleaved samples: kStreamPacketFrames x channels.
  std::vector<int16_t> decode_buffer;
  // Decoded frames of this play as (left, right) pairs, frame numbers
  // window_first .. window_first + window_frames - 1; capacity fixed at open.
  std::vector<int16_t> window;
  uint64_t window_first = 0;
  size_t window_frames = 0;
  uint64_t decoded_frames = 0;  // frames of this play decoded so far
  uint64_t position = 0;        // output frames of this play made so far
  bool play_decoded = false;    // the decoder has no more frames for this play
  uint32_t plays_left = 0;      // 0 endless
  uint32_t output_rate = 1;
  bool ended = false;
  bool active = true;
};

// Why music_stream_new gave no stream: the file could not be opened as a
// regular file (it may appear or change later), or the decoder refused what
// it read (a damaged or unsupported file, which stays so).
enum class StreamFailure : uint8_t { none, unreadable, undecodable };

// A stream over the file at path, or nothing when it is not a regular file,
// cannot be probed and opened by the decoder, or its rate is below
// kMinDecodedRate; `failure`, when given, receives the reason. Runs on the
// worker: it opens and probes the file.
std::unique_ptr<MusicStream> music_stream_new(const std::string& path, int32_t count, uint32_t rate,
                                              StreamFailure* failure = nullptr);
// Adds up to m / 2 frames into out with saturation (audio thread, under lock).
void music_stream_mix(MusicStream& stream, int16_t* out, size_t m);

}  // namespace tessel3
