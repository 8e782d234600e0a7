/*
 * Asks the system for attributes and full paths, and splits paths by their text alone.
 */
#include "platform/windows/win_paths.h"

#include <windows.h>

namespace lmt::windows {

namespace {

// The colon counts too, so "C:A.DAT" splits into "C:" and "A.DAT".
size_t LastSeparator(const std::string& path) {
  return path.find_last_of("\\/:");
}

} // namespace

bool HasReadOnlyAttribute(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
         (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

std::string FullPath(const char* path) {
  // This size includes the closing zero, the second call's length does not: "C:\A" gives 5, then
  // 4. A length of size or more means the path outgrew the buffer.
  DWORD size = GetFullPathNameA(path, 0, nullptr, nullptr);
  if (size == 0) {
    return path;
  }
  std::string full(size, '\0');
  DWORD length = GetFullPathNameA(path, size, full.data(), nullptr);
  if (length == 0 || length >= size) {
    return path;
  }
  full.resize(length);
  return full;
}

std::string DirectoryOf(const std::string& path) {
  size_t at = LastSeparator(path);
  return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

std::string BaseNameOf(const std::string& path) {
  size_t at = LastSeparator(path);
  return at == std::string::npos ? path : path.substr(at + 1);
}

} // namespace lmt::windows
