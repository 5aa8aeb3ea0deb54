#include "core/file_read.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/gamefs.h"

namespace tessel3 {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::expected<std::vector<uint8_t>, std::string> read_fd_bounded(int fd, size_t limit, const std::string& name) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected("not a regular file: " + name);
  auto too_large = [&] { return std::unexpected("file larger than " + std::to_string(limit) + " bytes: " + name); };
  // A file already larger than the limit (a sparse one costs no disk space)
  // is refused without reading a byte of it.
  if (st.st_size > 0 && uint64_t(st.st_size) > limit) return too_large();
  // The size from fstat only sizes the first buffer: the file may grow while
  // it is read, and the limit is enforced on the bytes actually read.
  const size_t cap = limit == SIZE_MAX ? limit : limit + 1;
  std::vector<uint8_t> out;
  out.reserve(std::min<size_t>(cap, st.st_size > 0 ? size_t(st.st_size) + 1 : 4096));
  uint8_t buf[65536];
  while (out.size() < cap) {
    const size_t want = std::min(sizeof buf, cap - out.size());
    const ssize_t r = ::read(fd, buf, want);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (r == 0) break;
    out.insert(out.end(), buf, buf + r);
  }
  if (out.size() > limit) return too_large();
  return out;
}

std::optional<uint64_t> regular_file_size_over(int fd, size_t limit) {
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) <= limit) return std::nullopt;
  return uint64_t(st.st_size);
}

std::expected<std::vector<uint8_t>, std::string> read_regular_file_bounded(const std::string& path, size_t limit,
                                                                           LastLink last_link) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::unexpected(os_error_text(ENOENT));
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (last_link == LastLink::refuse ? O_NOFOLLOW : 0);
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  FdGuard guard(fd);
  return read_fd_bounded(fd, limit, path);
}

}  // namespace tessel3
