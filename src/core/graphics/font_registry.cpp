/*
 * Keeps one process-wide, mutex-guarded list of fallback font paths and finds candidate font files
 * on disk. split_path turns path text into components that paths_equal compares and parent_of
 * rebuilds, without touching the disk. The registry checks each path with is_regular_file and
 * drops any equal to one already listed, under its lock, while paths() hands readers a copy.
 * fallback_font_candidates builds paths from a font folder and fixed device paths, and
 * collect_fallback_fonts registers them in one batch.
 */
#include "core/gamefs.h"
#include "core/graphics/font_registry.h"

#include <sys/stat.h>

#include <array>

namespace tessel3 {

namespace {

struct SplitPath {
  bool absolute = false;
  std::vector<std::string_view> parts;
};

// Parts are views into p, valid only while that text lives. E.g. "/a//./b/" gives absolute {a, b},
// "./a" gives {., a}, and ".." is kept as a part, not resolved.
SplitPath split_path(std::string_view p) {
  SplitPath out;
  out.absolute = !p.empty() && p.front() == '/';
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    // "." only counts as the very first component of a relative path.
    bool keep = !part.empty() && !(part == "." && (out.absolute || !out.parts.empty()));
    if (keep) out.parts.push_back(part);
    i = j + 1;
  }
  return out;
}

// Text of the path without its last component; nullopt for a root alone or
// a path without components.
std::optional<std::string> parent_of(const std::string& path) {
  SplitPath sp = split_path(path);
  if (sp.parts.empty()) return std::nullopt;
  // E.g. "/a/b" gives "/a", "/a" gives "/", "a" gives "", and "/" gives nullopt.
  std::string out = sp.absolute ? "/" : "";
  for (size_t i = 0; i + 1 < sp.parts.size(); ++i) {
    if (i > 0) out += '/';
    out += sp.parts[i];
  }
  return out;
}

constexpr std::array<const char*, 6> kHostFontNames = {
    "NotoSansCJK-Regular.ttc",     "NotoSansCJKkr-Regular.otf",  "NotoSansCJKsc-Regular.otf",
    "NotoNaskhArabic-Regular.ttf", "NotoSansArabic-Regular.ttf", "NotoSans-Regular.ttf",
};

constexpr std::array<const char*, 11> kDeviceFontPaths = {
    "/System/Library/Fonts/AppleSDGothicNeo.ttc",
    "/System/Library/Fonts/Core/AppleSDGothicNeo.ttc",
    "/System/Library/Fonts/Helvetica.ttc",
    "/System/Library/Fonts/Supplemental/Tahoma.ttf",
    "/System/Library/Fonts/GeezaPro.ttc",
    "/system/fonts/NotoSansCJK-Regular.ttc",
    "/system/fonts/NotoNaskhArabic-Regular.ttf",
    "/system/fonts/NotoSansArabic-Regular.ttf",
    "/system/fonts/Roboto-VF.ttf",
    "/system/fonts/Roboto-Regular.ttf",
    "/system/fonts/NotoSans-Regular.ttf",
};

}  // namespace

bool paths_equal(std::string_view a, std::string_view b) {
  SplitPath x = split_path(a);
  SplitPath y = split_path(b);
  return x.absolute == y.absolute && x.parts == y.parts;
}

bool is_regular_file(const std::string& path) {
  // An empty path is refused without calling stat; stat follows links, so a link to a regular file
  // counts.
  if (path.empty()) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void FallbackFontRegistry::add_locked(std::string path) {
  if (!is_regular_file(path)) return;
  // Linear scan under the caller's lock; equality is by components, so two spellings of one file
  // reached through different links both stay.
  for (const std::string& p : paths_) {
    if (paths_equal(p, path)) return;
  }
  paths_.push_back(std::move(path));
}

void FallbackFontRegistry::register_font(std::string path) {
  std::lock_guard lock(mutex_);
  add_locked(std::move(path));
}

void FallbackFontRegistry::register_fonts(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  std::lock_guard lock(mutex_);
  for (const std::string& p : paths) add_locked(p);
}

std::vector<std::string> FallbackFontRegistry::paths() const {
  std::lock_guard lock(mutex_);
  return paths_;
}

FallbackFontRegistry& fallback_font_registry() {
  // Never destroyed: host threads may still register while the process ends.
  static FallbackFontRegistry* registry = new FallbackFontRegistry();
  return *registry;
}

void register_fallback_font(std::string path) { fallback_font_registry().register_font(std::move(path)); }

std::vector<std::string> fallback_font_candidates(const std::optional<std::string>& font_dir) {
  std::vector<std::string> candidates;
  if (font_dir) {
    // Bases in order: the folder, its parent's translation and engine folders when it has a
    // parent, then its own translation subfolder; each name is tried in every base before the next
    // name.
    std::vector<std::string> bases{*font_dir};
    if (auto parent = parent_of(*font_dir)) {
      bases.push_back(join_path(*parent, "translation"));
      bases.push_back(join_path(*parent, "engine"));
    }
    bases.push_back(join_path(*font_dir, "translation"));
    for (const char* name : kHostFontNames) {
      for (const std::string& base : bases) {
        std::string p = join_path(base, name);
        if (is_regular_file(p)) candidates.push_back(std::move(p));
      }
    }
  }
  for (const char* p : kDeviceFontPaths) {
    if (is_regular_file(p)) candidates.emplace_back(p);
  }
  return candidates;
}

void collect_fallback_fonts(const std::optional<std::string>& font_dir) {
  fallback_font_registry().register_fonts(fallback_font_candidates(font_dir));
}

std::vector<std::string> registered_fallback_font_paths() { return fallback_font_registry().paths(); }

}  // namespace tessel3
