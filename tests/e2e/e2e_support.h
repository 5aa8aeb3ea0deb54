// What the end-to-end tests need around one run of qtessel3: starting a
// program with a chosen standard input and a deadline, a byte-exact picture
// of a folder, the lines qtessel3 printed, the WAV it wrote, and the save
// inspection of the plug-in reached through dlopen like any host reaches it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// The built programs (empty when the build tree has no such target).
const char* qtessel3_path();
const char* make_demo_game_path();
const char* plugin_path();
// True in the ThreadSanitizer tree.
bool tsan_build();

struct ProgramRun {
  bool started = false;
  bool timed_out = false;
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // standard output
  std::string err;  // standard error
  // Bytes of the given standard input that the program left unread.
  size_t stdin_left = 0;
  double seconds = 0;  // wall time
};

// Runs argv[0] (a path, or a name looked up in PATH) with the arguments; a
// program the build made goes through fixtures::built_program_command first.
// Standard input is a pipe holding
// `stdin_bytes` (its writing end closed), standard output and error go to
// files in `scratch_dir`. A program still running after `timeout_ms` is
// killed. `env` entries ("NAME=value") are added to the environment.
ProgramRun run_program(const std::vector<std::string>& argv, const std::string& scratch_dir,
                       const std::string& stdin_bytes = {}, int timeout_ms = 120000,
                       const std::vector<std::string>& env = {});

// Every entry below a folder (links not followed): relative path -> "d",
// "l:" + target, or "f:" + the file's bytes. Two equal pictures mean that
// nothing was added, removed, renamed or rewritten.
using FolderPicture = std::map<std::string, std::string>;
FolderPicture picture_of(const std::string& folder);
// The differences between two pictures, one line each (for messages).
std::string picture_diff(const FolderPicture& before, const FolderPicture& after);
// Relative paths of every file below a folder.
std::vector<std::string> files_below(const std::string& folder);

std::vector<std::string> split_lines(std::string_view text);
// The lines starting with `prefix`.
std::vector<std::string> lines_starting(const std::vector<std::string>& lines, std::string_view prefix);
std::string read_text(const std::string& path);

// A 16-bit PCM WAV file as mono samples in -1..1 (channels averaged).
struct Wav {
  uint32_t rate = 0;
  uint16_t channels = 0;
  std::vector<double> mono;
};
std::optional<Wav> read_wav(const std::string& path);

// Magnitudes of a Hann-windowed, zero-padded spectrum of the samples.
struct Spectrum {
  double bin_hz = 0;
  std::vector<double> mag;
  // Frequency of the strongest bin between lo and hi (parabolic
  // interpolation of the log magnitude), and that bin's magnitude.
  double peak_hz(double lo, double hi, double* magnitude = nullptr) const;
};
Spectrum spectrum_of(const std::vector<double>& x, double rate);

// The plug-in's save inspection (slot 1) on these bytes with the file name
// as option: the document, or nothing when the slot answers 0 (not a save).
// An error text (starting with "error: ") when the plug-in cannot be loaded.
std::optional<std::string> inspect_save(const std::vector<uint8_t>& bytes, const std::string& file_name);

}  // namespace e2e
