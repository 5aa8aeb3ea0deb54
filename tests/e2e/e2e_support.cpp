/*
 * Runs helper programs with scripted standard input and a time limit, records folder trees so two
 * states can be diffed, splits text, reads WAV audio into mono samples and locates spectral peaks,
 * and calls the plug-in's save-inspection slot. read_text underlies the folder pictures, the
 * captured output and the WAV reader. The plug-in is loaded once, on the first inspection, and
 * that outcome, descriptor or error, is reused for the rest of the process.
 */
#include "e2e/e2e_support.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "fixtures/audio_measure.h"
#include "tessel3_plugin.h"

// The child's environment is built from this list, with entries passed by the caller taking
// precedence by name.
extern char** environ;

namespace e2e {

// These paths and the sanitizer flag are fixed at build time by macros.
const char* qtessel3_path() { return QTESSEL3_PATH; }
const char* make_demo_game_path() { return MAKE_DEMO_GAME_PATH; }
const char* plugin_path() { return TESSEL3_PLUGIN_PATH; }
bool tsan_build() { return TESSEL_E2E_TSAN != 0; }

namespace {

std::string read_fd_file(const std::string& path) { return read_text(path); }

}  // namespace

ProgramRun run_program(const std::vector<std::string>& argv, const std::string& scratch_dir,
                       const std::string& stdin_bytes, int timeout_ms, const std::vector<std::string>& env) {
  ProgramRun run;
  if (argv.empty()) return run;
  static int counter = 0;
  // The pid plus a per-process count names each run's capture files, so that runs sharing a
  // scratch folder do not overwrite each other; the second run in process 4242 writes
  // ".run-4242-2.out".
  const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(++counter);
  const std::string out_path = scratch_dir + "/.run-" + tag + ".out";
  const std::string err_path = scratch_dir + "/.run-" + tag + ".err";

  int in[2];
  // O_CLOEXEC keeps both pipe ends out of the child; only the dup2 onto descriptor 0 reaches it,
  // because dup2 does not carry the flag over.
  if (::pipe2(in, O_CLOEXEC) != 0) return run;
  // The input fits the pipe's buffer (tests give a few bytes), so the write
  // cannot block; closing the writing end lets a reader see its end.
  if (!stdin_bytes.empty() && ::write(in[1], stdin_bytes.data(), stdin_bytes.size()) != ssize_t(stdin_bytes.size())) {
    ::close(in[0]);
    ::close(in[1]);
    return run;
  }
  ::close(in[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  // Output goes to files rather than pipes, so the parent never has to drain them while it polls.
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

  std::vector<std::string> env_text;
  // An inherited entry is dropped when any entry in env has the same name; with env {"LANG=C"},
  // the inherited LANG is replaced and the new entry is appended after the others.
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& x) {
      return x.substr(0, x.find('=')) == name;
    });
    if (!replaced) env_text.push_back(entry);
  }
  env_text.insert(env_text.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  // The arguments are copied because exec-style calls take non-const char pointers, and the copy
  // stays alive until the spawn.
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ::close(in[0]);
    return run;
  }
  run.started = true;
  int status = 0;
  // Polling with WNOHANG every 5 ms lets the timeout be enforced; waitpid returns 0 while the
  // child is still running.
  for (;;) {
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0) {
      status = -1;
      break;
    }
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeout_ms)) {
      // After SIGKILL, the blocking waitpid reaps the child so that status holds its end.
      run.timed_out = true;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A signal death is reported the way shells do, as 128 plus the signal number, so SIGKILL gives
  // 137.
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) run.status = 128 + WTERMSIG(status);
  int left = 0;
  // FIONREAD on the read end counts the bytes of input the child never consumed.
  if (::ioctl(in[0], FIONREAD, &left) == 0 && left > 0) run.stdin_left = size_t(left);
  ::close(in[0]);
  run.out = read_fd_file(out_path);
  run.err = read_fd_file(err_path);
  ::unlink(out_path.c_str());
  ::unlink(err_path.c_str());
  return run;
}

