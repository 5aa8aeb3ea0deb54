// Case-insensitive access to the game folder and the save folder. Every file
// the engine reads or writes is named through here, and no name ever resolves
// outside the root it was asked for.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/output_file.h"

namespace tessel3 {

// Lower-cased name -> full path of the entries directly inside one root.
struct DirCache {
  mutable std::shared_mutex lock;
  std::unordered_map<std::string, std::string> entries;
};

struct GameFs {
  GameFs() = default;
  // Same as gamefs_init.
  explicit GameFs(std::string root);
  GameFs(const GameFs&) = delete;
  GameFs& operator=(const GameFs&) = delete;

  std::string game_root;
  std::string save_root;
  std::optional<std::string> asset_dir;
  DirCache game_cache;
  DirCache save_cache;
};

// ASCII-only lower-casing; every other byte stays as it is.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool is_valid_utf8(std::string_view s);

// Builds a GameFs whose save root is the game root, with both caches filled.
// The object owns two locks, so it lives where it is built.
void gamefs_init(GameFs& fs, std::string game_root);
std::unique_ptr<GameFs> gamefs_new(std::string game_root);

// Path of `name` under `root`, or "" when it does not resolve.
std::string gamefs_resolve(const std::string& root, DirCache& cache, std::string_view name,
                           bool refuse_symlinks);
// Resolves against the game root; also accepts an absolute name inside it.
std::string gamefs_resolve_in_root(GameFs& fs, std::string_view name);
// Resolves and opens read-only; the descriptor or -1.
int gamefs_open(GameFs& fs, std::string_view name, bool in_save_root);
// Resolves and reads the whole file, which must be a regular file of at most
// `limit` bytes (a larger one is refused without being read). Every file the
// engine reads whole has a cap that fits what the file is for.
std::expected<std::vector<uint8_t>, std::string> gamefs_read_file(GameFs& fs, std::string_view name,
                                                                 bool in_save_root, size_t limit);
// Prepares a file of the save folder for writing; nothing for the game folder,
// for a save folder that is or lies inside the game folder, for a name that
// leads into the game folder, and for a target that is a symbolic link.
std::optional<OutputFile> resolve_output_path(GameFs& fs, std::string_view name, bool in_save_root);
void refresh_dir_cache(const std::string& root, DirCache& cache);
void set_save_dir(GameFs& fs, std::string_view savedir, std::optional<std::string_view> game_id);
bool path_within_root(const std::string& path, const std::string& root, bool refuse_symlinks);
std::optional<std::string> canonicalize_partial_path(const std::string& path);

// `base` and `name` joined by one "/" (none added after a trailing one);
// `name` alone when `base` is empty.
std::string join_path(const std::string& base, std::string_view name);
// The canonical absolute path (links resolved), or none when it cannot be
// resolved.
std::optional<std::string> real_path(const std::string& path);
// The non-empty components of a "/"-separated path.
std::vector<std::string> split_slash(std::string_view path);

// Byte readers on raw descriptors; interrupted reads are retried.
bool read_exact(int fd, uint8_t* buffer, size_t n);
std::string read_bytes(int fd, size_t n);
uint16_t read_u16_le(int fd);
uint32_t read_u32_le(int fd);
bool seek_fd(int fd, int64_t offset);

// Closes a descriptor when it goes out of scope.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard();
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace tessel3
