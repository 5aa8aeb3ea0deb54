// One file to be written whole, and the routine that writes it so that a
// crash or a full disk never leaves a half-written file under the target name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessel3 {

struct OutputFile {
  std::string path;
  std::vector<uint8_t> data;
  bool written = false;
};

// Creates a folder and its missing parents (mode 0777 before the umask);
// true when the folder exists afterwards.
bool make_directories(const std::string& path);

// True when the target now holds `file.data` (or an earlier call on the same
// record wrote it). On failure the target is left as it was and no temporary
// file stays behind.
bool write_file_atomic(OutputFile& file);

// Removes from `folder` (not its subfolders) the temporary files that
// write_file_atomic left behind in a process that no longer exists, as a run
// killed during a save does. Only regular files whose names follow exactly
// the temporary-file pattern are removed, and only when their process id is
// that of no running process; this process's own files stay, since another
// thread may be writing one. Returns the number of files removed.
size_t remove_stale_temporary_files(const std::string& folder);

}  // namespace tessel3
