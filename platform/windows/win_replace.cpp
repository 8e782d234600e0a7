// Safe replacement of the record on the Windows host. The new content goes
// to a new file beside the old one; once it is complete and flushed to the
// disk, one MoveFileEx puts it in the old file's place, so the record is at
// every moment either the old file or the whole new one. A device, a file
// with several names, or a folder that takes no new file is written in place.
#include <windows.h>

#include <map>
#include <string>

#include "platform/platform.h"
#include "platform/windows/win_errors.h"
#include "platform/windows/win_handles.h"
#include "platform/windows/win_paths.h"

namespace lmt::host {

using windows::DosError;

namespace {

constexpr int kNameAttempts = 100;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// What the new file takes over from the old one; read-only never gets here.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

struct Replacement {
  std::string newPath; // empty when written in place
  std::string target;
  bool disk = true;
};

std::map<Handle, Replacement>& Replacements() {
  static std::map<Handle, Replacement> table;
  return table;
}

// What is known about the file to be replaced.
struct Existing {
  bool exists = false;
  bool inPlace = false;
  bool disk = true;
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  std::string target; // the file itself, a link followed to its target
};

// A final path as the system gives it, without the "\\?\" prefix that the
// rest of the program does not use.
std::string PlainFinalPath(HANDLE file, const std::string& fallback) {
  char buffer[MAX_PATH * 2];
  DWORD length = GetFinalPathNameByHandleA(file, buffer, sizeof buffer, FILE_NAME_NORMALIZED);
  if (length == 0 || length >= sizeof buffer) {
    return fallback;
  }
  std::string path(buffer, length);
  if (path.rfind("\\\\?\\UNC\\", 0) == 0) {
    return "\\\\" + path.substr(8);
  }
  if (path.rfind("\\\\?\\", 0) == 0) {
    return path.substr(4);
  }
  return path;
}

uint16_t Examine(const std::string& full, Existing& existing) {
  existing.target = full;
  HANDLE file = CreateFileA(full.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    uint16_t code = DosError(GetLastError());
    return code == kErrorFileNotFound ? 0 : code;
  }
  existing.exists = true;
  existing.disk = GetFileType(file) == FILE_TYPE_DISK;
  BY_HANDLE_FILE_INFORMATION info;
  if (existing.disk && GetFileInformationByHandle(file, &info)) {
    existing.attributes = info.dwFileAttributes;
    existing.inPlace = info.nNumberOfLinks > 1;
    // The handle has followed any symbolic link or junction on the way, so
    // its final path names the file itself: that file is replaced, and a
    // link stays a link.
    existing.target = PlainFinalPath(file, full);
  }
  CloseHandle(file);
  if ((existing.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    return kErrorAccessDenied;
  }
  existing.inPlace = existing.inPlace || !existing.disk;
  return 0;
}

std::string NewFileName(const std::string& target, int attempt) {
  std::string name = windows::DirectoryOf(target) + windows::BaseNameOf(target) + ".lmtpatch-" +
                     std::to_string(GetCurrentProcessId());
  if (attempt > 0) {
    name += "-" + std::to_string(attempt);
  }
  return name;
}

// Creates the new file beside the target. Returns the Win32 handle, or
// INVALID_HANDLE_VALUE with the reason in error.
HANDLE CreateNewFile(const Existing& existing, std::string& newPath, DWORD& error) {
  DWORD attributes = existing.attributes & kKeptAttributes;
  if (attributes == 0) {
    attributes = FILE_ATTRIBUTE_NORMAL;
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    newPath = NewFileName(existing.target, attempt);
    HANDLE file =
        CreateFileA(newPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      return file;
    }
    error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  newPath.clear();
  return INVALID_HANDLE_VALUE;
}

HANDLE OpenInPlace(const Existing& existing, DWORD& error) {
  HANDLE file =
      CreateFileA(existing.target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return file;
  }
  if (existing.disk && !SetEndOfFile(file)) {
    error = GetLastError();
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

} // namespace

uint16_t BeginReplacement(const char* path, Handle& handle) {
  Existing existing;
  if (uint16_t code = Examine(windows::FullPath(path), existing); code != 0) {
    return code;
  }
  Replacement replacement{std::string(), existing.target, existing.disk};
  DWORD error = 0;
  HANDLE file = INVALID_HANDLE_VALUE;
  bool inPlace = existing.inPlace;
  if (!inPlace) {
    file = CreateNewFile(existing, replacement.newPath, error);
    // A folder that takes no new file: the record is written where it is.
    inPlace = file == INVALID_HANDLE_VALUE && existing.exists && error == ERROR_ACCESS_DENIED;
  }
  if (inPlace) {
    file = OpenInPlace(existing, error);
  }
  if (file == INVALID_HANDLE_VALUE) {
    return DosError(error, Direction::Write);
  }
  if (uint16_t code = windows::AddHandle(file, handle); code != 0) {
    if (!replacement.newPath.empty()) {
      DeleteFileA(replacement.newPath.c_str());
    }
    return code;
  }
  Replacements()[handle] = replacement;
  return 0;
}

uint16_t CommitReplacement(Handle handle) {
  HANDLE file = windows::Win32Handle(handle);
  if (file == INVALID_HANDLE_VALUE) {
    return kErrorInvalidHandle;
  }
  Replacement replacement = Replacements()[handle];
  Replacements().erase(handle);
  windows::ForgetHandle(handle);
  bool inPlace = replacement.newPath.empty();
  uint16_t code = 0;
  // A device has nothing to force to a disk.
  if (!FlushFileBuffers(file) && replacement.disk) {
    code = DosError(GetLastError(), Direction::Write);
  }
  if (!CloseHandle(file) && code == 0) {
    code = DosError(GetLastError(), Direction::Write);
  }
  if (inPlace) {
    return code;
  }
  if (code == 0 && !MoveFileExA(replacement.newPath.c_str(), replacement.target.c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    code = DosError(GetLastError(), Direction::Write);
  }
  if (code != 0) {
    DeleteFileA(replacement.newPath.c_str());
  }
  return code;
}

void DiscardReplacement(Handle handle) {
  HANDLE file = windows::Win32Handle(handle);
  if (file == INVALID_HANDLE_VALUE) {
    return;
  }
  Replacement replacement = Replacements()[handle];
  Replacements().erase(handle);
  windows::ForgetHandle(handle);
  CloseHandle(file);
  if (!replacement.newPath.empty()) {
    DeleteFileA(replacement.newPath.c_str());
  }
}

} // namespace lmt::host
