// The 4-bit effect formats: "AMSE.DAT" entries (linear nibbles) and the
// logarithmic nibbles some games keep in their music archive.
#pragma once

#include <optional>

#include "core/bytes.h"
#include "core/rune/music_decoder.h"

namespace tessel3 {

// Mono 8,000 Hz from an "AMSE.DAT" entry; nothing when it holds no sample.
std::optional<DecodedSound> decode_nibble_pcm(ByteSpan bytes);

// Mono from a logarithmic entry (optional "MP" header with its rate);
// nothing for an empty or malformed entry, or a rate below 1,000 Hz.
std::optional<DecodedSound> decode_log_nibble_pcm(ByteSpan bytes);

// Whether decoded sound stays within the limits once converted to out_rate:
// at least kMinDecodedRate and at most kMaxDecodedFrames before and after.
bool decoded_sound_fits(const DecodedSound& sound, uint32_t out_rate);

}  // namespace tessel3
