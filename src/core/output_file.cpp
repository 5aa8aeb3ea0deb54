#include "core/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace tessel3 {

namespace {

// One counter for the whole process, so that engines on different threads
// never form the same temporary name.
std::atomic<uint64_t> g_temp_counter{0};

// Temporary files are named kTempPrefix + process id + "-" + counter +
// kTempSuffix, both numbers in decimal.
constexpr std::string_view kTempPrefix = ".qv-tes3-";
constexpr std::string_view kTempSuffix = ".tmp";

// A decimal number exactly as std::to_string writes it: digits only, no
// leading zero (other than "0" itself), within the type's range.
template <class T>
std::optional<T> plain_decimal(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// The process id of a temporary file's name, or none for any other name.
std::optional<pid_t> temporary_file_pid(std::string_view name) {
  if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return std::nullopt;
  name.remove_prefix(kTempPrefix.size());
  name.remove_suffix(kTempSuffix.size());
  const size_t dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto pid = plain_decimal<pid_t>(name.substr(0, dash));
  if (!pid || *pid <= 0 || !plain_decimal<uint64_t>(name.substr(dash + 1))) return std::nullopt;
  return pid;
}

// Only a definite "no such process" counts as gone: a process we may not
// signal (EPERM) is alive.
bool process_gone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

bool write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) return false;  // failed to write whole buffer
    p += w;
    n -= size_t(w);
  }
  return true;
}

bool fsync_retry(int fd) {
  for (;;) {
    if (::fsync(fd) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

bool make_directories(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string cur;
  size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    cur = "/";
    i = 1;
  }
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) {
      if (!cur.empty() && cur.back() != '/') cur.push_back('/');
      cur.append(path, i, j - i);
      if (::mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    i = j + 1;
  }
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool write_file_atomic(OutputFile& file) {
  if (file.written) return true;
  // An empty path is refused: there is no sensible target for it.
  if (file.path.empty()) return false;
  if (file.path.find('\0') != std::string::npos) return false;

  std::string folder;
  size_t slash = file.path.rfind('/');
  if (slash == std::string::npos) folder = ".";
  else if (slash == 0) folder = "/";
  else folder = file.path.substr(0, slash);
  if (!make_directories(folder)) return false;

  const long pid = long(::getpid());
  std::string temp;
  int fd = -1;
  for (;;) {
    uint64_t n = g_temp_counter.fetch_add(1);
    temp = folder;
    if (temp.back() != '/') temp.push_back('/');
    temp += std::string(kTempPrefix) + std::to_string(pid) + "-" + std::to_string(n) + std::string(kTempSuffix);
    fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) break;
    if (errno == EEXIST) continue;
    if (errno == EINTR) continue;
    return false;
  }

  bool ok = write_all(fd, file.data.data(), file.data.size()) && fsync_retry(fd);
  if (::close(fd) != 0 && ok) ok = errno == EINTR;
  if (ok) ok = ::rename(temp.c_str(), file.path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }

  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync_retry(dfd);
    ::close(dfd);
  }
  file.written = true;
  return true;
}

size_t remove_stale_temporary_files(const std::string& folder) {
  if (folder.empty() || folder.find('\0') != std::string::npos) return 0;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return 0;
  const int dfd = ::dirfd(d);
  const pid_t self = ::getpid();
  size_t removed = 0;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    const std::optional<pid_t> pid = temporary_file_pid(name);
    if (!pid || *pid == self || !process_gone(*pid)) continue;
    struct stat st;
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(dfd, e->d_name, 0) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

}  // namespace tessel3
