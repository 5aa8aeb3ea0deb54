// What each demo kind must show when qtessel3 runs it through the plug-in:
// the scripted input, shots with pixels worked out from the fixture data,
// windows of the mixed audio, the save files and the printed text. The
// end-to-end test (e2e_test.cpp) runs every entry; the entries are written
// beside the demo folders they describe (tests/fixtures/demo_*.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

// One pixel of a shot, as RGBA read back from the PNG (alpha is 255).
struct Pixel {
  int x = 0;
  int y = 0;
  uint8_t r = 0, g = 0, b = 0;
};

// The frame shown at virtual time `at_ms` (qtessel3 --shot), its size and
// the pixels that must hold.
struct Shot {
  uint32_t at_ms = 0;
  std::string what;  // what the shot shows, for failure messages
  int width = 640;
  int height = 400;
  std::vector<Pixel> pixels;
};

// What must be loudest in a window of audio.wav.
enum class Sound {
  Fm,       // the FM piece: strongest line at `hz` within 0.5 %
  Midi,     // the same piece through the SoundFont: at `hz` within 5 cents
  Cd,       // the CD track: at `hz` (1,000 Hz) within 0.5 %
  Effect,   // the PCM effect: a line at `hz` (2,000 Hz) within 0.5 %
  Silence,  // below -60 dBFS
};

struct WavWindow {
  uint32_t from_ms = 0;
  uint32_t to_ms = 0;
  Sound sound = Sound::Silence;
  double hz = 0.0;
};

// A byte range of a save file that must hold the given bytes (a header, a
// page or address word, a variable).
struct SaveBytes {
  size_t offset = 0;
  std::vector<uint8_t> bytes;
};

// One file the run leaves in the save folder (a path relative to it).
struct SaveFile {
  std::string name;
  size_t size = 0;
  std::vector<SaveBytes> bytes;
  // The "kind" the save-inspection slot answers for these bytes, or empty
  // when the file is not one of the kinds it recognises.
  std::string inspect_kind;
};

struct DemoExpect {
  std::string kind;               // make_demo_game --kind
  // qtessel3's script: --ms, --press, --click, --command, --answer and --shot
  // options (--out, --audio, --state and the folder are added by the test).
  std::vector<std::string> args;
  std::vector<Shot> shots;        // each at_ms also appears as --shot in args
  std::vector<WavWindow> wav;
  std::vector<SaveFile> saves;
  // Lines that text.log holds, in this order (other lines may come between).
  std::vector<std::string> text;
  // Substrings of "warning" event bodies this kind may show; any other
  // warning fails the run.
  std::vector<std::string> allowed_warnings;
  // F7 presses in the script: one "bgm_device_changed" event each.
  int device_changes = 0;
};

// Every kind's entry, in the order make_demo_game lists the kinds.
const std::vector<DemoExpect>& demo_expectations();
const DemoExpect* demo_expect(const std::string& kind);

// The entries, one function per kind (tests/e2e/demo_expect.cpp).
DemoExpect expect_tes1();
DemoExpect expect_tes2();
DemoExpect expect_tes3();
DemoExpect expect_tarlow_vesk();
DemoExpect expect_brisk4();
DemoExpect expect_kovent2();
DemoExpect expect_fervane2();

}  // namespace e2e
