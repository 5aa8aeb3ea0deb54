// The process-wide list of font files that the host application brings along
// or found on the device. Text rendering looks here first, in the order the
// host registered the files, whenever it builds its fallback fonts.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel3 {

// True when both texts name the same path, compared component by component:
// repeated separators, a trailing separator and "." components after the
// first make no difference. Nothing on disk is consulted.
bool paths_equal(std::string_view a, std::string_view b);

// True when the path names an existing regular file (links followed).
bool is_regular_file(const std::string& path);

// An ordered list of font file paths: no two equal as paths, each a regular
// file when it was added. Entries are never removed or reordered.
class FallbackFontRegistry {
 public:
  // Appends the path when it names an existing regular file and no equal path
  // is listed yet; anything else is dropped silently.
  void register_font(std::string path);
  // Appends several candidates under one lock, each examined again.
  void register_fonts(const std::vector<std::string>& paths);
  std::vector<std::string> paths() const;

 private:
  void add_locked(std::string path);
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
};

// The one registry of the process, created on first use.
FallbackFontRegistry& fallback_font_registry();

void register_fallback_font(std::string path);

// Registers the fonts found in the host's font folder and its sibling
// "translation" and "engine" folders, then the fixed device font paths.
void collect_fallback_fonts(const std::optional<std::string>& font_dir);

// The candidates collect_fallback_fonts would register, in order (only the
// ones that are regular files now).
std::vector<std::string> fallback_font_candidates(const std::optional<std::string>& font_dir);

// A copy of the registered paths, in registration order.
std::vector<std::string> registered_fallback_font_paths();

}  // namespace tessel3
