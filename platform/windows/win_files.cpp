// Plain file services of the Windows host: open with an open-mode byte,
// create, read, write, seek, close. Every call goes straight to the Win32
// file API; nothing is buffered here.
#include <windows.h>

#include "platform/common/write_whole.h"
#include "platform/platform.h"
#include "platform/windows/win_errors.h"
#include "platform/windows/win_handles.h"
#include "platform/windows/win_loaded.h"
#include "platform/windows/win_paths.h"

namespace lmt::host {

using windows::DosError;
using windows::Win32Handle;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

DWORD AccessFor(uint8_t access) {
  switch (access) {
  case kOpenRead:
    return GENERIC_READ;
  case kOpenWrite:
    return GENERIC_WRITE;
  default:
    return GENERIC_READ | GENERIC_WRITE;
  }
}

// Compatibility mode and "others keep full access" both let every other
// opener in; the deny modes shut out what they name.
DWORD ShareFor(uint8_t sharing) {
  switch (sharing) {
  case kShareDenyAll:
    return 0;
  case kShareDenyWrite:
    return FILE_SHARE_READ;
  case kShareDenyRead:
    return FILE_SHARE_WRITE;
  default:
    return kShareAll;
  }
}

// One WriteFile. A full disk takes nothing: the write comes back short.
uint16_t WriteOnce(HANDLE file, const char* part, uint16_t size, uint16_t& taken) {
  DWORD n = 0;
  if (!WriteFile(file, part, size, &n, nullptr)) {
    DWORD error = GetLastError();
    return windows::IsDiskFull(error) ? 0 : DosError(error, Direction::Write);
  }
  taken = static_cast<uint16_t>(n);
  return 0;
}

uint16_t Opened(HANDLE file, Handle& handle) {
  if (file == INVALID_HANDLE_VALUE) {
    return DosError(GetLastError());
  }
  return windows::AddHandle(file, handle);
}

} // namespace

uint16_t OpenExisting(const char* path, uint8_t openMode, Handle& handle) {
  if (uint16_t code = AccessError(openMode); code != 0) {
    return code;
  }
  uint8_t access = AccessOf(openMode);
  // The read-only attribute is checked here rather than left to the system,
  // which lets a privileged process write such a file.
  if (access != kOpenRead && windows::HasReadOnlyAttribute(path)) {
    return kErrorAccessDenied;
  }
  uint8_t sharing = SharingOf(openMode);
  HANDLE file = CreateFileA(path, AccessFor(access), ShareFor(sharing), nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // The program loads a file it may rewrite for reading in compatibility
  // mode: it is locked against other runs until this one ends, and which
  // file it was is remembered, so that only it is replaced. DAILYLMT.DAT,
  // opened with every sharing allowed, is never locked.
  if (file != INVALID_HANDLE_VALUE && access == kOpenRead && sharing == kShareCompatibility) {
    file = windows::HoldLoad(path, file);
  }
  return Opened(file, handle);
}

uint16_t CreateTruncate(const char* path, Handle& handle) {
  if (windows::HasReadOnlyAttribute(path)) {
    return kErrorAccessDenied;
  }
  return Opened(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr),
                handle);
}

uint16_t ReadBytes(Handle handle, char* buffer, uint16_t count, uint16_t& got) {
  got = 0;
  HANDLE file = Win32Handle(handle);
  if (file == INVALID_HANDLE_VALUE) {
    return kErrorInvalidHandle;
  }
  DWORD n = 0;
  if (!ReadFile(file, buffer, count, &n, nullptr)) {
    DWORD error = GetLastError();
    // A pipe whose writer has gone, like a file, has simply ended.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
      return 0;
    }
    return DosError(error, Direction::Read);
  }
  got = static_cast<uint16_t>(n);
  return 0;
}

uint16_t WriteBytes(Handle handle, const char* buffer, uint16_t count, uint16_t& written) {
  written = 0;
  HANDLE file = Win32Handle(handle);
  if (file == INVALID_HANDLE_VALUE) {
    return kErrorInvalidHandle;
  }
  if (count == 0) {
    // A device has no end to move.
    if (GetFileType(file) == FILE_TYPE_DISK && !SetEndOfFile(file)) {
      return DosError(GetLastError(), Direction::Write);
    }
    return 0;
  }
  return WriteWhole(file, buffer, count, written, WriteOnce);
}

uint16_t SeekTo(Handle handle, SeekOrigin origin, int32_t distance, uint32_t& position) {
  HANDLE file = Win32Handle(handle);
  if (file == INVALID_HANDLE_VALUE) {
    return kErrorInvalidHandle;
  }
  LARGE_INTEGER move;
  move.QuadPart = distance;
  LARGE_INTEGER at;
  if (!SetFilePointerEx(file, move, &at, origin == SeekOrigin::End ? FILE_END : FILE_BEGIN)) {
    return DosError(GetLastError());
  }
  position = static_cast<uint32_t>(at.QuadPart);
  return 0;
}

uint16_t CloseFile(Handle handle) {
  HANDLE file = Win32Handle(handle);
  if (file == INVALID_HANDLE_VALUE) {
    return kErrorInvalidHandle;
  }
  windows::ForgetHandle(handle);
  if (!CloseHandle(file)) {
    return DosError(GetLastError(), Direction::Write);
  }
  return 0;
}

bool IsCharacterDevice(Handle handle) {
  HANDLE file = Win32Handle(handle);
  return file != INVALID_HANDLE_VALUE && GetFileType(file) == FILE_TYPE_CHAR;
}

} // namespace lmt::host
