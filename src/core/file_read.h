// Reading one whole file of bounded size without being led astray: the path
// must name a regular file (not a pipe, device or folder), it is opened
// without blocking, and no more than the limit is ever read into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tessel3 {

// Whether a symbolic link as the last component of the path is followed.
// Files the host names (a font, a list) may well be links; files found by a
// folder listing are refused when they are links, unless the caller has
// already judged where the link leads.
enum class LastLink { refuse, follow };

// The contents of the regular file at `path`, at most `limit` bytes. The file
// is opened with O_NONBLOCK | O_CLOEXEC (and O_NOFOLLOW unless links are
// followed), so a FIFO without a writer is refused at once rather than waited
// on. A file whose size is already above the limit is refused before anything
// is read; one that grows while it is read is refused after limit + 1 bytes at
// most. The error text is the system's ("... (os error N)") or says what was
// wrong with the file ("not a regular file: <path>", "file larger than N
// bytes: <path>").
std::expected<std::vector<uint8_t>, std::string> read_regular_file_bounded(const std::string& path, size_t limit,
                                                                           LastLink last_link = LastLink::refuse);

// The same on a descriptor the caller opened (it stays open); `name` stands
// for the file in error texts.
std::expected<std::vector<uint8_t>, std::string> read_fd_bounded(int fd, size_t limit, const std::string& name);

// After a bounded read of `fd` failed: the file's size when it is a regular
// file larger than `limit` (refused before the read, or grown past the limit
// while it was read), so that a caller can say the file is too large rather
// than unreadable; nothing otherwise.
std::optional<uint64_t> regular_file_size_over(int fd, size_t limit);

// The system's text for an error number followed by " (os error N)".
std::string os_error_text(int err);

}  // namespace tessel3
