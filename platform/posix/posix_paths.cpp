#include "platform/posix/posix_paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace lmt::posix {

namespace {

bool Exists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

char FoldCase(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameIgnoringCase(const char* a, size_t length, const char* b) {
  size_t i = 0;
  for (; i < length && b[i] != 0; ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) {
      return false;
    }
  }
  return i == length && b[i] == 0;
}

bool IsDotOrDotDot(const char* name, size_t length) {
  return (length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.');
}

// Writes to into the single entry of dir whose name matches name (length
// bytes) without regard to case, or name itself when there is none or more
// than one. A match has the name's length.
void MatchInDirectory(const char* dir, const char* name, size_t length, char* into) {
  std::memcpy(into, name, length);
  DIR* stream = opendir(dir);
  if (stream == nullptr) {
    return;
  }
  char found[NAME_MAX + 1];
  int matches = 0;
  while (dirent* entry = readdir(stream)) {
    if (length <= NAME_MAX && SameIgnoringCase(name, length, entry->d_name)) {
      std::memcpy(found, entry->d_name, length);
      ++matches;
    }
  }
  closedir(stream);
  if (matches == 1) {
    std::memcpy(into, found, length);
  }
}

} // namespace

bool ResolveCase(const char* path, char* resolved, size_t room) {
  size_t length = std::strlen(path);
  if (length >= room) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(resolved, path, length + 1);
  if (length == 0 || Exists(path)) {
    return true;
  }
  size_t start = path[0] == '/' ? 1 : 0;
  while (start <= length) {
    const char* slash = std::strchr(path + start, '/');
    size_t end = slash == nullptr ? length : static_cast<size_t>(slash - path);
    size_t part = end - start;
    // resolved holds the components before this one, found, then the rest
    // of the path as given.
    char kept = resolved[end];
    resolved[end] = 0;
    if (part > 0 && part <= NAME_MAX && !IsDotOrDotDot(path + start, part) && !Exists(resolved)) {
      // Cut to the parent (with its closing slash), or nothing for "."
      char first = resolved[start];
      resolved[start] = 0;
      char match[NAME_MAX + 1];
      MatchInDirectory(start == 0 ? "." : resolved, path + start, part, match);
      resolved[start] = first;
      std::memcpy(resolved + start, match, part);
    }
    resolved[end] = kept;
    start = end + 1;
  }
  return true;
}

} // namespace lmt::posix
