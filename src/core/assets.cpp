#include "core/assets.h"

#include "core/file_read.h"

// assets.cmake adds the generated music archives and the font (placed by
// assets_font.S) to this library and defines TESSEL_HAVE_BUILTIN_ASSETS; a
// build without them still links, with no built-in data.
#ifdef TESSEL_HAVE_BUILTIN_ASSETS
extern "C" const uint8_t tessel3_builtin_font_begin[];
extern "C" const uint8_t tessel3_builtin_font_end[];
namespace tessel3 {
std::span<const BuiltinAsset> generated_mda_table();
}
#endif

namespace tessel3 {

namespace {

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 0x20) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Largest asset file read: a music archive addresses at most 65,535 sectors
// of 256 bytes; a font gets the font loader's own limit.
constexpr size_t kMdaAssetLimit = size_t(65535) * 256;
constexpr size_t kFontAssetLimit = size_t(256) << 20;

// The whole regular file at `path` when it is at most `limit` bytes, or
// nothing. Opened without blocking, so a pipe in the asset folder is refused
// rather than waited on.
std::optional<Bytes> read_asset_file(const std::string& path, size_t limit) {
  auto bytes = read_regular_file_bounded(path, limit, LastLink::follow);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

#ifdef TESSEL_HAVE_BUILTIN_ASSETS
ByteSpan builtin_font() {
  return ByteSpan(tessel3_builtin_font_begin, size_t(tessel3_builtin_font_end - tessel3_builtin_font_begin));
}
std::span<const BuiltinAsset> builtin_mda_table() { return generated_mda_table(); }
#else
ByteSpan builtin_font() { return {}; }
std::span<const BuiltinAsset> builtin_mda_table() { return {}; }
#endif

bool is_plain_asset_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::optional<AssetBytes> open_embedded_asset(const std::optional<std::string>& asset_dir, std::string_view subdir,
                                              std::string_view name) {
  // Names come from game data and configuration; anything but a plain file
  // name could reach outside the asset folder, so it is never looked up.
  if (!is_plain_asset_name(name) || !is_plain_asset_name(subdir)) return std::nullopt;
  if (asset_dir && !asset_dir->empty()) {
    std::string path = *asset_dir;
    path += '/';
    path += subdir;
    path += '/';
    path += name;
    if (auto bytes = read_asset_file(path, subdir == "mda" ? kMdaAssetLimit : kFontAssetLimit))
      return AssetBytes::owned(std::move(*bytes));
  }
  if (subdir == "mda") {
    for (const BuiltinAsset& a : builtin_mda_table())
      if (iequals_ascii(a.name, name)) return AssetBytes::builtin(a.bytes);
  } else if (subdir == "fonts" && iequals_ascii(name, kBuiltinFontName)) {
    return AssetBytes::builtin(builtin_font());
  }
  return std::nullopt;
}

}  // namespace tessel3
