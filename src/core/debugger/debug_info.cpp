#include "core/debugger/debug_info.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <nlohmann/json.hpp>

#include "core/file_read.h"
#include "core/gamefs.h"

namespace tessel3 {

namespace {

using Json = nlohmann::json;

std::unexpected<std::string> file_too_large() { return std::unexpected(std::string("file larger than 64 MiB")); }

// Nesting depth of the JSON text, counted outside strings; the parser is not
// asked to build a document deeper than the limit.
bool depth_within_limit(std::span<const uint8_t> bytes) {
  size_t depth = 0;
  bool in_string = false, escaped = false;
  for (uint8_t c : bytes) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > kDebugInfoMaxDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) --depth;
  }
  return true;
}

std::optional<int64_t> non_negative_int(const Json& v) {
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > uint64_t(INT32_MAX)) return std::nullopt;
    return int64_t(u);
  }
  if (v.is_number_integer()) {
    const int64_t i = v.get<int64_t>();
    if (i < 0 || i > INT32_MAX) return std::nullopt;
    return i;
  }
  return std::nullopt;
}

std::expected<void, std::string> read_page(const Json& p, DebugInfo& out, std::vector<bool>& seen) {
  if (!p.is_object()) return std::unexpected(std::string("a page entry is not an object"));
  auto it = p.find("page");
  if (it == p.end()) return std::unexpected(std::string("a page entry has no page number"));
  auto number = non_negative_int(*it);
  if (!number || *number > kDebugInfoMaxPage)
    return std::unexpected(std::string("page number out of range"));
  const size_t n = size_t(*number);
  if (n < seen.size() && seen[n]) return std::unexpected("page " + std::to_string(n) + " is listed twice");
  PageDebugInfo info;
  if (auto s = p.find("source"); s != p.end()) {
    if (!s->is_string()) return std::unexpected(std::string("source is not a string"));
    info.source_name = s->get<std::string>();
  }
  if (auto l = p.find("lines"); l != p.end()) {
    if (!l->is_array()) return std::unexpected(std::string("lines is not a list"));
    for (const Json& line : *l) {
      if (!line.is_string()) return std::unexpected(std::string("a source line is not a string"));
      info.source_lines.push_back(line.get<std::string>());
    }
  }
  if (auto t = p.find("lineTable"); t != p.end()) {
    if (!t->is_array()) return std::unexpected(std::string("lineTable is not a list"));
    for (const Json& e : *t) {
      if (!e.is_array() || e.size() != 2)
        return std::unexpected(std::string("a lineTable entry is not a [line, address] pair"));
      auto line = non_negative_int(e[0]);
      auto addr = non_negative_int(e[1]);
      if (!line || !addr) return std::unexpected(std::string("a lineTable entry is negative or not an integer"));
      if (!info.line_table.empty()) {
        const LineEntry& last = info.line_table.back();
        if (*addr <= last.address)
          return std::unexpected("addresses of page " + std::to_string(n) + " do not ascend");
        if (*line < last.line) return std::unexpected("lines of page " + std::to_string(n) + " descend");
      }
      info.line_table.push_back(LineEntry{int32_t(*line), int32_t(*addr)});
    }
  }
  if (seen.size() <= n) seen.resize(n + 1, false);
  seen[n] = true;
  if (out.pages.size() <= n) out.pages.resize(n + 1);
  out.pages[n] = std::move(info);
  return {};
}

}  // namespace

std::expected<DebugInfo, std::string> load_debug_info(std::span<const uint8_t> bytes) {
  if (bytes.size() > kDebugInfoMaxBytes) return file_too_large();
  if (!depth_within_limit(bytes)) return std::unexpected(std::string("nesting deeper than 127"));
  Json doc = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (doc.is_discarded()) return std::unexpected(std::string("not valid JSON"));
  if (!doc.is_object()) return std::unexpected(std::string("the document is not an object"));
  DebugInfo out;
  if (auto v = doc.find("variables"); v != doc.end()) {
    if (!v->is_array()) return std::unexpected(std::string("variables is not a list"));
    if (v->size() > kDebugInfoMaxNames) return std::unexpected(std::string("more than 16384 variable names"));
    for (const Json& name : *v) {
      if (!name.is_string()) return std::unexpected(std::string("a variable name is not a string"));
      out.variable_names.push_back(name.get<std::string>());
    }
  }
  if (auto ps = doc.find("pages"); ps != doc.end()) {
    if (!ps->is_array()) return std::unexpected(std::string("pages is not a list"));
    std::vector<bool> seen;
    for (const Json& p : *ps) {
      if (auto r = read_page(p, out, seen); !r) return std::unexpected(r.error());
    }
  }
  return out;
}

namespace {

// The information in the open file `fd` (`name` in the reader's texts), read
// up to the limit: the one read of both loaders. The bytes actually read are
// parsed, not as many as a size taken before the read promised. A file over
// the limit, refused before the read or grown past it while it was read, is
// told by its size whichever loader reads it; any other failed read is worded
// by `unreadable` from the reader's text.
template <class Unreadable>
std::expected<DebugInfo, std::string> load_debug_info_fd(int fd, const std::string& name, Unreadable unreadable) {
  auto bytes = read_fd_bounded(fd, kDebugInfoMaxBytes, name);
  if (bytes) return load_debug_info(*bytes);
  if (regular_file_size_over(fd, kDebugInfoMaxBytes)) return file_too_large();
  return std::unexpected(unreadable(bytes.error()));
}

}  // namespace

std::expected<DebugInfo, std::string> load_debug_info_file(const std::string& path) {
  // Opened without blocking and read only when it is a regular file, so a
  // pipe or a device named as the file is refused at once.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected("cannot open " + path);
  FdGuard guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected("cannot open " + path);
  return load_debug_info_fd(fd, path, [&](const std::string& why) { return "cannot read " + path + ": " + why; });
}

std::expected<DebugInfo, std::string> load_debug_info_from_game(GameFs& fs) {
  const int fd = gamefs_open(fs, kDebugInfoFileName, false);
  if (fd < 0) return std::unexpected(std::string("absent"));
  FdGuard guard(fd);
  return load_debug_info_fd(fd, kDebugInfoFileName,
                            [](const std::string&) { return std::string("cannot read ") + kDebugInfoFileName; });
}

void install_debug_info(DebugState& state, DebugInfo info) {
  state.pages = std::move(info.pages);
  state.variable_names = std::move(info.variable_names);
  state.symbols_loaded = true;
}

}  // namespace tessel3
