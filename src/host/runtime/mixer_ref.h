// The sound types the runtime passes between the engine and the host's
// audio thread: the published mixer and the synthesizer maker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace tessel3 {

// PLACEHOLDER until the mixer module is merged: an opaque reference.
using MixerRef = std::shared_ptr<void>;
class SoftSynth {
 public:
  virtual ~SoftSynth() = default;
};
using SoftSynthSource = std::function<std::unique_ptr<SoftSynth>(uint32_t)>;

}  // namespace tessel3