namespace {

// Walks the tree recursively with lstat, so links are recorded and never followed. Keys are paths
// relative to root; values are "d" for a directory, "l:" plus the target for a link and "f:" plus
// the contents otherwise. Entries that lstat cannot read are skipped, and names are gathered first
// so the directory is closed before recursing.
void picture_into(const std::string& root, const std::string& rel, FolderPicture& pic) {
  const std::string dir = rel.empty() ? root : root + "/" + rel;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  for (const std::string& name : names) {
    const std::string r = rel.empty() ? name : rel + "/" + name;
    const std::string full = root + "/" + r;
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      pic[r] = std::string(1, 'd');
      picture_into(root, r, pic);
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = ::readlink(full.c_str(), target, sizeof target);
      // readlink does not add a terminator, so only n bytes are taken; a failed readlink records
      // just "l:".
      pic[r] = "l:" + std::string(target, n > 0 ? size_t(n) : 0);
    } else {
      pic[r] = "f:" + read_text(full);
    }
  }
}

}  // namespace

FolderPicture picture_of(const std::string& folder) {
  FolderPicture pic;
  picture_into(folder, "", pic);
  return pic;
}

std::string picture_diff(const FolderPicture& before, const FolderPicture& after) {
  std::string text;
  // Walking before finds removed and changed paths, and walking after finds added ones; equal
  // pictures give an empty string.
  for (const auto& [path, what] : before) {
    const auto it = after.find(path);
    if (it == after.end()) text += "removed: " + path + "\n";
    else if (it->second != what) text += "changed: " + path + "\n";
  }
  for (const auto& [path, what] : after) {
    if (!before.count(path)) text += "added: " + path + "\n";
  }
  return text;
}

std::vector<std::string> files_below(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& [path, what] : picture_of(folder)) {
    // Only regular files and other non-link, non-directory entries carry the "f:" tag, so
    // directories and links are left out.
    if (what.rfind("f:", 0) == 0) files.push_back(path);
  }
  return files;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  // A trailing newline adds no empty last line, and one '\r' is stripped from each line:
  // "a\r\nb\n" gives {"a","b"}, and "\n\n" gives {"",""}.
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(pos, end - pos));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    pos = end + 1;
  }
  return lines;
}

std::vector<std::string> lines_starting(const std::vector<std::string>& lines, std::string_view prefix) {
  std::vector<std::string> found;
  for (const std::string& l : lines)
    if (l.rfind(prefix, 0) == 0) found.push_back(l);
  return found;
}

std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A missing or unreadable file reads as empty, the same as an empty file.
  if (!f) return {};
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::optional<Wav> read_wav(const std::string& path) {
  const std::string b = read_text(path);
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
  };
  auto u16 = [&](size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); };
  // Chunks are scanned in order; the data chunk is accepted only if a PCM fmt chunk (format 1)
  // with 16-bit samples came before it.
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return std::nullopt;
  Wav wav;
  uint16_t bits = 0;
  size_t pos = 12;
  while (pos + 8 <= b.size()) {
    const std::string id = b.substr(pos, 4);
    const size_t size = u32(pos + 4);
    const size_t body = pos + 8;
    // A chunk whose declared size runs past the end of the file is clamped to the bytes actually
    // present.
    const size_t avail = std::min(size, b.size() - body);
    if (id == "fmt " && avail >= 16) {
      if (u16(body) != 1) return std::nullopt;
      wav.channels = u16(body + 2);
      wav.rate = u32(body + 4);
      bits = u16(body + 14);
    } else if (id == "data") {
      if (bits != 16 || wav.channels == 0) return std::nullopt;
      const size_t frames = avail / (2u * wav.channels);
      wav.mono.resize(frames);
      for (size_t i = 0; i < frames; ++i) {
        double sum = 0;
        for (size_t c = 0; c < wav.channels; ++c) sum += int16_t(u16(body + (i * wav.channels + c) * 2));
        // Channels are averaged and scaled by 32768, so the stereo pair 16384 and -16384 gives
        // 0.0, and full scale gives just under 1.0.
        wav.mono[i] = sum / wav.channels / 32768.0;
      }
      return wav;
    }
    // Chunk bodies are padded to an even length, so an odd size skips one extra byte.
    pos = body + size + (size & 1);
  }
  return std::nullopt;
}

