#include "platform/windows/win_loaded.h"

#include <map>

#include "platform/windows/win_ending.h"
#include "platform/windows/win_paths.h"

namespace lmt::windows {

namespace {

constexpr DWORD kLockPollMilliseconds = 10;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::map<std::string, LoadedFile>& Loads() {
  static std::map<std::string, LoadedFile> loads;
  return loads;
}

bool IdentityOfHandle(HANDLE file, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) {
    return false;
  }
  identity = IdentityOf(info);
  return true;
}

bool TryLock(HANDLE file, DWORD& error) {
  OVERLAPPED at = {};
  at.Offset = kLockOffsetLow;
  at.OffsetHigh = kLockOffsetHigh;
  if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, kLockLength, 0,
                 &at)) {
    return true;
  }
  error = GetLastError();
  return false;
}

HANDLE OpenForLoad(const char* path) {
  return CreateFileA(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// Takes the lock on file, waiting at most the bounded time. Windows moves
// no file onto a name that is open, so a run that waits must not keep the
// record open: between tries the file is closed, and each try opens the
// name again. Once the lock is had, the name must still lead to the locked
// file: a run that replaced the record while this one waited leaves the old
// file behind, and the new one is opened and locked instead.
HANDLE LockCurrentFile(const char* path, HANDLE file, bool& locked, bool& refused) {
  locked = false;
  refused = false;
  ULONGLONG deadline = GetTickCount64() + kLockWaitMilliseconds;
  for (;;) {
    DWORD error = 0;
    if (TryLock(file, error)) {
      FileIdentity held;
      if (!IdentityOfHandle(file, held)) {
        locked = true; // a file without an identity cannot be told from another
        return file;
      }
      HANDLE named = OpenForLoad(path);
      FileIdentity now;
      bool same =
          named != INVALID_HANDLE_VALUE && IdentityOfHandle(named, now) && SameFile(held, now);
      if (named != INVALID_HANDLE_VALUE) {
        CloseHandle(named);
      }
      if (same) {
        locked = true;
        return file;
      }
    } else if (error != ERROR_LOCK_VIOLATION) {
      return file; // a file system without locks: the load goes on unlocked
    } else if (GetTickCount64() >= deadline) {
      refused = true;
      return file;
    } else {
      CloseHandle(file);
      Sleep(kLockPollMilliseconds);
      file = INVALID_HANDLE_VALUE;
    }
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file); // and with it the lock on the file that was left behind
    }
    file = OpenForLoad(path);
    if (file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK) {
      return file;
    }
  }
}

void Release(LoadedFile& loaded) {
  if (loaded.lock != INVALID_HANDLE_VALUE) {
    CloseHandle(loaded.lock);
    loaded.lock = INVALID_HANDLE_VALUE;
  }
}

} // namespace

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

HANDLE HoldLoad(const char* path, HANDLE file) {
  if (GetFileType(file) != FILE_TYPE_DISK) {
    return file;
  }
  std::string full = FullPath(path);
  {
    // A file loaded again gives up its earlier lock first, which would
    // otherwise keep this very run off it.
    SaveGuard held;
    auto earlier = Loads().find(full);
    if (earlier != Loads().end()) {
      Release(earlier->second);
      Loads().erase(earlier);
    }
  }
  bool locked = false;
  bool refused = false;
  file = LockCurrentFile(path, file, locked, refused);
  LoadedFile loaded;
  if (file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK ||
      !IdentityOfHandle(file, loaded.identity)) {
    return file;
  }
  loaded.lockRefused = refused;
  // The lock belongs to the open file, so a second handle of it keeps the
  // lock after the program closes the one it read by.
  if (locked && !DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &loaded.lock, 0,
                                 FALSE, DUPLICATE_SAME_ACCESS)) {
    loaded.lock = INVALID_HANDLE_VALUE;
  }
  SaveGuard held;
  Loads()[full] = loaded;
  return file;
}

bool FindLoad(const std::string& fullPath, LoadedFile& loaded) {
  SaveGuard held;
  auto found = Loads().find(fullPath);
  if (found == Loads().end()) {
    return false;
  }
  loaded = found->second;
  return true;
}

void ReleaseLoadLock(const std::string& fullPath) {
  SaveGuard held;
  auto found = Loads().find(fullPath);
  if (found != Loads().end()) {
    Release(found->second);
  }
}

} // namespace lmt::windows
