/*
 * Keeps a per-instance log and hands text to C callers. log() turns NUL bytes into spaces once,
 * updates counters, last error, text tail and recent ring under separate mutexes, then calls the
 * host callback with no lock held. The thread-local last error belongs to no RuntimeLog and only
 * its own thread sets and reads it.
 */
#include "host/runtime/runtime_log.h"

#include <cstring>

namespace tessel3 {

std::string cstring_lossy(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c == '\0') c = ' ';
  }
  return s;
}

int32_t copy_to_c_buffer(char* out, size_t capacity, std::string_view text) {
  const std::string s = cstring_lossy(text);
  // The NUL needs room too: capacity 5 takes at most 4 bytes of text, and capacity 0 always fails.
  if (out == nullptr || s.size() >= capacity) return -2;
  std::memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
  return 1;
}

size_t utf8_cut(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text.size();
  size_t n = max_bytes;
  // Byte n starts the next character unless it is a continuation byte.
  while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

namespace {
thread_local std::string t_last_error;
}  // namespace

void set_last_error(std::string_view text) { t_last_error = cstring_lossy(text); }
const char* thread_last_error() { return t_last_error.c_str(); }

void RuntimeLog::log(int32_t level, std::string_view text) {
  const std::string msg = cstring_lossy(text);
  if (level == 3) {
    errors_.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(error_mutex_);
    last_error_text_ = msg;
  } else if (level == 2) {
    warnings_.fetch_add(1, std::memory_order_relaxed);
  }
  {
    std::lock_guard lock(text_mutex_);
    if (!text_log_.empty()) text_log_ += '\n';
    text_log_ += msg;
    // Keeps the last kLogTextBytes bytes, moving the cut forward past continuation bytes so the
    // tail never starts inside a character.
    if (text_log_.size() > kLogTextBytes) {
      size_t start = text_log_.size() - kLogTextBytes;
      while (start < text_log_.size() && (uint8_t(text_log_[start]) & 0xC0) == 0x80) ++start;
      text_log_.erase(0, start);
    }
  }
  if (level >= 1 && level <= 3) {
    // Levels 1 and 2 both get the WARN tag, though only level 2 is counted; the oldest entry goes
    // once kLogRecentEntries are held.
    std::string entry = level == 3 ? "[ERROR] " : "[WARN] ";
    entry.append(msg, 0, utf8_cut(msg, kLogRecentMessageBytes));
    std::lock_guard lock(recent_mutex_);
    if (recent_.size() >= kLogRecentEntries) recent_.pop_front();
    recent_.push_back(std::move(entry));
  }
  // No lock of the log is held here: the callback may log again.
  if (callback_) callback_(user_data_, level, msg.c_str());
}

std::string RuntimeLog::last_error() const {
  std::lock_guard lock(error_mutex_);
  return last_error_text_;
}

std::string RuntimeLog::text_log() const {
  std::lock_guard lock(text_mutex_);
  return text_log_;
}

std::deque<std::string> RuntimeLog::recent() const {
  std::lock_guard lock(recent_mutex_);
  return recent_;
}

}  // namespace tessel3
