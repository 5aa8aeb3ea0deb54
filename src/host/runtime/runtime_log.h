// The per-instance log (text tail, ring of recent warnings and errors,
// counters, last error, host callback), the per-thread last error, and the two
// helpers that hand text to C callers.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace tessel3 {

// The host's log callback: user data, level 0..3, NUL-terminated text.
using RuntimeLogCallback = void (*)(void* user, int32_t level, const char* text);

inline constexpr size_t kLogTextBytes = 32768;
inline constexpr size_t kLogRecentEntries = 64;
inline constexpr size_t kLogRecentMessageBytes = 504;

// Levels: 0 engine text output, 1 runtime notices, 2 engine warnings and
// notices, 3 errors.
class RuntimeLog {
 public:
  RuntimeLog(RuntimeLogCallback callback = nullptr, void* user_data = nullptr)
      : callback_(callback), user_data_(user_data) {}

  void log(int32_t level, std::string_view text);
  std::string last_error() const;
  std::string text_log() const;
  std::deque<std::string> recent() const;
  uint64_t warnings() const { return warnings_.load(std::memory_order_relaxed); }
  uint64_t errors() const { return errors_.load(std::memory_order_relaxed); }

 private:
  mutable std::mutex text_mutex_;
  std::string text_log_;
  mutable std::mutex error_mutex_;
  std::string last_error_text_;
  RuntimeLogCallback callback_;
  void* user_data_;
  mutable std::mutex recent_mutex_;
  std::deque<std::string> recent_;
  std::atomic<uint64_t> warnings_{0};
  std::atomic<uint64_t> errors_{0};
};

inline void runtime_log(RuntimeLog& log, int32_t level, std::string_view text) { log.log(level, text); }
inline std::string runtime_log_last_error(const RuntimeLog& log) { return log.last_error(); }

// Text with every NUL byte turned into a space.
std::string cstring_lossy(std::string_view text);
// Copies text and a NUL when out is given and the text is shorter than
// capacity: 1; otherwise -2 and nothing written.
int32_t copy_to_c_buffer(char* out, size_t capacity, std::string_view text);

// The calling thread's last error; the pointer stays valid until the same
// thread sets a new one.
void set_last_error(std::string_view text);
const char* thread_last_error();

// The longest prefix of at most max_bytes bytes that ends on a UTF-8
// character boundary.
size_t utf8_cut(std::string_view text, size_t max_bytes);

}  // namespace tessel3
