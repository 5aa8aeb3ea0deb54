// Reading one whole file of bounded size without being led astray: the path
// must name a regular file itself (not a link, pipe, device or folder), and
// no more than the limit is ever read into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace tessel3 {

// The contents of the regular file at `path`, at most `limit` bytes. The file
// is opened with O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, so a symbolic link as
// the last component and a FIFO without a writer are refused at once rather
// than followed or waited on. A larger file is an error, found by reading
// limit + 1 bytes at most. The error text is the system's ("... (os error N)")
// or says what was wrong with the file.
std::expected<std::vector<uint8_t>, std::string> read_regular_file_bounded(const std::string& path, size_t limit);

// The system's text for an error number followed by " (os error N)".
std::string os_error_text(int err);

}  // namespace tessel3
