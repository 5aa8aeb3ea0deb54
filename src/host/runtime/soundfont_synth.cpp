#include "host/runtime/soundfont_synth.h"

namespace tessel3 {

SoundFontFactorySlot& soundfont_factory_slot() {
  static SoundFontFactorySlot slot;
  return slot;
}

}  // namespace tessel3
