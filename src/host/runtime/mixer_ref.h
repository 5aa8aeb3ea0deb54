// The sound types the runtime passes between the engine and the host's
// audio thread: the published mixer and the synthesizer maker.
#pragma once

#include "core/rune/mixer.h"
#include "core/rune/soft_synth.h"

namespace tessel3 {

using MixerRef = SharedMixer;

}  // namespace tessel3
