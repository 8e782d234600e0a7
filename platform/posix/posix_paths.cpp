#include "platform/posix/posix_paths.h"

#include <dirent.h>
#include <sys/stat.h>

namespace lmt::posix {

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

char FoldCase(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameIgnoringCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != 0; ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) {
      return false;
    }
  }
  return i == a.size() && b[i] == 0;
}

// The single entry of dir whose name matches name without regard to case,
// or name itself when there is none or more than one.
std::string MatchInDirectory(const std::string& dir, const std::string& name) {
  DIR* stream = opendir(dir.empty() ? "." : dir.c_str());
  if (stream == nullptr) {
    return name;
  }
  std::string found;
  int matches = 0;
  while (dirent* entry = readdir(stream)) {
    if (SameIgnoringCase(name, entry->d_name)) {
      found = entry->d_name;
      ++matches;
    }
  }
  closedir(stream);
  return matches == 1 ? found : name;
}

} // namespace

std::string ResolveCase(const std::string& path) {
  if (path.empty() || Exists(path)) {
    return path;
  }
  std::string resolved;
  size_t start = 0;
  if (path[0] == '/') {
    resolved = "/";
    start = 1;
  }
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) {
      end = path.size();
    }
    std::string component = path.substr(start, end - start);
    std::string dir = resolved;
    if (!component.empty() && component != "." && component != ".." && !Exists(dir + component)) {
      std::string parent = dir.empty() ? "." : dir;
      component = MatchInDirectory(parent, component);
    }
    resolved += component;
    if (end < path.size()) {
      resolved += '/';
    }
    start = end + 1;
  }
  return resolved;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace lmt::posix
