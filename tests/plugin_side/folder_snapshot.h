// A folder tree as it stands on disk (entry kinds, file bytes, link targets),
// for tests that must prove a folder was left exactly as it was.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace fixtures {

inline std::map<std::string, std::string> folder_snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string path = it->path().string();
    const std::string rel = path.substr(root.size());
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      out[rel] = "?";
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      char buf[4096];
      ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
      out[rel] = "link:" + std::string(buf, n > 0 ? size_t(n) : 0);
    } else if (S_ISDIR(st.st_mode)) {
      out[rel] = "dir";
    } else if (S_ISREG(st.st_mode)) {
      std::ifstream f(path, std::ios::binary);
      out[rel] = "file:" + std::string(std::istreambuf_iterator<char>(f), {});
    } else {
      out[rel] = "other:" + std::to_string(st.st_mode & S_IFMT);
    }
  }
  return out;
}

}  // namespace fixtures
