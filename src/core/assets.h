// Data that ships inside the engine: the built-in music archives and the
// built-in font. A same-named file in the host's asset folder takes
// precedence, so a host can replace either without rebuilding.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace tessel3 {

struct BuiltinAsset {
  std::string_view name;
  ByteSpan bytes;
};

// The 43 built-in music archives, sorted by name (generated at build time).
std::span<const BuiltinAsset> builtin_mda_table();

// The built-in TrueType font "MTLc3m.ttf".
ByteSpan builtin_font();
inline constexpr std::string_view kBuiltinFontName = "MTLc3m.ttf";

// Bytes of an asset: either read from a file (owned here) or a view of the
// built-in data, which lives for the whole process and is never copied.
class AssetBytes {
 public:
  static AssetBytes builtin(ByteSpan data) { return AssetBytes(nullptr, data); }
  static AssetBytes owned(Bytes data) {
    auto p = std::make_shared<const Bytes>(std::move(data));
    ByteSpan view(*p);
    return AssetBytes(std::move(p), view);
  }

  ByteSpan bytes() const { return view_; }
  size_t size() const { return view_.size(); }
  const uint8_t* data() const { return view_.data(); }
  // True when the bytes came from a file of the asset folder.
  bool from_file() const { return owner_ != nullptr; }

 private:
  AssetBytes(std::shared_ptr<const Bytes> owner, ByteSpan view) : owner_(std::move(owner)), view_(view) {}
  std::shared_ptr<const Bytes> owner_;
  ByteSpan view_;
};

// A plain file name: not empty, not "." or "..", no "/", "\" or NUL byte.
// Only such names are looked up, so a name can never leave the asset folder.
bool is_plain_asset_name(std::string_view name);

// asset_dir/subdir/name when that file can be read, else the built-in data
// for subdir "mda" (archive names compared ignoring ASCII case) and for
// subdir "fonts" with the name "MTLc3m.ttf" (ignoring ASCII case), else
// nothing. `subdir` must be exactly "mda" or "fonts" for built-in data.
std::optional<AssetBytes> open_embedded_asset(const std::optional<std::string>& asset_dir, std::string_view subdir,
                                              std::string_view name);

}  // namespace tessel3
