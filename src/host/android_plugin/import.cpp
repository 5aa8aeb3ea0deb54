#include "host/android_plugin/import.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <set>
#include <vector>

#include "core/file_read.h"
#include "core/gamefs.h"
#include "core/output_file.h"
#include "host/runtime/create.h"
#include "qvtessel3.h"


namespace tessel3 {

namespace {

std::atomic<ImportWriteHook> g_write_hook{nullptr};
std::atomic<void*> g_write_hook_context{nullptr};
std::atomic<SaveInspector> g_inspector{nullptr};

bool entry_exists_nofollow(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

// Creates `path` as a new file holding `bytes`. An entry of that name, a link
// included, is never opened or replaced; a file whose write failed or stopped
// short is removed again, so a truncated copy never takes the place of a
// whole one.
bool create_new_file(const std::string& path, const uint8_t* bytes, size_t length) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = write_all(fd, bytes, length);
  if (::close(fd) != 0 && errno != EINTR) ok = false;
  if (!ok) ::unlink(path.c_str());
  return ok;
}

struct Candidate {
  std::string upper;
  std::string path;
};

// Names of a folder's entries, in listing order; nothing when it cannot be
// listed.
std::optional<std::vector<std::string>> list_names(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

int32_t inspect_save(const uint8_t* bytes, size_t length, const char* name, const char* encoding,
                     char* out, size_t capacity) {
  if (SaveInspector inspector = g_inspector.load()) {
    return inspector(bytes, length, name, encoding, out, capacity);
  }
  return qvtessel3_inspect_save(bytes, length, name, encoding, out, capacity);
}

}  // namespace

bool is_importable_save_name(std::string_view upper) {
  if (upper == "MSGSKIP.DAT" || upper == "ASLEEP.DAT" || upper == "VARSLP.DAT") return true;
  return upper.size() == 12 && upper.starts_with("ASLEEP_") && upper[7] >= 'A' &&
         upper[7] <= 'Z' && upper.ends_with(".DAT");
}

void set_import_write_hook(ImportWriteHook hook, void* context) {
  g_write_hook_context.store(context);
  g_write_hook.store(hook);
}

void set_import_save_inspector(SaveInspector inspector) { g_inspector.store(inspector); }

void import_first_run_saves(std::optional<std::string_view> game_root_in,
                            std::optional<std::string_view> save_root_in, const char* encoding) {
  if (!game_root_in || !save_root_in || game_root_in->empty() || save_root_in->empty()) return;
  if (!is_valid_utf8(*game_root_in) || !is_valid_utf8(*save_root_in)) return;
  const std::string game_root(*game_root_in);
  // Saves go to the host's folder without its trailing "@" characters; a text
  // of nothing but "@" names no folder.
  const std::string save_root = save_root_without_at(*save_root_in);
  if (save_root.empty()) return;
  if (save_root.find('\0') != std::string::npos || game_root.find('\0') != std::string::npos)
    return;

  // The runtime refuses a save folder that is, contains or lies inside the
  // game folder; importing before that refusal would write into the game
  // data, so such a pair gets nothing at all.
  if (!check_roots_disjoint(game_root, save_root)) return;

  const std::string marker = join_path(save_root, kImportMarkerName);
  if (entry_exists_nofollow(marker)) return;

  struct stat st;
  if (::lstat(game_root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;

  if (!make_directories(save_root)) return;
  // The folder may have come into being as (or through) a link into the game
  // folder while it was created; judge again on what exists now.
  if (!check_roots_disjoint(game_root, save_root)) return;

  std::set<std::string> present;
  if (auto names = list_names(save_root)) {
    for (const std::string& name : *names)
      if (is_valid_utf8(name)) present.insert(ascii_lower(name));
  }

  auto game_names = list_names(game_root);
  if (!game_names) return;
  std::vector<Candidate> candidates;
  for (const std::string& name : *game_names) {
    if (!is_valid_utf8(name)) continue;
    std::string upper = ascii_upper(name);
    if (!is_importable_save_name(upper)) continue;
    std::string path = join_path(game_root, name);
    struct stat cst;
    if (::lstat(path.c_str(), &cst) != 0 || !S_ISREG(cst.st_mode)) continue;
    candidates.push_back({std::move(upper), std::move(path)});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.upper < b.upper; });

  std::set<std::string> handled;
  std::vector<char> document(4096);
  for (const Candidate& c : candidates) {
    std::string lower = ascii_lower(c.upper);
    if (!handled.insert(lower).second) continue;
    if (present.contains(lower)) continue;
    // Opened without following a link: a link swapped in after the listing is
    // refused like a listed one.
    auto bytes = read_regular_file_bounded(c.path, kImportSizeLimit);
    if (!bytes || bytes->empty()) continue;
    if (inspect_save(bytes->data(), bytes->size(), c.upper.c_str(), encoding, document.data(),
                     document.size()) != 1)
      continue;
    const std::string destination = join_path(save_root, c.upper);
    if (entry_exists_nofollow(destination)) continue;
    if (ImportWriteHook hook = g_write_hook.load()) hook(destination, g_write_hook_context.load());
    create_new_file(destination, bytes->data(), bytes->size());
  }

  create_new_file(marker, reinterpret_cast<const uint8_t*>(kImportMarkerContent.data()),
                  kImportMarkerContent.size());
}

void import_first_run_saves(const char* game_root, const char* save_root, const char* encoding) {
  auto view = [](const char* p) -> std::optional<std::string_view> {
    if (!p) return std::nullopt;
    return std::string_view(p);
  };
  import_first_run_saves(view(game_root), view(save_root), encoding);
}

}  // namespace tessel3
