#include "core/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace tessel3 {

namespace {

// One counter for the whole process, so that engines on different threads
// never form the same temporary name.
std::atomic<uint64_t> g_temp_counter{0};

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
    temp += ".qv-tes3-" + std::to_string(pid) + "-" + std::to_string(n) + ".tmp";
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

}  // namespace tessel3