// Searches the bins from lo to hi, leaving out bin 0 and the last bin so that the peak always has
// two neighbours. It then refines the peak with a parabola through the log magnitudes. With log
// values 1, 2 and 0 around bin 100, den is -3 and delta is -1/6, so the estimate moves toward the
// stronger left neighbour.
double Spectrum::peak_hz(double lo, double hi, double* magnitude) const {
  // 0 stands for no peak: too few bins, no bin width, or an empty range.
  if (mag.size() < 3 || bin_hz <= 0) return 0;
  size_t a = std::max<size_t>(1, size_t(lo / bin_hz));
  size_t b = std::min(mag.size() - 2, size_t(hi / bin_hz) + 1);
  if (a > b) return 0;
  size_t best = a;
  for (size_t k = a; k <= b; ++k)
    if (mag[k] > mag[best]) best = k;
  if (magnitude) *magnitude = mag[best];
  const double l = std::log(mag[best - 1] + 1e-300);
  const double c = std::log(mag[best] + 1e-300);
  const double r = std::log(mag[best + 1] + 1e-300);
  const double den = l - 2 * c + r;
  const double delta = den != 0 ? 0.5 * (l - r) / den : 0;
  return (double(best) + delta) * bin_hz;
}

Spectrum spectrum_of(const std::vector<double>& x, double rate) {
  Spectrum s;
  if (x.size() < 2) return s;
  const std::vector<std::complex<double>> a = fixtures::hann_spectrum(x, rate, 8, s.bin_hz);
  // Only the first half of the bins is kept, because for real input the upper half mirrors the
  // lower.
  s.mag.resize(a.size() / 2);
  for (size_t k = 0; k < s.mag.size(); ++k) s.mag[k] = std::abs(a[k]);
  return s;
}

namespace {

// The plug-in stays loaded for the process, as a host keeps it.
const EnginePluginV1* plugin_descriptor(std::string& error) {
  // A failed load is cached as well, so later calls get the same error without another dlopen.
  static const EnginePluginV1* descriptor = nullptr;
  static std::string load_error;
  static bool tried = false;
  if (!tried) {
    tried = true;
    void* lib = ::dlopen(plugin_path(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      load_error = std::string("dlopen: ") + ::dlerror();
    } else {
      using Entry = const EnginePluginV1* (*)();
      auto entry = reinterpret_cast<Entry>(::dlsym(lib, "qv_android_engine_plugin_v1"));
      if (entry) descriptor = entry();
      if (!descriptor) load_error = "no plug-in descriptor";
    }
  }
  error = load_error;
  return descriptor;
}

}  // namespace

// Gives nullopt when the slot answers 0 for an unrecognised file, the slot's text when it answers
// 1, and an "error: " message otherwise. The answer is read from a 64 KiB buffer.
std::optional<std::string> inspect_save(const std::vector<uint8_t>& bytes, const std::string& file_name) {
  std::string error;
  const EnginePluginV1* d = plugin_descriptor(error);
  if (!d) return "error: " + error;
  auto inspect = reinterpret_cast<Tessel3InspectSaveFn>(d->slots[TESSEL3_SLOT_INSPECT_SAVE]);
  if (!inspect) return std::string("error: no inspection slot");
  // The name is passed as a JSON object so that no character of it is taken
  // for JSON syntax.
  std::string options = "{\"file_name\":\"";
  for (char c : file_name) {
    // Quotes and backslashes are escaped, so the name a"b is sent as a\"b.
    if (c == '"' || c == '\\') options += '\\';
    options += c;
  }
  options += "\"}";
  std::vector<char> out(1 << 16);
  const int32_t r = inspect(bytes.data(), bytes.size(), options.c_str(), out.data(), out.size());
  if (r == 0) return std::nullopt;
  if (r != 1) return "error: inspection answered " + std::to_string(r);
  return std::string(out.data());
}

}  // namespace e2e
